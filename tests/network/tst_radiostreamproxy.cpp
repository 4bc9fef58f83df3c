#include "NginxServer.h"
#include "PrivateServerRoot.h"
#include "ServerScript.h"
#include "network/RadioStream.h"
#include "streams/StreamBuffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeoutMs = 20000;

QString script(const char *name)
{
    return QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/") + QLatin1StringView(name);
}

// The project's private tinyproxy (HTTP) and Dante (SOCKS5) proxies
// (scripts/services/proxy-start.sh), stopped with this object.
class Proxies
{
public:
    Proxies()
        : dir(privateServerRoot() + u"/proxies-%1"_s.arg(QCoreApplication::applicationPid()))
    {
    }
    ~Proxies()
    {
        if (started && runServerScript(script("stop.sh"), dir).ok)
            QDir(dir).removeRecursively();
    }
    Proxies(const Proxies &) = delete;
    Proxies &operator=(const Proxies &) = delete;

    QString start()
    {
        QDir().mkpath(dir);
        started = true;
        const ServerScriptRun run = startServerScript(script("proxy-start.sh"), dir);
        if (!run.ok)
            return QString::fromUtf8(run.err);
        for (const QByteArray &line : run.out.split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (line.startsWith("export ") && equals > 0)
                exported.insert(line.mid(7, equals - 7), line.mid(equals + 1));
        }
        return {};
    }
    quint16 port(const QByteArray &variable) const { return exported.value(variable).toUShort(); }
    QString value(const QByteArray &variable) const { return QString::fromUtf8(exported.value(variable)); }
    QByteArray log(const QString &name) const
    {
        QFile file(dir + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString dir;
    QHash<QByteArray, QByteArray> exported;
    bool started = false;
};

} // namespace

// The radio stream through real proxies the project starts: an HTTP proxy
// (forwarding http, tunnelling https with CONNECT) and a SOCKS5 proxy, each
// carrying a whole file from nginx, a SOCKS5 proxy that refuses by its
// rules, and proxies that are not there.
//
// Qt goes straight to loopback names and addresses, past any proxy, so the
// servers are addressed by this machine's own name, which the proxies
// resolve to loopback (nginx's certificate names it too).
class TestRadioStreamProxy : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<Proxies> proxies;
    QByteArray sample;
    QString hostName;

    QUrl viaHostName(const QString &path, const char *base = "AUREN_TEST_HTTP_URL") const
    {
        QUrl url = nginx->url(base, path);
        url.setHost(hostName);
        return url;
    }

