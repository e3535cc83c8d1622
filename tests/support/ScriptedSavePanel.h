#pragma once

#include "platform/SavePanel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

// Answers the save panel from a queue of paths (nothing = cancel) and records what it was asked.
class ScriptedSavePanel final : public SavePanel
{
public:
    struct Request
    {
        QPointer<QWidget> parent;
        QString title;
        QString proposedName;
        QString directory;
    };
    QList<Request> requests;
    QList<std::optional<QString>> answers;

    std::optional<QString> chooseSavePath(QWidget *parent, const QString &title, const QString &proposedName,
                                          const QString &directory) override
    {
        requests.append({parent, title, proposedName, directory});
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
};
