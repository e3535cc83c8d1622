#include "TestBytes.h"
#include "TestData.h"
#include "WebTestSupport.h"
#include "WorkbenchTestCase.h"
#include "app/MainMenu.h"
#include "core/AppConfig.h"
#include "workbench/WorkbenchLoad.h"
#include "workbench/WorkbenchWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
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

    // Moves the real pointer to a point of the board, in the board's own 1000 × 640 coordinates
    // whatever its shown size (the frame is board-frame.js's answer).
    bool moveOnBoard(const QVariantList &frame, QPointF board, QPoint jiggle = {})
    {
        QWidget *target = m_window->webView()->focusProxy();
        if (frame.size() != 3 || !target)
            return false;
        const QPoint p = target->mapToGlobal(QPoint(qRound(frame[0].toDouble() + board.x() * frame[2].toDouble()),
                                                    qRound(frame[1].toDouble() + board.y() * frame[2].toDouble())))
            + jiggle;
        return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    }

    // The pointer at a point of the board, once the board has noticed it (the page takes input
    // once it is drawn); the board's frame, or an empty list.
    QVariantList pointAtBoard(QPointF at)
    {
        const QVariantList frame = runJs(page(), probe(QStringLiteral("board-frame.js"))).toList();
        QDeadlineTimer deadline(webTimeoutMs);
        for (int step = 0; !runJs(page(), QStringLiteral("window.pointerSeen")).toBool(); ++step) {
            if (deadline.hasExpired() || !moveOnBoard(frame, at, QPoint(step % 2, 0)))
                return {};
            QTest::qWait(20);
        }
        return moveOnBoard(frame, at) ? frame : QVariantList();
    }

    // Presses at one point of the board and releases at another, moving the real pointer as a
    // hand would.
    bool dragOnBoard(QPointF from, QPointF to)
    {
        const QVariantList frame = pointAtBoard(from);
        if (frame.isEmpty() || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        for (int i = 1; i <= 12; ++i) {
            if (!moveOnBoard(frame, from + (to - from) * (i / 12.0)))
                return false;
            QTest::qWait(15);
        }
        return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    // One click, or a double click, of the real pointer at a point of the board.
    bool clickOnBoard(QPointF at, int clicks = 1)
    {
        return !pointAtBoard(at).isEmpty()
            && xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
                        QStringLiteral("120"), QStringLiteral("1")});
    }

    // The centre of the board's object at index, in board points.
    QPointF objectCentre(int index)
    {
        const QVariantList box = objectBox(index);
        return box.size() == 5 ? QPointF(box[0].toDouble() + box[2].toDouble() / 2, box[1].toDouble() + box[3].toDouble() / 2)
                               : QPointF(-1, -1);
    }

    // Loads the window's local page again, as the View commands do, and waits until it is ready.
    bool reloadWorkbench()
    {
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        m_window->loadLocalHybridWorkbench();
        return loaded.wait(webTimeoutMs) && waitForJs(page(), QStringLiteral("window.workbench && workbench.ready"));
    }

    QString objectTypes() { return runJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join()")).toString(); }

    // Hands a file of these contents to the page's import, as the file input does once a file is chosen.
    void importFile(const QByteArray &contents)
    {
        const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromUtf8(contents)}).toJson(QJsonDocument::Compact));
        runJs(page(), probe(QStringLiteral("import-file.js"), literal + QStringLiteral("[0]")));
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
        QVERIFY(clickOnBoard(QPointF(500, 320)));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        runJs(page(), QStringLiteral("workbench.addEllipse(); workbench.addText();"));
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

    void siteLinks_data()
    {
        QTest::addColumn<QString>("script"); // adds a link with the id "target"
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("inBrowser");

        QTest::newRow("官网") << QString() << "https://design.quelmari.example/" << true;
        QTest::newRow("a page of the site") << "a.href = '/pricing'" << "https://design.quelmari.example/pricing" << true;
        QTest::newRow("the workbench") << "a.href = '/app/board'" << "https://design.quelmari.example/app/board" << false;
    }

    // The site's own pages open in the browser, as the menu's website command does, and the board
    // stays; the workbench's own addresses stay in the view.
    void siteLinks()
    {
        QFETCH(QString, script);
        QFETCH(QString, address);
        QFETCH(bool, inBrowser);
        QVERIFY(openWorkbench());
        QString id = QStringLiteral("site-link");
        if (!script.isEmpty()) {
            runJs(page(), QStringLiteral("var a = document.createElement('a'); a.id = 'target'; a.textContent = '链接';"
                                         "a.style = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block;z-index:2147483647';"
                                         "%1; document.body.appendChild(a); true").arg(script));
            id = QStringLiteral("target");
        }
        runJs(page(), QStringLiteral("window.marker = 42"));
        clickElement(id);
        const QUrl url(address);
        if (inBrowser) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened, QList<QUrl>{url}, webTimeoutMs);
            QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 42);
            QCOMPARE(page()->url(), AppConfig::workbenchURL());
            QVERIFY(!m_interceptor.requested.contains(url));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(url), webTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(page()->url(), url, webTimeoutMs);
            QVERIFY(m_opener.opened.isEmpty());
        }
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
        // The board is fitted from a resize observer, a frame after the layout: on a busy machine
        // the probe can run between the two, and frames can be seconds apart.
        QString unreachable;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (unreachable = runJs(page(), probe(QStringLiteral("bar-items-out-of-reach.js"))).toString()).isEmpty(),
            qPrintable(unreachable), webTimeoutMs);
    }

    void dragDrawsWhereAndAsLargeAsDragged_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("width"); // of the shape a click places, its outline included
        QTest::newRow("rectangle") << "add-rect" << "rect" << "rect" << 201.0;
        QTest::newRow("ellipse") << "add-ellipse" << "ellipse" << "ellipse" << 191.0;
        QTest::newRow("text box") << "add-text" << "text" << "textbox" << 261.0;
    }

    // One gesture, one shape, one step of the history: the button arms the tool, a drag on the
    // board draws the shape as dragged, a click places it in its own size where clicked.
    void dragDrawsWhereAndAsLargeAsDragged()
    {
        QFETCH(QString, button);
        QFETCH(QString, tool);
        QFETCH(QString, type);
        QFETCH(double, width);
        QVERIFY(openWorkbench());
        // At the smallest window the board is shown scaled: the drag still lands in board points.
        m_window->resize(m_window->minimumSize());
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.scale() < 0.9")));

        // The button only arms the tool.
        clickElement(button);
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.tool() === '%1'").arg(tool)));
        QCOMPARE(objectCount(), 0);

        // A drag on an empty spot of the board draws the shape, from corner to corner.
        QVERIFY(dragOnBoard(QPointF(600, 420), QPointF(900, 600)));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObject() === workbench.canvas.getObjects()[0]")));
        const QVariantList box = objectBox(0);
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
        QVERIFY(waitForJs(page(), probe(QStringLiteral("draft-holds.js"), QStringLiteral("'%1', 1").arg(className))));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 0, webTimeoutMs);

        // A press that does not move is a click: the shape in its own size, centred where
        // clicked, and the tool put down.
        QCOMPARE(runJs(page(), QStringLiteral("workbench.tool()")).toString(), tool);
        QVERIFY(dragOnBoard(QPointF(300, 200), QPointF(300.5, 200)));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.tool() === null")));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        const QVariantList placed = objectBox(0);
        QCOMPARE(placed.value(4).toString(), type);
        QVERIFY2(std::abs(placed[2].toDouble() - width) <= 1, qPrintable(placed[2].toString()));
        const QPointF centre = objectCentre(0);
        QVERIFY2(std::abs(centre.x() - 300) <= tolerance && std::abs(centre.y() - 200) <= tolerance,
                 qPrintable(QStringLiteral("%1, %2").arg(centre.x()).arg(centre.y())));
        QVERIFY(waitForJs(page(), probe(QStringLiteral("draft-holds.js"), QStringLiteral("'%1', 1").arg(className))));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 0, webTimeoutMs);
        QVERIFY(waitForJs(page(), QStringLiteral("document.getElementById('undo').disabled")));

        // With no tool a drag on the board selects again, as before.
        runJs(page(), QStringLiteral("workbench.redo()"));
        QTRY_COMPARE_WITH_TIMEOUT(objectCount(), 1, webTimeoutMs);
        QVERIFY(dragOnBoard(QPointF(20, 20), QPointF(990, 630)));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObjects().length === 1")));
        QCOMPARE(objectCount(), 1);
    }

    void textBeingTypedSurvivesAReload_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("commit") << "quelmari:commit";
        QTest::newRow("quit") << "quelmari:quit";
        QTest::newRow("pause in typing") << "";
    }

    // Text typed into a text box and not yet finished is on the board after a reload, and the
    // undo history with it: whether the application asked the page to commit before the reload
    // (as it does before a reload, going home, quitting or an update's restart), or the typing
    // paused a moment before.
    void textBeingTypedSurvivesAReload()
    {
        QFETCH(QString, event);
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addText();"));
        QCOMPARE(objectTypes(), QStringLiteral("rect,textbox"));

        // A double click on the text edits it; the keys replace it.
        QVERIFY(clickOnBoard(objectCentre(1), 2));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObject().isEditing === true")));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("draft 2027")}));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.item(1).text === 'draft 2027'")));

        const QString kept = probe(QStringLiteral("kept-texts.js"), QStringLiteral("1"));
        if (event.isEmpty()) {
            QVERIFY(waitForJs(page(), kept + QStringLiteral("[0] === 'draft 2027'")));
            QVERIFY(runJs(page(), QStringLiteral("workbench.canvas.getActiveObject().isEditing")).toBool());
        } else {
            // Draft and history are stored by the time the event returns.
            const QVariantList texts = runJs(page(), QStringLiteral("document.dispatchEvent(new CustomEvent('%1')), %2").arg(event, kept)).toList();
            QCOMPARE(texts, (QVariantList{QStringLiteral("draft 2027"), QStringLiteral("draft 2027")}));
        }
        QVERIFY(reloadWorkbench());
        QCOMPARE(objectTypes(), QStringLiteral("rect,textbox"));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.item(1).text")).toString(), QStringLiteral("draft 2027"));

        // Undo steps back through what was done before the reload.
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.item(1).text === '双击编辑文字'")));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 1")));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 0 && document.getElementById('undo').disabled")));
        runJs(page(), QStringLiteral("workbench.redo(); workbench.redo(); workbench.redo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2 && workbench.canvas.item(1).text === 'draft 2027'")));
    }

    void keptHistoryThatCannotBeUsedIsIgnored_data()
    {
        // What is kept instead of the history, as a script expression of the draft.
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "'{\"index\": 0, \"states\": ['";
        QTest::newRow("no states") << "JSON.stringify({index: 0})";
        QTest::newRow("states of the wrong type") << "JSON.stringify({index: 0, states: [JSON.parse(draft)]})";
        QTest::newRow("index outside") << "JSON.stringify({index: 1, states: [draft]})";
        QTest::newRow("a state that is no design") << "JSON.stringify({index: 1, states: ['{}', draft]})";
        QTest::newRow("too many states") << "JSON.stringify({index: 60, states: Array(61).fill(draft)})";
        QTest::newRow("too large") << "JSON.stringify({index: 1, states: ['x'.repeat(2100000), draft]})";
    }

    // A kept history that is damaged or too large costs the undo steps before the load, nothing more.
    void keptHistoryThatCannotBeUsedIsIgnored()
    {
        QFETCH(QString, stored);
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse();"));
        QVERIFY(runJs(page(), QStringLiteral("var draft = localStorage.getItem(workbench.draftKey);"
                                             "localStorage.setItem(workbench.historyKey, %1);"
                                             "localStorage.getItem(workbench.historyKey).length > 0")
                                  .arg(stored))
                    .toBool());
        QVERIFY(reloadWorkbench());
        QCOMPARE(objectTypes(), QStringLiteral("rect,ellipse"));
        QVERIFY(runJs(page(), QStringLiteral("document.getElementById('undo').disabled")).toBool());
        // The history goes on from there.
        runJs(page(), QStringLiteral("workbench.addText()"));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2 && document.getElementById('undo').disabled")));
        QVERIFY(reloadWorkbench());
        QCOMPARE(objectTypes(), QStringLiteral("rect,ellipse"));
        QVERIFY(runJs(page(), QStringLiteral("document.getElementById('redo').disabled === false")).toBool());
    }

    void importRefusesWhatIsNoDesign_data()
    {
        QTest::addColumn<QString>("file"); // of data/import
        QTest::addColumn<QString>("message");
        const QString unreadable = QStringLiteral("无法读取该 JSON 设计稿");
        const QString noDesign = QStringLiteral("所选文件不是 JSON 设计稿，画布未作改动");
        QTest::newRow("not JSON") << "not-json.json" << unreadable;
        QTest::newRow("empty object") << "empty-object.json" << noDesign;
        QTest::newRow("array") << "array.json" << noDesign;
        QTest::newRow("number") << "number.json" << noDesign;
        QTest::newRow("null") << "null.json" << noDesign;
        QTest::newRow("objects not an array") << "objects-not-an-array.json" << noDesign;
        QTest::newRow("shape without a type") << "shape-without-type.json" << noDesign;
        QTest::newRow("type not a string") << "type-not-a-string.json" << noDesign;
        QTest::newRow("unknown shape") << "unknown-shape.json" << noDesign;
        QTest::newRow("not a shape") << "not-a-shape.json" << noDesign;
        QTest::newRow("background not a colour") << "background-not-a-colour.json" << noDesign;
        // Checked, but its picture cannot be built.
        QTest::newRow("picture that cannot be read") << "unreadable-picture.json" << unreadable;
    }

    // A file that is no design leaves board, history and draft as they were, and says so.
    void importRefusesWhatIsNoDesign()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addText(); workbench.canvas.discardActiveObject();"));
        const QString board = runJs(page(), QStringLiteral("workbench.serialize('json')")).toString();
        const QString draft = runJs(page(), QStringLiteral("localStorage.getItem(workbench.draftKey)")).toString();
        QVERIFY(draft.contains(u"Textbox"));

        // The page says when it is done with the file, in its save-state line.
        runJs(page(), QStringLiteral("document.getElementById('save-state').textContent = ''"));
        importFile(TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("import/") + file));
        QVERIFY(waitForJs(page(), QStringLiteral("document.getElementById('save-state').textContent !== ''")));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.serialize('json')")).toString(), board);
        QCOMPARE(runJs(page(), QStringLiteral("localStorage.getItem(workbench.draftKey)")).toString(), draft);
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.backgroundColor")).toString(), QStringLiteral("#ffffff"));
        QCOMPARE(runJs(page(), QStringLiteral("document.getElementById('save-state').textContent")).toString(), message);
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 1")));
        QCOMPARE(objectTypes(), QStringLiteral("rect"));
    }

    // A design the page exported comes back as it was, as one step of the history.
    void importTakesAnExportedDesign()
    {
        QVERIFY(openWorkbench());
        runJs(page(), QStringLiteral("workbench.addEllipse()"));
        importFile(TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("import/design.json")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join() === 'rect,textbox'")));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.item(1).text")).toString(), QStringLiteral("设计稿 第一版"));
        QCOMPARE(runJs(page(), QStringLiteral("workbench.canvas.backgroundColor")).toString(), QStringLiteral("#ffffff"));
        QVERIFY(waitForJs(page(), probe(QStringLiteral("draft-holds.js"), QStringLiteral("'Textbox', 2"))));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().map(o => o.type).join() === 'ellipse'")));

        // The engine writes a gradient for a background that is one.
        const QString gradient = runJs(page(), QStringLiteral(
            "workbench.canvas.backgroundColor = new fabric.Gradient({type: 'linear', coords: {x1: 0, y1: 0, x2: 1000, y2: 0},"
            "  colorStops: [{offset: 0, color: '#ffffff'}, {offset: 1, color: '#6c8cff'}]});"
            "workbench.serialize('json')")).toString();
        QVERIFY(gradient.contains(u"linear"));
        runJs(page(), QStringLiteral("workbench.undo()"));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 0 && workbench.canvas.backgroundColor === '#ffffff'")));
        importFile(gradient.toUtf8());
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.backgroundColor instanceof fabric.Gradient")));
        QCOMPARE(objectTypes(), QStringLiteral("ellipse"));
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
        QVERIFY(clickOnBoard(QPointF(500, 320)));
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
