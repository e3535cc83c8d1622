// The scripts a newcomer runs first, each in a copy of the tree without build/ and with every
// tool it could reach replaced by a stand-in: nothing is installed, fetched or built here (the
// bundle slices rule takes two small objects that clang compiles for it).
#include "TestPlatform.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QString sourceDir = QStringLiteral(QUELMARI_SOURCE_DIR);

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return !executable || QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A copy of the given files of the tree in a folder of its own, beside a bin/ of stand-ins.
// Each stand-in leaves its name in ran and fails, unless the test gives it a body.
struct Tree
{
    QTemporaryDir work;
    QString root() const { return work.filePath(QStringLiteral("tree")); }
    QString bin() const { return work.filePath(QStringLiteral("bin")); }
    QString marks() const { return work.filePath(QStringLiteral("ran")); }

    bool copy(const QStringList &files)
    {
        for (const QString &file : files) {
            const QString target = root() + u'/' + file;
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(sourceDir + u'/' + file, target))
                return false;
        }
        return true;
    }

    bool standIn(const QString &tool, const QByteArray &body = {})
    {
        if (!QDir().mkpath(bin()))
            return false;
        const QByteArray mark = "echo " + tool.toUtf8() + " >>'" + QFile::encodeName(marks()) + "'\n";
        return writeFile(bin() + u'/' + tool, "#!/bin/sh\n" + mark + (body.isEmpty() ? "exit 97\n" : body), true);
    }

    QByteArray ran() const { return readFile(marks()); }

    QStringList entries() const
    {
        return QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    struct Result
    {
        int exitCode = -1;
        QByteArray out, err;
    };

    Result run(const QString &script, const QStringList &arguments, const QProcessEnvironment &extra = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), bin() + u':' + environment.value(QStringLiteral("PATH")));
        environment.remove(QStringLiteral("QUELMARI_BUILD_DIR"));
        environment.remove(QStringLiteral("QUELMARI_SIGN_IDENTITY"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("JOBS"), QStringLiteral("1"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root());
        process.start(QStringLiteral("bash"), QStringList{root() + u'/' + script} + arguments);
        Result result;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
};

// Everything try-update or package could start before its own work.
const QStringList buildTools{QStringLiteral("cmake"),   QStringLiteral("ninja"),  QStringLiteral("dpkg-query"),
                             QStringLiteral("apt-get"), QStringLiteral("sudo"),   QStringLiteral("npm"),
                             QStringLiteral("node"),    QStringLiteral("Xvfb"),   QStringLiteral("xdpyinfo"),
                             QStringLiteral("xdotool"), QStringLiteral("import"), QStringLiteral("xorriso")};

const QStringList tryUpdateFiles{QStringLiteral("script/try-update"), QStringLiteral("script/lib/common.sh")};

// The road's option table in tests/e2e/try_update.cpp: {"--name", "help", ...}.
QList<QPair<QString, QString>> roadOptions()
{
    QList<QPair<QString, QString>> options;
    const QString source = QString::fromUtf8(readFile(sourceDir + QStringLiteral("/tests/e2e/try_update.cpp")));
    static const QRegularExpression row(QStringLiteral("\\{\"(--[a-z-]+)\",\\s*\"([^\"]*)\","));
    for (const QRegularExpressionMatch &m : row.globalMatch(source))
        options.append({m.captured(1), m.captured(2)});
    return options;
}

} // namespace

class TestScripts : public QObject
{
    Q_OBJECT

private slots:
    void tryUpdateAnswersWithoutBuilding_data();
    void tryUpdateAnswersWithoutBuilding();
    void tryUpdateKnowsEveryOptionOfTheRoad();
    void packagePrintsOnlyItsOwnLines_data();
    void packagePrintsOnlyItsOwnLines();
    void readmeReleaseExampleHasTheProjectVersion();
    void fuzzAnswersWithoutBuilding_data();
    void fuzzAnswersWithoutBuilding();
    void bundleCheckWantsBothSlices_data();
    void bundleCheckWantsBothSlices();
    void webEngineHelperHasQtsEntitlements();
};

