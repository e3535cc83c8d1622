#pragma once

#include <QUrl>

// Hands a URL to the desktop (the default browser or mail client). Tests record instead.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // Only http, https and mailto ever leave the application; anything else is refused here.
    static bool isOpenable(const QUrl &url);
    // What the desktop is given for an openable URL: a mailto: URL keeps only its to, cc, bcc,
    // subject and body fields (a mail program would attach a file named by any other), each
    // exactly as written; every other URL as it is.
    static QUrl handedOut(const QUrl &url);
    // Opens the handed-out form of url.
    void open(const QUrl &url);

protected:
    virtual void openExternally(const QUrl &url) = 0;
};
