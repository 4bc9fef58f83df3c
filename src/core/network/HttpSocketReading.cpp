/*
 * Moves bytes from the socket through head parsing and body framing to the signals a stream
 * listens to. Bytes collect in incoming until a head is complete; what follows the head goes to
 * the framer, and later reads go there directly. Signals run directly connected receivers in the
 * middle of this work, and those may close or reopen the socket. The code therefore looks at
 * currentState or the transfer number again after such calls before it touches anything more.
 */
#include "HttpSocket.h"

#include "HttpProtocol.h"
#include "framework/I18n.h"
#include "framework/Logging.h"

#include <QSslSocket>

namespace AurenMediaBackend {

// Bytes already waiting in the socket announce themselves with no new signal, so the normal read
// path is run by hand once there is room again.
void HttpSocket::resumeReading()
{
    handleReadyRead();
}

// Only a body can be paused: heads are read however full the receiver is, and without a predicate
// nothing pauses.
bool HttpSocket::isPaused() const
{
    return currentState == HttpSocketState::ReceivingBody && backpressure && backpressure();
}

// The signal goes out before the caller has used the data, so a receiver may have closed the
// transfer by the time this returns. Callers check the state again before feeding the bytes on.
QByteArray HttpSocket::readAvailable()
{
    QByteArray data = socket ? socket->readAll() : QByteArray();
    if (!data.isEmpty()) {
        rawBytes += data.size();
        Q_EMIT rawBytesReceived(rawBytes);
    }
    return data;
}

void HttpSocket::appendIncoming()
{
    incoming += readAvailable();
}

void HttpSocket::handleReadyRead()
{
    if (!socket || !isActive())
        return;
    // A paused transfer never times out: the socket keeps up to its read
    // buffer, and then the TCP window closes on the server.
    if (isPaused()) {
        stallTimer.stop();
        return;
    }
    restartStallTimer();

    if (currentState == HttpSocketState::AwaitingHeaders) {
        appendIncoming();
        takeHeads();
    }
    // takeHeads() may have failed, followed a redirect or still be waiting for the rest of a head;
    // only an accepted final head lets the body code run.
    if (currentState != HttpSocketState::ReceivingBody)
        return;
    // A body declared empty ("Content-Length: 0") is complete with its head;
    // no byte will come to end it.
    if (framer.isComplete()) {
        endStream();
        return;
    }
    if (!incoming.isEmpty()) {
        // These are body bytes that arrived together with the head. They are taken out of incoming
        // first, so a receiver that reopens the socket does not find them in front of the new
        // response.
        const QByteArray rest = std::exchange(incoming, QByteArray());
        ingestFramedChunk(rest);
        if (currentState != HttpSocketState::ReceivingBody)
            return;
    }
    while (socket && socket->bytesAvailable() > 0 && currentState == HttpSocketState::ReceivingBody) {
        if (isPaused()) {
            stallTimer.stop();
            return;
        }
        const QByteArray data = readAvailable();
        if (currentState == HttpSocketState::ReceivingBody)
            ingestFramedChunk(data);
    }
}

void HttpSocket::takeHeads()
{
    while (currentState == HttpSocketState::AwaitingHeaders) {
        const qsizetype crlf = incoming.indexOf("\r\n\r\n");
        const qsizetype lf = incoming.indexOf("\n\n");
        if (crlf < 0 && lf < 0) {
            // The limit applies only while no blank line has been found, which stops an endless
            // head from growing incoming without bound.
            if (incoming.size() > kMaxHeadBytes)
                fail(QNetworkReply::ProtocolFailure, i18n("Malformed response"));
            return;
        }
        // The earlier blank line ends the head, whichever style it has. In "HTTP/1.0 200
        // OK\n\nab\r\n\r\n" lf is 15 and crlf is 19, so the head is the first 15 bytes, 17 are
        // removed, and the body keeps its own CRLFs.
        const bool lfFirst = crlf < 0 || (lf >= 0 && lf < crlf);
        const qsizetype headEnd = lfFirst ? lf : crlf;
        const QByteArray head = incoming.first(headEnd);
        incoming.remove(0, headEnd + (lfFirst ? 2 : 4));

        HeadOutcome outcome = parseResponseHeaders(head, rangeStart);
        if (auto *failure = std::get_if<HttpProtocol::Failure>(&outcome)) {
            fail(*failure);
            return;
        }
        // The final head may already be in incoming behind the interim one, so the search goes on
        // without waiting for another read.
        if (std::holds_alternative<Interim>(outcome))
            continue;
        if (auto *redirect = std::get_if<Redirect>(&outcome)) {
            if (const auto refused = followRedirect(redirect->location))
                fail(*refused);
            return;
        }
        const HttpHeaders headers = std::move(std::get<Final>(outcome).headers);
        // Framer and state are ready before the signal, so a receiver that closes the socket in
        // its handler is not overruled afterwards.
        framer.startFromHeaders(headers);
        currentState = HttpSocketState::ReceivingBody;
        Q_EMIT headersReceived(headers);
        return;
    }
}

// Resolves the location against the current URL, so relative addresses work, and reconnects there.
// A returned failure means nothing was closed or changed except the redirect count; the caller
// then fails the transfer.
std::optional<HttpProtocol::Failure> HttpSocket::followRedirect(const QByteArray &location)
{
    using HttpProtocol::Failure;
    const auto unusable = [](QNetworkReply::NetworkError error = QNetworkReply::ProtocolFailure) {
        return Failure{error, i18n("Unusable redirect address")};
    };
    if (location.isEmpty())
        return unusable();
    if (redirectCount++ >= kMaxRedirects)
        return Failure{QNetworkReply::TooManyRedirectsError, i18n("Too many redirects")};
    const QUrl target = currentUrl.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
    const QString scheme = target.scheme();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return unusable();
    if (HttpProtocol::isHttps(url) && !HttpProtocol::isHttps(target))
        return unusable(QNetworkReply::InsecureRedirectError);
    currentUrl = target;
    qCDebug(lcAurenNetwork) << "following redirect to" << target.toString(QUrl::RemovePassword);
    close();
    connectToCurrentUrl();
    return std::nullopt;
}

void HttpSocket::ingestFramedChunk(QByteArrayView data)
{
    if (framer.isComplete() || data.isEmpty())
        return;
    const quint64 fed = transfer;
    // One chunk can yield several pieces. If the receiver of one closes the transfer, the number
    // changes and the remaining pieces are dropped instead of reaching the next transfer.
    const HttpBodyFramer::Sink emitPiece = [this, fed](QByteArrayView piece) {
        if (transfer == fed)
            Q_EMIT bodyDataAvailable(piece);
    };
    bool wellFormed = true;
    framing = true;
    auto &state = framer.currentState();
    if (std::holds_alternative<HttpBodyFramer::UntilClose>(state))
        emitPiece(data);
    else if (auto *fixed = std::get_if<HttpBodyFramer::FixedLength>(&state))
        framer.feedFixedLength(*fixed, data, emitPiece);
    else
        wellFormed = framer.feedChunked(std::get<HttpBodyFramer::Chunked>(state), data, emitPiece);
    framing = false;
    if (transfer != fed) {
        // Closed (and perhaps reopened) by a receiver: this input belonged
        // to the abandoned transfer.
        if (currentState != HttpSocketState::ReceivingBody)
            framer.start(false, -1);
        return;
    }
    if (!wellFormed) {
        fail(QNetworkReply::ProtocolFailure, i18n("Malformed response"));
        return;
    }
    if (framer.isComplete() && currentState == HttpSocketState::ReceivingBody)
        endStream();
}

// Finishes a body, either because the framer has all of it or because the server closed. In the
// second case the leftovers are fed first, incoming before the socket's bytes, to keep their
// order. Feeding may complete the body and come back here through ingestFramedChunk(); the
// transfer checks then keep finished() from being emitted twice.
void HttpSocket::endStream()
{
    if (currentState != HttpSocketState::ReceivingBody)
        return;
    if (!framer.isComplete()) {
        const quint64 current = transfer;
        if (!incoming.isEmpty()) {
            const QByteArray rest = std::exchange(incoming, QByteArray());
            ingestFramedChunk(rest);
        }
        if (transfer != current)
            return;
        const QByteArray last = readAvailable();
        if (transfer != current)
            return;
        ingestFramedChunk(last);
        if (transfer != current)
            return;
    }
    if (framer.isTruncated()) {
        fail(QNetworkReply::RemoteHostClosedError, i18n("Connection closed"));
        return;
    }
    // Closed before the signal, so a receiver can open the next request from its handler.
    close();
    Q_EMIT finished();
}

void HttpSocket::handleRemoteClosed(const QString &message)
{
    if (!isActive())
        return;
    // For a body without a declared length the close is its regular end, so endStream() decides
    // between finished and truncated. Before the body a close is always a failure.
    if (currentState == HttpSocketState::ReceivingBody) {
        endStream();
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, message.isEmpty() ? i18n("Connection closed") : message);
}

} // namespace AurenMediaBackend