void TestScripts::tryUpdateAnswersWithoutBuilding_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // what stdout starts with; empty: nothing on it
    QTest::addColumn<QByteArray>("err"); // the same for stderr

    const QByteArray usage = "usage: script/try-update [--compulsory] [--cut-first-transfer]\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--help after an option") << QStringList{"--compulsory", "--help"} << 0 << usage << QByteArray();
    QTest::newRow("a wrong option") << QStringList{"--compulsary"} << 2 << QByteArray()
                                    << QByteArray("script/try-update: unknown option --compulsary\n" + usage);
    QTest::newRow("a wrong option after good ones")
        << QStringList{"--compulsory", "--cut-first-transfer", "wrong-digest"} << 2 << QByteArray()
        << QByteArray("script/try-update: unknown option wrong-digest\n" + usage);
    QTest::newRow("two endings") << QStringList{"--wrong-digest", "--compulsory", "--hanging-release"} << 2
                                 << QByteArray()
                                 << QByteArray("script/try-update: --wrong-digest and --hanging-release cannot be "
                                               "given together: each ends the update in its own way\n");
    QTest::newRow("two other endings") << QStringList{"--broken-image", "--crashing-release"} << 2 << QByteArray()
                                       << QByteArray("script/try-update: --broken-image and --crashing-release");
}

void TestScripts::tryUpdateAnswersWithoutBuilding()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    Tree tree;
    QVERIFY(tree.work.isValid());
    QVERIFY(tree.copy(tryUpdateFiles));
    for (const QString &tool : buildTools)
        QVERIFY(tree.standIn(tool));

    const Tree::Result result = tree.run(QStringLiteral("script/try-update"), arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(out.isEmpty() ? result.out.isEmpty() : result.out.startsWith(out), result.out.constData());
    QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.startsWith(err), result.err.constData());
    QVERIFY2(tree.ran().isEmpty(), tree.ran().constData()); // no tool started
    QCOMPARE(tree.entries(), QStringList{QStringLiteral("script")}); // no build folder
}

// The script answers --help itself, so it keeps a table of its own: the same options, the same
// words, and each one let through to the build.
void TestScripts::tryUpdateKnowsEveryOptionOfTheRoad()
{
    const QList<QPair<QString, QString>> road = roadOptions();
    QVERIFY(road.size() >= 6);

    Tree tree;
    QVERIFY(tree.work.isValid());
    QVERIFY(tree.copy(tryUpdateFiles));
    for (const QString &tool : buildTools)
        QVERIFY(tree.standIn(tool));
    const Tree::Result help = tree.run(QStringLiteral("script/try-update"), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);

    QStringList listed;
    static const QRegularExpression line(QStringLiteral("^  (--[a-z-]+) +(.*)$"), QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &m : line.globalMatch(text)) {
        if (m.captured(1) != u"--help")
            listed.append(m.captured(1) + u' ' + m.captured(2));
    }
    QStringList expected;
    for (const auto &[name, words] : road)
        expected.append(name + u' ' + words);
    listed.sort();
    expected.sort();
    QCOMPARE(listed, expected);

    for (const auto &[name, words] : road) {
        QFile::remove(tree.marks());
        const Tree::Result result = tree.run(QStringLiteral("script/try-update"), {name});
        QVERIFY2(!result.err.contains("unknown option"), qPrintable(name));
        QVERIFY2(!tree.ran().isEmpty(), qPrintable(name + QStringLiteral(": the script stopped before its first tool")));
    }
}

void TestScripts::packagePrintsOnlyItsOwnLines_data()
{
    QTest::addColumn<QByteArray>("cmake");   // the stand-in's body
    QTest::addColumn<QByteArray>("xorriso"); // the same
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("errHas"); // lines stderr must hold; none: stderr empty
    QTest::addColumn<QByteArrayList>("errLacks");

    // Both as noisy as the real tools: a configure, ninja's progress lines, a banner on stderr.
    const QByteArray noisyCmake = "echo '-- The CXX compiler identification is GNU'\n"
                                  "echo '[1/2] Building CXX object app/main.cpp.o'\n"
                                  "echo 'ninja: no work to do.'\n"
                                  "echo 'CMake Warning: noise' >&2\n"
                                  "exit 0\n";
    const QByteArray noisyXorriso = "echo 'xorriso 1.5.4 : RockRidge filesystem manipulator' >&2\n"
                                    "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && echo image >\"$2\"; shift; done\n"
                                    "exit 0\n";
    QTest::newRow("every tool succeeds") << noisyCmake << noisyXorriso << 0 << QByteArrayList() << QByteArrayList();
    QTest::newRow("the build fails")
        << QByteArray("echo '[1/2] Building CXX object app/main.cpp.o'\n"
                      "echo 'FAILED: app/main.cpp.o'\n"
                      "echo 'app/main.cpp:1:1: error: expected declaration' >&2\n"
                      "exit 1\n")
        << noisyXorriso << 1
        << QByteArrayList{"script/package: the build failed (exit status 1):", "FAILED: app/main.cpp.o",
                          "app/main.cpp:1:1: error: expected declaration"}
        << QByteArrayList{"[1/2]"};
    QTest::newRow("the image cannot be written")
        << noisyCmake << QByteArray("echo 'xorriso : FAILURE : Cannot open output' >&2\nexit 5\n") << 5
        << QByteArrayList{"script/package: xorriso failed (exit status 5):", "xorriso : FAILURE : Cannot open output"}
        << QByteArrayList{"CMake Warning"};
}

