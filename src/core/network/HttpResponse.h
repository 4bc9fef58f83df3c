#pragma once

#include "aurenmediabackend_export.h"

#include "HttpHeaders.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkReply>
#include <QString>

#include <optional>
#include <variant>

namespace AurenMediaBackend::HttpProtocol {

// The error of a failed step of a transfer, as the transport reports it.
struct Failure {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString message; // translated
};

// A parsed response head: an HTTP status line or the "ICY 200 OK" of many
// internet-radio servers.
struct IcyResponse {
    qint32 statusCode = 0;
    HttpHeaders headers; // arrival order
};

enum class IcyParseFailureKind {
    NoStatusLine = 0,    // empty input, or fewer than two words on the first line
    UnknownProtocol = 1, // first word neither "ICY" nor "HTTP/..."
    BadStatusCode = 2,   // second word not a 32-bit integer
};

struct AUREN_EXPORT IcyParseFailure {
    IcyParseFailureKind kind = IcyParseFailureKind::NoStatusLine;
    QByteArray statusLine; // the first line, trimmed

    // "Malformed response", translated, whatever the kind.
    QString message() const;
};

// A "Content-Range" value "bytes first-last/total".
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1; // -1 for "*"
};

// `head` is the response head without its terminating blank line; lines may
// end in CR LF or a bare LF.
AUREN_EXPORT std::variant<IcyResponse, IcyParseFailure> parseIcyResponse(QByteArrayView head);
AUREN_EXPORT std::optional<ContentRange> parseContentRange(QByteArrayView value);
AUREN_EXPORT QNetworkReply::NetworkError errorForStatus(int status);

} // namespace AurenMediaBackend::HttpProtocol
