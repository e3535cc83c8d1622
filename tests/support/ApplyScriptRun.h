#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "BundleFixture.h"

// One run of the apply script in a work folder: the installed bundle, the package that holds
// the new one, the script as the updater leaves it, and bash with the Linux stand-ins for the
// macOS tools first on its PATH. Every place has a name below the work folder; a test that
// wants another sets it before the steps that use it.
struct ApplyScriptRun
{
    explicit ApplyScriptRun(const QString &work);

    QString work;
    QString target;   // <work>/Applications/Quelmari Design.app
    QString package;  // <work>/pkg.dmg
    QString image;    // <work>/image: what the package holds
    QString state;    // <work>/state: TMPDIR for the script and its tools
    QString marker;   // <work>/marker: every bundle started notes itself there
    QString wrappers; // none; when set, first on PATH, before the stand-ins
    QString script;   // <work>/apply_update.sh

    QString path(const QString &name) const { return work + u'/' + name; }
    // The package's SHA-256 as it is now, in hex: what the updater verified and hands the script.
    QString packageSha256() const;

    // The image's folder, the state's and the wrappers' (the target's comes with install()).
    bool makeFolders() const;
    // The bundle installed at target, with that label.
    bool install(const QString &label = QStringLiteral("old")) const;
    // A bundle labelled "new", named app, in the image's folder, that starts as start says.
    bool addNewBundle(const QString &app = QStringLiteral("Quelmari Design.app"),
                      BundleFixture::Start start = BundleFixture::Start::Confirms) const;
    // The package: an ISO 9660 image of the image's folder.
    bool makePackage() const;
    // The script, written as the updater writes it.
    bool writeScript(const QString &text) const;

    // Where the started version leaves its mark, beside the script as the application does.
    QString confirmation() const;

    // The system's environment with the wrappers and the stand-ins first on PATH, TMPDIR,
    // QUELMARI_TEST_MARKER, QUELMARI_TEST_CONFIRMATION and QUELMARI_TEST_STANDINS (for wrappers
    // that hand on to a stand-in).
    QProcessEnvironment environment() const;
    // bash with the script, for a program that runs it in turn.
    QStringList command() const;
    // bash started on the script, output and errors merged.
    void start(QProcess &bash, const QProcessEnvironment &environment) const;
    // bash run on the script to its end: its exit code, or -1 when it did not finish in time.
    int run(const QProcessEnvironment &environment, int timeoutMs, QByteArray *output = nullptr) const;
};
