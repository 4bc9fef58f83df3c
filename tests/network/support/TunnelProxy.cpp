/*
 * Pairs each client with a second socket to the fixed target port. Bytes are gathered until the
 * client's head is complete, then the target is connected, the client gets its 200, and both
 * directions are relayed. Closing either side closes the other.
 */
#include "TunnelProxy.h"

#include <QTcpSocket>

TunnelProxy::TunnelProxy(quint16 port, QObject *parent)
    : QTcpServer(parent)
    , targetPort(port)
{
}

bool TunnelProxy::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void TunnelProxy::incomingConnection(qintptr descriptor)
{
    auto *client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(descriptor)) {
        delete client;
        return;
    }
    // A child of the client, so both sockets go when the client is deleted after disconnecting.
    auto *target = new QTcpSocket(client);
    // Shared by the lambdas beyond this call, hence on the heap until the client is destroyed.
    auto *head = new QByteArray;
    connect(client, &QObject::destroyed, this, [head] { delete head; });
    connect(client, &QIODevice::readyRead, this, [this, client, target, head] {
        const QByteArray data = client->readAll();
        // An empty head with a connected target marks the relaying phase.
        if (target->state() == QAbstractSocket::ConnectedState && head->isEmpty()) {
            tunnelled += data;
            target->write(data);
            return;
        }
        *head += data;
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0 || target->state() != QAbstractSocket::UnconnectedState)
            return;
        heads << head->first(end + 4);
        // Bytes that arrived together with the head already belong to the tunnel; they are held
        // until the target is connected.
        const QByteArray early = head->mid(end + 4);
        head->clear();
        connect(target, &QAbstractSocket::connected, this, [this, client, target, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            tunnelled += early;
            target->write(early);
        });
        target->connectToHost(QHostAddress::LocalHost, targetPort);
    });
    connect(target, &QIODevice::readyRead, this, [client, target] { client->write(target->readAll()); });
    connect(target, &QAbstractSocket::disconnected, client, &QAbstractSocket::disconnectFromHost);
    connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
}
