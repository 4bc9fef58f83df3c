#pragma once

#include "aurenmediabackend_export.h"

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>

#include <optional>

// The stateless half of the engine's HTTP/1.1 client: proxy choice, the one
// request it sends (a GET, optionally from a byte offset) and the parsing of
// response heads and "Content-Range" values. Everything is reentrant; only
// userAgent() keeps a value, computed once per process.
namespace AurenMediaBackend::HttpProtocol {

// "AurenMediaBackend/0.90.1 (<application name>)", or without the part in
// parentheses when the application has no name; fixed at the first call.
AUREN_EXPORT QByteArray userAgent();
// The value userAgent() gives for an application called `applicationName`.
AUREN_EXPORT QByteArray userAgentFor(const QString &applicationName);

AUREN_EXPORT bool isHttps(const QUrl &url);
AUREN_EXPORT int schemeDefaultPort(const QUrl &url);
AUREN_EXPORT int connectPort(const QUrl &url);
// Path and query, fully percent-encoded; "/" when there is no path.
AUREN_EXPORT QByteArray requestTarget(const QUrl &url);
// The authority without user information; the port only when it is not the
// scheme's default.
AUREN_EXPORT QByteArray hostHeader(const QUrl &url);
// A proxy that takes absolute-form requests over a plain connection.
AUREN_EXPORT bool isForwardingProxy(const QNetworkProxy &proxy);
// The application's proxy for `url`: the first that can tunnel, a SOCKS5
// proxy, or (not for https) a forwarding HTTP proxy; NoProxy otherwise.
AUREN_EXPORT QNetworkProxy resolveProxy(const QUrl &url);

// The complete request head for fetching `url` through `proxy` (NoProxy, a
// tunnel or a forwarding proxy), from byte `rangeStart` when one is given.
// User information of the URL never reaches it; proxy credentials only go to
// a forwarding proxy, which is the only one that reads the request.
AUREN_EXPORT QByteArray buildStreamGetRequest(const QUrl &url, const QNetworkProxy &proxy,
                                              std::optional<qint64> rangeStart);

} // namespace AurenMediaBackend::HttpProtocol
