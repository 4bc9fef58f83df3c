/*
 * Checks how HttpSocket behaves over TLS: the handshake, a certificate it must reject, redirects
 * that cross between https and http, and a tunnel through a proxy. The certificates are made once,
 * before the first test, and the test CA goes into the default configuration, so the client needs
 * no settings of its own to accept the TLS server. Each test starts with fresh servers, a fresh
 * socket and a fresh probe. It scripts the servers' answers, calls open() and then polls the
 * probe's counters, and that polling also runs the event loop that drives client and servers.
 */
#include "HttpSocketProbe.h"
#include "ScriptedHttpServer.h"
#include "TestCertificates.h"
#include "TunnelProxy.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace AurenMediaBackend;

namespace {

using E = QNetworkReply::NetworkError;

// The zero Content-Length completes the response, so the client can follow Location without
// waiting for the connection to close.
QByteArray redirectTo(const QUrl &target)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + target.toEncoded() + "\r\nContent-Length: 0\r\n\r\n";
}

const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

} // namespace

// TLS against a scripted server whose certificate comes from a test CA made
// here and trusted through the default TLS configuration, as an application
// with a private CA would do.
class TestHttpSocketTls : public QObject
{
    Q_OBJECT

private:
    // A member because QTemporaryDir deletes its directory on destruction, and the directory
    // handed to generate() has to last through all tests.
    QTemporaryDir certificateDir;
    TestCertificates certificates;
    ScriptedHttpServer *tlsServer = nullptr;
    ScriptedHttpServer *plainServer = nullptr;
    HttpSocket *socket = nullptr;
    HttpSocketProbe *probe = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(certificateDir.isValid());
        // An empty string means success; any other text is the reason and becomes the failure
        // message.
        const QString failure = certificates.generate(certificateDir.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        trustByDefault(certificates.ca);
        // A failure's line is a debug line: its owner hears of it through failed().
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.network.debug=true"));
    }

    void init()
    {
        // The pattern matches every warning that has text. QtTest drops the rule after each test
        // function, so it is set here and not once in initTestCase().
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        tlsServer = new ScriptedHttpServer(this);
        tlsServer->useTls(certificates.server, certificates.serverKey);
        QVERIFY(tlsServer->start());
        plainServer = new ScriptedHttpServer(this);
        QVERIFY(plainServer->start());
        socket = new HttpSocket(this);
        probe = new HttpSocketProbe(*socket);
    }
    void cleanup()
    {
        // The probe refers to the socket, so it goes first; the servers go after their client.
        delete probe;
        delete socket;
        delete tlsServer;
        delete plainServer;
        // The application proxy is process-wide. Left in place, it would send the next test's
        // connections to a proxy that lived only inside the tunnel test.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    void https_offersOnlyHttp11AndSendsTheRequestAfterTheHandshake()
    {
        tlsServer->setResponder([](ScriptedConnection &connection) { connection.send(kOk); });
        socket->open(tlsServer->url(QStringLiteral("/secure")));
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->encrypted, 1);
        QCOMPARE(probe->body, QByteArray("ok"));
        QCOMPARE(tlsServer->connection(0)->negotiatedProtocol(), QByteArray("http/1.1"));
        QVERIFY(tlsServer->connection(0)->request().startsWith("GET /secure HTTP/1.1\r\n"));
    }

    void certificateNoCaSigned_failsTheHandshake()
    {
        ScriptedHttpServer rogue;
        rogue.useTls(certificates.rogue, certificates.rogueKey);
        QVERIFY(rogue.start());
        // ignoreMessage() also demands the line: the test fails if it never comes.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^error: SslHandshakeFailedError ")));
        socket->open(rogue.url());
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::SslHandshakeFailedError);
        QVERIFY(!probe->failures.first().message.isEmpty());
        QVERIFY(!probe->failures.first().retryable);
        QCOMPARE(probe->encrypted, 0);
        // Two outcomes are accepted: the server has no connection to show, or it has one on which
        // no request arrived.
        QVERIFY(!rogue.connection(0) || !rogue.connection(0)->hasRequest());
    }

    void redirectFromHttpsToHttp_isRefused()
    {
        tlsServer->setResponder(
            [this](ScriptedConnection &connection) { connection.send(redirectTo(plainServer->url())); });
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^error: InsecureRedirectError ")));
        socket->open(tlsServer->url());
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::InsecureRedirectError);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Unusable redirect address"));
        // Zero connections shows that the refusal comes before any contact with the target.
        QCOMPARE(plainServer->connectionCount(), 0);
    }

    void redirectFromHttpToHttpsAndBack_isFollowed()
    {
        // Only the URL given to open() decides whether plain http is allowed.
        plainServer->setResponder([this](ScriptedConnection &connection) {
            // The plain server is visited twice. Its first connection is redirected to /up on the
            // TLS server, which points back to /down, and the second connection gets the body.
            if (plainServer->connectionCount() == 1)
                connection.send(redirectTo(tlsServer->url(QStringLiteral("/up"))));
            else
                connection.send(kOk);
        });
        tlsServer->setResponder([this](ScriptedConnection &connection) {
            connection.send(redirectTo(plainServer->url(QStringLiteral("/down"))));
        });
        socket->open(plainServer->url());
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->body, QByteArray("ok"));
        QCOMPARE(probe->encrypted, 1);
        QCOMPARE(plainServer->connectionCount(), 2);
        QVERIFY(plainServer->connection(1)->request().startsWith("GET /down "));
    }

    void httpsThroughAProxy_tunnelsWithoutProxyCredentialsInside()
    {
        // The client names radio.test only in its CONNECT line; the proxy is given the TLS
        // server's port, so the tunnel ends at the local server.
        TunnelProxy proxy(tlsServer->serverPort());
        QVERIFY(proxy.start());
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                         proxy.serverPort(), QStringLiteral("pu"),
                                                         QStringLiteral("pp")));
        tlsServer->setResponder([](ScriptedConnection &connection) { connection.send(kOk); });
        const QByteArray authority = "radio.test:" + QByteArray::number(tlsServer->serverPort());
        socket->open(QUrl(QStringLiteral("https://me:secret@%1/live").arg(QLatin1String(authority))));
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->body, QByteArray("ok"));
        QCOMPARE(proxy.connectHeads().size(), 1);
        QVERIFY(proxy.connectHeads().first().startsWith("CONNECT " + authority + " HTTP/1.1\r\n"));
        // The origin server gets the origin form and nothing for the proxy;
        // the proxy sees only TLS records.
        const QByteArray request = tlsServer->connection(0)->request();
        QVERIFY(request.startsWith("GET /live HTTP/1.1\r\nHost: " + authority + "\r\n"));
        QVERIFY(!request.contains("Proxy-Authorization"));
        // The URL's password must not show up literally in the request, for instance in the
        // request line or in Host.
        QVERIFY(!request.contains("secret"));
        QVERIFY(!proxy.tunnelledBytes().contains("GET "));
    }
};

// Q_OBJECT stands in a .cpp here, so the generated .moc has to be included after the class.
QTEST_GUILESS_MAIN(TestHttpSocketTls)
#include "tst_httpsockettls.moc"
