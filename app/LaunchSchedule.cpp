#include "app/LaunchSchedule.h"

#include <QPointer>
#include <QTimer>
#include <memory>

namespace LaunchSchedule {

void schedule(QObject *owner, std::function<void()> cleanupCheck, std::function<void()> updateCheck)
{
    const QPointer<QObject> weak(owner);
    // The cleanup check may hold its prompt open past the update check's time: the update check
    // then waits for it to end, so that its offer never opens inside the prompt.
    struct Order
    {
        bool cleanupRunning = false;
        bool updateWaiting = false;
        std::function<void()> updateCheck;
    };
    const auto order = std::make_shared<Order>(Order{false, false, std::move(updateCheck)});
    QTimer::singleShot(cleanupDelayMs, Qt::PreciseTimer, [weak, order, task = std::move(cleanupCheck)] {
        if (!weak)
            return;
        order->cleanupRunning = true;
        task();
        order->cleanupRunning = false;
        if (order->updateWaiting && weak)
            order->updateCheck();
    });
    QTimer::singleShot(updateDelayMs, Qt::PreciseTimer, [weak, order] {
        if (!weak)
            return;
        if (order->cleanupRunning)
            order->updateWaiting = true;
        else
            order->updateCheck();
    });
}

} // namespace LaunchSchedule
