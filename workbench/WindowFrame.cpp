#include "workbench/WindowFrame.h"

#include <QStringList>
#include <algorithm>

#include "platform/LogicOnly.h"

namespace WindowFrame {

namespace {

// Far beyond any desktop; keeps arithmetic on a corrupt value from overflowing.
constexpr int coordinateLimit = 1'000'000;

const QString maximisedWord = QStringLiteral("maximised");
const QString fullScreenWord = QStringLiteral("fullScreen");

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// Moves frame inside area as far as it goes; a frame larger than area keeps its top left there.
QRect clampInto(QRect frame, const QRect &area)
{
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    return frame;
}

} // namespace

QString encode(const Stored &stored)
{
    const QRect &g = stored.geometry;
    QString text = QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
    if (stored.state == Qt::WindowMaximized)
        text += u',' + maximisedWord;
    else if (stored.state == Qt::WindowFullScreen)
        text += u',' + fullScreenWord;
    return text;
}

std::optional<Stored> decode(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4 && parts.size() != 5)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok || parts[i].trimmed() != parts[i] || numbers[i] < -coordinateLimit || numbers[i] > coordinateLimit)
            return std::nullopt;
    }
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    Stored stored{QRect(numbers[0], numbers[1], numbers[2], numbers[3])};
    if (parts.size() == 5) {
        if (parts[4] == maximisedWord)
            stored.state = Qt::WindowMaximized;
        else if (parts[4] == fullScreenWord)
            stored.state = Qt::WindowFullScreen;
        else
            return std::nullopt;
    }
    return stored;
}

QRect fit(const std::optional<QRect> &saved, const QList<QRect> &screens, QSize preferred, QSize minimum,
          const QMargins &frame)
{
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize minimumFrame = minimum + frameExtra;
    QRect wanted(QPoint(0, 0), (saved ? saved->size() : preferred) + frameExtra);
    if (saved)
        wanted.moveTopLeft(saved->topLeft() - QPoint(frame.left(), frame.top()));

    QList<QRect> areas;
    for (const QRect &screen : screens) {
        if (!screen.isEmpty())
            areas.append(screen);
    }
    if (areas.isEmpty())
        return QRect(QPoint(0, 0), (saved ? saved->size() : preferred).expandedTo(minimum));

    // The screen the saved frame overlaps most; none (no saved frame, or its screen is gone):
    // centred on the primary.
    const QRect *area = nullptr;
    qint64 best = 0;
    if (saved) {
        for (const QRect &candidate : areas) {
            const qint64 common = overlap(wanted, candidate);
            if (common > best) {
                best = common;
                area = &candidate;
            }
        }
    }
    const bool centre = area == nullptr;
    if (centre)
        area = &areas.first();

    QSize size = wanted.size().boundedTo(area->size()).expandedTo(minimumFrame);
    QRect placed(wanted.topLeft(), size);
    if (centre)
        placed.moveCenter(area->center());
    placed = clampInto(placed, *area);
    return placed.marginsRemoved(frame);
}

} // namespace WindowFrame
