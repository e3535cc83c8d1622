#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class TestHttpServer;

// The world of one end-to-end road: a fresh home (cache, settings, Downloads, Trash), a
// writable Applications folder holding the installed bundle, and the real application
// started in it on the current display. Windows are found and answered through xdotool,
// as a person would: by their titles and with key presses.
class Road
{
public:
    Road();
    ~Road();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString cacheRoot() const { return home() + QStringLiteral("/.cache/QuelmariDesign"); }
    QString trashFiles() const { return home() + QStringLiteral("/.local/share/Trash/files"); }
    QString settingsFile() const { return home() + QStringLiteral("/.config/Quelmari/QuelmariDesign.conf"); }
    QString applications() const { return root() + QStringLiteral("/Applications"); }
    QString installedBundle() const { return applications() + QStringLiteral("/Quelmari Design.app"); }

    // Copies a built bundle and stamps another version into its Info.plist.
    static bool copyBundle(const QString &from, const QString &to, const QString &version);
    static QString bundleVersion(const QString &bundle);
    static QByteArray sha256Hex(const QString &path);

    // What the test website publishes: 1.1.0 in an ISO 9660 image at packagePath(), its manifest
    // written by quelmari-release as a publisher would.
    struct Release
    {
        QString minSupported;
        bool wrongDigest = false;
        bool brokenImage = false; // a file with the right digest that is no image at all
        QString signingKey;       // a private key: the manifest is signed and latest.json.sig served
        // A bundle of the running version: a delta from it to 1.1.0 is published beside the image,
        // at deltaPath(), as its own version's. With brokenDelta other bytes of its size are served there.
        QString deltaFrom;
        bool brokenDelta = false;
        // What the 1.1.0 in the image does when started: the real application; an executable that
        // notes the time in $HOME/new-version-crashed and crashes at once; one that never ends.
        enum class Start { Normally, CrashesAtOnce, Hangs } start = Start::Normally;
    };
    static QString packageName() { return QStringLiteral("Quelmari-Design-1.1.0.dmg"); }
    static QString packagePath() { return QStringLiteral("/downloads/Quelmari-Design-1.1.0.dmg"); }
    static QString deltaPath() { return QStringLiteral("/downloads/Quelmari-Design-1.0.0-1.1.0.delta"); }
    // The delta's file as published; empty before a publish with deltaFrom.
    QString deltaFile() const { return root() + QStringLiteral("/delta"); }
    // Builds the image from bundleSource and puts the manifest and the package on the server.
    bool publish(TestHttpServer &server, const QString &bundleSource, const Release &release);
    // quelmari-release, as the build made it; exit status 0 and its output, or false.
    static bool releaseTool(const QStringList &arguments, QByteArray *out = nullptr);
    // A new publisher key at path; its public key as the build takes it, empty on failure.
    static QByteArray makeSigningKey(const QString &path);

    QProcessEnvironment environment() const;
    // Starts the installed bundle's executable; the process is owned by the road.
    QProcess *launch();
    QProcess *firstProcess() const { return m_process.get(); }

    // Window ids whose title matches the regular expression, newest last.
    static QStringList windows(const QString &titleRegex);
    static QString waitForWindow(const QString &titleRegex, int timeoutMs);
    static bool waitForNoWindow(const QString &titleRegex, int timeoutMs);
    static bool pressKeys(const QString &windowId, const QStringList &keys);
    static qint64 windowPid(const QString &windowId);

    // Ends every process of the application that this road started, however it was started (a
    // script run from one of its bundles included); how many there were.
    int stopAll();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};
