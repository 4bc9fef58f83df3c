#pragma once

#include <QByteArray>
#include <QTcpServer>

// An HTTP proxy that only tunnels: it answers every CONNECT with 200 and
// then relays bytes to one fixed loopback port, whatever host was asked
// for, so that a client can reach a test server under a name that is not
// loopback (a client goes straight to loopback names, past any proxy).
class TunnelProxy : public QTcpServer
{
    Q_OBJECT

public:
    explicit TunnelProxy(quint16 targetPort, QObject *parent = nullptr);

    bool start();
    // The CONNECT heads received, in order.
    QList<QByteArray> connectHeads() const { return heads; }
    // Everything clients sent after their CONNECT heads (inside the tunnel).
    QByteArray tunnelledBytes() const { return tunnelled; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    quint16 targetPort;
    QList<QByteArray> heads;
    QByteArray tunnelled;
};
