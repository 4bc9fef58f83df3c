#include "HttpSocket.h"

#include "HttpProtocol.h"
#include "framework/I18n.h"
#include "framework/Logging.h"

#include <QMetaEnum>
#include <QSslConfiguration>
#include <QSslSocket>

namespace AurenMediaBackend {

HttpSocket::HttpSocket(QObject *parent)
    : QObject(parent)
{
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(kStallInterval);
    connect(&stallTimer, &QTimer::timeout, this, [this] {
        fail(QNetworkReply::TimeoutError, i18n("Stream stopped sending data"));
    });
}

HttpSocket::~HttpSocket()
{
    close();
}

void HttpSocket::setStallIntervalForTesting(std::chrono::milliseconds interval)
{
    stallTimer.setInterval(interval);
}

void HttpSocket::setBackpressurePredicate(std::function<bool()> predicate)
{
    backpressure = std::move(predicate);
}

bool HttpSocket::tlsSessionMatches(const QUrl &target) const
{
    return tlsSession && tlsSession->host == target.host(QUrl::FullyDecoded)
        && tlsSession->port == HttpProtocol::connectPort(target);
}

void HttpSocket::forgetTlsSessionUnlessFor(const QUrl &target)
{
    if (!tlsSessionMatches(target))
        tlsSession.reset();
}

void HttpSocket::open(const QUrl &target, std::optional<qint64> start)
{
    close();
    forgetTlsSessionUnlessFor(target);
    url = target;
    currentUrl = target;
    rangeStart = start;
    redirectCount = 0;
    connectToCurrentUrl();
}

void HttpSocket::close()
{
    stallTimer.stop();
    currentState = HttpSocketState::Idle;
    incoming.clear();
    ++transfer;
    // A close from inside a body emission leaves the framer to the feed that
    // is walking it; that feed resets it when it returns.
    if (!framing)
        framer.start(false, -1);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
}

void HttpSocket::connectToCurrentUrl()
{
    incoming.clear();
    rawBytes = 0;
    currentState = HttpSocketState::Connecting;
    if (!currentUrl.isValid() || currentUrl.host().isEmpty()) {
        fail(QNetworkReply::ProtocolUnknownError,
             i18n("Invalid stream URL: %1", currentUrl.toString(QUrl::RemovePassword)));
        return;
    }
    if (HttpProtocol::isHttps(currentUrl))
        connectSecurely();
    else
        connectInClear();
}

void HttpSocket::prepareSocket(QSslSocket *newSocket)
{
    socket = newSocket;
    const QNetworkProxy resolved = HttpProtocol::resolveProxy(currentUrl);
    viaForwardingProxy = !HttpProtocol::isHttps(currentUrl) && HttpProtocol::isForwardingProxy(resolved);
    proxy = viaForwardingProxy ? resolved : QNetworkProxy(QNetworkProxy::NoProxy);
    newSocket->setProxy(viaForwardingProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : resolved);
    newSocket->setReadBufferSize(kSocketReadBufferBytes);
    newSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);

    connect(newSocket, &QIODevice::readyRead, this, &HttpSocket::handleReadyRead);
    connect(newSocket, &QAbstractSocket::disconnected, this, [this] { handleRemoteClosed(QString()); });
    connect(newSocket, &QAbstractSocket::errorOccurred, this, &HttpSocket::handleSocketError);
    // Certificate errors are never ignored: the handshake fails through the
    // error path. A ticket from a peer that did not verify is not offered again.
    connect(newSocket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        qCDebug(lcAurenNetwork) << "TLS certificate errors:" << errors;
        tlsSession.reset();
    });
    stallTimer.start();
}

