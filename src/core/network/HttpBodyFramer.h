#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>
#include <variant>

namespace AurenMediaBackend {

class HttpHeaders;

// Turns the bytes after a response head into body bytes and says when the
// body is complete: a fixed "Content-Length", "chunked" transfer coding, or
// until the connection closes (most internet radio). Body bytes go to the
// caller's sink at once as views into the input; only an incomplete chunk
// size line or trailer line is held back, never more than kMaxHeldBytes.
class AUREN_EXPORT HttpBodyFramer
{
public:
    // Called synchronously, possibly several times per feed; the view is valid
    // only during the call. Never called with an empty view.
    using Sink = std::function<void(QByteArrayView)>;

    static constexpr qsizetype kMaxHeldBytes = 65536;
    static constexpr qint64 kMaxTrailerBytes = 65536;

    struct UntilClose {
    };
    struct FixedLength {
        qint64 remaining = 0;
    };
    struct Chunked {
        QByteArray pending;      // incomplete size or trailer line
        qint64 chunkRemaining = 0;
        qint64 trailerBytes = 0; // trailer lines so far, their CR LF included
        bool inTrailers = false; // the last (zero-size) chunk was seen
        // Chunk data just ended: one CR LF may follow before the next size
        // line. Any other empty line where a size is due is malformed.
        bool dataEndDue = false;
    };
    using State = std::variant<UntilClose, FixedLength, Chunked>;

    // Chunked when "Transfer-Encoding" mentions chunked (ASCII case ignored),
    // which wins over a "Content-Length"; else that length, else until close.
    void startFromHeaders(const HttpHeaders &headers);
    void start(bool chunked, qint64 contentLength);

    bool isComplete() const { return complete; }
    // Whether the body would be incomplete if the connection closed now.
    bool isTruncated() const;

    State &currentState() { return state; }

    void feedFixedLength(FixedLength &fixed, QByteArrayView data, const Sink &sink);
    // False when the coding is malformed or a line or the trailers exceed
    // their limit; the framer is then left where it stopped.
    bool feedChunked(Chunked &chunked, QByteArrayView data, const Sink &sink);

    // The body bytes in `data` under the current framing, collected; no value
    // when the body is malformed.
    std::optional<QByteArray> feed(QByteArrayView data);

private:
    State state;
    bool complete = false;
};

} // namespace AurenMediaBackend
