#pragma once

#include "update/UpdateCheckDecision.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The requests of one update check: the manifest and, when asked for, its signature file beside
// it (the manifest's URL with ".sig" appended). Both go out at once, the same way: GET, no cached
// copy anywhere, the running version's User-Agent, a 10-second idle time-out. finished() comes
// once, on the thread the object lives on, after every request has ended.
//
// A body is read as it arrives and never held past its cap (counted after Qt has decoded a
// compressed answer): an answer that announces more, or sends more, is aborted at once and comes
// back with tooLarge set and no body. The whole fetch has a deadline beside the idle time-out, so
// that a server trickling a byte now and then cannot keep the check busy; what is still in flight
// when it passes comes back as a time-out.
class ManifestFetch : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 manifestCapBytes = 4 * 1024 * 1024;
    static constexpr qint64 signatureCapBytes = 4 * 1024;
    static constexpr std::chrono::milliseconds defaultDeadline{60'000};

    ManifestFetch(QNetworkAccessManager *network, const QUrl &manifestUrl, bool withSignature,
                  std::chrono::milliseconds deadline = defaultDeadline, QObject *parent = nullptr);
    // What is still in flight is aborted and reports nothing.
    ~ManifestFetch() override;

    static QUrl signatureUrl(const QUrl &manifestUrl);

signals:
    // signature is absent exactly when it was not asked for.
    void finished(const UpdateCheckResponse &manifest, const std::optional<UpdateCheckResponse> &signature);

private:
    struct Transfer
    {
        QPointer<QNetworkReply> reply;
        qint64 cap = 0;
        QByteArray body; // what has come so far, never more than cap
        std::optional<UpdateCheckResponse> response;
    };

    void get(QNetworkAccessManager *network, const QUrl &url, Transfer &transfer);
    void checkAnnouncedLength(Transfer &transfer);
    void readArrived(Transfer &transfer);
    void refuseTooLarge(Transfer &transfer);
    void onReplyFinished(Transfer &transfer);
    void onDeadline();
    void finishIfDone();

    Transfer m_manifest;
    Transfer m_signature;
    bool m_withSignature = false;
    bool m_reported = false;
    QTimer m_deadline;
};
