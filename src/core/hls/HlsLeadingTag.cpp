/*
 * Gathers bytes across calls until the ten-byte header tells the tag's size, then until that many
 * are held, and passes them to HlsId3Tag::parse(). begin() must come before each segment, because
 * feed() ignores its input once done is set, as it is initially.
 */
#include "HlsLeadingTag.h"

#include "HlsId3Tag.h"

#include <algorithm>

namespace AurenMediaBackend {

namespace {

constexpr qsizetype kHeaderBytes = 10;

} // namespace

void HlsLeadingTag::begin()
{
    head.clear();
    done = false;
}

std::optional<AurenIcyMetadata> HlsLeadingTag::feed(QByteArrayView data)
{
    if (done || data.isEmpty())
        return std::nullopt;
    if (head.size() < kHeaderBytes) {
        const qsizetype take = std::min(data.size(), kHeaderBytes - head.size());
        head.append(data.first(take));
        data = data.sliced(take);
        if (head.size() < kHeaderBytes)
            return std::nullopt;
    }
    const std::optional<qsizetype> size = HlsId3Tag::tagSize(head);
    if (!size || *size > HlsId3Tag::kMaxTagBytes) {
        done = true;
        return std::nullopt;
    }
    // Takes only what the tag still lacks: with 10 of 267 bytes held, at most 257 more.
    head.append(data.first(std::min(data.size(), *size - head.size())));
    if (head.size() < *size)
        return std::nullopt;
    done = true;
    std::optional<AurenIcyMetadata> titles = HlsId3Tag::parse(head);
    head.clear();
    return titles;
}

} // namespace AurenMediaBackend
