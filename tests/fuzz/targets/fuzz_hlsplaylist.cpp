// HLS playlists: any parse that succeeds lists only http(s) addresses
// without user information, positive target durations, non-negative
// segment durations and consecutive sequence numbers.
#include "hls/HlsPlaylistParser.h"

#include <cstdint>
#include <cstdlib>

using namespace AurenMediaBackend;

namespace {

// Parses the input against a fixed base address and walks the result, media or master playlist,
// aborting at the first broken rule. checkAddress() is the test shared by segments, keys, maps,
// variants and renditions, and it demands a host as well. Input that yields neither kind of
// playlist passes.
void checkAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !url.userInfo().isEmpty()
        || url.host().isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QUrl base(QStringLiteral("https://radio.example/live/index.m3u8"));
    const HlsPlaylist parsed =
        HlsPlaylistParser::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), base);
    if (const auto *media = std::get_if<HlsMediaPlaylist>(&parsed)) {
        if (!(media->targetDuration > 0))
            std::abort();
        std::int64_t expected = media->mediaSequence;
        for (const HlsSegment &segment : media->segments) {
            // With a media sequence of 7 the segments must carry 7, 8, 9 and so on. The negated
            // comparison also catches NaN, which "< 0" would let through.
            if (segment.sequence != expected++ || !(segment.duration >= 0))
                std::abort();
            checkAddress(segment.uri);
            // Key and map are optional, and checkAddress() aborts on an empty address, so each is
            // checked only when present.
            if (segment.key.encrypted())
                checkAddress(segment.key.uri);
            if (!segment.map.isEmpty())
                checkAddress(segment.map);
        }
    } else if (const auto *master = std::get_if<HlsMasterPlaylist>(&parsed)) {
        for (const HlsVariant &variant : master->variants)
            checkAddress(variant.uri);
        for (const HlsAudioRendition &rendition : master->audio)
            checkAddress(rendition.uri);
    }
    return 0;
}
