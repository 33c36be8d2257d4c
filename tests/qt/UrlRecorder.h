#pragma once

#include <QObject>
#include <QUrl>
#include <vector>

namespace oskeltra::test {

// Stands in for the desktop's opener through QDesktopServices::setUrlHandler.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url); }
};

} // namespace oskeltra::test
