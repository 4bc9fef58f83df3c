/*
 * Narrows a master playlist down to one URL in a single pass over its variants. choose() asks
 * playable() about each one, which classifies the codec names through audioCodecId() and checks
 * FFmpeg through decodesAudioCodec(); the winner then goes to renditionOrVariant(). No state is
 * kept between calls, and the pointers into the playlist do not outlive the call.
 */
#include "HlsVariantSelection.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <optional>
#include <utility>

namespace AurenMediaBackend::HlsVariantSelection {

namespace {

// The FFmpeg codec an RFC 6381 audio name stands for: AV_CODEC_ID_NONE for
// audio that FFmpeg has no codec for, none for names that are not audio.
std::optional<AVCodecID> audioCodecId(const QString &codec)
{
    const QString name = codec.trimmed().toLower();
    // These MP3 names must come before the prefix test below, which would report "mp4a.40.34" as
    // AAC.
    if (name == QLatin1String("mp4a.40.34") || name == QLatin1String("mp4a.6b") || name == QLatin1String("mp4a.69")
        || name == QLatin1String("mp3"))
        return AV_CODEC_ID_MP3;
    if (name.startsWith(QLatin1String("mp4a")))
        return AV_CODEC_ID_AAC;
    // The entries with AV_CODEC_ID_NONE still mark a name as audio, so playable() counts it as
    // announced instead of ignoring it like a video codec.
    static const std::pair<QLatin1String, AVCodecID> named[] = {
        {QLatin1String("ac-3"), AV_CODEC_ID_AC3},  {QLatin1String("ec-3"), AV_CODEC_ID_EAC3},
        {QLatin1String("opus"), AV_CODEC_ID_OPUS}, {QLatin1String("flac"), AV_CODEC_ID_FLAC},
        {QLatin1String("alac"), AV_CODEC_ID_ALAC}, {QLatin1String("ac-4"), AV_CODEC_ID_NONE},
        {QLatin1String("mhm1"), AV_CODEC_ID_NONE}, {QLatin1String("mhm2"), AV_CODEC_ID_NONE},
    };
    for (const auto &[text, id] : named) {
        if (name == text)
            return id;
    }
    return std::nullopt;
}

bool hasRendition(const HlsMasterPlaylist &master, const QString &group)
{
    // An empty group matches nothing, not even a rendition whose own group is empty.
    return !group.isEmpty()
        && std::any_of(master.audio.begin(), master.audio.end(),
                       [&group](const HlsAudioRendition &rendition) { return rendition.groupId == group; });
}

bool playable(const HlsMasterPlaylist &master, const HlsVariant &variant)
{
    bool namesAudio = false;
    for (const QString &codec : variant.codecs) {
        if (!audioCodecId(codec))
            continue;
        namesAudio = true;
        if (decodesAudioCodec(codec))
            return true;
    }
    // Without audio codec names the audio is in a rendition or simply not
    // announced: the decoder finds out.
    return !namesAudio || hasRendition(master, variant.audioGroup);
}

QUrl renditionOrVariant(const HlsMasterPlaylist &master, const HlsVariant &variant)
{
    const HlsAudioRendition *chosen = nullptr;
    for (const HlsAudioRendition &rendition : master.audio) {
        if (rendition.groupId != variant.audioGroup || variant.audioGroup.isEmpty())
            continue;
        // The first rendition of the group holds until a default one turns up; a second default
        // does not replace the first.
        if (!chosen || (rendition.isDefault && !chosen->isDefault))
            chosen = &rendition;
    }
    return chosen ? chosen->uri : variant.uri;
}

} // namespace

bool decodesAudioCodec(const QString &codec)
{
    const std::optional<AVCodecID> id = audioCodecId(codec);
    return id && *id != AV_CODEC_ID_NONE && avcodec_find_decoder(*id) != nullptr;
}

std::optional<QUrl> choose(const HlsMasterPlaylist &master, std::optional<std::int64_t> bandwidthCap)
{
    const HlsVariant *best = nullptr;   // highest within the cap
    const HlsVariant *lowest = nullptr; // fallback when none fits
    for (const HlsVariant &variant : master.variants) {
        if (!playable(master, variant))
            continue;
        // The strict comparisons here and below keep the earlier variant when bandwidths are
        // equal.
        if (!lowest || variant.bandwidth < lowest->bandwidth)
            lowest = &variant;
        const bool fits = !bandwidthCap || variant.bandwidth <= *bandwidthCap;
        if (fits && (!best || variant.bandwidth > best->bandwidth))
            best = &variant;
    }
    // With 64000, 128000 and 256000 on offer, a cap of 200000 picks 128000, a cap of 32000 falls
    // back to 64000, and no cap picks 256000.
    const HlsVariant *chosen = best ? best : lowest;
    if (!chosen)
        return std::nullopt;
    return renditionOrVariant(master, *chosen);
}

} // namespace AurenMediaBackend::HlsVariantSelection
