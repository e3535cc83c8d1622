#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh home for one test: HOME and the XDG folders point into a temporary directory, so the
// cache root, the settings, Downloads and the Trash are the test's own.
class IsolatedHome
{
public:
    IsolatedHome();
    ~IsolatedHome();

    QString path() const { return m_dir.path(); }
    QString cacheHome() const { return m_dir.path() + QStringLiteral("/.cache"); }
    QString downloads() const { return m_dir.path() + QStringLiteral("/Downloads"); }
    QString trashFiles() const { return m_dir.path() + QStringLiteral("/.local/share/Trash/files"); }
    QString settingsFile() const { return m_dir.path() + QStringLiteral("/settings.ini"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
};
