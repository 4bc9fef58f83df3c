// Body framing of hostile bytes. The first input byte picks the framing
// (bits 0-1: chunked, fixed length, until close) and the size of the reads
// (bits 2-7, at least a 2048th of the input); the second how often the rest
// repeats (its value plus one, squared, up to 192 KiB in all), so that short
// inputs reach the 64 KiB limits; the repeated rest is the body as it
// arrives. Whatever comes, the framer never hands out more than it was
// given, never an empty piece, and never holds back more than its limit.
#include "network/HttpBodyFramer.h"

#include <cstdint>
#include <cstdlib>

using namespace AurenMediaBackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const unsigned mode = data[0] & 3;
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    if (rest.isEmpty())
        return 0;
    constexpr qsizetype kMaxInput = 3 * HttpBodyFramer::kMaxHeldBytes;
    const qsizetype repeats = std::min<qsizetype>((data[1] + 1) * (data[1] + 1), kMaxInput / rest.size() + 1);
    const QByteArray input = rest.repeated(repeats);
    // At most 2048 reads, so that a long input stays quick to try.
    const qsizetype step = std::max(qsizetype(data[0] >> 2) * 97 + 1, input.size() / 2048 + 1);

    HttpBodyFramer framer;
    framer.start(mode == 1, mode == 2 ? qint64(input.size() / 2) : -1);
    qint64 delivered = 0;
    const HttpBodyFramer::Sink sink = [&delivered](QByteArrayView piece) {
        if (piece.isEmpty())
            std::abort();
        delivered += piece.size();
    };
    for (qsizetype at = 0; at < input.size() && !framer.isComplete(); at += step) {
        const QByteArrayView read = QByteArrayView(input).sliced(at, std::min(step, input.size() - at));
        auto &state = framer.currentState();
        if (auto *chunked = std::get_if<HttpBodyFramer::Chunked>(&state)) {
            if (!framer.feedChunked(*chunked, read, sink))
                break;
            if (chunked->pending.size() > HttpBodyFramer::kMaxHeldBytes)
                std::abort();
        } else if (auto *fixed = std::get_if<HttpBodyFramer::FixedLength>(&state)) {
            framer.feedFixedLength(*fixed, read, sink);
        } else if (const auto collected = framer.feed(read)) {
            delivered += collected->size();
        }
        if (delivered > at + read.size())
            std::abort();
    }
    (void)framer.isTruncated();
    return 0;
}
