#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QUrl;
class QWebEnginePage;

// What the main frame's own document did with the latest real input in it. The engine does not
// say which frame asks for a new window or starts a navigation of the window, so the main
// frame's document keeps, in a script world of the application's that the page cannot reach,
// the links clicked in it and the addresses its window.open() was given since its latest
// trusted input. Frames have documents of their own and are seen by none of this; a new
// document starts with nothing, so nothing survives a navigation.
class MainFrameActivation : public QObject
{
    Q_OBJECT
public:
    // A navigation of the window to url; a redirect of it to url (the document clicked a link,
    // which the server sent on); a new window for url.
    enum class Request { Navigation, Redirect, NewWindow };

    // Adds the scripts to the page (main frame only, at document creation).
    explicit MainFrameActivation(QWebEnginePage *page);

    // Asks the main frame's current document whether it asked for url, itself, within
    // UserActivation::windowMs of a trusted input there, which this use then spends. The
    // answer comes later, on the main thread; false when the document cannot tell.
    void ask(Request request, const QUrl &url, std::function<void(bool)> answered);

    // Whether a console message is the notice a new main-frame document gives as it is created.
    bool isNewDocumentNotice(const QString &message) const { return message == m_notice; }

private:
    QWebEnginePage *m_page;
    QString m_notice;
};
