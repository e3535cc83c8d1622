#pragma once

#include <QString>
#include <QtGlobal>

// A size text in decimal KB or MB only (1 KB = 1,000 bytes), digits from the default locale.
QString formatBytes(qint64 count);
