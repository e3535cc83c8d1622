#pragma once

#include "platform/UrlOpener.h"

// The default browser or mail client, through QDesktopServices.
class DesktopUrlOpener final : public UrlOpener
{
protected:
    void openExternally(const QUrl &url) override;
};
