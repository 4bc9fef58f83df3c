/*
 * Gathers a track's gains, peaks and album key from FFmpeg's metadata into one TrackGain. Side
 * data is decoded first and serves as the fallback for each REPLAYGAIN_* tag; R128 tags fill only
 * gains that are still missing. Text goes through a parser and then, like the side data's numbers,
 * through checkedGain() or checkedPeak(), so both sources obey the same limits. An empty optional
 * means that no usable value was found.
 */
#include "decoding/ReplayGainTags.h"

#include "framework/Logging.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/replaygain.h>
}

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cmath>
#include <limits>

namespace AurenMediaBackend {

namespace {

// AVReplayGain's units: gains in microbels, peaks in 1/100000 of full scale.
constexpr float kSideDataScale = 100000.0f;

// Holds references and returns views into FFmpeg's dictionaries, so neither the lookup nor its
// results may outlive the format context and stream.
class TagLookup
{
public:
    TagLookup(const AVFormatContext &format, const AVStream &stream)
        : m_format(format)
        , m_stream(stream)
    {
    }

    // Stream tags first: Ogg keeps the comments of each stream there.
    QByteArrayView value(const char *key) const
    {
        for (const AVDictionary *tags : {m_stream.metadata, m_format.metadata}) {
            // Without flags av_dict_get() ignores case and matches the whole key, so
            // "replaygain_track_gain" is found too.
            if (const AVDictionaryEntry *entry = av_dict_get(tags, key, nullptr, 0))
                return QByteArrayView(entry->value);
        }
        return {};
    }

private:
    const AVFormatContext &m_format;
    const AVStream &m_stream;
};

TrackGain fromSideData(const AVStream &stream)
{
    TrackGain gain;
    std::size_t size = 0;
    const auto *data = reinterpret_cast<const AVReplayGain *>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_REPLAYGAIN, &size));
    // Data shorter than the struct is treated as absent, since reading its fields would run past
    // the end.
    if (!data || size < sizeof(AVReplayGain))
        return gain;
    // The smallest int32 marks an unknown gain, as 0 is a real one. A stored -650000 becomes -6.5
    // dB.
    if (data->track_gain != std::numeric_limits<std::int32_t>::min())
        gain.trackGainDb = ReplayGainTags::checkedGain(float(data->track_gain) / kSideDataScale);
    if (data->album_gain != std::numeric_limits<std::int32_t>::min())
        gain.albumGainDb = ReplayGainTags::checkedGain(float(data->album_gain) / kSideDataScale);
    // Peaks use 0 for unknown instead; 98855 becomes 0.98855.
    if (data->track_peak != 0)
        gain.trackPeak = ReplayGainTags::checkedPeak(float(data->track_peak) / kSideDataScale);
    if (data->album_peak != 0)
        gain.albumPeak = ReplayGainTags::checkedPeak(float(data->album_peak) / kSideDataScale);
    return gain;
}

// A tag that is there decides, even when it is corrupt: FFmpeg reads a
// corrupt gain tag as 0 dB into its side data.
template<typename Parse>
std::optional<float> tagOr(const TagLookup &tags, const char *key, Parse parse, std::optional<float> otherwise)
{
    const QByteArrayView text = tags.value(key);
    // Only a missing tag gives a null view. One that is present but fails to parse yields no
    // value, and `otherwise` is not used.
    return text.isNull() ? otherwise : parse(text);
}

// The number in `text`, trimmed and without a trailing `unit` (case ignored).
std::optional<float> number(QByteArrayView text, QByteArrayView unit, const char *what)
{
    QByteArray trimmed = text.toByteArray().trimmed();
    // "-6.5 dB" loses its unit and then the space before it. The size test leaves a bare "dB"
    // whole, which then fails as a number.
    if (!unit.isEmpty() && trimmed.size() > unit.size()
        && trimmed.right(unit.size()).compare(unit, Qt::CaseInsensitive) == 0)
        trimmed = trimmed.chopped(unit.size()).trimmed();
    bool ok = false;
    const float value = trimmed.toFloat(&ok);
    if (!ok) {
        qCDebug(lcAurenDecoder) << "ignoring a ReplayGain" << what << "that is no number:" << text;
        return std::nullopt;
    }
    return value;
}

} // namespace

