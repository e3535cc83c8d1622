/*
 * Checks how a saved window frame is read from text, written back, and placed on the screens at
 * hand. The text passes through decode to an optional Stored, whose geometry goes to fit together
 * with the screens, the preferred and minimum sizes and the frame margins. Saved and expected
 * rectangles are the content area, without the title bar, so the tests add the margins back before
 * asking whether the window lies on a screen. The decode rows also cover text that must be
 * refused, and valid text must survive a round trip unchanged.
 */
#include "workbench/WindowFrame.h"

#include <QtTest>

using WindowFrame::Stored;

namespace {

const QSize preferred(1360, 860);
const QSize minimum(960, 640);

// An available geometry as a Mac gives it: the menu bar's 25 points off the top.
QRect mac(int width, int height)
{
    // The height shrinks by as much as the top moves down, so the bottom edge stays at the full
    // height: 900 gives y 25 and height 875.
    return QRect(0, 25, width, height - 25);
}

} // namespace

class TestWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void fit_data()
    {
        QTest::addColumn<QString>("saved"); // as stored, "" for nothing
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<int>("titleBar");
        QTest::addColumn<QRect>("content");

        const QList<QRect> laptop{mac(1440, 900)};
        const QList<QRect> twoScreens{mac(1440, 900), QRect(1440, 0, 1920, 1080)};

        // Nothing saved: the preferred size where there is room for it and its title bar.
        QTest::newRow("1280x800") << "" << QList<QRect>{mac(1280, 800)} << 28 << QRect(0, 53, 1280, 747);
        // Below the menu bar and the title bar, 25 + 28 = 53, there are 900 - 53 = 847 points, so
        // the preferred height of 860 is cut. The width fits and is centred: (1440 - 1360) / 2 =
        // 40.
        QTest::newRow("1440x900") << "" << laptop << 28 << QRect(40, 53, 1360, 847);
        // With the title bar the window is 888 high in 2135 points, leaving 1247. The odd point
        // goes above: 25 + 624 + 28 = 677.
        QTest::newRow("3840x2160") << "" << QList<QRect>{mac(3840, 2160)} << 28 << QRect(1240, 677, 1360, 860);
        QTest::newRow("1280x800 without a frame") << "" << QList<QRect>{QRect(0, 0, 1280, 800)} << 0
                                                 << QRect(0, 0, 1280, 800);
        // The minimum wins over the screen. The window starts at the top left, which keeps the
        // title bar in reach, and runs 160 points past the right edge and 93 past the bottom.
        QTest::newRow("screen below the minimum") << "" << QList<QRect>{mac(800, 600)} << 28 << QRect(0, 53, 960, 640);

        QTest::newRow("saved frame kept") << "100,120,1100,700" << laptop << 28 << QRect(100, 120, 1100, 700);
        // Only the geometry is handed to fit, so the maximised state makes no difference to the
        // rectangle.
        QTest::newRow("saved maximised") << "100,120,1100,700,maximised" << laptop << 28 << QRect(100, 120, 1100, 700);
        QTest::newRow("saved on the second screen") << "1600,100,1200,800" << twoScreens << 28
                                                    << QRect(1600, 100, 1200, 800);
        // A frame on no present screen is centred, not pushed to the nearest edge: x is (1440 -
        // 1200) / 2 = 120, and the 47 spare points put the content at 25 + 24 + 28 = 77.
        QTest::newRow("second screen gone") << "1600,100,1200,800" << laptop << 28 << QRect(120, 77, 1200, 800);
        QTest::newRow("saved frame off-screen") << "-3000,-2000,1200,800" << laptop << 28 << QRect(120, 77, 1200, 800);
        // A frame still partly on the screen keeps its size and moves just far enough: x to 1440 -
        // 1100 = 340, y to 900 - 700 = 200.
        QTest::newRow("saved frame over the edge") << "1000,500,1100,700" << laptop << 28 << QRect(340, 200, 1100, 700);
        // Content at y 20 would put the title bar at -8, under the menu bar; 53 is the highest
        // place where it shows.
        QTest::newRow("saved title bar above the screen") << "100,20,1100,700" << laptop << 28
                                                          << QRect(100, 53, 1100, 700);
        QTest::newRow("saved frame larger than the screen") << "-50,10,2000,1400" << laptop << 28
                                                            << QRect(0, 53, 1440, 847);
        // The size is raised to the minimum while the saved position stays, as the larger window
        // still fits there.
        QTest::newRow("saved below the minimum") << "100,100,400,300" << laptop << 28 << QRect(100, 100, 960, 640);
        QTest::newRow("corrupt stored value") << "garbage" << laptop << 28 << QRect(40, 53, 1360, 847);
    }

    void fit()
    {
        QFETCH(QString, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(int, titleBar);
        QFETCH(QRect, content);

        const std::optional<Stored> stored = WindowFrame::decode(saved);
        const QMargins frame(0, titleBar, 0, 0);
        const QRect placed = WindowFrame::fit(stored ? std::optional(stored->geometry) : std::nullopt, screens,
                                              preferred, minimum, frame);
        QCOMPARE(placed, content);
        // The whole frame, title bar included, is on one screen, unless the minimum is larger.
        const QRect whole = placed.marginsAdded(frame);
        // Frames of exactly the minimum size skip this check. That covers the 800x600 screen,
        // where it could not hold, and also the row saved below the minimum.
        if (whole.width() > minimum.width() || whole.height() > minimum.height() + titleBar) {
            const bool onAScreen = std::any_of(screens.cbegin(), screens.cend(),
                                               [&](const QRect &screen) { return screen.contains(whole); });
            QVERIFY(onAScreen);
        }
    }

    void noScreens()
    {
        // With no screen to measure against, the preferred size is returned at the origin, uncut.
        QCOMPARE(WindowFrame::fit(std::nullopt, {}, preferred, minimum, {}), QRect(0, 0, 1360, 860));
    }

    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("state");

        QTest::newRow("normal") << "10,-20,1100,700" << true << QRect(10, -20, 1100, 700) << int(Qt::WindowNoState);
        QTest::newRow("maximised") << "0,0,960,640,maximised" << true << QRect(0, 0, 960, 640) << int(Qt::WindowMaximized);
        QTest::newRow("full screen") << "0,0,960,640,fullScreen" << true << QRect(0, 0, 960, 640)
                                     << int(Qt::WindowFullScreen);
        // Besides wrong field counts and non-numbers, these refuse an unknown state word, a zero
        // or negative size, a leading blank, a fraction, a number too large for int, and a
        // trailing comma with no state after it.
        for (const char *corrupt : {"", "garbage", "1,2,3", "1,2,3,4,5", "1,2,3,4,minimised", "1,2,0,4", "1,2,3,-4",
                                    "a,b,c,d", " 1,2,3,4", "1.5,2,3,4", "99999999999,0,10,10", "1,2,3,4,"})
            QTest::newRow(qPrintable(QStringLiteral("corrupt \"%1\"").arg(QLatin1String(corrupt))))
                << QString::fromLatin1(corrupt) << false << QRect() << 0;
    }

    void decode()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QRect, geometry);
        QFETCH(int, state);

        const std::optional<Stored> stored = WindowFrame::decode(text);
        QCOMPARE(stored.has_value(), valid);
        // A refused text has no value to dereference, so the checks below are for valid rows.
        if (!valid)
            return;
        QCOMPARE(stored->geometry, geometry);
        QCOMPARE(int(stored->state), state);
        // The text must come back exactly, so a normal window is written with four fields and no
        // state word.
        QCOMPARE(WindowFrame::encode(*stored), text);
    }
};

QTEST_MAIN(TestWindowFrame)
#include "tst_windowframe.moc"
