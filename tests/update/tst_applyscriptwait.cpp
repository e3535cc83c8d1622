#include "ApplyScriptRun.h"
#include "BundleFixture.h"
#include "update/ApplyScript.h"

#include <QElapsedTimer>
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
    ApplyScriptRun run(work.path());
    run.state = work.path();
    const QString &target = run.target;
    const QString &marker = run.marker;
    QVERIFY(run.makeFolders());
    QVERIFY(run.install());
    QVERIFY(run.addNewBundle());
    QVERIFY(run.makePackage());

    QProcess old;
    old.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(old.waitForStarted());
    QVERIFY(run.writeScript(applyScriptText(old.processId(), run.package, target, run.packageSha256(),
                                                QString::fromLatin1(BundleFixture::fixtureVersion), target).value()));

    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray output;
    QVERIFY2(run.run(run.environment(), 40000, &output) == 0, output.constData());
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
