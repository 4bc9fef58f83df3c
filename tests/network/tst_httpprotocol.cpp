#include "network/HttpProtocol.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QTest>

using namespace AurenMediaBackend;
using namespace AurenMediaBackend::HttpProtocol;

namespace {

// Answers every query with a fixed list, so that proxy choice can be checked
// without a system configuration.
class FixedProxyFactory : public QNetworkProxyFactory
{
public:
    explicit FixedProxyFactory(QList<QNetworkProxy> list)
        : proxies(std::move(list))
    {
    }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return proxies; }

private:
    QList<QNetworkProxy> proxies;
};

QNetworkProxy proxyOf(QNetworkProxy::ProxyType type, const QString &user = {}, const QString &password = {})
{
    return QNetworkProxy(type, QStringLiteral("proxy.example"), 3128, user, password);
}

} // namespace

class TestHttpProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }

    void requestTarget_keepsPathAndQueryOnly_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("no path") << "http://radio.example" << QByteArray("/");
        QTest::newRow("only query") << "http://radio.example?x=1" << QByteArray("/?x=1");
        QTest::newRow("path and query") << "http://radio.example/live/a.mp3?sid=7" << QByteArray("/live/a.mp3?sid=7");
        QTest::newRow("fragment dropped") << "http://radio.example/a#part" << QByteArray("/a");
        QTest::newRow("user info dropped") << "http://user:secret@radio.example:8000/a" << QByteArray("/a");
        QTest::newRow("encoded") << "http://radio.example/caf\u00e9 1" << QByteArray("/caf%C3%A9%201");
    }
    void requestTarget_keepsPathAndQueryOnly()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, target);
        QCOMPARE(requestTarget(QUrl(url)), target);
    }

    void hostHeader_omitsDefaultPortAndUserInfo_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("https 443") << "https://radio.example:443/a" << QByteArray("radio.example") << 443;
        QTest::newRow("https 8443") << "https://radio.example:8443/a" << QByteArray("radio.example:8443") << 8443;
        QTest::newRow("http 443") << "http://radio.example:443/a" << QByteArray("radio.example:443") << 443;
        QTest::newRow("http 80") << "http://radio.example:80/a" << QByteArray("radio.example") << 80;
        QTest::newRow("https no port") << "https://radio.example/a" << QByteArray("radio.example") << 443;
        QTest::newRow("user info") << "http://user:secret@radio.example:8000/" << QByteArray("radio.example:8000")
                                   << 8000;
        QTest::newRow("ipv6") << "http://[::1]:8000/" << QByteArray("[::1]:8000") << 8000;
    }
    void hostHeader_omitsDefaultPortAndUserInfo()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QCOMPARE(hostHeader(QUrl(url)), host);
        QCOMPARE(connectPort(QUrl(url)), port);
    }

    void schemeHelpers_knowHttpsOnlyByExactScheme()
    {
        QVERIFY(isHttps(QUrl(QStringLiteral("https://a.example/"))));
        QVERIFY(!isHttps(QUrl(QStringLiteral("http://a.example/"))));
        QCOMPARE(schemeDefaultPort(QUrl(QStringLiteral("https://a.example/"))), 443);
        QCOMPARE(schemeDefaultPort(QUrl(QStringLiteral("ftp://a.example/"))), 80);
    }

    void userAgentFor_namesTheApplicationWhenThereIsOne_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<QByteArray>("agent");
        QTest::newRow("named") << "Player" << QByteArray("AurenMediaBackend/0.90.1 (Player)");
        QTest::newRow("unnamed") << "" << QByteArray("AurenMediaBackend/0.90.1");
        QTest::newRow("utf-8") << "Sp\u00e9lare" << QByteArray("AurenMediaBackend/0.90.1 (Sp\xc3\xa9lare)");
    }
    void userAgentFor_namesTheApplicationWhenThereIsOne()
    {
        QFETCH(QString, application);
        QFETCH(QByteArray, agent);
        QCOMPARE(userAgentFor(application), agent);
    }

    void userAgent_isFixedAtFirstUse()
    {
        const QString name = QCoreApplication::applicationName();
        const QByteArray first = userAgent();
        QCOMPARE(first, userAgentFor(name));
        QCoreApplication::setApplicationName(QStringLiteral("Renamed"));
        QCOMPARE(userAgent(), first);
        QCoreApplication::setApplicationName(name);
    }

    void setHeader_replacesInPlaceIgnoringCase()
    {
        HttpRequest request("/a", "radio.example");
        request.setHeader("User-Agent", "one");
        request.setHeader("Range", "bytes=1-");
        request.setHeader("user-agent", "two");
        QCOMPARE(request.toByteArray(), QByteArray("GET /a HTTP/1.1\r\nHost: radio.example\r\nUser-Agent: two\r\n"
                                                   "Range: bytes=1-\r\n\r\n"));
        request.clearHeaders();
        QCOMPARE(request.toByteArray(), QByteArray("GET /a HTTP/1.1\r\n\r\n"));
    }

    void buildStreamGetRequest_writesTheHeadByteForByte_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QNetworkProxy>("proxy");
        QTest::addColumn<qint64>("range"); // -1: none
        QTest::addColumn<QByteArray>("head");
        const QByteArray agent = "User-Agent: " + userAgent() + "\r\nIcy-Metadata: 1\r\n";
        const QNetworkProxy none(QNetworkProxy::NoProxy);
        QTest::newRow("plain") << "http://radio.example:8000/live?x=1#f" << none << qint64(-1)
                               << "GET /live?x=1 HTTP/1.1\r\nHost: radio.example:8000\r\n" + agent + "\r\n";
        QTest::newRow("range from 0") << "http://radio.example/a" << none << qint64(0)
                                      << "GET /a HTTP/1.1\r\nHost: radio.example\r\n" + agent + "Range: bytes=0-\r\n\r\n";
        QTest::newRow("range from 5000") << "https://radio.example:443/a" << none << qint64(5000)
                                         << "GET /a HTTP/1.1\r\nHost: radio.example\r\n" + agent
                + "Range: bytes=5000-\r\n\r\n";
        QTest::newRow("user info never sent") << "http://me:pw@radio.example/a" << none << qint64(-1)
                                              << "GET /a HTTP/1.1\r\nHost: radio.example\r\n" + agent + "\r\n";
        QTest::newRow("forwarding proxy, absolute form")
            << "http://me:pw@radio.example:8000/a?b#f" << proxyOf(QNetworkProxy::HttpProxy) << qint64(-1)
            << "GET http://radio.example:8000/a?b HTTP/1.1\r\nHost: radio.example:8000\r\n" + agent + "\r\n";
        QTest::newRow("forwarding proxy with credentials")
            << "http://radio.example/a" << proxyOf(QNetworkProxy::HttpCachingProxy, "pu", "p\u00e4ss") << qint64(7)
            << "GET http://radio.example/a HTTP/1.1\r\nHost: radio.example\r\nProxy-Authorization: Basic "
                + QByteArray("pu:p\xc3\xa4ss").toBase64() + "\r\n" + agent + "Range: bytes=7-\r\n\r\n";
        QTest::newRow("tunnelling proxy gets no credentials")
            << "http://radio.example/a" << proxyOf(QNetworkProxy::Socks5Proxy, "pu", "pw") << qint64(-1)
            << "GET /a HTTP/1.1\r\nHost: radio.example\r\n" + agent + "\r\n";
    }
    void buildStreamGetRequest_writesTheHeadByteForByte()
    {
        QFETCH(QString, url);
        QFETCH(QNetworkProxy, proxy);
        QFETCH(qint64, range);
        QFETCH(QByteArray, head);
        QCOMPARE(buildStreamGetRequest(QUrl(url), proxy, range < 0 ? std::nullopt : std::optional<qint64>(range)),
                 head);
    }

    void resolveProxy_takesTheFirstUsableProxy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QList<QNetworkProxy>>("offered");
        QTest::addColumn<int>("chosenType");
        QTest::addColumn<bool>("tunnels");
        QNetworkProxy caching = proxyOf(QNetworkProxy::HttpCachingProxy);
        QNetworkProxy socksWithoutTunnel = proxyOf(QNetworkProxy::Socks5Proxy);
        socksWithoutTunnel.setCapabilities(QNetworkProxy::HostNameLookupCapability);
        const QNetworkProxy none(QNetworkProxy::NoProxy);
        QTest::newRow("nothing offered") << "http://a.example/" << QList<QNetworkProxy>{}
                                         << int(QNetworkProxy::NoProxy) << false;
        QTest::newRow("caching proxy for http") << "http://a.example/" << QList{caching}
                                                << int(QNetworkProxy::HttpCachingProxy) << false;
        QTest::newRow("caching proxy not for https") << "https://a.example/" << QList{caching}
                                                     << int(QNetworkProxy::NoProxy) << false;
        QTest::newRow("https skips to socks") << "https://a.example/" << QList{caching, socksWithoutTunnel}
                                              << int(QNetworkProxy::Socks5Proxy) << true;
        QTest::newRow("http proxy tunnels https") << "https://a.example/" << QList{proxyOf(QNetworkProxy::HttpProxy)}
                                                  << int(QNetworkProxy::HttpProxy) << true;
        QTest::newRow("direct listed first") << "http://a.example/" << QList{none, caching}
                                             << int(QNetworkProxy::NoProxy) << false;
    }
    void resolveProxy_takesTheFirstUsableProxy()
    {
        QFETCH(QString, url);
        QFETCH(QList<QNetworkProxy>, offered);
        QFETCH(int, chosenType);
        QFETCH(bool, tunnels);
        QNetworkProxyFactory::setApplicationProxyFactory(new FixedProxyFactory(offered));
        const QNetworkProxy chosen = resolveProxy(QUrl(url));
        QCOMPARE(int(chosen.type()), chosenType);
        if (chosen.type() != QNetworkProxy::NoProxy)
            QCOMPARE(chosen.capabilities().testFlag(QNetworkProxy::TunnelingCapability), tunnels);
        QCOMPARE(isForwardingProxy(chosen),
                 chosenType == QNetworkProxy::HttpProxy || chosenType == QNetworkProxy::HttpCachingProxy);
    }
};

QTEST_GUILESS_MAIN(TestHttpProtocol)
#include "tst_httpprotocol.moc"