void TestScripts::packagePrintsOnlyItsOwnLines()
{
    if (TestPlatform::isMacOS)
        QSKIP("the Linux image (xorriso); the macOS steps run in the macOS workflow");
    QFETCH(QByteArray, cmake);
    QFETCH(QByteArray, xorriso);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, errHas);
    QFETCH(QByteArrayList, errLacks);

    Tree tree;
    QVERIFY(tree.work.isValid());
    QVERIFY(tree.copy({QStringLiteral("script/package"), QStringLiteral("script/lib/common.sh")}));
    for (const QString &tool : buildTools)
        QVERIFY(tree.standIn(tool));
    // Every package installed, node_modules up to date, the build folder configured with a bundle.
    QVERIFY(tree.standIn(QStringLiteral("dpkg-query"), "echo 'install ok installed'\n"));
    QVERIFY(tree.standIn(QStringLiteral("cmake"), cmake));
    QVERIFY(tree.standIn(QStringLiteral("xorriso"), xorriso));
    const QByteArray lock = "{}\n";
    QVERIFY(writeFile(tree.root() + QStringLiteral("/package-lock.json"), lock));
    QVERIFY(QDir().mkpath(tree.root() + QStringLiteral("/node_modules/fabric/dist")));
    QVERIFY(writeFile(tree.root() + QStringLiteral("/node_modules/fabric/dist/index.min.js"), "//\n"));
    QVERIFY(writeFile(tree.root() + QStringLiteral("/node_modules/.quelmari-lock"),
                      QCryptographicHash::hash(lock, QCryptographicHash::Sha256).toHex() + '\n'));
    const QString contents = tree.root() + QStringLiteral("/build/Quelmari Design.app/Contents");
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    QVERIFY(writeFile(tree.root() + QStringLiteral("/build/build.ninja"), "\n"));
    QVERIFY(writeFile(contents + QStringLiteral("/Info.plist"),
                      "<plist><dict>\n<key>CFBundleShortVersionString</key>\n<string>1.0.0</string>\n</dict></plist>\n"));

    const Tree::Result result = tree.run(QStringLiteral("script/package"), {});
    QCOMPARE(result.exitCode, exitCode);
    for (const QByteArray &line : result.out.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith("== "), result.out.constData()); // the script's own lines only
    }
    if (errHas.isEmpty())
        QVERIFY2(result.err.isEmpty(), result.err.constData());
    for (const QByteArray &line : errHas)
        QVERIFY2(result.err.contains(QByteArray(line + '\n')), result.err.constData());
    for (const QByteArray &text : errLacks)
        QVERIFY2(!result.err.contains(text), result.err.constData());

    const QByteArray image = "== image: " + QFile::encodeName(tree.root()) + "/build/package/Quelmari-Design-1.0.0.dmg\n";
    if (exitCode == 0) {
        QVERIFY2(result.out.contains(image), result.out.constData());
        QVERIFY2(result.out.contains("== size: 6 bytes\n"), result.out.constData());
        QVERIFY2(result.out.contains("== sha256: "), result.out.constData());
    } else {
        QVERIFY2(!result.out.contains("== image:"), result.out.constData());
    }
}

// README's release example names the image script/package makes from this tree, and says where
// that version is set.
void TestScripts::readmeReleaseExampleHasTheProjectVersion()
{
    const QString lists = QString::fromUtf8(readFile(sourceDir + QStringLiteral("/CMakeLists.txt")));
    const QRegularExpressionMatch project =
        QRegularExpression(QStringLiteral("project\\(QuelmariDesign VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)[ )]")).match(lists);
    QVERIFY(project.hasMatch());
    const QString version = project.captured(1);

    const QString readme = QString::fromUtf8(readFile(sourceDir + QStringLiteral("/README.md")));
    QVERIFY(readme.contains(QStringLiteral("`project(QuelmariDesign VERSION ")));
    static const QRegularExpression named(
        QStringLiteral("(?:Quelmari-Design-|notes-|QuelmariDesign VERSION )([0-9][0-9.]*[0-9])(?:\\.dmg|\\.txt| )"));
    int seen = 0;
    for (const QRegularExpressionMatch &m : named.globalMatch(readme)) {
        QCOMPARE(m.captured(1), version);
        ++seen;
    }
    QVERIFY(seen >= 4); // where it is set, script/package's image, the manifest's image and URL
}

