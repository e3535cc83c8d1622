#include "TestBytes.h"
#include "WebTestSupport.h"
#include "WorkbenchTestCase.h"
#include "app/MainMenu.h"
#include "core/AppConfig.h"
#include "workbench/WorkbenchLoad.h"
#include "workbench/WorkbenchWindow.h"

#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>
#include <memory>
#include <optional>

using WebTestSupport::runJs;
using WebTestSupport::waitForJs;

namespace {

// Counts the pixels of one exact colour.
int countColour(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xffffff) == (colour & 0xffffff);
    }
    return count;
}

} // namespace

// The engine page of the bundle (resources/web/index.html) in the workbench window, driven as a
// person and the page's own scripts drive it: drawing, tools, layers, undo and redo, the draft,
// exports through the save panel, its links, and what survives a relaunch.
class TestEnginePage : public WorkbenchTestCase
{
    Q_OBJECT

    static bool xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

    // Presses at one point of the board and releases at another, moving the real pointer as a
    // hand would. Points are in the board's own 1000 × 640 coordinates, whatever its shown size.
    bool dragOnBoard(QPointF from, QPointF to)
    {
        const QVariantList frame = runJs(page(), probe(QStringLiteral("board-frame.js"))).toList();
        QWidget *target = m_window->webView()->focusProxy();
        if (frame.size() != 3 || !target)
            return false;
        const auto moveTo = [&](QPointF board, QPoint jiggle = {}) {
            const QPoint p = target->mapToGlobal(QPoint(qRound(frame[0].toDouble() + board.x() * frame[2].toDouble()),
                                                        qRound(frame[1].toDouble() + board.y() * frame[2].toDouble())))
                + jiggle;
            return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        };
        // The page takes input once it is drawn: the pointer moves until the board notices.
        QDeadlineTimer deadline(webTimeoutMs);
        for (int step = 0; !runJs(page(), QStringLiteral("window.pointerSeen")).toBool(); ++step) {
            if (deadline.hasExpired() || !moveTo(from, QPoint(step % 2, 0)))
                return false;
            QTest::qWait(20);
        }
        if (!moveTo(from) || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        for (int i = 1; i <= 12; ++i) {
            if (!moveTo(from + (to - from) * (i / 12.0)))
                return false;
            QTest::qWait(15);
        }
        return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    QVariantList objectBox(int index)
    {
        return runJs(page(), probe(QStringLiteral("object-box.js"), QString::number(index))).toList();
    }

private slots:
    void initTestCase() { setUpTestCase(); }
    void cleanupTestCase() { tearDownTestCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void workbenchDrawsUndoesAndKeepsItsDraft()
    {
        QVERIFY(openWorkbench());
        QVERIFY(WorkbenchLoad::fitsInlineLoad(*WorkbenchLoad::readUtf8File(WorkbenchLoad::enginePagePath(bundleResources()))));
        QCOMPARE(objectCount(), 0);

        clickElement(QStringLiteral("add-rect"));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        runJs(page(), QStringLiteral("document.getElementById('add-ellipse').click();"
                                     "document.getElementById('add-text').click();"));
        QCOMPARE(objectCount(), 3);
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join()")).toString(),
                 QStringLiteral("rect,ellipse,textbox"));

        runJs(page(), QStringLiteral("document.getElementById('undo').click()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2")));
        runJs(page(), QStringLiteral("document.getElementById('redo').click()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 3")));

        // Send the text back one step, bring the rectangle forward, delete the ellipse.
        runJs(page(), probe(QStringLiteral("select-and-click.js"), QStringLiteral("2, 'backward'")));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join()")).toString(),
                 QStringLiteral("rect,textbox,ellipse"));
        runJs(page(), probe(QStringLiteral("select-and-click.js"), QStringLiteral("0, 'forward'")));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join()")).toString(),
                 QStringLiteral("textbox,rect,ellipse"));
        runJs(page(), probe(QStringLiteral("select-and-click.js"), QStringLiteral("2, 'delete'")));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join()")).toString(),
                 QStringLiteral("textbox,rect"));

        // The draft follows every step and comes back with the page.
        QCOMPARE(runJs(page(), QStringLiteral("JSON.parse(localStorage.getItem(workbench.draftKey)).objects.length")).toInt(), 2);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        m_window->loadLocalHybridWorkbench();
        QVERIFY(loaded.wait(webTimeoutMs));
        QVERIFY(waitForJs(page(), QStringLiteral("window.workbench && workbench.ready")));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join()")).toString(),
                 QStringLiteral("textbox,rect"));
    }

    void outsideLinkOpensInBrowserAndPageStays()
    {
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("window.marker = 42"));
        clickElement(QStringLiteral("reference-link"));
        QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened,
                                  QList<QUrl>{QUrl(QStringLiteral("https://developer.mozilla.org/zh-CN/docs/Web/API/Canvas_API"))},
                                  webTimeoutMs);
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 42);
        QCOMPARE(page()->url(), AppConfig::workbenchURL());
    }

    void siteLinkStaysInView()
    {
        QVERIFY(openWorkbench());
        clickElement(QStringLiteral("site-link"));
        const QUrl site(QStringLiteral("https://design.quelmari.example/"));
        QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(site), webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(page()->url(), site, webTimeoutMs);
        QVERIFY(m_opener.opened.isEmpty());
    }

    void exports_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("PNG") << "png";
        QTest::newRow("SVG") << "svg";
        QTest::newRow("JSON") << "json";
    }

    void exports()
    {
        QFETCH(QString, kind);
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse(); workbench.addText();"));
        QCOMPARE(objectCount(), 3);

        const QString target = m_temp->filePath(QStringLiteral("导出/设计稿.") + kind);
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        m_panel.answers.append(target);
        clickElement(QStringLiteral("export-") + kind);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 1, webTimeoutMs);
        QCOMPARE(m_panel.requests[0].title, QStringLiteral("保存导出文件"));
        QCOMPARE(m_panel.requests[0].proposedName, QStringLiteral("quelmari-design.") + kind);
        QCOMPARE(m_panel.requests[0].parent.data(), m_window.get());

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 0, webTimeoutMs);
        const QString content = runJs(page(), QStringLiteral("workbench.serialize('%1')").arg(kind)).toString();
        QByteArray expected = content.toUtf8();
        if (kind == u"png") {
            QVERIFY(content.startsWith(u"data:image/png;base64,"));
            expected = QByteArray::fromBase64(content.section(u',', 1).toLatin1());
            QCOMPARE(QImage::fromData(readAll(target), "PNG").size(), QSize(1000, 640));
        }
        QTRY_COMPARE_WITH_TIMEOUT(readAll(target), expected, webTimeoutMs);
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(target).fileName()});
    }

    void cancelledPanelWritesNothing()
    {
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect()"));
        m_panel.answers.append(std::nullopt);
        clickElement(QStringLiteral("export-png"));
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 1, webTimeoutMs);

        // A second export that is kept shows that the first one is over.
        const QString kept = m_temp->filePath(QStringLiteral("kept.json"));
        m_panel.answers.append(kept);
        clickElement(QStringLiteral("export-json"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(kept).size() > 0, webTimeoutMs);
        QCOMPARE(m_panel.requests.size(), 2);
        QCOMPARE(QDir(m_home->downloads()).entryList(QDir::Files | QDir::Hidden), QStringList{});
        QCOMPARE(QDir(m_temp->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.json")});
    }

    void toolbarAndBoardFitTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scaled");
        QTest::newRow("minimum") << QSize(960, 640) << true;
        QTest::newRow("narrow") << QSize(1100, 700) << true;
        QTest::newRow("default") << QSize(1360, 860) << false;
        QTest::newRow("large") << QSize(1800, 1000) << false;
    }

    // Every item of the page's bar can be reached (inside the view, not covered, not cut), and the
    // board is shown whole without scrolling, scaled down where the stage is smaller than it.
    void toolbarAndBoardFitTheWindow()
    {
        QFETCH(QSize, size);
        QFETCH(bool, scaled);
        QVERIFY(openWorkbench());
        // With the menu bar, as in the application.
        m_window->adoptMenuBar(buildMainMenu(MenuHandlers{}));
        m_window->resize(size);
        QTRY_COMPARE(m_window->size(), size.expandedTo(m_window->minimumSize()));
        const int viewWidth = m_window->webView()->width();
        QVERIFY(waitForJs(page(), QStringLiteral("window.innerWidth === %1 && workbench.scale() %2 1")
                                      .arg(viewWidth)
                                      .arg(scaled ? QStringLiteral("<") : QStringLiteral("==="))));
        const QString unreachable = runJs(page(), probe(QStringLiteral("bar-items-out-of-reach.js"))).toString();
        QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable));
    }

    void dragDrawsWhereAndAsLargeAsDragged_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("type");
        QTest::newRow("rectangle") << "add-rect" << "rect";
        QTest::newRow("ellipse") << "add-ellipse" << "ellipse";
        QTest::newRow("text box") << "add-text" << "textbox";
    }

    void dragDrawsWhereAndAsLargeAsDragged()
    {
        QFETCH(QString, button);
        QFETCH(QString, type);
        QVERIFY(openWorkbench());
        // At the smallest window the board is shown scaled: the drag still lands in board points.
        m_window->resize(m_window->minimumSize());
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.scale() < 0.9")));

        // A click on the button still drops a shape of today's size near the centre.
        clickElement(button);
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        QCOMPARE(objectBox(0).value(4).toString(), type);

        // A drag on an empty spot of the board draws one more, from corner to corner.
        QVERIFY(dragOnBoard(QPointF(600, 420), QPointF(900, 600)));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 2, webTimeoutMs);
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObject() === workbench.canvas.getObjects()[1]")));
        const QVariantList box = objectBox(1);
        QCOMPARE(box.value(4).toString(), type);
        const double tolerance = 4; // a CSS pixel of the scaled board is about 1.5 board points
        QVERIFY2(std::abs(box[0].toDouble() - 600) <= tolerance, qPrintable(box[0].toString()));
        QVERIFY2(std::abs(box[2].toDouble() - 300) <= tolerance, qPrintable(box[2].toString()));
        if (type == u"textbox") {
            // As wide as dragged, its text as large as the height allows, centred on the drag.
            QVERIFY2(std::abs(box[1].toDouble() + box[3].toDouble() / 2 - 510) <= tolerance, qPrintable(box[1].toString()));
            QVERIFY2(box[3].toDouble() > 20 && box[3].toDouble() <= 180, qPrintable(box[3].toString()));
        } else {
            QVERIFY2(std::abs(box[1].toDouble() - 420) <= tolerance, qPrintable(box[1].toString()));
            QVERIFY2(std::abs(box[3].toDouble() - 180) <= tolerance, qPrintable(box[3].toString()));
        }

        // One step of history, kept in the draft.
        const QString className = type == u"textbox" ? QStringLiteral("Textbox") : type == u"rect" ? QStringLiteral("Rect") : QStringLiteral("Ellipse");
        QVERIFY(waitForJs(page(), probe(QStringLiteral("draft-holds.js"), QStringLiteral("'%1', 2").arg(className))));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);

        // A press that does not move is a click: nothing drawn, the tool put down.
        QCOMPARE(runJs(page(), QStringLiteral("workbench.tool() !== null")).toBool(), true);
        QVERIFY(dragOnBoard(QPointF(100, 100), QPointF(100.5, 100)));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.tool() === null")));
        QCOMPARE(objectCount(), 1);
        // With no tool a drag on the board selects again, as before.
        QVERIFY(dragOnBoard(QPointF(20, 20), QPointF(990, 630)));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObjects().length === 1")));
        QCOMPARE(objectCount(), 1);
    }

    void choosingALayerKeepsTheListInPlace()
    {
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse(); workbench.addText();"
                                     "workbench.canvas.discardActiveObject(); workbench.canvas.requestRenderAll();"));
        QVERIFY(waitForJs(page(), QStringLiteral("document.getElementById('props').hidden && "
                                                 "document.querySelectorAll('#layers li').length === 3")));
        const QString rowTop = QStringLiteral("document.querySelectorAll('#layers li')[2].getBoundingClientRect().top");
        const double before = runJs(page(), rowTop).toDouble();
        clickAt(QStringLiteral("document.querySelectorAll('#layers li')[2]"));
        // The bottom row is the lowest shape, the rectangle.
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObject() === workbench.canvas.getObjects()[0]")));
        QVERIFY(waitForJs(page(), QStringLiteral("!document.getElementById('props').hidden")));
        QCOMPARE(runJs(page(), rowTop).toDouble(), before);
        QCOMPARE(runJs(page(), QStringLiteral("document.querySelector('aside').scrollTop")).toInt(), 0);
    }

    void savePanelOpensInTheLastExportFolder()
    {
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect()"));
        const auto exportAndAnswer = [this](const std::optional<QString> &answer) {
            m_panel.answers.append(answer);
            const qsizetype before = m_panel.requests.size();
            clickElement(QStringLiteral("export-json"));
            if (!QTest::qWaitFor([&] { return m_panel.requests.size() == before + 1; }, webTimeoutMs))
                return QStringLiteral("(no panel)");
            return m_panel.requests.last().directory;
        };
        const QString downloads = QDir::cleanPath(m_home->downloads());
        const QString chosen = m_temp->filePath(QStringLiteral("设计稿/第一版"));
        QVERIFY(QDir().mkpath(chosen));

        // The first time in Downloads; then where the last export went, a cancelled panel
        // changing nothing.
        QCOMPARE(exportAndAnswer(chosen + QStringLiteral("/a.json")), downloads);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(chosen + QStringLiteral("/a.json")).size() > 0, webTimeoutMs);
        QCOMPARE(exportAndAnswer(std::nullopt), chosen);
        QCOMPARE(exportAndAnswer(std::nullopt), chosen);

        // Kept across launches, in the settings.
        m_window.reset();
        m_settings->sync();
        m_settings = std::make_unique<QSettings>(m_home->settingsFile(), QSettings::IniFormat);
        QCOMPARE(m_settings->value(QStringLiteral("quelmari.lastExportFolder")).toString(), chosen);
        QVERIFY(openWorkbench());
        QCOMPARE(exportAndAnswer(std::nullopt), chosen);

        // The folder gone: Downloads again.
        QVERIFY(QDir(chosen).removeRecursively());
        QCOMPARE(exportAndAnswer(std::nullopt), downloads);
    }

    void editMenuCopiesAndPastesShapes()
    {
        QVERIFY(openWorkbench());
        clickElement(QStringLiteral("add-rect"));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        QTRY_VERIFY(webViewHasFocus());
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Copy);
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Paste);
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2")));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Cut);
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 1")));
    }

    void storageAndCookiesSurviveRelaunch()
    {
        QVERIFY(openWorkbench());
        // A login kept for a day, and one the website means to end with the application.
        runJs(page(), QStringLiteral("workbench.addRect(); document.cookie = 'login=yes; max-age=86400; path=/';"
                                     "document.cookie = 'session=1; path=/';"));
        QCOMPARE(runJs(page(), QStringLiteral("document.cookie")).toString(), QStringLiteral("login=yes; session=1"));

        // A relaunch starts after the old process has ended, and the engine writes its stores
        // before that; here the old profile's cookie database is written some milliseconds after
        // the window is gone, so the new profile waits for it instead of racing it.
        const QString storage = m_window->profile()->persistentStoragePath();
        m_window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(readAll(storage + QStringLiteral("/Cookies")).contains("login"), webTimeoutMs);
        QVERIFY(openWorkbench());
        QCOMPARE(objectCount(), 1);
        QCOMPARE(runJs(page(), QStringLiteral("document.cookie")).toString(), QStringLiteral("login=yes"));
    }

    void screenshotShowsTheWorkbench()
    {
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse();"));
        // The page's bar, the white drawing board and a shape all reach the screen.
        QImage shot;
        const auto drawn = [&] {
            shot = m_window->screen()->grabWindow(m_window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            return countColour(shot, qRgb(0x16, 0x17, 0x1c)) > 20000 && countColour(shot, qRgb(0xff, 0xff, 0xff)) > 200000;
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), webTimeoutMs);
        QCOMPARE(shot.size(), m_window->size() * m_window->devicePixelRatio());
    }
};

QTEST_MAIN(TestEnginePage)
#include "tst_enginepage.moc"
