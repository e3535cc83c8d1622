#pragma once

#include "TestPlatform.h"

#include <QString>
#include <QTemporaryDir>

// A fresh home for one test: HOME and the XDG folders point into a temporary directory, so the
// cache root, the settings, Downloads and the Trash are the test's own. On macOS Qt asks
// Foundation for Caches and Downloads, which may ignore HOME but honours CFFIXED_USER_HOME;
// tst_isolatedhome fails wherever a location escapes the temporary home.
class IsolatedHome
{
public:
    IsolatedHome();
    ~IsolatedHome();

    QString path() const { return m_dir.path(); }
    QString cacheHome() const { return m_dir.path() + QLatin1String(TestPlatform::cacheHomeInHome); }
    QString trashFiles() const { return m_dir.path() + QLatin1String(TestPlatform::trashFilesInHome); }
    QString downloads() const { return m_dir.path() + QStringLiteral("/Downloads"); }
    QString settingsFile() const { return m_dir.path() + QStringLiteral("/settings.ini"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldFixedHome;
};
