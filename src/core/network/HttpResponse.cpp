#include "HttpResponse.h"

#include "HttpNumbers.h"
#include "framework/I18n.h"

namespace AurenMediaBackend::HttpProtocol {

QString IcyParseFailure::message() const
{
    return i18n("Malformed response");
}

std::variant<IcyResponse, IcyParseFailure> parseIcyResponse(QByteArrayView head)
{
    if (head.isEmpty())
        return IcyParseFailure{IcyParseFailureKind::NoStatusLine, {}};

    const qsizetype firstEnd = head.indexOf('\n');
    const QByteArrayView firstLine = firstEnd < 0 ? head : head.first(firstEnd);
    const QByteArray statusLine = firstLine.trimmed().toByteArray();
    const QList<QByteArray> words = statusLine.simplified().split(' ');
    if (words.size() < 2)
        return IcyParseFailure{IcyParseFailureKind::NoStatusLine, statusLine};
    if (words.at(0) != "ICY" && !words.at(0).startsWith("HTTP/"))
        return IcyParseFailure{IcyParseFailureKind::UnknownProtocol, statusLine};
    const std::optional<qint32> code = parseInteger<qint32>(words.at(1));
    if (!code)
        return IcyParseFailure{IcyParseFailureKind::BadStatusCode, statusLine};

    IcyResponse response;
    response.statusCode = *code;
    qsizetype start = firstEnd < 0 ? head.size() : firstEnd + 1;
    while (start < head.size()) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(start, end - start).trimmed();
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        // The header container refuses names that are not tokens, such as
        // "Content-Type " with a blank before the colon; the line is lost.
        response.headers.append(line.first(colon), line.sliced(colon + 1).trimmed());
    }
    return response;
}

std::optional<ContentRange> parseContentRange(QByteArrayView value)
{
    const QList<QByteArray> words = value.toByteArray().simplified().split(' ');
    if (words.size() != 2 || !HttpHeaders::namesEqual(words.at(0), "bytes"))
        return std::nullopt;
    const QList<QByteArray> rangeAndTotal = words.at(1).split('/');
    if (rangeAndTotal.size() != 2)
        return std::nullopt;
    const QList<QByteArray> bounds = rangeAndTotal.at(0).split('-');
    if (bounds.size() != 2)
        return std::nullopt;
    const std::optional<qint64> first = parseInteger<qint64>(bounds.at(0));
    const std::optional<qint64> last = parseInteger<qint64>(bounds.at(1));
    if (!first || !last || *first < 0 || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, -1};
    if (rangeAndTotal.at(1) != "*") {
        const std::optional<qint64> total = parseInteger<qint64>(rangeAndTotal.at(1));
        if (!total || *total < 0)
            return std::nullopt;
        range.total = *total;
    }
    return range;
}

QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    if (status > 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::ProtocolFailure;
}

} // namespace AurenMediaBackend::HttpProtocol