    // Everything the stream buffers for its decoder until it ends, or the
    // error it reports.
    struct Fetched {
        QByteArray body;
        QString error;
    };
    static Fetched fetch(const QUrl &url)
    {
        RadioStream stream;
        Fetched fetched;
        QObject::connect(&stream, &Stream::errorOccurred, [&](const QString &message) { fetched.error = message; });
        stream.setUrl(url);
        stream.start();
        const StreamBuffer &buffer = stream.bufferForTesting();
        std::stop_source never;
        char piece[65536];
        const bool ended = QTest::qWaitFor(
            [&] {
                // Reads only what is there: the buffer blocks a reader that waits for more.
                while (buffer.depth() > 0) {
                    const int n = stream.read(std::span(piece, sizeof piece), never.get_token());
                    if (n <= 0)
                        break;
                    fetched.body.append(piece, n);
                }
                return !fetched.error.isEmpty() || (buffer.isFinished() && buffer.depth() == 0);
            },
            kTimeoutMs);
        if (!ended)
            fetched.error = u"the stream neither ended nor failed"_s;
        return fetched;
    }

private Q_SLOTS:
    void initTestCase()
    {
        hostName = QHostInfo::localHostName();
        const QList<QHostAddress> addresses = QHostInfo::fromName(hostName).addresses();
        if (!addresses.contains(QHostAddress(QHostAddress::LocalHost)))
            QSKIP("this machine's name does not resolve to 127.0.0.1, where the test servers listen");
        nginx = std::make_unique<NginxServer>(u"nginx-proxies"_s);
        QString failure = nginx->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        proxies = std::make_unique<Proxies>();
        failure = proxies->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QFile file(nginx->value("AUREN_TEST_HTTP_ROOT") + u"/sample.bin"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        sample = file.readAll();
        QVERIFY(!sample.isEmpty());
    }
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
    void cleanupTestCase()
    {
        proxies.reset();
        nginx.reset();
    }

    void proxy_carriesTheWholeFile_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("portVariable");
        QTest::addColumn<QString>("log");
        // %1: the URL's authority, %2: its path and query, %3: its port
        QTest::addColumn<QByteArray>("logged");
        const QByteArray http = "AUREN_TEST_HTTP_URL";
        const QByteArray https = "AUREN_TEST_HTTPS_URL";
        const QByteArray socks = "AUREN_TEST_SOCKS_PROXY_PORT";
        const QByteArray httpProxy = "AUREN_TEST_HTTP_PROXY_PORT";
        const auto socks5 = int(QNetworkProxy::Socks5Proxy);
        const auto httpType = int(QNetworkProxy::HttpProxy);
        // Dante logs a connection it lets through with its destination last.
        QTest::newRow("http over socks5") << http << socks5 << socks << u"danted.log"_s
                                          << QByteArray(" 127.0.0.1.%3\n");
        QTest::newRow("https over socks5") << https << socks5 << socks << u"danted.log"_s
                                           << QByteArray(" 127.0.0.1.%3\n");
        QTest::newRow("http forwarded") << http << httpType << httpProxy << u"tinyproxy.log"_s
                                        << QByteArray("GET http://%1%2 ");
        QTest::newRow("https through CONNECT") << https << httpType << httpProxy << u"tinyproxy.log"_s
                                               << QByteArray("CONNECT %1 ");
    }
    void proxy_carriesTheWholeFile()
    {
        QFETCH(QByteArray, base);
        QFETCH(int, type);
        QFETCH(QByteArray, portVariable);
        QFETCH(QString, log);
        QFETCH(QByteArray, logged);
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::ProxyType(type), u"127.0.0.1"_s, proxies->port(portVariable)));
        const QString marker = u"/sample.bin?proxied-%1-%2"_s.arg(type).arg(QCoreApplication::applicationPid());
        const QUrl url = viaHostName(marker, base.constData());
        const Fetched fetched = fetch(url);
        QVERIFY2(fetched.error.isEmpty(), qPrintable(fetched.error));
        QCOMPARE(fetched.body.size(), sample.size());
        QVERIFY(fetched.body == sample);
        // It went through the proxy, not past it.
        QByteArray expected = logged;
        expected.replace("%1", url.authority().toUtf8()).replace("%2", marker.toUtf8());
        expected.replace("%3", QByteArray::number(url.port()));
        QTRY_VERIFY2(proxies->log(log).contains(expected), proxies->log(log).right(600).constData());
    }

    // A SOCKS5 proxy whose rules refuse the destination: the stream fails
    // at once with the proxy's reason, and does not reconnect.
    void socks5_refusalIsAClearError()
    {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, u"127.0.0.1"_s, proxies->port("AUREN_TEST_SOCKS_PROXY_PORT")));
        QUrl url(u"http://host/stream"_s);
        url.setHost(proxies->value("AUREN_TEST_SOCKS_REFUSED_HOST"));
        QElapsedTimer since;
        since.start();
        const Fetched fetched = fetch(url);
        QCOMPARE(fetched.error, u"Network error: Connection not allowed by SOCKSv5 server"_s);
        QVERIFY(fetched.body.isEmpty());
        QVERIFY2(since.elapsed() < RadioStream::kReconnectDelay.count(), "the refusal was retried");
    }

    // A proxy that is not there: the stream says so at once, and does not
    // take it for a station to reconnect to.
    void proxyNotListening_isAClearError_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("socks5") << int(QNetworkProxy::Socks5Proxy);
        QTest::newRow("http forwarding") << int(QNetworkProxy::HttpProxy);
    }
    void proxyNotListening_isAClearError()
    {
        QFETCH(int, type);
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const quint16 port = gone.serverPort();
        gone.close();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::ProxyType(type), u"127.0.0.1"_s, port));
        QElapsedTimer since;
        since.start();
        const Fetched fetched = fetch(viaHostName(u"/sample.bin"_s));
        QVERIFY(fetched.body.isEmpty());
        QCOMPARE(fetched.error, u"Network error: Connection to proxy refused"_s);
        QVERIFY2(since.elapsed() < RadioStream::kReconnectDelay.count(), "the proxy was taken for a station");
    }
};

QTEST_GUILESS_MAIN(TestRadioStreamProxy)
#include "tst_radiostreamproxy.moc"
