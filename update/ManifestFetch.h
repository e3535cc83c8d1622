#pragma once

#include "update/UpdateCheckDecision.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The requests of one update check: the manifest and, when asked for, its signature file beside
// it (the manifest's URL with ".sig" appended). Both go out at once, the same way: GET, no cached
// copy anywhere, the running version's User-Agent, a 10-second idle time-out. finished() comes
// once, on the thread the object lives on, after every request has ended.
class ManifestFetch : public QObject
{
    Q_OBJECT
public:
    ManifestFetch(QNetworkAccessManager *network, const QUrl &manifestUrl, bool withSignature,
                  QObject *parent = nullptr);
    // What is still in flight is aborted and reports nothing.
    ~ManifestFetch() override;

    static QUrl signatureUrl(const QUrl &manifestUrl);

signals:
    // signature is absent exactly when it was not asked for.
    void finished(const UpdateCheckResponse &manifest, const std::optional<UpdateCheckResponse> &signature);

private:
    QNetworkReply *get(QNetworkAccessManager *network, const QUrl &url);
    void onReplyFinished(QNetworkReply *reply);

    QPointer<QNetworkReply> m_manifestReply;
    QPointer<QNetworkReply> m_signatureReply;
    std::optional<UpdateCheckResponse> m_manifest;
    std::optional<UpdateCheckResponse> m_signature;
    bool m_withSignature = false;
};