void HttpSocket::connectSecurely()
{
    auto *newSocket = new QSslSocket(this);
    prepareSocket(newSocket);
    QSslConfiguration tls = newSocket->sslConfiguration();
    tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (tlsSessionMatches(currentUrl))
        tls.setSessionTicket(tlsSession->ticket);
    newSocket->setSslConfiguration(tls);
    currentState = HttpSocketState::TlsHandshake;

    connect(newSocket, &QSslSocket::encrypted, this, [this] {
        storeTlsSession();
        Q_EMIT tlsEncrypted();
        if (currentState == HttpSocketState::Connecting || currentState == HttpSocketState::TlsHandshake) {
            currentState = HttpSocketState::AwaitingHeaders;
            sendRequest();
        }
    });
    connect(newSocket, &QSslSocket::newSessionTicketReceived, this, &HttpSocket::storeTlsSession);
    newSocket->connectToHostEncrypted(currentUrl.host(QUrl::FullyDecoded), HttpProtocol::connectPort(currentUrl),
                                      QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void HttpSocket::storeTlsSession()
{
    if (!socket)
        return;
    const QByteArray ticket = socket->sslConfiguration().sessionTicket();
    if (ticket.isEmpty())
        return;
    const QString peer = socket->peerName();
    const quint16 port = socket->peerPort();
    tlsSession = TlsSession{ticket, peer.isEmpty() ? currentUrl.host(QUrl::FullyDecoded) : peer,
                            port == 0 ? HttpProtocol::connectPort(currentUrl) : int(port)};
}

void HttpSocket::connectInClear()
{
    auto *newSocket = new QSslSocket(this);
    prepareSocket(newSocket);
    connect(newSocket, &QAbstractSocket::connected, this, &HttpSocket::onTransportReady);
    if (viaForwardingProxy)
        newSocket->connectToHost(proxy.hostName(), proxy.port(), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    else
        newSocket->connectToHost(currentUrl.host(QUrl::FullyDecoded), HttpProtocol::connectPort(currentUrl),
                                 QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void HttpSocket::onTransportReady()
{
    if (currentState == HttpSocketState::Connecting || currentState == HttpSocketState::TlsHandshake) {
        currentState = HttpSocketState::AwaitingHeaders;
        sendRequest();
    }
}

void HttpSocket::sendRequest()
{
    if (!socket || currentState != HttpSocketState::AwaitingHeaders)
        return;
    socket->write(HttpProtocol::buildStreamGetRequest(currentUrl, proxy, rangeStart));
    restartStallTimer();
}

void HttpSocket::restartStallTimer()
{
    if (isActive())
        stallTimer.start();
}

void HttpSocket::handleSocketError()
{
    if (!isActive())
        return;
    const QAbstractSocket::SocketError kind = socket ? socket->error() : QAbstractSocket::UnknownSocketError;
    const QString message = socket ? socket->errorString() : QString();
    if (kind == QAbstractSocket::SslHandshakeFailedError)
        tlsSession.reset();
    using E = QNetworkReply::NetworkError;
    // A forwarding proxy is reached by a plain connection of ours: when
    // that fails, the proxy is what is not there, as a tunnelling proxy's
    // socket would say, and the station is not worth reconnecting to.
    if (viaForwardingProxy && currentState == HttpSocketState::Connecting) {
        if (kind == QAbstractSocket::ConnectionRefusedError) {
            fail(E::ProxyConnectionRefusedError, i18n("Connection to proxy refused"));
            return;
        }
        if (kind == QAbstractSocket::HostNotFoundError) {
            fail(E::ProxyNotFoundError, i18n("Proxy host not found"));
            return;
        }
    }
    E error = E::UnknownNetworkError;
    switch (kind) {
    case QAbstractSocket::RemoteHostClosedError:
        handleRemoteClosed(message);
        return;
    case QAbstractSocket::ConnectionRefusedError: error = E::ConnectionRefusedError; break;
    case QAbstractSocket::HostNotFoundError: error = E::HostNotFoundError; break;
    case QAbstractSocket::SocketTimeoutError: error = E::TimeoutError; break;
    case QAbstractSocket::UnsupportedSocketOperationError: error = E::ProtocolInvalidOperationError; break;
    case QAbstractSocket::ProxyAuthenticationRequiredError: error = E::ProxyAuthenticationRequiredError; break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: error = E::SslHandshakeFailedError; break;
    case QAbstractSocket::ProxyConnectionRefusedError: error = E::ProxyConnectionRefusedError; break;
    case QAbstractSocket::ProxyConnectionClosedError: error = E::ProxyConnectionClosedError; break;
    case QAbstractSocket::ProxyConnectionTimeoutError: error = E::ProxyTimeoutError; break;
    case QAbstractSocket::ProxyNotFoundError: error = E::ProxyNotFoundError; break;
    case QAbstractSocket::ProxyProtocolError: error = E::UnknownProxyError; break;
    case QAbstractSocket::TemporaryError: error = E::TemporaryNetworkFailureError; break;
    default: break;
    }
    fail(error, message);
}

void HttpSocket::fail(QNetworkReply::NetworkError error, const QString &message)
{
    if (!isActive())
        return;
    using E = QNetworkReply::NetworkError;
    const bool retryable = error == E::ConnectionRefusedError || error == E::RemoteHostClosedError
        || error == E::HostNotFoundError || error == E::TimeoutError || error == E::TemporaryNetworkFailureError
        || error == E::NetworkSessionFailedError || error == E::ServiceUnavailableError;
    // The stream above reports the failure, or retries it: its owner hears
    // of it there, so it is no warning of the host's log here.
    qCDebug(lcAurenNetwork) << "error:" << QMetaEnum::fromType<E>().valueToKey(error) << message;
    close();
    Q_EMIT failed(error, message, retryable);
}

void HttpSocket::fail(const HttpProtocol::Failure &failure)
{
    fail(failure.error, failure.message);
}

} // namespace AurenMediaBackend
