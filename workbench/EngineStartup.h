#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

class QCoreApplication;

// The application speaks Chinese whatever the system's language, and so do the web engine's own
// pages (a failed load, for instance) and the dialogs Qt draws itself. The engine reads its
// language and its logging once, when it starts: prepare() comes before the QApplication.
namespace EngineStartup {

// The engine's interface language, also the first language asked of web sites.
inline constexpr char language[] = "zh-CN";
// What the workbench profile sends as Accept-Language.
QString acceptLanguage();

enum class Sandbox { On, Off };

// Before the QApplication exists: the engine's --lang (added to QTWEBENGINE_CHROMIUM_FLAGS,
// keeping what is there in a loopback build; a release build first clears it and
// QTWEBENGINE_REMOTE_DEBUGGING), the default locale, and the engine's start-up report kept off the
// terminal. QT_LOGGING_RULES still wins for someone who wants to see it. Sandbox::Off asks the
// engine to run without its sandbox (which cannot run as root), as a flag: the engine's own
// variable for it also prints a notice on every start.
void prepare(Sandbox sandbox = Sandbox::On);

// Where Qt's Chinese catalogues are looked for, first to last: the bundle's
// Contents/Resources/translations (a macOS bundle ships them there), then Qt's own translations
// folder (the system's Qt on Linux, whose bundle carries none).
QStringList translationFolders();
// Loads <catalogue>_zh_CN.qm from the first of folders that has it; the folder, or empty.
QString loadCatalogue(QTranslator &translator, const QString &catalogue, const QStringList &folders);

// Once the application exists: Qt's Chinese translations (qtbase for the file and colour
// dialogs, qtwebengine for the engine's menus and pickers), and the few engine texts they lack.
void installTranslations(QCoreApplication &app);

} // namespace EngineStartup
