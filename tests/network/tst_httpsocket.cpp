#include "HttpSocketProbe.h"
#include "ScriptedHttpServer.h"
#include "network/HttpProtocol.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

using E = QNetworkReply::NetworkError;

// Stall intervals for tests that expect a timeout, and for tests in which
// none may come: the latter allow for a loopback answer on a busy machine.
constexpr auto kShortStall = 400ms;
constexpr auto kPatientStall = 1500ms;

QByteArray okHead(const QByteArray &fields = {})
{
    return "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
}

// The path and query of a recorded request line.
QByteArray requestedTarget(const ScriptedConnection *connection)
{
    const QList<QByteArray> words = connection->request().split('\r').first().split(' ');
    return words.size() == 3 ? words.at(1) : QByteArray();
}

} // namespace

class TestHttpSocket : public QObject
{
    Q_OBJECT

private:
    ScriptedHttpServer *server = nullptr;
    HttpSocket *socket = nullptr;
    HttpSocketProbe *probe = nullptr;

    // The debug line a failed transfer logs (its owner hears of the failure
    // through failed(), so it is no warning); any warning fails a test.
    static void expectFailureLog(QNetworkReply::NetworkError error)
    {
        const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^error: ") + QLatin1String(key) + QLatin1Char(' ')));
    }

    // Waits for the next connection's request and returns that connection.
    ScriptedConnection *awaitRequest(int index = 0)
    {
        [&] { QTRY_VERIFY(server->connection(index) && server->connection(index)->hasRequest()); }();
        return server->connection(index);
    }

    // Sends `piece` and waits until the client has read all of it, so that
    // the next piece arrives in a read of its own.
    void sendAndAwaitRead(ScriptedConnection *connection, const QByteArray &piece)
    {
        const qint64 expected = probe->rawBytes + piece.size();
        connection->send(piece);
        QTRY_COMPARE(probe->rawBytes, expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.network.debug=true"));
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        server = new ScriptedHttpServer(this);
        QVERIFY(server->start());
        socket = new HttpSocket(this);
        probe = new HttpSocketProbe(*socket);
    }
    void cleanup()
    {
        delete probe;
        delete socket;
        delete server;
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    void headSplitOverReads_isAssembled()
    {
        socket->open(server->url(QStringLiteral("/live")));
        ScriptedConnection *connection = awaitRequest();
        for (const QByteArray &piece : {QByteArray("HTTP/1.1 200 OK\r\nCon"), QByteArray("tent-Length: 5\r\n\r"),
                                        QByteArray("\nhel")}) {
            sendAndAwaitRead(connection, piece);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(probe->heads.size(), 1);
        QCOMPARE(probe->heads.first().value("content-length"), QByteArrayView("5"));
        connection->send("lo");
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->body, QByteArray("hello"));
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(socket->state(), HttpSocketState::Idle);
    }

    void headTerminators_earliestWins_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QByteArray>("fieldName");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("CR LF") << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nbody") << QByteArray("X-A")
                               << QByteArray("body");
        QTest::newRow("bare LF") << QByteArray("ICY 200 OK\nX-A: 1\n\nbody") << QByteArray("X-A") << QByteArray("body");
        QTest::newRow("LF LF before CR LF CR LF")
            << QByteArray("HTTP/1.1 200 OK\nX-A: 1\n\nX-B: 2\r\n\r\nrest") << QByteArray("X-A")
            << QByteArray("X-B: 2\r\n\r\nrest");
    }
    void headTerminators_earliestWins()
    {
        QFETCH(QByteArray, response);
        QFETCH(QByteArray, fieldName);
        QFETCH(QByteArray, body);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        connection->send(response);
        connection->closeAfterSending();
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->heads.size(), 1);
        QCOMPARE(probe->heads.first().size(), 1);
        QVERIFY(probe->heads.first().contains(fieldName));
        QCOMPARE(probe->body, body);
    }

