#include "HttpProtocol.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>

namespace AurenMediaBackend::HttpProtocol {

QByteArray userAgentFor(const QString &applicationName)
{
    QByteArray agent = QByteArrayLiteral("AurenMediaBackend/0.90.1");
    if (!applicationName.isEmpty())
        agent += " (" + applicationName.toUtf8() + ')';
    return agent;
}

QByteArray userAgent()
{
    static const QByteArray agent = userAgentFor(QCoreApplication::applicationName());
    return agent;
}

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

int schemeDefaultPort(const QUrl &url)
{
    return isHttps(url) ? 443 : 80;
}

int connectPort(const QUrl &url)
{
    return url.port(schemeDefaultPort(url));
}

QByteArray requestTarget(const QUrl &url)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemovePort
                                      | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty() || target.startsWith('?'))
        target.prepend('/');
    return target;
}

QByteArray hostHeader(const QUrl &url)
{
    QUrl::FormattingOptions strip = QUrl::RemoveUserInfo;
    if (url.port() == schemeDefaultPort(url))
        strip |= QUrl::RemovePort;
    return url.adjusted(strip).authority(QUrl::FullyEncoded).toUtf8();
}

bool isForwardingProxy(const QNetworkProxy &proxy)
{
    return proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
}

QNetworkProxy resolveProxy(const QUrl &url)
{
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url, QNetworkProxyQuery::UrlRequest));
    for (const QNetworkProxy &candidate : proxies) {
        const bool tunnels = candidate.capabilities().testFlag(QNetworkProxy::TunnelingCapability);
        const bool socks = candidate.type() == QNetworkProxy::Socks5Proxy;
        if (!tunnels && !socks && !(isForwardingProxy(candidate) && !isHttps(url)))
            continue;
        QNetworkProxy chosen = candidate;
        if (socks && !tunnels)
            chosen.setCapabilities(chosen.capabilities() | QNetworkProxy::TunnelingCapability);
        return chosen;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

QByteArray buildStreamGetRequest(const QUrl &url, const QNetworkProxy &proxy, std::optional<qint64> rangeStart)
{
    const bool forwarding = isForwardingProxy(proxy);
    QByteArray target = forwarding ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment) : requestTarget(url);
    HttpRequest request(std::move(target), hostHeader(url));
    if (forwarding && !proxy.user().isEmpty()) {
        const QByteArray credentials = (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8();
        request.setHeader("Proxy-Authorization", "Basic " + credentials.toBase64());
    }
    request.setHeader("User-Agent", userAgent());
    request.setHeader("Icy-Metadata", "1");
    if (rangeStart)
        request.setHeader("Range", "bytes=" + QByteArray::number(*rangeStart) + '-');
    return request.toByteArray();
}

} // namespace AurenMediaBackend::HttpProtocol
