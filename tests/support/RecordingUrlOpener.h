#pragma once

#include "platform/UrlOpener.h"

#include <QList>

class RecordingUrlOpener final : public UrlOpener
{
public:
    QList<QUrl> opened;

protected:
    void openExternally(const QUrl &url) override { opened.append(url); }
};
