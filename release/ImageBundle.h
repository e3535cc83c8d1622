#pragma once

#include <QString>

#include <memory>

// The one application bundle at the top of a disk image, readable while this object lives. On
// macOS the image is attached read-only with hdiutil and detached again; elsewhere it is the
// ISO 9660 image of the application's hdiutil stand-in, extracted with bsdtar into a temporary
// folder that is removed again.
class ImageBundle
{
public:
    ImageBundle();
    ~ImageBundle();
    ImageBundle(const ImageBundle &) = delete;
    ImageBundle &operator=(const ImageBundle &) = delete;

    // False with *error set when the image cannot be opened or holds not exactly one bundle.
    bool open(const QString &imagePath, QString *error);
    QString bundlePath() const { return m_bundle; }

private:
    struct Opened;
    std::unique_ptr<Opened> m_opened;
    QString m_bundle;
};
