#pragma once

#include "platform/SavePanel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>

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
    // Runs while the panel is open, as the person reads it (a real panel's event loop runs then).
    std::function<void()> whileOpen;
    // How many panels were open at one time, at most.
    int mostOpen = 0;

    std::optional<QString> chooseSavePath(QWidget *parent, const QString &title, const QString &proposedName,
                                          const QString &directory) override
    {
        requests.append({parent, title, proposedName, directory});
        ++m_open;
        mostOpen = std::max(mostOpen, m_open);
        if (whileOpen)
            whileOpen();
        --m_open;
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }

private:
    int m_open = 0;
};
