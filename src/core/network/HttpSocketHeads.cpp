/*
 * Sorts one complete response head into the outcome the reading code acts on: skip it, follow it
 * elsewhere, fail, or start the body. The checks run from the status class down to the byte range,
 * and each one returns at once. The range checks at the end may therefore rely on a 2xx status.
 */
#include "HttpSocket.h"

#include "framework/I18n.h"
#include "framework/Logging.h"

namespace AurenMediaBackend {

using HttpProtocol::Failure;

HttpSocket::HeadOutcome HttpSocket::parseResponseHeaders(QByteArrayView head, std::optional<qint64> rangeStart)
{
    auto parsed = HttpProtocol::parseIcyResponse(head);
    if (const auto *failure = std::get_if<HttpProtocol::IcyParseFailure>(&parsed))
        return Failure{QNetworkReply::ProtocolFailure, failure->message()};
    auto &response = std::get<HttpProtocol::IcyResponse>(parsed);
    const int code = response.statusCode;
    qCDebug(lcAurenNetwork) << "response headers received, status" << code;

    const auto statusFailure = [code] {
        return Failure{HttpProtocol::errorForStatus(code), i18n("Server responded with status %1", code)};
    };
    if (code >= 100 && code <= 199)
        return Interim{};
    if (code >= 300 && code <= 399) {
        const QByteArrayView location = response.headers.value("Location");
        if (location.isEmpty())
            return statusFailure();
        return Redirect{location.toByteArray()};
    }
    if (code == 407)
        return Failure{QNetworkReply::ProxyAuthenticationRequiredError, i18n("Proxy requires authentication")};
    if (code < 200 || code > 299)
        return statusFailure();
    // Without a requested range any 2xx will do. A 200 carries the body from byte 0, so it also
    // answers a range from 0, but for a range from 500 only a 206 passes.
    if (!rangeStart || (code == 200 && *rangeStart == 0))
        return Final{std::move(response.headers)};
    if (code != 206)
        return Failure{QNetworkReply::ProtocolFailure, i18n("Server ignored requested byte range")};
    const auto range = HttpProtocol::parseContentRange(response.headers.value("Content-Range"));
    // A 206 whose Content-Range cannot be parsed is accepted; only one that names another first
    // byte is refused.
    if (range && range->first != *rangeStart)
        return Failure{QNetworkReply::ProtocolFailure, i18n("Server returned unexpected byte range")};
    return Final{std::move(response.headers)};
}

} // namespace AurenMediaBackend
