#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starting a program that outlives this process. Qt 6.4's QProcess::startDetached passes on every
// descriptor this process holds without close-on-exec (the web engine's sockets among them), and
// whatever the program starts then keeps them, and the processes at their other ends, alive.
namespace DetachedProcess {

// Starts program (a path; no search of PATH) with arguments and exactly environment, in a
// session of its own, parented by the system, never waited for: it inherits the standard
// streams, the working directory and nothing else (every descriptor above 2 is closed, the
// signal mask is cleared, SIGPIPE has its default action). *pid is the program's own process.
// False with the reason in error when it could not be started (then *pid is left alone).
bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
           QString *error, qint64 *pid);

} // namespace DetachedProcess
