#pragma once

#include "platform/InstanceGuard.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace oskeltra {

// One running instance per user: the first holds a lock and listens on a socket that only
// the user can reach; a later launch asks it to show its window and steps aside.
class SingleInstance : public QObject, public InstanceGuard {
    Q_OBJECT
public:
    // `directory` holds the lock and the socket. By default the user's runtime directory
    // when it is safe to use, else a user-only directory of ours under the cache directory.
    explicit SingleInstance(QString directory = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Primary: we listen now. Secondary: the running one has shown its window.
    // Unanswered: one runs but did not answer. Failed: no lock could be had at all; later
    // launches of the same user that fail alike still find this one and hand over to it.
    // May be called again after Failed, once what stood in the way may be put right.
    Role claim() override;
    void onReopen(std::function<void()> reopen) override {
        connect(this, &SingleInstance::reopenRequested, this, std::move(reopen));
    }

    // The directory in use once claimed (the first candidate before).
    QString socketPath() const;

    // A runtime directory another user could have prepared or can write into is never used.
    static bool ownedAndPrivate(const QString& directory);
    // The directories a default guard tries, in order.
    static QStringList defaultDirectories();
    // The abstract socket name at which launches that found no usable directory meet.
    QString uncoordinatedName() const;

Q_SIGNALS:
    void reopenRequested();

private:
    Role claimIn(const QString& candidate);
    // Without a lock: meets the user's other launches that failed alike.
    Role claimUncoordinated();
    // Asks the running instance to show its window: Secondary when it did.
    Role handOver();
    bool askRunningInstance(int connectLimitMs);
    // Whether a running instance at `name` (abstract when `abstract`) is ours and shows
    // its window. Secondary, Unanswered, or Failed when nothing of ours listens there.
    Role askAt(const QString& name, bool abstract, int connectLimitMs);
    bool listen();
    void serve(QLocalServer* listening);

    QStringList candidates;
    QString directory;
    int lockFd = -1; // holds the lock while open
    QLocalServer* server = nullptr;
    QLocalServer* uncoordinated = nullptr;
};

} // namespace oskeltra
