#include "ReleaseTool.h"

#include "CommandLine.h"
#include "DeltaCommand.h"
#include "KeygenCommand.h"
#include "ManifestCommand.h"
#include "SignCommand.h"
#include "ToolSupport.h"
#include "VerifyCommand.h"

namespace ReleaseTool {

namespace {

QList<Command> commands()
{
    return {manifestCommand(), deltaCommand(), signCommand(), keygenCommand(), verifyCommand()};
}

// One help for the tool and every command: the list of commands, then each command's section.
QString helpText(const QList<Command> &commands)
{
    QString text = QStringLiteral("Usage: quelmari-release <command> [options]\n\n"
                                  "Turns a packaged release of Quelmari Design into what the website publishes.\n\n"
                                  "Commands:\n");
    for (const Command &command : commands)
        text += QStringLiteral("  ") + command.name.leftJustified(11) + command.summary + u'\n';
    for (const Command &command : commands)
        text += u'\n' + helpOf(command);
    return text + u'\n' + CommandLine::describe({CommandLine::helpOption()});
}

int dispatch(const QStringList &arguments)
{
    const QList<Command> known = commands();
    const QString name = arguments.first();
    if (name == QStringLiteral("help") || CommandLine::asksForHelp(arguments)) {
        out() << helpText(known);
        return 0;
    }
    for (const Command &command : known)
        if (command.name == name)
            return command.run(arguments.mid(1));
    return fail(QStringLiteral("unknown command \"%1\" (see --help)").arg(name));
}

} // namespace

int run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given (see --help)"));
    const int status = dispatch(arguments);
    out().flush();
    err().flush();
    return status;
}

} // namespace ReleaseTool