// script/fuzz with its targets' sources (what its help lists) and nothing to build them with.
void TestScripts::fuzzAnswersWithoutBuilding_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // what stdout starts with; empty: nothing on it
    QTest::addColumn<QByteArray>("err"); // the same for stderr

    const QByteArray usage = "usage: script/fuzz [--seconds N | --runs N] [TARGET...]\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--help after an option and a target")
        << QStringList{"--seconds", "5", "fuzz_manifest", "--help"} << 0 << usage << QByteArray();
    QTest::newRow("a wrong option") << QStringList{"--second", "5"} << 2 << QByteArray()
                                    << QByteArray("script/fuzz: unknown option --second\n" + usage);
    QTest::newRow("a count without its value") << QStringList{"--runs"} << 2 << QByteArray()
                                               << QByteArray("script/fuzz: --runs needs a whole number above 0, not \"\"\n" + usage);
    QTest::newRow("a count that is no number") << QStringList{"--seconds", "10s"} << 2 << QByteArray()
                                               << QByteArray("script/fuzz: --seconds needs a whole number above 0");
    QTest::newRow("a target it does not know") << QStringList{"fuzz_manifests"} << 2 << QByteArray()
                                               << QByteArray("script/fuzz: no fuzz target named fuzz_manifests\n" + usage);
}

void TestScripts::fuzzAnswersWithoutBuilding()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QStringList targets = QDir(sourceDir + QStringLiteral("/tests/fuzz")).entryList({QStringLiteral("fuzz_*.cpp")}, QDir::Files);
    QVERIFY(targets.size() >= 5);
    QStringList files{QStringLiteral("script/fuzz"), QStringLiteral("script/lib/common.sh")};
    for (QString &target : targets) {
        files.append(QStringLiteral("tests/fuzz/") + target);
        target.chop(4);
    }
    Tree tree;
    QVERIFY(tree.work.isValid());
    QVERIFY(tree.copy(files));
    for (const QString &tool : buildTools + QStringList{QStringLiteral("clang"), QStringLiteral("clang++")})
        QVERIFY(tree.standIn(tool));

    const Tree::Result result = tree.run(QStringLiteral("script/fuzz"), arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(out.isEmpty() ? result.out.isEmpty() : result.out.startsWith(out), result.out.constData());
    QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.startsWith(err), result.err.constData());
    QVERIFY2(tree.ran().isEmpty(), tree.ran().constData()); // no tool started
    QCOMPARE(tree.entries(), (QStringList{QStringLiteral("script"), QStringLiteral("tests")})); // no build-fuzz

    // The help names every target there is a source for, one to a line.
    const QByteArray help = exitCode == 0 ? result.out : result.err;
    const qsizetype listed = help.indexOf("Targets:\n");
    QVERIFY2(listed >= 0, help.constData());
    QStringList named;
    for (const QByteArray &line : help.mid(listed + 9).split('\n'))
        if (line.startsWith("  "))
            named.append(QString::fromUtf8(line.trimmed()));
    QCOMPARE(named, targets);
}

// macos-bundle's rule that every Mach-O of the bundle is universal, on small object files that
// clang compiles for either Mac and lipo joins (LLVM's llvm-lipo-14 here, Apple's on a Mac).
void TestScripts::bundleCheckWantsBothSlices_data()
{
    QTest::addColumn<QStringList>("files"); // path in the bundle = arm64, x86_64 or universal
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("errHas"); // lines stderr must hold; none: stderr empty

    const QString exe = QStringLiteral("Contents/MacOS/QuelmariDesign=");
    const QString crypto = QStringLiteral("Contents/Frameworks/libcrypto.3.dylib=");
    const QString zstd = QStringLiteral("Contents/Frameworks/libzstd.1.dylib=");
    QTest::newRow("every file universal")
        << QStringList{exe + "universal", crypto + "universal", zstd + "universal"} << 0 << QByteArrayList();
    QTest::newRow("a library for Apple silicon only")
        << QStringList{exe + "universal", crypto + "universal", zstd + "arm64"} << 1
        << QByteArrayList{"not universal: Contents/Frameworks/libzstd.1.dylib has arm64, lacks x86_64"};
    QTest::newRow("an executable for Intel only and a thin library")
        << QStringList{exe + "x86_64", crypto + "arm64", zstd + "universal"} << 1
        << QByteArrayList{"not universal: Contents/MacOS/QuelmariDesign has x86_64, lacks arm64",
                          "not universal: Contents/Frameworks/libcrypto.3.dylib has arm64, lacks x86_64"};
}

