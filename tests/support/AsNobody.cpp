#include "AsNobody.h"

#include <QDirIterator>
#include <QFile>

#include <unistd.h>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <pwd.h>

namespace {

bool handOver(const QString &tree, uid_t uid, gid_t gid)
{
    if (::lchown(QFile::encodeName(tree).constData(), uid, gid) != 0)
        return false;
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

} // namespace
#endif

AsNobody::AsNobody(const QString &tree)
{
    if (::geteuid() != 0)
        return;
#ifndef Q_OS_LINUX
    // setresuid is Linux's; elsewhere root gets no switch and the test says so.
    Q_UNUSED(tree);
    m_ok = false;
#else
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0 || !handOver(tree, nobody->pw_uid, nobody->pw_gid)) {
        m_ok = false;
        return;
    }
    const int count = ::getgroups(0, nullptr);
    m_groups.resize(count > 0 ? count : 0);
    if (count > 0 && ::getgroups(count, m_groups.data()) != count) {
        m_ok = false;
        return;
    }
    // Groups first, while root may still change them; the saved ids stay root's.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, 0) != 0
        || ::setresuid(nobody->pw_uid, nobody->pw_uid, 0) != 0) {
        m_ok = false;
        ::setresuid(0, 0, 0);
        ::setresgid(0, 0, 0);
        ::setgroups(m_groups.size(), m_groups.data());
        return;
    }
    m_switched = true;
#endif
}

AsNobody::~AsNobody()
{
    if (!m_switched)
        return;
#ifdef Q_OS_LINUX
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 || ::setgroups(m_groups.size(), m_groups.data()) != 0)
        qFatal("AsNobody: cannot become root again");
#endif
}
