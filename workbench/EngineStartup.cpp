#include "workbench/EngineStartup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

namespace {

// Texts of the engine that Qt's Chinese catalogues do not carry (yet): a catalogue that has
// them is installed later and so asked first.
class EngineTextsTranslator final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // The file type filter of the engine's open-file dialog (<input type="file" accept=…>).
        if (qstrcmp(context, "FilePickerController") == 0 && qstrcmp(sourceText, "Accepted types (%1)") == 0)
            return QStringLiteral("可接受的类型（%1）");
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

void installTranslations(QCoreApplication &app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QCoreApplication::installTranslator(new EngineTextsTranslator(&app));
    for (const char *catalogue : {"qtbase", "qtwebengine"}) {
        auto *translator = new QTranslator(&app);
        if (translator->load(chinese, QLatin1String(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

} // namespace EngineStartup
