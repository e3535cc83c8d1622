#include "IsolatedHome.h"

#include <QDir>

IsolatedHome::IsolatedHome() : m_oldHome(qgetenv("HOME")), m_oldFixedHome(qgetenv("CFFIXED_USER_HOME"))
{
    const QString home = m_dir.path();
    QDir().mkpath(home + QStringLiteral("/Downloads"));
    // A macOS home has its Trash, where NSFileManager moves what is trashed.
    if constexpr (TestPlatform::isMacOS)
        QDir().mkpath(home + QLatin1String(TestPlatform::trashFilesInHome));
    qputenv("HOME", home.toUtf8());
    // Foundation's home on macOS (Caches, Downloads, the Trash); nothing reads it elsewhere.
    qputenv("CFFIXED_USER_HOME", home.toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    // Downloads is $HOME/Downloads unless user-dirs.dirs says otherwise; the new config home has none.
}

IsolatedHome::~IsolatedHome()
{
    qputenv("HOME", m_oldHome);
    if (m_oldFixedHome.isNull())
        qunsetenv("CFFIXED_USER_HOME");
    else
        qputenv("CFFIXED_USER_HOME", m_oldFixedHome);
}
