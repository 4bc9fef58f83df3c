// ID3 tags at the start of HLS segments: never a read past the bytes given,
// and a tag is read only when it is complete.
#include "hls/HlsId3Tag.h"
#include "hls/HlsLeadingTag.h"

#include <cstdint>
#include <cstdlib>

using namespace AurenMediaBackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<AurenIcyMetadata> whole = HlsId3Tag::parse(bytes);
    const std::optional<qsizetype> tagSize = HlsId3Tag::tagSize(bytes);
    if (whole && (!tagSize || *tagSize > bytes.size()))
        std::abort();
    // The same bytes in reads of 7 find the same titles.
    HlsLeadingTag leading;
    leading.begin();
    std::optional<AurenIcyMetadata> split;
    for (qsizetype at = 0; at < bytes.size(); at += 7) {
        if (std::optional<AurenIcyMetadata> found = leading.feed(bytes.sliced(at, std::min<qsizetype>(7, bytes.size() - at))))
            split = found;
    }
    if (tagSize && *tagSize <= HlsId3Tag::kMaxTagBytes && split != whole)
        std::abort();
    return 0;
}
