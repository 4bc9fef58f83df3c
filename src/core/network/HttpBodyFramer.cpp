/*
 * Splits the bytes after a response head into body bytes under one of three framings held in a
 * variant. startFromHeaders() or start() picks the framing and must come before the data, since it
 * replaces all earlier state. Data then goes either through feed(), which collects the body, or
 * straight to the method matching the current state, which passes views to a sink. Both paths
 * share the complete flag, which isTruncated() also consults.
 */
#include "HttpBodyFramer.h"

#include "HttpHeaders.h"
#include "HttpNumbers.h"

namespace AurenMediaBackend {

namespace {

bool containsIgnoringAsciiCase(QByteArrayView haystack, QByteArrayView needle)
{
    for (qsizetype i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (HttpHeaders::namesEqual(haystack.sliced(i, needle.size()), needle))
            return true;
    }
    return false;
}

} // namespace

void HttpBodyFramer::startFromHeaders(const HttpHeaders &headers)
{
    const bool chunked = containsIgnoringAsciiCase(headers.value("Transfer-Encoding"), "chunked");
    // A length that yields no number becomes -1, which start() takes as a body that runs until the
    // connection closes.
    const qint64 length = HttpProtocol::parseInteger<qint64>(headers.value("Content-Length")).value_or(-1);
    start(chunked, length);
}

void HttpBodyFramer::start(bool chunked, qint64 contentLength)
{
    // A zero length has to complete here, because no body byte may ever arrive to trigger it. A
    // chunked body completes only once its trailers end.
    complete = !chunked && contentLength == 0;
    if (chunked)
        state = Chunked{};
    else if (contentLength < 0)
        state = UntilClose{};
    else
        state = FixedLength{contentLength};
}

bool HttpBodyFramer::isTruncated() const
{
    if (complete)
        return false;
    if (const auto *fixed = std::get_if<FixedLength>(&state))
        return fixed->remaining > 0;
    // A body that runs until close is never truncated, as the close is its regular end.
    return std::holds_alternative<Chunked>(state);
}

void HttpBodyFramer::feedFixedLength(FixedLength &fixed, QByteArrayView data, const Sink &sink)
{
    const qint64 take = std::min<qint64>(fixed.remaining, data.size());
    // Input past the length is dropped: with 10 bytes remaining and 14 given, the sink gets 10 and
    // the body is complete.
    if (data.size() >= fixed.remaining)
        complete = true;
    fixed.remaining -= take;
    if (take > 0)
        sink(data.first(take));
}

bool HttpBodyFramer::feedChunked(Chunked &chunked, QByteArrayView data, const Sink &sink)
{
    if (complete)
        return true;
    // Held-back bytes and the new input as one run. A server that extends a
    // held-back line a byte at a time must not cost a copy and a search of
    // the whole line per byte: the held bytes keep their buffer, and their
    // search resumes at the last of them (it may be the CR of a CR LF).
    QByteArray joined;
    QByteArrayView input = data;
    qsizetype searchFrom = 0;
    if (!chunked.pending.isEmpty()) {
        // With "1a" and a CR held, the search resumes at index 2, so a following LF completes the
        // pair there.
        searchFrom = chunked.pending.size() - 1;
        joined = std::exchange(chunked.pending, QByteArray());
        joined.append(data);
        input = joined;
    }
    const auto holdBack = [&chunked, &joined](QByteArrayView rest) {
        if (rest.size() > kMaxHeldBytes)
            return false;
        // If nothing was consumed, the joined buffer is moved back without a copy; otherwise the
        // rest is a view that needs its own storage.
        if (rest.data() == joined.constData() && rest.size() == joined.size())
            chunked.pending = std::move(joined);
        else
            chunked.pending = rest.toByteArray();
        return true;
    };
    const auto consume = [&input, &searchFrom](qsizetype n) {
        input = input.sliced(n);
        searchFrom = 0;
    };

    while (!input.isEmpty()) {
        if (chunked.inTrailers) {
            const qsizetype lineEnd = input.indexOf("\r\n", searchFrom);
            if (lineEnd < 0)
                return holdBack(input);
            chunked.trailerBytes += lineEnd + 2;
            if (chunked.trailerBytes > kMaxTrailerBytes)
                return false;
            consume(lineEnd + 2);
            if (lineEnd > 0)
                continue;
            // Only an empty line gets here and ends the body; bytes after it are held, not passed
            // to the sink.
            complete = true;
            return input.isEmpty() || holdBack(input);
        }
        if (chunked.chunkRemaining > 0) {
            const qint64 take = std::min<qint64>(chunked.chunkRemaining, input.size());
            chunked.chunkRemaining -= take;
            // Kept in the state because the CR LF after the chunk data may arrive in a later call.
            chunked.dataEndDue = chunked.chunkRemaining == 0;
            sink(input.first(take));
            consume(take);
            continue;
        }
        if (chunked.dataEndDue && input.startsWith("\r\n")) {
            chunked.dataEndDue = false;
            consume(2);
            continue;
        }
        if (input == QByteArrayView("\r"))
            return holdBack(input);

        const qsizetype lineEnd = input.indexOf("\r\n", searchFrom);
        if (lineEnd < 0)
            return holdBack(input);
        QByteArrayView sizeText = input.first(lineEnd).trimmed();
        consume(lineEnd + 2);
        chunked.dataEndDue = false;
        // Chunk extensions are ignored: "1A;x=y" is cut to "1A", which parses as hexadecimal 26.
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText = sizeText.first(extension).trimmed();
        const std::optional<qint64> size = HttpProtocol::parseInteger<qint64>(sizeText, 16);
        if (!size || *size < 0)
            return false;
        if (*size == 0)
            chunked.inTrailers = true;
        else
            chunked.chunkRemaining = *size;
    }
    return true;
}

std::optional<QByteArray> HttpBodyFramer::feed(QByteArrayView data)
{
    QByteArray body;
    if (complete || data.isEmpty())
        return body;
    const Sink collect = [&body](QByteArrayView piece) { body.append(piece); };
    if (std::holds_alternative<UntilClose>(state))
        return data.toByteArray();
    if (auto *fixed = std::get_if<FixedLength>(&state)) {
        feedFixedLength(*fixed, data, collect);
        return body;
    }
    // On malformed input, the pieces already collected in this call are discarded with the result.
    if (!feedChunked(std::get<Chunked>(state), data, collect))
        return std::nullopt;
    return body;
}

} // namespace AurenMediaBackend