    void interimHead_isSkipped()
    {
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        connection->send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->heads.size(), 1);
        QCOMPARE(probe->heads.first().value("Content-Length"), QByteArrayView("3"));
        QCOMPARE(probe->body, QByteArray("abc"));
    }

    void headWithoutEnd_failsBeyond65536Bytes()
    {
        expectFailureLog(E::ProtocolFailure);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        QByteArray head = "HTTP/1.1 200 OK\r\nX-Long: ";
        head += QByteArray(HttpSocket::kMaxHeadBytes - head.size(), 'a');
        sendAndAwaitRead(connection, head);
        QCOMPARE(probe->rawBytes, qint64(65536));
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(socket->state(), HttpSocketState::AwaitingHeaders);
        connection->send("a");
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::ProtocolFailure);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Malformed response"));
        QVERIFY(!probe->failures.first().retryable);
        QVERIFY(probe->heads.isEmpty());
    }

    void redirectChain_followsFiveAndRefusesTheSixth_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("five") << 5 << true;
        QTest::newRow("six") << 6 << false;
    }
    void redirectChain_followsFiveAndRefusesTheSixth()
    {
        QFETCH(int, hops);
        QFETCH(bool, succeeds);
        // Absolute and relative locations alternate along the chain.
        server->setResponder([this, hops](ScriptedConnection &connection) {
            const int hop = requestedTarget(&connection).mid(5).toInt();
            if (hop >= hops) {
                connection.send(okHead("Content-Length: 4\r\n") + "done");
                return;
            }
            const QByteArray next = "/hop/" + QByteArray::number(hop + 1);
            const QByteArray location = hop % 2 ? next : server->url(QString::fromLatin1(next)).toEncoded();
            connection.send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
        });
        if (!succeeds)
            expectFailureLog(E::TooManyRedirectsError);
        socket->open(server->url(QStringLiteral("/hop/0")));
        QTRY_VERIFY(probe->ended());
        if (succeeds) {
            QVERIFY(probe->failures.isEmpty());
            QCOMPARE(probe->body, QByteArray("done"));
            QCOMPARE(server->connectionCount(), hops + 1);
            return;
        }
        QCOMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::TooManyRedirectsError);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Too many redirects"));
        QCOMPARE(server->connectionCount(), 6);
        QVERIFY(probe->heads.isEmpty());
    }

    void redirect_relativeLocationResolvesAgainstTheCurrentUrl_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("sibling") << "/dir/page" << QByteArray("next?x=1") << QByteArray("/dir/next?x=1");
        QTest::newRow("parent") << "/a/d/e" << QByteArray("../b/c") << QByteArray("/a/b/c");
        QTest::newRow("absolute path") << "/a/b" << QByteArray("/root") << QByteArray("/root");
        QTest::newRow("query only") << "/a/b?old" << QByteArray("?new") << QByteArray("/a/b?new");
    }
    void redirect_relativeLocationResolvesAgainstTheCurrentUrl()
    {
        QFETCH(QString, start);
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, target);
        server->setResponder([&](ScriptedConnection &connection) {
            if (server->connectionCount() == 1)
                connection.send("HTTP/1.1 301 Moved\r\nLocation: " + location + "\r\n\r\n");
            else
                connection.send(okHead("Content-Length: 0\r\n"));
        });
        socket->open(server->url(start));
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(requestedTarget(server->connection(1)), target);
    }

    void redirect_toUnusableTargetsFails_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x");
        QTest::newRow("no host") << QByteArray("http:///x");
        QTest::newRow("file") << QByteArray("file:///etc/passwd");
    }
    void redirect_toUnusableTargetsFails()
    {
        QFETCH(QByteArray, location);
        expectFailureLog(E::ProtocolFailure);
        socket->open(server->url());
        awaitRequest()->send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n");
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::ProtocolFailure);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Unusable redirect address"));
        QCOMPARE(server->connectionCount(), 1);
    }

    void fixedLengthBody_finishesWhileTheServerKeepsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("six bytes") << QByteArray("abcdef");
        QTest::newRow("empty") << QByteArray();
    }
    void fixedLengthBody_finishesWhileTheServerKeepsTheConnection()
    {
        QFETCH(QByteArray, body);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        // The server never closes; the stall interval (15 s) is far off.
        connection->send(okHead("Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->body, body);
        QVERIFY(probe->failures.isEmpty());
    }

    void chunkedBodyWithTrailers_finishesAtItsEnd()
    {
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        connection->send(okHead("Transfer-Encoding: chunked\r\n") + "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n"
                         + "Expires: never\r\nX-Checksum: 1\r\n\r\n");
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->body, QByteArray("Wikipedia"));
        QVERIFY(probe->failures.isEmpty());
    }

    void bodyCutShort_failsUnlessItRunsUntilClose_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("fixed length") << okHead("Content-Length: 10\r\n") + "abcd" << true << QByteArray("abcd");
        QTest::newRow("chunked") << okHead("Transfer-Encoding: chunked\r\n") + "5\r\nhel" << true << QByteArray("hel");
        QTest::newRow("chunked before the last chunk") << okHead("Transfer-Encoding: chunked\r\n") + "2\r\nhi\r\n"
                                                       << true << QByteArray("hi");
        QTest::newRow("until close") << okHead() + "abcd" << false << QByteArray("abcd");
    }
    void bodyCutShort_failsUnlessItRunsUntilClose()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, fails);
        QFETCH(QByteArray, body);
        if (fails)
            expectFailureLog(E::RemoteHostClosedError);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        connection->send(response);
        connection->closeAfterSending();
        QTRY_VERIFY(probe->ended());
        QCOMPARE(probe->body, body);
        if (!fails) {
            QCOMPARE(probe->finished, 1);
            QVERIFY(probe->failures.isEmpty());
            return;
        }
        QCOMPARE(probe->finished, 0);
        QCOMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::RemoteHostClosedError);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Connection closed"));
        QVERIFY(probe->failures.first().retryable);
    }

    void closeBeforeAnyHead_failsRetryably()
    {
        expectFailureLog(E::RemoteHostClosedError);
        socket->open(server->url());
        awaitRequest()->closeAfterSending();
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::RemoteHostClosedError);
        QVERIFY(probe->failures.first().retryable);
    }

    void malformedChunkedBody_fails()
    {
        expectFailureLog(E::ProtocolFailure);
        socket->open(server->url());
        awaitRequest()->send(okHead("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\nzz\r\n");
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::ProtocolFailure);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Malformed response"));
        QVERIFY(!probe->failures.first().retryable);
        QCOMPARE(probe->body, QByteArray("abc"));
    }

    void errorStatus_failsWithItsText_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found") << E::ContentNotFoundError
                             << "Server responded with status 404" << false;
        QTest::newRow("503") << QByteArray("ICY 503 Busy") << E::ServiceUnavailableError
                             << "Server responded with status 503" << true;
        QTest::newRow("407") << QByteArray("HTTP/1.1 407 Proxy") << E::ProxyAuthenticationRequiredError
                             << "Proxy requires authentication" << false;
        QTest::newRow("garbage") << QByteArray("SSH-2.0-OpenSSH") << E::ProtocolFailure << "Malformed response"
                                 << false;
    }
    void errorStatus_failsWithItsText()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(QNetworkReply::NetworkError, error);
        expectFailureLog(error);
        socket->open(server->url());
        awaitRequest()->send(statusLine + "\r\n\r\n");
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, error);
        QTEST(probe->failures.first().message, "message");
        QTEST(probe->failures.first().retryable, "retryable");
        QVERIFY(probe->heads.isEmpty());
    }

    void silentServer_stallsOnceWithTimeoutError()
    {
        socket->setStallIntervalForTesting(kShortStall);
        expectFailureLog(E::TimeoutError);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::TimeoutError);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Stream stopped sending data"));
        QVERIFY(probe->failures.first().retryable);
        // What the abandoned connection does later is not reported.
        connection->send("HTTP/1.1 500 Late\r\n\r\n");
        connection->closeAfterSending();
        QTRY_VERIFY(!connection->isOpen());
        QTest::qWait(int(2 * kShortStall.count()));
        QCOMPARE(probe->failures.size(), 1);
    }

    void stallTimer_restartsOnEveryRead()
    {
        socket->setStallIntervalForTesting(kPatientStall);
        expectFailureLog(E::TimeoutError);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        connection->send(okHead());
        // Data every quarter interval keeps the transfer alive well past one.
        for (int i = 0; i < 8; ++i) {
            QTest::qWait(int(kPatientStall.count() / 4));
            sendAndAwaitRead(connection, "x");
        }
        QVERIFY(probe->failures.isEmpty());
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::TimeoutError);
        QCOMPARE(probe->body, QByteArray(8, 'x'));
    }

    void pausedReader_readsNothingAndNeverTimesOut()
    {
        bool paused = false;
        socket->setStallIntervalForTesting(kPatientStall);
        socket->setBackpressurePredicate([&paused] { return paused; });
        expectFailureLog(E::TimeoutError);
        socket->open(server->url());
        ScriptedConnection *connection = awaitRequest();
        connection->send(okHead() + "first");
        QTRY_COMPARE(probe->body, QByteArray("first"));
        paused = true;
        const qint64 readBefore = probe->rawBytes;
        connection->send("second");
        // A window of several stall intervals: nothing may be read, nothing
        // may time out.
        QTest::qWait(int(3 * kPatientStall.count()));
        QCOMPARE(probe->rawBytes, readBefore);
        QCOMPARE(probe->body, QByteArray("first"));
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(socket->state(), HttpSocketState::ReceivingBody);

        paused = false;
        QMetaObject::invokeMethod(socket, &HttpSocket::resumeReading, Qt::QueuedConnection);
        QTRY_COMPARE(probe->body, QByteArray("firstsecond"));
        // Reading again restarted the stall timer.
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::TimeoutError);
    }

    void rangeStart_isAskedForAndChecked_data()
    {
        QTest::addColumn<qint64>("rangeStart");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("failure"); // empty: accepted
        QTest::newRow("resumed") << qint64(5000)
                                 << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5000-5003/5004\r\n"
                                               "Content-Length: 4\r\n\r\nrest")
                                 << QString();
        QTest::newRow("from 0, whole file") << qint64(0) << okHead("Content-Length: 4\r\n") + "file" << QString();
        QTest::newRow("ignored") << qint64(5000) << okHead("Content-Length: 4\r\n") + "file"
                                 << "Server ignored requested byte range";
        QTest::newRow("elsewhere") << qint64(5000)
                                   << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-4003/5004\r\n\r\n")
                                   << "Server returned unexpected byte range";
    }
    void rangeStart_isAskedForAndChecked()
    {
        QFETCH(qint64, rangeStart);
        QFETCH(QByteArray, response);
        QFETCH(QString, failure);
        if (!failure.isEmpty())
            expectFailureLog(E::ProtocolFailure);
        socket->open(server->url(QStringLiteral("/file")), rangeStart);
        ScriptedConnection *connection = awaitRequest();
        QCOMPARE(connection->requestHeader("Range"), "bytes=" + QByteArray::number(rangeStart) + '-');
        connection->send(response);
        QTRY_VERIFY(probe->ended());
        if (failure.isEmpty()) {
            QCOMPARE(probe->finished, 1);
            QCOMPARE(probe->body.size(), 4);
            return;
        }
        QCOMPARE(probe->failures.first().message, failure);
        QCOMPARE(probe->failures.first().error, E::ProtocolFailure);
        QVERIFY(probe->body.isEmpty());
    }

    void request_carriesNoUserInformation()
    {
        QUrl url = server->url(QStringLiteral("/path?q=1#fragment"));
        url.setUserInfo(QStringLiteral("user:secret"));
        socket->open(url);
        ScriptedConnection *connection = awaitRequest();
        const QByteArray expected = "GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server->serverPort())
            + "\r\nUser-Agent: " + HttpProtocol::userAgent() + "\r\nIcy-Metadata: 1\r\n\r\n";
        QCOMPARE(connection->request(), expected);
    }

    void forwardingProxy_getsTheAbsoluteFormAndItsCredentials()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                         server->serverPort(), QStringLiteral("pu"),
                                                         QStringLiteral("pp")));
        socket->open(QUrl(QStringLiteral("http://me:secret@radio.invalid:8000/live?x=1")));
        ScriptedConnection *connection = awaitRequest();
        QVERIFY(connection->request().startsWith("GET http://radio.invalid:8000/live?x=1 HTTP/1.1\r\n"));
        QCOMPARE(connection->requestHeader("Host"), QByteArray("radio.invalid:8000"));
        QCOMPARE(connection->requestHeader("Proxy-Authorization"), "Basic " + QByteArray("pu:pp").toBase64());
        QVERIFY(!connection->request().contains("secret"));
        connection->send(okHead("Content-Length: 2\r\n") + "ok");
        QTRY_COMPARE(probe->finished, 1);
    }

    void refusedConnection_failsRetryably()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        expectFailureLog(E::ConnectionRefusedError);
        socket->open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QTRY_COMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::ConnectionRefusedError);
        QVERIFY(probe->failures.first().retryable);
    }

    void invalidUrl_failsAtOnceWithoutThePassword()
    {
        expectFailureLog(E::ProtocolUnknownError);
        expectFailureLog(E::ProtocolUnknownError);
        socket->open(QUrl(QStringLiteral("http:/no/host")));
        QCOMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, E::ProtocolUnknownError);
        QCOMPARE(probe->failures.first().message, QStringLiteral("Invalid stream URL: http:/no/host"));
        QUrl withPassword(QStringLiteral("http://user:secret@/x"));
        socket->open(withPassword);
        QCOMPARE(probe->failures.size(), 2);
        QVERIFY(!probe->failures.last().message.contains(QStringLiteral("secret")));
    }

    void receiverReopeningDuringABody_getsOnlyTheNewTransfer()
    {
        const QByteArray chunked = okHead("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n";
        server->setResponder([&](ScriptedConnection &connection) { connection.send(chunked); });
        // Like a seek from a directly connected receiver: the first piece
        // reopens the transfer while the framer still walks the rest.
        bool reopened = false;
        connect(socket, &HttpSocket::bodyDataAvailable, this, [&] {
            if (!std::exchange(reopened, true))
                socket->open(server->url(QStringLiteral("/again")));
        });
        socket->open(server->url(QStringLiteral("/first")));
        QTRY_COMPARE(probe->finished, 1);
        QCOMPARE(probe->body, QByteArray("abcabcdef"));
        QCOMPARE(probe->heads.size(), 2);
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(server->connectionCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHttpSocket)
#include "tst_httpsocket.moc"
