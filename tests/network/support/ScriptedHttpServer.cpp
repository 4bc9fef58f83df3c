/*
 * Accepts loopback connections and wraps each socket in an object that gathers bytes until the
 * blank line ending the request head. That object then signals once, and the server passes it to
 * the responder set at that moment. Answers are raw bytes, written by the responder or later by
 * the test. Certificates have to be set before a client connects, since encryption is started on
 * acceptance.
 */
#include "ScriptedHttpServer.h"

#include <QSslConfiguration>

ScriptedConnection::ScriptedConnection(QSslSocket *connectionSocket, QObject *parent)
    : QObject(parent)
    , socket(connectionSocket)
{
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, [this] {
        // Read even when the head is complete, so that later bytes are drained and dropped.
        const QByteArray data = socket->readAll();
        if (complete)
            return;
        head += data;
        // The whole gathered head is searched, because the blank line may be split between two
        // reads.
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // For "GET / HTTP/1.1\r\n\r\n" the end is found at 14 and 18 bytes are kept; a body that
        // came in the same read is cut off.
        head.truncate(end + 4);
        complete = true;
        Q_EMIT requestReceived();
    });
}

QByteArray ScriptedConnection::requestHeader(const QByteArray &name) const
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Splitting at '\n' leaves a '\r' on the value, which trimmed() removes. The first
        // matching header wins.
        if (colon > 0 && line.first(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed();
    }
    return {};
}

QByteArray ScriptedConnection::negotiatedProtocol() const
{
    return socket ? socket->sslConfiguration().nextNegotiatedProtocol() : QByteArray();
}

void ScriptedConnection::send(const QByteArray &bytes)
{
    if (socket)
        socket->write(bytes);
}

void ScriptedConnection::closeAfterSending()
{
    if (socket)
        socket->disconnectFromHost();
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QTcpServer(parent)
{
}

bool ScriptedHttpServer::start()
{
    // Port 0 lets the system choose a free port, so url() is meaningful only after this call.
    return listen(QHostAddress::LocalHost, 0);
}

void ScriptedHttpServer::useTls(const QSslCertificate &serverCertificate, const QSslKey &serverKey)
{
    certificate = serverCertificate;
    key = serverKey;
}

void ScriptedHttpServer::setResponder(Responder newResponder)
{
    responder = std::move(newResponder);
}

QUrl ScriptedHttpServer::url(const QString &pathAndQuery) const
{
    const QString scheme = certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(serverPort()).arg(pathAndQuery));
}

QList<ScriptedConnection *> ScriptedHttpServer::connections() const
{
    QList<ScriptedConnection *> list;
    // A destroyed connection stays in the list as null, which keeps the indexes of the others
    // unchanged.
    for (const auto &connection : accepted)
        list << connection.data();
    return list;
}

ScriptedConnection *ScriptedHttpServer::connection(int index) const
{
    return index < accepted.size() ? accepted.at(index).data() : nullptr;
}

void ScriptedHttpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto *connection = new ScriptedConnection(socket, this);
    accepted << connection;
    connect(connection, &ScriptedConnection::requestReceived, this, [this, connection] {
        if (responder)
            responder(*connection);
    });
    if (certificate.isNull())
        return;
    // The handshake uses the configuration the socket has when encryption starts, so it is set
    // first.
    QSslConfiguration tls = socket->sslConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setAllowedNextProtocols({QByteArrayLiteral("h2"), QByteArrayLiteral("http/1.1")});
    socket->setSslConfiguration(tls);
    socket->startServerEncryption();
}
