#include "BundleFixture.h"
#include "DiskImage.h"
#include "update/ApplyScript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace BundleFixture;

// An old process that does not exit: the apply script gives up waiting after 10 s and installs.
class TestApplyScriptWait : public QObject
{
    Q_OBJECT

private slots:
    void stopsWaitingAfterTenSeconds();
};

void TestApplyScriptWait::stopsWaitingAfterTenSeconds()
{
    QTemporaryDir work;
    const QString target = work.filePath(QStringLiteral("Applications/Quelmari Design.app"));
    const QString dmg = work.filePath(QStringLiteral("pkg.dmg"));
    const QString marker = work.filePath(QStringLiteral("marker"));
    QVERIFY(makeBundle(work.filePath(QStringLiteral("Applications")), QStringLiteral("Quelmari Design.app"), QStringLiteral("old")));
    QVERIFY(makeBundle(work.filePath(QStringLiteral("image")), QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
    QVERIFY(DiskImage::make(work.filePath(QStringLiteral("image")), dmg));

    QProcess old;
    old.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(old.waitForStarted());
    QFile script(work.filePath(QStringLiteral("apply_update.sh")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(applyScriptText(old.processId(), dmg, target).toUtf8());
    script.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), standInDir() + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("TMPDIR"), work.path());
    environment.insert(QStringLiteral("QUELMARI_TEST_MARKER"), marker);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(run(QStringLiteral("/bin/bash"), {script.fileName()}, environment, 40000), 0);
    // The script gives the old process 10 s from its start, then swaps and relaunches in well
    // under a second; a loaded machine makes that slower, but not by seconds (20 s is caught).
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took >= 9000, qPrintable(QStringLiteral("did not wait 10 s for the old process: %1 ms").arg(took)));
    QVERIFY2(took <= 17000, qPrintable(QStringLiteral("waited long past 10 s for the old process: %1 ms").arg(took)));

    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), 1, 10000);
    QVERIFY(markerLines(marker).first().startsWith(QStringLiteral("new ")));
    QCOMPARE(bundleLabel(target), QStringLiteral("new"));
    QCOMPARE(old.state(), QProcess::Running); // it went on without the old process's exit
    old.kill();
    old.waitForFinished();
}

QTEST_GUILESS_MAIN(TestApplyScriptWait)
#include "tst_applyscriptwait.moc"
