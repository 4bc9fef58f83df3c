#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// One accepted connection of ScriptedHttpServer. The test (or the server's
// responder) writes to it what a real server would rarely send.
class ScriptedConnection : public QObject
{
    Q_OBJECT

public:
    explicit ScriptedConnection(QSslSocket *socket, QObject *parent);

    // The request head as received, up to and including its blank line.
    QByteArray request() const { return head; }
    bool hasRequest() const { return complete; }
    // The value of a request header, empty when absent.
    QByteArray requestHeader(const QByteArray &name) const;
    // ALPN protocol agreed on a TLS connection.
    QByteArray negotiatedProtocol() const;
    bool isOpen() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &bytes);
    // Closes after what was sent has gone out.
    void closeAfterSending();

Q_SIGNALS:
    void requestReceived();

private:
    QPointer<QSslSocket> socket;
    QByteArray head;
    bool complete = false;
};

// A loopback HTTP server driven by the test: every connection is kept, its
// request head recorded, and the responder (if any) called once the head
// is complete. With certificates set it speaks TLS.
class ScriptedHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Responder = std::function<void(ScriptedConnection &)>;

    explicit ScriptedHttpServer(QObject *parent = nullptr);

    // Listens on 127.0.0.1 on a free port.
    bool start();
    void useTls(const QSslCertificate &certificate, const QSslKey &key);
    void setResponder(Responder responder);

    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QList<ScriptedConnection *> connections() const;
    int connectionCount() const { return int(accepted.size()); }
    // The connection accepted `index`-th (0 first); null if not yet.
    ScriptedConnection *connection(int index) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate certificate;
    QSslKey key;
    Responder responder;
    QList<QPointer<ScriptedConnection>> accepted;
};
