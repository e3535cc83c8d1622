#include "workbench/PageDialogLimit.h"

#include <QtTest>

// The count of a view's page dialogs over time: a sequence of moments (ms) a page asks for a
// dialog, "r" where a person resets it, and which of them are shown.
class TestPageDialogLimit : public QObject
{
    Q_OBJECT

private slots:
    void limit_data()
    {
        QTest::addColumn<QString>("asks");
        QTest::addColumn<QString>("shown"); // one letter per moment: y shown, n answered unseen

        QTest::newRow("three at once, then no more") << "0 1 2 3 4" << "yyynn";
        QTest::newRow("a fourth just within ten seconds") << "0 1 2 9999" << "yyyn";
        QTest::newRow("a fourth once the first is ten seconds old") << "0 1 2 10000" << "yyyy";
        QTest::newRow("one every four seconds") << "0 4000 8000 12000 16000 20000" << "yyyyyy";
        QTest::newRow("past the cap, silent until reset") << "0 1 2 3 60000 120000" << "yyynnn";
        QTest::newRow("a reset shows them again") << "0 1 2 3 r 4 5 6 7" << "yyynyyyn";
        QTest::newRow("a reset before the cap starts the count afresh") << "0 1 r 2 3 4 5" << "yyyyyn";
    }

    void limit()
    {
        QFETCH(QString, asks);
        QFETCH(QString, shown);
        PageDialogLimit limit;
        QString actual;
        for (const QString &ask : asks.split(u' ')) {
            if (ask == u"r")
                limit.reset();
            else
                actual += limit.allow(ask.toLongLong()) ? u'y' : u'n';
        }
        QCOMPARE(actual, shown);
    }
};

QTEST_APPLESS_MAIN(TestPageDialogLimit)
#include "tst_pagedialoglimit.moc"
