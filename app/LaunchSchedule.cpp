#include "app/LaunchSchedule.h"

#include <QPointer>
#include <QTimer>

namespace LaunchSchedule {

void schedule(QObject *owner, std::function<void()> cleanupCheck, std::function<void()> updateCheck)
{
    const QPointer<QObject> weak(owner);
    QTimer::singleShot(cleanupDelayMs, Qt::PreciseTimer, [weak, task = std::move(cleanupCheck)] {
        if (weak)
            task();
    });
    QTimer::singleShot(updateDelayMs, Qt::PreciseTimer, [weak, task = std::move(updateCheck)] {
        if (weak)
            task();
    });
}

} // namespace LaunchSchedule
