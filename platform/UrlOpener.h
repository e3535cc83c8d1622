#pragma once

#include <QUrl>

// Hands a URL to the desktop (the default browser or mail client). Tests record instead.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // Only http, https and mailto ever leave the application; anything else is refused here.
    static bool isOpenable(const QUrl &url);
    void open(const QUrl &url);

protected:
    virtual void openExternally(const QUrl &url) = 0;
};
