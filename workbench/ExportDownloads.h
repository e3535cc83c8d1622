#pragma once

#include <QList>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "platform/UserDefaults.h"

#include <functional>
#include <memory>
#include <optional>

class QWebEngineDownloadRequest;
class QWidget;
class SavePanel;
struct Services;
class UserActivation;

// The exports of the page, from the engine's request to the file the user chose. A download is
// taken at once into a folder of its own in the application's cache (the engine drops one that
// is not accepted while it asks), and the save panel is asked afterwards, one panel at a time,
// however late the export comes after the click that began it. Confirmed: the finished file is
// moved to the chosen place. Cancelled: the download is cancelled and its file removed.
// A page that asks for more than a few panels without a user input in between gets the rest
// cancelled until the next input, so it cannot hold the user in a row of panels.
class ExportDownloads : public QObject
{
    Q_OBJECT
public:
    static constexpr int panelsWithoutInput = 3;

    // Marks a saved file as downloaded from sourceUrl (the system's quarantine on macOS).
    using Marker = std::function<void(const QString &path, const QUrl &sourceUrl)>;

    // The panels are window-modal on window; the user's choices keep the last export folder
    // (not kept when services have neither settings nor defaults).
    ExportDownloads(QWidget *window, SavePanel *panel, const Services &services, UserActivation *activation,
                    QObject *parent = nullptr);
    ~ExportDownloads() override;

    void take(QWebEngineDownloadRequest *download);

    // Where downloads wait for the user's answer: one folder each, inside this one.
    static QString privateFolder();

    void setMarker(Marker marker) { m_marker = std::move(marker); }

signals:
    // An export is over: saved at path, or given up (path empty).
    void settled(const QString &path);

private:
    struct Export
    {
        QPointer<QWebEngineDownloadRequest> download;
        QString folder;
        QString proposedName;
        QUrl sourceUrl;
        bool asked = false;    // its panel has been opened
        bool answered = false; // and closed
        std::optional<QString> target;
    };

    void askNext();
    void downloadChanged(Export *item);
    void settle(Export *item);
    void forget(Export *item, const QString &savedPath);
    void removeLeftovers();

    QPointer<QWidget> m_window;
    SavePanel *m_panel;
    std::optional<UserDefaults> m_choices;
    Marker m_marker;
    QList<std::shared_ptr<Export>> m_exports;
    // Folders of given-up exports the engine may still touch, looked after until the deadline.
    struct Leftover
    {
        QString folder;
        QDeadlineTimer lookedAfter;
    };
    QList<Leftover> m_leftovers;
    int m_panelsSinceInput = 0;
    bool m_panelOpen = false;
    bool m_askQueued = false;
};
