/*
 * Reads dotted version texts as lists of 64-bit numbers and compares them piece by piece.
 * parsePiece() decides which pieces count and versionComponents() drops the rest, so 1.beta.3
 * becomes 1, 3 and later pieces move up. compareVersions() takes any text on those terms, while
 * isVersionText() is the strict test.
 */
#include "core/Versions.h"

#include <QRegularExpression>
#include <QStringView>

#include <limits>
#include <optional>

#include "platform/LogicOnly.h"

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A whole piece of [+-]?[0-9]+ that fits qint64; nothing else.
std::optional<qint64> parsePiece(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (piece.size() > 0 && (piece[0] == u'+' || piece[0] == u'-')) {
        negative = piece[0] == u'-';
        i = 1;
    }
    if (i == piece.size())
        return std::nullopt;
    // Accumulate negatively so that the minimum value fits too.
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        if (!isDigit(piece[i]))
            return std::nullopt;
        const int digit = piece[i].unicode() - u'0';
        // Tests value * 10 - digit before computing it. At -922337203685477580 a digit 8 still
        // fits and gives the minimum; for a 9 the bound rounds to -922337203685477579, so the
        // piece is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in qint64, so 9223372036854775808 is refused
        // while the same digits after a minus sign are kept.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

QList<qint64> versionComponents(const QString &version)
{
    QList<qint64> components;
    for (const QStringView piece : QStringView(version).split(u'.', Qt::SkipEmptyParts)) {
        if (const auto value = parsePiece(piece))
            components.append(*value);
    }
    return components;
}

ComparisonResult compareVersions(const QString &first, const QString &second)
{
    const QList<qint64> a = versionComponents(first);
    const QList<qint64> b = versionComponents(second);
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        // Padding with 0 makes 1.2 equal to 1.2.0, and comparing numbers instead of text puts 1.10
        // after 1.9.
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x < y)
            return ComparisonResult::OrderedAscending;
        if (x > y)
            return ComparisonResult::OrderedDescending;
    }
    return ComparisonResult::OrderedSame;
}

bool isVersionText(const QString &version)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    // The count catches what the pattern lets by: a number too large for qint64 is dropped, so
    // 1.99999999999999999999 has one component for its two pieces and fails.
    return dotted.match(version).hasMatch() && versionComponents(version).size() == version.count(u'.') + 1;
}
