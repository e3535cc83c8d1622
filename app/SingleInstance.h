#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>

// One running application per user. The first start holds a lock file in the cache root and
// listens beside it; a later start finds the lock held, asks the holder to bring its window
// forward and ends, so the web profile and what is drawn in it stay with the one window. A lock
// whose holder has gone (a crash) does not count: its process is checked, not its age. Before
// the apply script starts, the holder lets go of both, so the version the script starts is
// never refused. Main thread; no widgets.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        First,        // this process holds the lock and answers later starts
        Unguarded,    // no lock could be made here (the cache cannot be written): run all the same
        ShownRunning, // the running one was asked to come forward and said so: end now
        NoAnswer,     // a live holder did not answer in time (hung): end without starting
    };

    // How long a later start waits for the holder, which answers only once its event loop runs.
    static constexpr std::chrono::milliseconds defaultPatience{10'000};

    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim(std::chrono::milliseconds patience = defaultPatience);
    // Lets the next start take over: stops listening and removes the lock.
    void release();
    // Takes the lock again after a release, if it is free; asks no one.
    bool reclaim();
    bool holds() const { return m_lock.isLocked(); }

    QString lockPath() const { return m_lockPath; }
    QString serverPath() const { return m_serverPath; }

signals:
    // A later start asked for the window.
    void raiseRequested();

private:
    bool takeLock(bool *unguarded);
    void listen();
    // Asks the holder to come forward; true once it has answered.
    bool askHolder(std::chrono::milliseconds timeout) const;

    const QString m_lockPath;
    const QString m_serverPath;
    QLockFile m_lock;
    QLocalServer m_server;
};
