#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

namespace AurenMediaBackend {

class HttpSocket;

// Fetches one small document whole (a playlist or a key) through its own
// HttpSocket, so it carries the radio stream's proxies, TLS settings,
// redirect rules and user agent. A body past `maxBytes` is cut off and
// fails: a server cannot make us hold more than that.
//
// Threads: the owner's thread, like the socket.
class HlsDocumentFetch : public QObject
{
    Q_OBJECT

public:
    HlsDocumentFetch(qsizetype maxBytes, const QString &tooLargeMessage, QObject *parent = nullptr);

    // Abandons any fetch in flight and starts on `url`.
    void fetch(const QUrl &url);
    void close();
    HttpSocket *transport() const { return socket; }

Q_SIGNALS:
    void fetched(const QByteArray &body);
    // `message` is translated; `retryable` as the transport judged it.
    void failed(QNetworkReply::NetworkError error, const QString &message, bool retryable);

private:
    void append(QByteArrayView data);

    HttpSocket *const socket; // child
    const qsizetype maxBytes;
    const QString tooLargeMessage;
    QByteArray body;
};

} // namespace AurenMediaBackend
