#include "IsolatedHome.h"
#include "RecordingUrlOpener.h"
#include "ScriptedAlertPresenter.h"
#include "ScriptedSavePanel.h"
#include "TestHttpServer.h"
#include "WebTestSupport.h"
#include "core/AppConfig.h"
#include "workbench/EngineStartup.h"
#include "workbench/WorkbenchWindow.h"
#include "workbench/RenderingChoice.h"

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

using WebTestSupport::runJs;
using WebTestSupport::waitForJs;

namespace {

constexpr int webTimeoutMs = 15000;

QString bundleResources()
{
    return QStringLiteral(QUELMARI_BINARY_DIR "/Quelmari Design.app/Contents/Resources");
}

bool hasChinese(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return text.contains(han);
}

// A loopback port that nothing listens on: a load there fails at once with the engine's page.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// Runs under LANG=C.UTF-8 (as every test): the engine and Qt must still speak Chinese, as they
// do in the application, which makes the same calls before and after its QApplication.
class TestWorkbenchLanguage : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<QSettings> m_settings;
    ScriptedAlertPresenter m_alerts;
    RecordingUrlOpener m_opener;
    ScriptedSavePanel m_panel;
    std::unique_ptr<WorkbenchWindow> m_window;

    QWebEnginePage *page() const { return m_window->webView()->page(); }

    bool openWindow()
    {
        m_window = std::make_unique<WorkbenchWindow>(Services{&m_alerts, &m_opener, &m_panel, m_settings.get()},
                                                     bundleResources());
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }

private slots:
    void initTestCase() { RenderingChoice::chooseForThisMachine(); } // as main() does before the first web view

    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_settings = std::make_unique<QSettings>(m_home->settingsFile(), QSettings::IniFormat);
    }

    void cleanup()
    {
        m_window.reset();
        m_settings.reset();
        m_home.reset();
    }

    void errorPageIsChinese()
    {
        QCOMPARE(qgetenv("LANG"), QByteArray("C.UTF-8"));
        QVERIFY(openWindow());
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(QUrl(QStringLiteral("http://127.0.0.1:%1/workbench").arg(closedPort())));
        QVERIFY(loaded.wait(webTimeoutMs));
        QCOMPARE(loaded.first().first().toBool(), false);

        // What the page shows before its details are opened, and the details themselves.
        QVERIFY(waitForJs(page(), QStringLiteral("document.body && document.body.innerText.length > 0")));
        const QString shown = runJs(page(), QStringLiteral(
            "(function(){var d=document.getElementById('details');var h=d&&d.hidden;"
            "if(d)d.hidden=true;var t=document.body.innerText;if(d)d.hidden=h;return t;})()")).toString();
        const QString details = runJs(page(), QStringLiteral(
            "(function(){var d=document.getElementById('details');return d?d.textContent:'';})()")).toString();
        QVERIFY2(hasChinese(shown), qPrintable(shown));
        QVERIFY2(!shown.contains(QLatin1String("ERR_")), qPrintable(shown));
        QVERIFY2(details.contains(QLatin1String("ERR_CONNECTION_REFUSED")), qPrintable(details));
        QVERIFY2(!shown.contains(QLatin1String("This site can")), qPrintable(shown));
    }

    void sitesAreAskedForChinese()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/page"), TestHttpServer::Route::ok("<!DOCTYPE html><title>t</title>", "text/html"));
        QVERIFY(openWindow());
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(server.url(QStringLiteral("/page")));
        QVERIFY(loaded.wait(webTimeoutMs));
        const QList<TestHttpServer::Request> requests = server.requests();
        QVERIFY(!requests.isEmpty());
        QVERIFY2(requests.first().header("Accept-Language").startsWith("zh-CN"), requests.first().header("Accept-Language"));
        QCOMPARE(runJs(page(), QStringLiteral("navigator.language")).toString(), QStringLiteral("zh-CN"));
    }

    // A deployed macOS bundle brings Qt's catalogues along; without them (Linux, a build tree)
    // Qt's own folder answers, as before.
    void cataloguesComeFromTheBundleFirst_data()
    {
        QTest::addColumn<QString>("inBundle");
        QTest::addColumn<bool>("qtFolderGiven");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bundle has it") << "qtbase_zh_CN.qm" << true << "bundle";
        QTest::newRow("bundle has another") << "qtwebengine_zh_CN.qm" << true << "qt";
        QTest::newRow("bundle folder empty") << "" << true << "qt";
        QTest::newRow("no bundle folder") << "-" << true << "qt";
        QTest::newRow("bundle only") << "qtbase_zh_CN.qm" << false << "bundle";
        QTest::newRow("neither") << "" << false << "";
    }

    void cataloguesComeFromTheBundleFirst()
    {
        QFETCH(QString, inBundle);
        QFETCH(bool, qtFolderGiven);
        QFETCH(QString, expected);
        const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFileInfo::exists(qtFolder + QStringLiteral("/qtbase_zh_CN.qm")))
            QSKIP("Qt's Chinese catalogues are not installed");
        QTemporaryDir root;
        const QString bundle = root.filePath(QStringLiteral("Contents/Resources/translations"));
        if (inBundle != QLatin1String("-"))
            QVERIFY(QDir().mkpath(bundle));
        if (!inBundle.isEmpty() && inBundle != QLatin1String("-"))
            QVERIFY(QFile::copy(qtFolder + u'/' + inBundle, bundle + u'/' + inBundle));

        QStringList folders{bundle};
        if (qtFolderGiven)
            folders << qtFolder;
        QTranslator translator;
        const QString folder = EngineStartup::loadCatalogue(translator, QStringLiteral("qtbase"), folders);
        const QString want = expected == QLatin1String("bundle") ? bundle
            : expected == QLatin1String("qt")                   ? qtFolder
                                                                : QString();
        QCOMPARE(folder, want);
        // What the menu's AppKit routing compares the Edit titles with.
        QCOMPARE(translator.translate("QCocoaMenuItem", "Copy").isEmpty(), want.isEmpty());
    }

    void qtDialogsAreChinese()
    {
        // The file dialog that the page's "导入 JSON" opens, as the engine builds it: Qt's buttons,
        // the engine's filter (which must still parse), the type of a folder.
        const QString accepted =
            QCoreApplication::translate("FilePickerController", "Accepted types (%1)").arg(QStringLiteral("*.json"));
        QCOMPARE(accepted, QStringLiteral("可接受的类型 (*.json)"));
        QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
                 QStringLiteral("文件夹"));
        QFileDialog dialog(nullptr, QString(), m_home->path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters({accepted, QStringLiteral("JSON (*.json)")});
        dialog.show();
        const auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QCOMPARE(types->itemText(0), QStringLiteral("可接受的类型"));
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QStringList texts;
        for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
            texts << button->text();
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("打开(&O)")) || texts.contains(QStringLiteral("打开")),
                 qPrintable(texts.join(u'|')));
        QVERIFY2(!texts.contains(QStringLiteral("&Open")) && !texts.contains(QStringLiteral("Cancel")),
                 qPrintable(texts.join(u'|')));
    }
};

int main(int argc, char *argv[])
{
    // What the application does before its QApplication exists, and right after.
    EngineStartup::prepare();
    QApplication app(argc, argv);
    EngineStartup::installTranslations(app);
    TestWorkbenchLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workbenchlanguage.moc"
