#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace ReleaseTool {

// One command of the tool, as the help presents it and the dispatcher runs it.
struct Command
{
    QString name;
    QString summary; // its line in the list of commands
    QString usage;   // its command line, after the tool's name
    QList<QCommandLineOption> options;
    QString notes; // what the help says after its options, one line per line
    int (*run)(const QStringList &arguments) = nullptr;
};

// The command's section of the help: its command line, its options, its notes.
QString helpOf(const Command &command);

// A command's options, read with QCommandLineParser. Every option takes a value, given as
// "--name value" or "--name=value", at most once unless it is repeatable.
class CommandLine
{
public:
    explicit CommandLine(const QList<QCommandLineOption> &options, const QStringList &repeatable = {});

    // False with *error set when an argument is not one of the options, or a required one is missing.
    bool read(const QStringList &arguments, const QStringList &required, QString *error);
    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList values(const QString &name) const { return m_parser.values(name); }

    static QCommandLineOption option(const QString &name, const QString &valueName, const QString &description);
    static QCommandLineOption helpOption();
    // "-h" or "--help" anywhere on the line, even where a value goes, asks for the help.
    static bool asksForHelp(const QStringList &arguments);
    // The options' lines of the help: names and value in one column, the description in the next.
    static QString describe(const QList<QCommandLineOption> &options);

private:
    QCommandLineParser m_parser;
    QStringList m_names;
    QStringList m_repeatable;
};

} // namespace ReleaseTool
