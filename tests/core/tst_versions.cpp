#include "core/ByteFormat.h"
#include "core/Versions.h"

#include <QLocale>
#include <QTest>

class TestVersions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compare_data();
    void compare();
    void compareIsAntisymmetric_data() { compare_data(); }
    void compareIsAntisymmetric();
    void formatBytes_data();
    void formatBytes();
};

void TestVersions::compare_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("expected");

    const int asc = -1, same = 0, desc = 1;
    QTest::newRow("3 < 10 as numbers") << "1.2.3" << "1.2.10" << asc;
    QTest::newRow("numeric, not text order") << "2.0" << "10.0" << asc;
    QTest::newRow("missing component is 0") << "1.2" << "1.2.0" << same;
    QTest::newRow("fourth component") << "1.2.0.1" << "1.2" << desc;
    QTest::newRow("leading zeros") << "01.002" << "1.2" << same;
    QTest::newRow("empty piece between dots") << "1..2" << "1.2" << same;
    QTest::newRow("leading and trailing dots") << ".1.2." << "1.2" << same;
    QTest::newRow("v1 dropped") << "v1.2.3" << "1.2.3" << desc;
    QTest::newRow("3-beta dropped") << "1.2.3-beta" << "1.2.3" << asc;
    QTest::newRow("both read as 1.2") << "1.2.3-beta" << "1.2" << same;
    QTest::newRow("trailing space drops piece") << "1.2 " << "1.2" << asc;
    QTest::newRow("negative component") << "1.-1" << "1" << asc;
    QTest::newRow("plus sign") << "1.+2" << "1.2" << same;
    QTest::newRow("twenty nines do not fit") << "1.99999999999999999999" << "1" << same;
    QTest::newRow("empty vs 0.0") << "" << "0.0" << same;
    QTest::newRow("empty vs 0.1") << "" << "0.1" << asc;
    QTest::newRow("no numeric pieces") << "abc" << "" << same;
    QTest::newRow("trailing zeros") << "1.0" << "1.0.0.0" << same;
    QTest::newRow("leading v is not stripped") << "v2.0.0" << "1.5.0" << asc;
    QTest::newRow("rc suffix vanishes") << "1.4.0-rc1" << "1.4.0" << same;
    QTest::newRow("latest equals zero") << "latest" << "0.0.0" << same;
    QTest::newRow("max int64 fits") << "9223372036854775807" << "9223372036854775806" << desc;
    QTest::newRow("max int64 + 1 dropped") << "9223372036854775808" << "0" << same;
    QTest::newRow("min int64 fits") << "-9223372036854775808" << "-9223372036854775807" << asc;
    QTest::newRow("lone sign dropped") << "1.-.2" << "1.2" << same;
    QTest::newRow("two signs dropped") << "1.--2" << "1" << same;
    QTest::newRow("non-ASCII digits dropped") << QString::fromUtf8("1.\u0662") << "1" << same;
    QTest::newRow("inner space dropped") << "1.2 3.4" << "1.4" << same;
}

void TestVersions::compare()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, expected);
    QCOMPARE(static_cast<int>(compareVersions(first, second)), expected);
}

void TestVersions::compareIsAntisymmetric()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, expected);
    QCOMPARE(static_cast<int>(compareVersions(second, first)), -expected);
}

void TestVersions::formatBytes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << "en_US" << qint64(0) << "0 KB";
    QTest::newRow("below a kilobyte stays in KB") << "en_US" << qint64(400) << "0 KB";
    QTest::newRow("one byte short of half") << "en_US" << qint64(1'499) << "1 KB";
    QTest::newRow("decimal kilobytes") << "en_US" << qint64(532'000) << "532 KB";
    QTest::newRow("rounds up into MB") << "en_US" << qint64(999'600) << "1.0 MB";
    QTest::newRow("decimal megabytes") << "en_US" << qint64(52'428'800) << "52.4 MB";
    QTest::newRow("a gibibyte stays in MB") << "en_US" << qint64(1'073'741'824) << "1,073.7 MB";
    QTest::newRow("negative") << "en_US" << qint64(-2'000) << "-2 KB";
    QTest::newRow("tiny negative is not -0") << "en_US" << qint64(-3) << "0 KB";
    QTest::newRow("largest count") << "en_US" << std::numeric_limits<qint64>::max() << "9,223,372,036,854.8 MB";
    QTest::newRow("German separators") << "de_DE" << qint64(52'428'800) << "52,4 MB";
    QTest::newRow("German grouping") << "de_DE" << qint64(1'073'741'824) << "1.073,7 MB";
    QTest::newRow("German kilobytes") << "de_DE" << qint64(2'500'0) << "25 KB";
}

void TestVersions::formatBytes()
{
    QFETCH(QString, locale);
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(::formatBytes(count), expected);
    QLocale::setDefault(QLocale::c());
}

QTEST_GUILESS_MAIN(TestVersions)
#include "tst_versions.moc"
