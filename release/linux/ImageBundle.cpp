// Elsewhere: the image is extracted with bsdtar, as the application's hdiutil stand-in does.
#include "release/ImageBundle.h"
#include "release/BundleVersionTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

struct ImageBundle::Opened
{
    QTemporaryDir folder;
};

ImageBundle::ImageBundle() = default;

ImageBundle::~ImageBundle()
{
    if (!m_opened)
        return;
    // A bundle may hold read-only folders; they are opened again so the copy can go.
    QDirIterator it(m_opened->folder.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ::chmod(QFile::encodeName(it.next()).constData(), 0700);
}

bool ImageBundle::open(const QString &imagePath, QString *error)
{
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        *error = QStringLiteral("bsdtar is needed to read the image %1 (install libarchive-tools), or give the "
                                "bundle itself")
                     .arg(imagePath);
        return false;
    }
    auto opened = std::make_unique<Opened>();
    if (!opened->folder.isValid()) {
        *error = QStringLiteral("could not create a temporary folder: ") + opened->folder.errorString();
        return false;
    }
    // -p: the modes as the image holds them, whatever the umask, since modes are in the tree.
    if (!BundleVersion::runTool(bsdtar,
                                {QStringLiteral("-x"), QStringLiteral("-p"), QStringLiteral("-f"), imagePath,
                                 QStringLiteral("-C"), opened->folder.path()},
                                error))
        return false;
    const QStringList bundles =
        QDir(opened->folder.path()).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoSymLinks);
    if (bundles.size() != 1) {
        *error = QStringLiteral("the image %1 holds %2 application bundles at its top, not one")
                     .arg(imagePath)
                     .arg(bundles.size());
        return false;
    }
    m_bundle = QDir(opened->folder.path()).filePath(bundles.first());
    m_opened = std::move(opened);
    return true;
}
