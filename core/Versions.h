#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

enum class ComparisonResult : int { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

// The numeric pieces of a dotted version text: pieces that are not a whole signed 64-bit
// integer are dropped (v1, 3-beta, "2 "), empty pieces are discarded.
QList<qint64> versionComponents(const QString &version);

// True for a version as a release names it: whole numbers joined by dots (1.4.2), each one
// a piece that versionComponents keeps.
bool isVersionText(const QString &version);

// Orders two dotted version texts piece by piece; a missing piece counts as 0.
ComparisonResult compareVersions(const QString &first, const QString &second);
