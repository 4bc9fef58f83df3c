/*
 * Collects the body pieces of one HttpSocket transfer in a buffer and reports the whole as a
 * single signal, or a failure with the partial body dropped. fetch() empties the buffer before
 * opening the socket, so documents never mix.
 */
#include "HlsDocumentFetch.h"

#include "network/HttpSocket.h"

namespace AurenMediaBackend {

HlsDocumentFetch::HlsDocumentFetch(qsizetype maxBytes, const QString &tooLargeMessage, QObject *parent)
    : QObject(parent)
    , socket(new HttpSocket(this))
    , maxBytes(maxBytes)
    , tooLargeMessage(tooLargeMessage)
{
    // The view points into the transport's read: it must not be queued.
    connect(socket, &HttpSocket::bodyDataAvailable, this, &HlsDocumentFetch::append, Qt::DirectConnection);
    // The exchange empties the member before the signal goes out, so a receiver may start the next
    // fetch at once.
    connect(socket, &HttpSocket::finished, this, [this] { Q_EMIT fetched(std::exchange(body, {})); });
    connect(socket, &HttpSocket::failed, this,
            [this](QNetworkReply::NetworkError error, const QString &message, bool retryable) {
                body.clear();
                Q_EMIT failed(error, message, retryable);
            });
}

void HlsDocumentFetch::fetch(const QUrl &url)
{
    body.clear();
    socket->open(url);
}

void HlsDocumentFetch::close()
{
    socket->close();
    body.clear();
}

void HlsDocumentFetch::append(QByteArrayView data)
{
    // Checked before appending: exactly maxBytes still passes.
    if (body.size() + data.size() > maxBytes) {
        close();
        Q_EMIT failed(QNetworkReply::ProtocolFailure, tooLargeMessage, false);
        return;
    }
    body.append(data);
}

} // namespace AurenMediaBackend
