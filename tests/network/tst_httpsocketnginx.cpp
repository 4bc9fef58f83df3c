#include "HttpSocketProbe.h"
#include "NginxServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <memory>

using namespace AurenMediaBackend;

// The transport against a real nginx started by the project's script:
// byte ranges, chunked bodies and redirects over http, and over https a
// certificate from the script's test CA (trusted through the default TLS
// configuration), TLS session resumption as nginx logs it, and a certificate
// no CA signed.
class TestHttpSocketNginx : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<NginxServer> nginx;
    QByteArray sample;
    HttpSocket *socket = nullptr;
    HttpSocketProbe *probe = nullptr;

    QUrl urlOf(const char *variable, const QString &path) const
    {
        return nginx->url(variable, path);
    }

    // The access log's lines of requests whose query is `marker`: a client
    // of another test run may reach this server on a port its own gave up.
    QList<QByteArray> accessLog(const QString &marker) const
    {
        QFile log(nginx->directory() + QStringLiteral("/logs/access.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines;
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.contains(QByteArray('?' + marker.toLatin1() + ' ')))
                lines.append(line);
        }
        return lines;
    }
    static QString runMarker(const char *test)
    {
        return QStringLiteral("%1-%2").arg(QLatin1StringView(test)).arg(QCoreApplication::applicationPid());
    }

    // Fetches `url` to its end with a fresh probe on the same socket.
    bool fetch(const QUrl &url, std::optional<qint64> rangeStart = std::nullopt)
    {
        delete probe;
        probe = new HttpSocketProbe(*socket);
        socket->open(url, rangeStart);
        return QTest::qWaitFor([this] { return probe->ended(); }, 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        nginx = std::make_unique<NginxServer>(QStringLiteral("nginx"));
        const QString failure = nginx->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QFile file(nginx->value("AUREN_TEST_HTTP_ROOT") + QStringLiteral("/sample.bin"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        sample = file.readAll();
        QCOMPARE(sample.size(), 1048576);
        // The last byte is one a server-side filter could hold back as the
        // start of markup, so every row also shows the body's end arrives.
        sample.back() = '<';
        QVERIFY(file.seek(sample.size() - 1) && file.putChar('<'));
        file.close();
    }
    void cleanupTestCase() { nginx.reset(); }
    void init() { socket = new HttpSocket(this); }
    void cleanup()
    {
        delete probe;
        probe = nullptr;
        delete socket;
    }

    void http_deliversTheWholeFileChunkedOrThroughARedirect_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("transferEncoding");
        QTest::newRow("plain") << "/sample.bin" << QByteArray();
        QTest::newRow("chunked") << "/chunked/sample.bin" << QByteArray("chunked");
        QTest::newRow("redirect") << "/redirect/sample.bin" << QByteArray();
    }
    void http_deliversTheWholeFileChunkedOrThroughARedirect()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, transferEncoding);
        QVERIFY(fetch(urlOf("AUREN_TEST_HTTP_URL", path)));
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(probe->finished, 1);
        QCOMPARE(probe->heads.size(), 1);
        QCOMPARE(probe->heads.first().value("Transfer-Encoding"), QByteArrayView(transferEncoding));
        QVERIFY(probe->body == sample);
    }

    void http_resumesFromAByteOffset()
    {
        QVERIFY(fetch(urlOf("AUREN_TEST_HTTP_URL", QStringLiteral("/sample.bin")), 1000));
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(probe->heads.first().value("Content-Range"), QByteArrayView("bytes 1000-1048575/1048576"));
        QCOMPARE(probe->body.size(), sample.size() - 1000);
        QVERIFY(probe->body == sample.mid(1000));
    }

    void https_secondConnectionResumesTheTlsSession()
    {
        const QString marker = runMarker("resume");
        const QUrl url = urlOf("AUREN_TEST_HTTPS_URL", QStringLiteral("/sample.bin?") + marker);
        QVERIFY(fetch(url));
        QVERIFY(probe->failures.isEmpty());
        QCOMPARE(probe->encrypted, 1);
        QVERIFY(probe->body == sample);
        QVERIFY(fetch(url, 524288));
        QVERIFY(probe->failures.isEmpty());
        QVERIFY(probe->body == sample.mid(524288));
        QTRY_COMPARE(accessLog(marker).size(), 2);
        const QList<QByteArray> lines = accessLog(marker);
        // TLS 1.3: the ticket arrives after the handshake, not with it.
        QVERIFY2(lines.at(0).endsWith("TLSv1.3 reused=."), lines.at(0).constData());
        QVERIFY2(lines.at(1).endsWith("TLSv1.3 reused=r"), lines.at(1).constData());
    }

    void https_anotherHostGetsNoTicket()
    {
        const QString marker = runMarker("another-host");
        QUrl url = urlOf("AUREN_TEST_HTTPS_URL", QStringLiteral("/sample.bin?") + marker);
        QVERIFY(fetch(url));
        url.setHost(QStringLiteral("localhost"));
        QVERIFY(fetch(url));
        QVERIFY(probe->failures.isEmpty());
        QTRY_COMPARE(accessLog(marker).size(), 2);
        const QByteArray second = accessLog(marker).at(1);
        QVERIFY2(second.endsWith("reused=."), second.constData());
    }

    void https_certificateTheCaDidNotSignFails()
    {
        QVERIFY(fetch(urlOf("AUREN_TEST_HTTPS_UNTRUSTED_URL", QStringLiteral("/sample.bin"))));
        QCOMPARE(probe->failures.size(), 1);
        QCOMPARE(probe->failures.first().error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!probe->failures.first().message.isEmpty());
        QVERIFY(!probe->failures.first().retryable);
        QCOMPARE(probe->encrypted, 0);
        QVERIFY(probe->body.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpSocketNginx)
#include "tst_httpsocketnginx.moc"
