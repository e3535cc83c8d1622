#include "CommandLine.h"

#include <optional>

namespace ReleaseTool {

namespace {

constexpr qsizetype nameColumn = 23; // the description starts in column 26

QString spelled(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The tool's refusals, at the first wrong argument: QCommandLineParser reads on past it, takes
// "--" for the end of the options, "-name" for "--name", and words its refusals differently.
std::optional<QString> firstRefusal(const QStringList &arguments, const QStringList &names,
                                    const QStringList &repeatable)
{
    QStringList seen;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QStringLiteral("--")))
            return QStringLiteral("unexpected argument \"%1\" (see --help)").arg(argument);
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        if (!names.contains(name))
            return QStringLiteral("unknown option --%1 (see --help)").arg(name);
        if (seen.contains(name) && !repeatable.contains(name))
            return QStringLiteral("--%1 is given twice").arg(name);
        seen.append(name);
        QString value;
        if (equals >= 0)
            value = argument.mid(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments.at(++i);
        if (value.isEmpty())
            return QStringLiteral("--%1 needs a value").arg(name);
    }
    return std::nullopt;
}

} // namespace

QString helpOf(const Command &command)
{
    QString text = QStringLiteral("quelmari-release ") + command.usage + u'\n' + CommandLine::describe(command.options);
    for (const QString &line : command.notes.split(u'\n'))
        text += QStringLiteral("  ") + line + u'\n';
    return text;
}

CommandLine::CommandLine(const QList<QCommandLineOption> &options, const QStringList &repeatable)
    : m_repeatable(repeatable)
{
    for (const QCommandLineOption &option : options) {
        m_parser.addOption(option);
        m_names += option.names();
    }
    // Known to every command, and answered before any command reads its line.
    m_parser.addOption(helpOption());
}

bool CommandLine::read(const QStringList &arguments, const QStringList &required, QString *error)
{
    if (const std::optional<QString> refusal = firstRefusal(arguments, m_names, m_repeatable)) {
        *error = *refusal;
        return false;
    }
    if (!m_parser.parse(QStringList{QStringLiteral("quelmari-release")} + arguments)) {
        *error = m_parser.errorText();
        return false;
    }
    for (const QString &name : required) {
        if (!m_parser.isSet(name)) {
            *error = QStringLiteral("--%1 is required (see --help)").arg(name);
            return false;
        }
    }
    return true;
}

QCommandLineOption CommandLine::option(const QString &name, const QString &valueName, const QString &description)
{
    return QCommandLineOption(name, description, valueName);
}

QCommandLineOption CommandLine::helpOption()
{
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
}

bool CommandLine::asksForHelp(const QStringList &arguments)
{
    const QStringList names = helpOption().names();
    for (const QString &name : names)
        if (arguments.contains(spelled(name)))
            return true;
    return false;
}

QString CommandLine::describe(const QList<QCommandLineOption> &options)
{
    const QString indent(2 + nameColumn, u' ');
    QString text;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names.append(spelled(name));
        QString left = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            left += u' ' + option.valueName();
        QString description = option.description();
        description.replace(u'\n', QStringLiteral("\n") + indent);
        // A name too long for its column gets a line of its own.
        if (left.size() >= nameColumn)
            left += u'\n' + indent;
        text += QStringLiteral("  ") + left.leftJustified(nameColumn) + description + u'\n';
    }
    return text;
}

} // namespace ReleaseTool
