/*
 * Each signal of the socket is turned into plain data that a test can read: counters, lists and
 * one joined body. The connections have a member of the probe as context, so destroying the probe
 * ends them.
 */
#include "HttpSocketProbe.h"

using namespace AurenMediaBackend;

HttpSocketProbe::HttpSocketProbe(HttpSocket &socket)
{
    QObject::connect(&socket, &HttpSocket::tlsEncrypted, &context, [this] { ++encrypted; });
    // The signal carries a running total, so the value is replaced, not summed.
    QObject::connect(&socket, &HttpSocket::rawBytesReceived, &context, [this](qint64 total) { rawBytes = total; });
    QObject::connect(&socket, &HttpSocket::headersReceived, &context,
                     [this](const HttpHeaders &headers) { heads << headers; });
    QObject::connect(&socket, &HttpSocket::bodyDataAvailable, &context, [this](QByteArrayView data) {
        // The view owns no data, so its bytes are copied by appending.
        body += data;
        ++bodyPieces;
    });
    QObject::connect(&socket, &HttpSocket::finished, &context, [this] { ++finished; });
    QObject::connect(&socket, &HttpSocket::failed, &context,
                     [this](QNetworkReply::NetworkError error, const QString &message, bool retryable) {
                         failures << Failure{error, message, retryable};
                     });
}