void TestScripts::bundleCheckWantsBothSlices()
{
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, errHas);

    const QString clang = QStandardPaths::findExecutable(QStringLiteral("clang"));
    QString lipo = QStandardPaths::findExecutable(QStringLiteral("lipo"));
    if (lipo.isEmpty())
        lipo = QStandardPaths::findExecutable(QStringLiteral("llvm-lipo-14"));
    if (clang.isEmpty() || lipo.isEmpty())
        QFAIL("missing tool: clang and llvm-lipo-14 (packages clang, llvm-14) or Xcode's lipo");

    Tree tree;
    QVERIFY(tree.work.isValid());
    QVERIFY(tree.copy({QStringLiteral("script/lib/macos-bundle")}));
    const QString objects = tree.work.filePath(QStringLiteral("objects"));
    QVERIFY(QDir().mkpath(objects));
    QVERIFY(writeFile(objects + QStringLiteral("/slice.c"), "int quelmari_slice(void) { return 1; }\n"));
    const auto run = [](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    for (const QString &arch : {QStringLiteral("arm64"), QStringLiteral("x86_64")}) {
        QVERIFY(run(clang, {QStringLiteral("--target=%1-apple-macos13").arg(arch), QStringLiteral("-c"),
                            objects + QStringLiteral("/slice.c"), QStringLiteral("-o"), objects + u'/' + arch}));
    }
    QVERIFY(run(lipo, {QStringLiteral("-create"), objects + QStringLiteral("/arm64"), objects + QStringLiteral("/x86_64"),
                       QStringLiteral("-output"), objects + QStringLiteral("/universal")}));

    // A bundle of those files beside ones that are no Mach-O, which the rule leaves alone.
    const QString app = tree.work.filePath(QStringLiteral("Quelmari Design.app"));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/MacOS")));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/Frameworks")));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/Resources/web")));
    QVERIFY(writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist><dict></dict></plist>\n"));
    QVERIFY(writeFile(app + QStringLiteral("/Contents/Resources/web/index.html"), "<!doctype html>\n"));
    for (const QString &file : files) {
        const QStringList pathAndKind = file.split(u'=');
        QVERIFY(QFile::copy(objects + u'/' + pathAndKind.at(1), app + u'/' + pathAndKind.at(0)));
    }

    const Tree::Result result = tree.run(QStringLiteral("script/lib/macos-bundle"), {QStringLiteral("archs"), app});
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(result.out, QByteArray("== 3 Mach-O files, each with the slices arm64 x86_64\n"));
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        return;
    }
    QVERIFY2(result.out.isEmpty(), result.out.constData());
    QByteArrayList lines = result.err.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.takeLast(), "macos-bundle: " + QFile::encodeName(app) + " is not universal (arm64 x86_64)");
    std::sort(lines.begin(), lines.end());
    std::sort(errHas.begin(), errHas.end());
    QCOMPARE(lines, errHas); // each thin file named, and only those
}

// Qt's deployment notes: QtWebEngineProcess must be signed with at least the entitlements of the
// file Qt ships beside it (QtWebEngineProcess.app/Contents/Resources/QtWebEngineProcess.entitlements,
// from qtwebengine's src/process/QtWebEngineProcess.entitlements, the same from Qt 6.5 to 6.10).
// Without disable-executable-page-protection https pages stay blank in a notarized build.
void TestScripts::webEngineHelperHasQtsEntitlements()
{
    const QStringList qtKeys{QStringLiteral("com.apple.security.cs.allow-unsigned-executable-memory"),
                             QStringLiteral("com.apple.security.cs.disable-library-validation"),
                             QStringLiteral("com.apple.security.cs.allow-jit"),
                             QStringLiteral("com.apple.security.cs.disable-executable-page-protection")};

    QFile file(sourceDir + QStringLiteral("/platform/macos/QtWebEngineProcess.entitlements"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QVERIFY(xml.readNextStartElement() && xml.name() == u"plist");
    QVERIFY(xml.readNextStartElement() && xml.name() == u"dict");
    QStringList granted;
    while (xml.readNextStartElement()) {
        QCOMPARE(xml.name(), u"key");
        const QString key = xml.readElementText();
        QVERIFY(xml.readNextStartElement());
        if (xml.name() == u"true")
            granted.append(key);
        xml.skipCurrentElement();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    for (const QString &key : qtKeys)
        QVERIFY2(granted.contains(key), qPrintable(key));
}

QTEST_GUILESS_MAIN(TestScripts)
#include "tst_scripts.moc"
