// macOS: the image is attached read-only with hdiutil, not shown in the Finder, and detached again.
#include "release/ImageBundle.h"
#include "release/BundleVersionTools.h"

#include <QDir>
#include <QTemporaryDir>

struct ImageBundle::Opened
{
    QTemporaryDir mountPoint;
    bool attached = false;
};

namespace {
const QString hdiutil = QStringLiteral("/usr/bin/hdiutil");
}

ImageBundle::ImageBundle() = default;

ImageBundle::~ImageBundle()
{
    if (!m_opened || !m_opened->attached)
        return;
    QString ignored;
    const QString point = m_opened->mountPoint.path();
    if (!BundleVersion::runTool(hdiutil, {QStringLiteral("detach"), point, QStringLiteral("-quiet")}, &ignored))
        BundleVersion::runTool(hdiutil, {QStringLiteral("detach"), point, QStringLiteral("-quiet"), QStringLiteral("-force")},
                               &ignored);
}

bool ImageBundle::open(const QString &imagePath, QString *error)
{
    m_opened = std::make_unique<Opened>();
    if (!m_opened->mountPoint.isValid()) {
        *error = QStringLiteral("could not create a mount point: ") + m_opened->mountPoint.errorString();
        return false;
    }
    if (!BundleVersion::runTool(hdiutil,
                                {QStringLiteral("attach"), imagePath, QStringLiteral("-nobrowse"),
                                 QStringLiteral("-readonly"), QStringLiteral("-mountpoint"),
                                 m_opened->mountPoint.path(), QStringLiteral("-quiet")},
                                error))
        return false;
    m_opened->attached = true;
    const QStringList bundles =
        QDir(m_opened->mountPoint.path()).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoSymLinks);
    if (bundles.size() != 1) {
        *error = QStringLiteral("the image %1 holds %2 application bundles at its top, not one")
                     .arg(imagePath)
                     .arg(bundles.size());
        return false;
    }
    m_bundle = QDir(m_opened->mountPoint.path()).filePath(bundles.first());
    return true;
}
