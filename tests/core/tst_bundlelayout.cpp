/*
 * Inspects the .app folder in the build tree against tables of expected Info.plist texts, flags
 * and files. initTestCase reads Info.plist once into m_plist, and the infoStrings and infoFlags
 * rows share that copy. The contents rows look at the files on disk through m_bundle, so the
 * project has to be built before this test runs. windowIcon uses neither member and examines the
 * icon that AppIcon supplies.
 */
#include "TestPlatform.h"
#include "platform/Bundle.h"
#include "resources/icon/AppIcon.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

// The bundle the build lays out, the same on both platforms: what the update, the version check
// and the engine page find in it, and what macOS reads from its Info.plist.
class TestBundleLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void infoStrings_data();
    void infoStrings();
    void infoFlags_data();
    void infoFlags();
    void contents_data();
    void contents();
    void windowIcon();

private:
    // The macro has to expand to a string literal, since it is joined with the folder name at
    // compile time.
    const QString m_bundle = QStringLiteral(QUELMARI_BINARY_DIR "/Quelmari Design.app");
    // Raw XML of Info.plist, empty until initTestCase has run and unchanged afterwards.
    QByteArray m_plist;
};

void TestBundleLayout::initTestCase()
{
    QFile plist(m_bundle + QStringLiteral("/Contents/Info.plist"));
    // Qt Test calls initTestCase before the other test functions and skips them if it fails, so a
    // missing bundle is reported once, with its path.
    QVERIFY2(plist.open(QIODevice::ReadOnly), qPrintable(plist.fileName()));
    m_plist = plist.readAll();
}

void TestBundleLayout::infoStrings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The same name appears as a path in contents_data; renaming the executable means changing
    // both rows.
    QTest::newRow("executable") << "CFBundleExecutable" << "QuelmariDesign";
    QTest::newRow("identifier") << "CFBundleIdentifier" << "example.quelmari.design";
    QTest::newRow("name") << "CFBundleName" << "Quelmari Design";
    QTest::newRow("package type") << "CFBundlePackageType" << "APPL";
    // Taken from the build's own version macro, so raising the project version needs no edit here.
    QTest::newRow("version") << "CFBundleShortVersionString" << QUELMARI_PROJECT_VERSION;
    QTest::newRow("build version") << "CFBundleVersion" << QUELMARI_PROJECT_VERSION;
    QTest::newRow("minimum macOS") << "LSMinimumSystemVersion" << "13.0";
    // Given without a suffix, while the file checked in contents_data ends in .icns.
    QTest::newRow("icon") << "CFBundleIconFile" << "QuelmariDesign";
    QTest::newRow("principal class") << "NSPrincipalClass" << "NSApplication";
    // Shown when the installer cleanup first reads ~/Downloads; without it the prompt says nothing.
    QTest::newRow("downloads usage") << "NSDownloadsFolderUsageDescription"
                                     << QStringLiteral("Quelmari Design 会在“下载”文件夹中查找旧的安装包，以便清理。");
}

void TestBundleLayout::infoStrings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Comparing optionals makes a missing key fail as "no value" and keeps it apart from a key
    // with empty text.
    QCOMPARE(Bundle::plistString(m_plist, key), std::optional<QString>(value));
}

void TestBundleLayout::infoFlags_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("high resolution") << "NSHighResolutionCapable";
    QTest::newRow("graphics switching") << "NSSupportsAutomaticGraphicsSwitching";
}

void TestBundleLayout::infoFlags()
{
    QFETCH(QString, key);
    // Flags are <true/> elements and not strings, so they are searched for in the raw XML. The \s*
    // allows the line break and indentation between key and value.
    const QRegularExpression flag(QStringLiteral("<key>") + key + QStringLiteral("</key>\\s*<true/>"));
    QVERIFY(flag.match(QString::fromUtf8(m_plist)).hasMatch());
}

void TestBundleLayout::contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("executable named in Info.plist") << "Contents/MacOS/QuelmariDesign" << true;
    QTest::newRow("engine page") << "Contents/Resources/web/index.html" << false;
    QTest::newRow("engine script") << "Contents/Resources/web/fabric.min.js" << false;
    // Four rows run on either platform: three shared ones, plus the icon file on macOS or the
    // hdiutil program elsewhere.
    if (TestPlatform::isMacOS)
        QTest::newRow("icon named in Info.plist") << "Contents/Resources/QuelmariDesign.icns" << false;
    else
        QTest::newRow("hdiutil stand-in") << "Contents/Resources/bin/hdiutil" << true;
}

void TestBundleLayout::contents()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(m_bundle + u'/' + path);
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    QVERIFY(file.size() > 0);
    // Checked both ways: a program without the execute bit fails, and so does a page or script
    // that has it.
    QCOMPARE(file.isExecutable(), executable);
}

void TestBundleLayout::windowIcon()
{
    const QIcon icon = AppIcon::application();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (const int side : {16, 32, 64, 128, 256, 512})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    // Rendered, not blank: the tile is opaque in the middle and the canvas clear in the corner.
    const QImage image = icon.pixmap(QSize(256, 256)).toImage();
    // Checked before the pixels are read, because the coordinates below assume a 256 by 256
    // canvas.
    QCOMPARE(image.size(), QSize(256, 256));
    // Column 128 is the horizontal centre; row 40 is near the top, so the tile must already be
    // solid there.
    QCOMPARE(qAlpha(image.pixel(128, 40)), 255);
    QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
}

QTEST_MAIN(TestBundleLayout)
#include "tst_bundlelayout.moc"
