#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace oskeltra {

// One running instance per user: the first holds a lock and listens on a socket that only
// the user can reach; a later launch asks it to show its window and steps aside.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `directory` holds the lock and the socket (the user's runtime directory by default).
    explicit SingleInstance(QString directory = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { Primary, Secondary, Failed, Unanswered };
    // Primary: we listen now. Secondary: the running one has shown its window.
    // Unanswered: one runs but did not answer. Failed: no lock could be had at all.
    Role claim();

    QString socketPath() const;

Q_SIGNALS:
    void reopenRequested();

private:
    bool askRunningInstance();

    QString directory;
    int lockFd = -1; // holds the lock while open
    QLocalServer* server = nullptr;
};

} // namespace oskeltra
