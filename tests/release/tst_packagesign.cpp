// script/package --sign makes the build users get: without the publisher's key it stops before
// anything is built or any tool runs. Every tool the script could reach first is a stand-in
// here that leaves a mark and fails, so a refusal that came too late shows, and nothing is built.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString packageScript = QStringLiteral(QUELMARI_SOURCE_DIR "/script/package");
const QStringList standIns{QStringLiteral("cmake"),    QStringLiteral("ninja"),    QStringLiteral("dpkg-query"),
                           QStringLiteral("apt-get"),  QStringLiteral("sudo"),     QStringLiteral("npm"),
                           QStringLiteral("node"),     QStringLiteral("xcrun"),    QStringLiteral("ditto"),
                           QStringLiteral("codesign"), QStringLiteral("hdiutil"),  QStringLiteral("xorriso"),
                           QStringLiteral("macdeployqt")};

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

class TestPackageSign : public QObject
{
    Q_OBJECT

private slots:
    void refusal_data();
    void refusal();
};

void TestPackageSign::refusal_data()
{
    QTest::addColumn<QByteArray>("cache");    // the build dir's CMakeCache.txt; empty: no build dir yet
    QTest::addColumn<bool>("fromEnvironment"); // QUELMARI_SIGN_IDENTITY instead of --sign
    QTest::addColumn<bool>("refused");

    const QByteArray noKey = "QUELMARI_WEBSITE_HOST:STRING=design.example.com\nQUELMARI_UPDATE_PUBLIC_KEY:STRING=\n";
    const QByteArray withKey =
        "QUELMARI_UPDATE_PUBLIC_KEY:STRING=MCowBQYDK2VwAyEAbWFkZS11cC1rZXktZm9yLXRlc3Q=\n";
    QTest::newRow("--sign, key empty in the cache") << noKey << false << true;
    QTest::newRow("identity from the environment, key empty") << noKey << true << true;
    QTest::newRow("--sign, build dir not configured yet") << QByteArray() << false << true;
    QTest::newRow("--sign, no key setting in the cache") << QByteArray("CMAKE_BUILD_TYPE:STRING=Release\n") << false
                                                        << true;
    // With a key it goes on, into the first stand-in.
    QTest::newRow("--sign, key in the cache") << withKey << false << false;
}

void TestPackageSign::refusal()
{
    QFETCH(QByteArray, cache);
    QFETCH(bool, fromEnvironment);
    QFETCH(bool, refused);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString bin = work.filePath(QStringLiteral("bin"));
    const QString marks = work.filePath(QStringLiteral("ran"));
    const QString buildDir = work.filePath(QStringLiteral("build"));
    QVERIFY(QDir().mkpath(bin));
    for (const QString &tool : standIns) {
        const QString path = bin + u'/' + tool;
        QVERIFY(writeFile(path, "#!/bin/sh\necho " + tool.toUtf8() + " >>'" + QFile::encodeName(marks) + "'\nexit 97\n"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    if (!cache.isEmpty()) {
        QVERIFY(QDir().mkpath(buildDir));
        QVERIFY(writeFile(buildDir + QStringLiteral("/CMakeCache.txt"), cache));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("QUELMARI_BUILD_DIR"), buildDir);
    environment.remove(QStringLiteral("QUELMARI_SIGN_IDENTITY"));
    QStringList arguments{packageScript};
    const QString identity = QStringLiteral("Developer ID Application: Example (TEAMID1234)");
    if (fromEnvironment)
        environment.insert(QStringLiteral("QUELMARI_SIGN_IDENTITY"), identity);
    else
        arguments << QStringLiteral("--sign") << identity;

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"), arguments);
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    const QByteArray ran = QFile::exists(marks) ? [&] {
        QFile file(marks);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
    }() : QByteArray();

    QVERIFY(process.exitCode() != 0);
    if (refused) {
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.startsWith("package: refusing to sign a build without a publisher key"), err.constData());
        QVERIFY2(err.contains("-DQUELMARI_UPDATE_PUBLIC_KEY="), err.constData());
        QVERIFY2(ran.isEmpty(), ran.constData()); // nothing ran before the refusal
        QCOMPARE(QDir(buildDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 cache.isEmpty() ? QStringList() : QStringList{QStringLiteral("CMakeCache.txt")});
    } else {
        QVERIFY2(!err.contains("refusing to sign"), err.constData());
        QVERIFY2(!ran.isEmpty(), "the script stopped before its first tool");
    }
}

QTEST_GUILESS_MAIN(TestPackageSign)
#include "tst_packagesign.moc"