TrackGain ReplayGainTags::read(const AVFormatContext &format, const AVStream &stream)
{
    const TrackGain side = fromSideData(stream);
    const TagLookup tags(format, stream);
    TrackGain gain;
    gain.trackGainDb = tagOr(tags, "REPLAYGAIN_TRACK_GAIN", parseGain, side.trackGainDb);
    gain.albumGainDb = tagOr(tags, "REPLAYGAIN_ALBUM_GAIN", parseGain, side.albumGainDb);
    gain.trackPeak = tagOr(tags, "REPLAYGAIN_TRACK_PEAK", parsePeak, side.trackPeak);
    gain.albumPeak = tagOr(tags, "REPLAYGAIN_ALBUM_PEAK", parsePeak, side.albumPeak);
    // Also reached when a REPLAYGAIN gain tag was present but rejected, so a valid R128 tag can
    // still supply the gain.
    if (!gain.trackGainDb)
        gain.trackGainDb = tagOr(tags, "R128_TRACK_GAIN", parseR128Gain, std::nullopt);
    if (!gain.albumGainDb)
        gain.albumGainDb = tagOr(tags, "R128_ALBUM_GAIN", parseR128Gain, std::nullopt);

    const QString album = QString::fromUtf8(tags.value("album")).trimmed();
    // Setting the lowest bit turns a hash of 6 into 7 and leaves 7 as it is. Without an album name
    // the key keeps its default.
    if (!album.isEmpty())
        gain.albumKey = qHash(album) | 1; // never 0, which means "no album"
    return gain;
}

std::optional<float> ReplayGainTags::parseGain(QByteArrayView text)
{
    const std::optional<float> db = number(text, "dB", "gain");
    return db ? checkedGain(*db) : std::nullopt;
}

std::optional<float> ReplayGainTags::parsePeak(QByteArrayView text)
{
    const std::optional<float> peak = number(text, {}, "peak");
    return peak ? checkedPeak(*peak) : std::nullopt;
}

std::optional<float> ReplayGainTags::parseR128Gain(QByteArrayView text)
{
    bool ok = false;
    const int q78 = text.toByteArray().trimmed().toInt(&ok);
    // The range is that of a signed 16-bit value, so 40000 is refused here, before any scaling.
    if (!ok || q78 < std::numeric_limits<std::int16_t>::min() || q78 > std::numeric_limits<std::int16_t>::max()) {
        qCDebug(lcAurenDecoder) << "ignoring an R128 gain that is no 16-bit number:" << text;
        return std::nullopt;
    }
    // -1280 / 256 is -5 dB, and adding 5 gives 0 dB. The limit applies to the sum: 7168 gives 28 +
    // 5 = 33 dB and is dropped.
    return checkedGain(float(q78) / 256.0f + kR128ToReplayGainDb);
}

std::optional<float> ReplayGainTags::checkedGain(float db)
{
    // NaN needs the isfinite() test, because every comparison with it is false and the range test
    // alone would let it through.
    if (!std::isfinite(db) || std::abs(db) > kMaxGainDb) {
        qCDebug(lcAurenDecoder) << "ignoring an implausible ReplayGain gain of" << db << "dB";
        return std::nullopt;
    }
    return db;
}

std::optional<float> ReplayGainTags::checkedPeak(float peak)
{
    if (!std::isfinite(peak) || peak > kMaxPeak) {
        qCDebug(lcAurenDecoder) << "ignoring an implausible ReplayGain peak of" << peak;
        return std::nullopt;
    }
    // No debug line here, unlike above: an unmeasured peak is an ordinary case, not a corrupt tag.
    if (peak <= 0.0f)
        return std::nullopt; // the tag's way of saying "not measured"
    return peak;
}

} // namespace AurenMediaBackend
