#include "workbench/EngineStartup.h"

#include "core/AppConfig.h"
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

namespace {

// Texts of Qt and the engine that the Chinese catalogues of Qt 6.4 do not carry: a catalogue
// that has them is installed later and so asked first.
class MissingTextsTranslator final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        struct Text
        {
            const char *context, *source;
            const char16_t *chinese;
        };
        static constexpr Text texts[] = {
            // The file type filter of the engine's open-file dialog (<input type="file" accept=…>).
            // The file dialog reads the patterns between ASCII brackets and shows only the name.
            {"FilePickerController", "Accepted types (%1)", u"可接受的类型 (%1)"},
            // The type column of the file dialogs.
            {"QAbstractFileIconProvider", "Folder", u"文件夹"},
            {"QAbstractFileIconProvider", "File", u"文件"},
            {"QAbstractFileIconProvider", "Drive", u"驱动器"},
            {"QAbstractFileIconProvider", "Shortcut", u"快捷方式"},
            {"QAbstractFileIconProvider", "Alias", u"替身"},
            {"QAbstractFileIconProvider", "Unknown", u"未知"},
        };
        for (const Text &text : texts) {
            if (qstrcmp(context, text.context) == 0 && qstrcmp(sourceText, text.source) == 0)
                return QString::fromUtf16(text.chinese);
        }
        return {};
    }
};

} // namespace

namespace EngineStartup {

QString acceptLanguage()
{
    return QStringLiteral("zh-CN,zh;q=0.9");
}

void prepare(Sandbox sandbox)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));

    // A release build takes nothing for the engine from the environment: a debugging port there
    // serves the workbench and its cookies, unauthenticated, to every local user, and the flags
    // can open one too or turn the engine's protections off. The loopback test builds keep what
    // their tests give the engine (no GPU, no background traffic).
    if (!AppConfig::isLoopbackBuild()) {
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--lang=")) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += QByteArrayLiteral("--lang=") + language;
    }
    if (sandbox == Sandbox::Off && !flags.contains("--no-sandbox")) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += "--no-sandbox";
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);

    // The engine reports its graphics set-up ("GL Type: … Init Parameters") at info level on
    // every start; it is no message for the user. Warnings and errors still show.
    // Console warnings of web pages (deprecations and the like, also from the engine's own error
    // page) are for their developers; page errors still show.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs.warning=false"));
}

QStringList translationFolders()
{
    // A deployed macOS bundle carries its own copy: macdeployqt deploys no catalogues, and Qt's
    // translations path then points into the bundle (its qt.conf), where nothing else puts them.
    return {Bundle::resourcesPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QString loadCatalogue(QTranslator &translator, const QString &catalogue, const QStringList &folders)
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    for (const QString &folder : folders) {
        if (QFileInfo(folder).isDir() && translator.load(chinese, catalogue, QStringLiteral("_"), folder))
            return folder;
    }
    return {};
}

void installTranslations(QCoreApplication &app)
{
    const QStringList folders = translationFolders();
    QCoreApplication::installTranslator(new MissingTextsTranslator(&app));
    for (const char *catalogue : {"qtbase", "qtwebengine"}) {
        auto *translator = new QTranslator(&app);
        if (!loadCatalogue(*translator, QLatin1String(catalogue), folders).isEmpty())
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

} // namespace EngineStartup
