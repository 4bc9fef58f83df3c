/*
 * Turns playlist text into a media playlist, a master playlist or an error, stopping at the first
 * line it refuses. A Parser made for one call walks the lines: tags fill in pending values or
 * lasting state, and the next address line turns these into a segment or a variant. Pending values
 * are used up by that address, while the key and the init segment stay in force until another tag
 * replaces them. Flags note which kind of playlist the tags belong to, and finish() checks them
 * and numbers the segments.
 */
#include "HlsPlaylistParser.h"

#include "HlsAttributeList.h"
#include "framework/I18n.h"

#include <cmath>
#include <limits>

namespace AurenMediaBackend::HlsPlaylistParser {

namespace {

constexpr QByteArrayView kExtInf = "#EXTINF:";
constexpr QByteArrayView kTargetDuration = "#EXT-X-TARGETDURATION:";
constexpr QByteArrayView kMediaSequence = "#EXT-X-MEDIA-SEQUENCE:";
constexpr QByteArrayView kStreamInf = "#EXT-X-STREAM-INF:";
constexpr QByteArrayView kMedia = "#EXT-X-MEDIA:";
constexpr QByteArrayView kKey = "#EXT-X-KEY:";
constexpr QByteArrayView kMap = "#EXT-X-MAP:";
constexpr QByteArrayView kByteRange = "#EXT-X-BYTERANGE:";
// This tag and the next have no colon because they carry no value. They are compared with the
// whole line, so that EXT-X-DISCONTINUITY-SEQUENCE is not taken for a discontinuity.
constexpr QByteArrayView kDiscontinuity = "#EXT-X-DISCONTINUITY";
constexpr QByteArrayView kEndList = "#EXT-X-ENDLIST";
// One day, 24 * 3600 seconds: the longest duration accepted for a single segment.
constexpr double kMaxSegmentSeconds = 86400;

HlsPlaylistError error(const QString &message)
{
    return {message};
}

std::optional<double> parseDecimal(QByteArrayView text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Empty text fails the conversion too, so an absent attribute, which arrives as an empty view, is
// refused just like a malformed one.
std::optional<std::int64_t> parseCount(QByteArrayView text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// An address the engine may request: http or https, with a host and without
// user information (a playlist must not make us send credentials).
std::optional<QUrl> resolveUri(QByteArrayView reference, const QUrl &base)
{
    // An empty reference gives an invalid QUrl, so a missing URI attribute is refused here instead
    // of resolving to the playlist itself.
    const QUrl relative = QUrl::fromEncoded(reference.trimmed().toByteArray(), QUrl::TolerantMode);
    if (!relative.isValid() || !relative.userInfo().isEmpty())
        return std::nullopt;
    const QUrl url = base.resolved(relative);
    const QString scheme = url.scheme();
    // User information is checked again after resolving, because a reference without a host
    // inherits that of the base URL.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

HlsPlaylistError unusableAddress(QByteArrayView reference)
{
    // The address may carry a password: show it without.
    const QUrl shown = QUrl::fromEncoded(reference.trimmed().toByteArray(), QUrl::TolerantMode);
    return error(i18n("The HLS playlist has an unusable address: %1", shown.toDisplayString(QUrl::RemoveUserInfo)));
}

// "<length>[@<offset>]", the offset none when left out.
struct RangeText
{
    std::int64_t length = 0;
    std::optional<std::int64_t> offset;
};

// The text 500@1000 gives length 500 and offset 1000. A zero length is refused, and so is an
// offset whose sum with the length would overflow, since HlsByteRange::end() adds the two
// unchecked.
std::optional<RangeText> parseRange(QByteArrayView text)
{
    const qsizetype at = text.indexOf('@');
    const std::optional<std::int64_t> length = parseCount(at < 0 ? text : text.first(at));
    if (!length || *length == 0)
        return std::nullopt;
    RangeText range{*length, std::nullopt};
    if (at >= 0) {
        range.offset = parseCount(text.sliced(at + 1));
        if (!range.offset || *range.offset > std::numeric_limits<std::int64_t>::max() - *length)
            return std::nullopt;
    }
    return range;
}

// Reads a hexadecimal number of 1 to 32 digits after 0x into 16 bytes, most significant first.
// Anything else gives none, which takeKey() reports as an error.
std::optional<std::array<std::uint8_t, 16>> parseIv(QByteArrayView text)
{
    if (!text.startsWith("0x") && !text.startsWith("0X"))
        return std::nullopt;
    const QByteArrayView digits = text.sliced(2);
    if (digits.isEmpty() || digits.size() > 32)
        return std::nullopt;
    std::array<std::uint8_t, 16> iv{};
    // Fewer than 32 digits stand for a number with leading zeros.
    const qsizetype skip = 32 - digits.size();
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int nibble = QByteArrayView("0123456789abcdef").indexOf(char(std::tolower(digits[i])));
        if (nibble < 0)
            return std::nullopt;
        // Position among 32 digits: even ones fill the high half of a byte, odd ones the low half.
        // For 0x1F skip is 30, so 1 lands at 30 and F at 31, and the last byte becomes 0x1F.
        const qsizetype at = skip + i;
        iv[at / 2] |= std::uint8_t(at % 2 ? nibble : nibble << 4);
    }
    return iv;
}

// A line-by-line walk over the text with the state that tags carry over to
// the segment or variant that follows them.
class Parser
{
public:
    explicit Parser(const QUrl &base) : base(base) {}

    HlsPlaylist run(QByteArrayView text)
    {
        if (text.size() > kMaxPlaylistBytes)
            return error(i18n("The HLS playlist is too large"));
        // A UTF-8 byte order mark would otherwise make the first line differ from #EXTM3U.
        if (text.startsWith("\xEF\xBB\xBF"))
            text = text.sliced(3);
        bool first = true;
        while (!text.isEmpty()) {
            const qsizetype end = text.indexOf('\n');
            QByteArrayView line = end < 0 ? text : text.first(end);
            text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
            // The limit applies to the raw line, before surrounding white space is removed.
            if (line.size() > kMaxLineBytes)
                return error(i18n("The HLS playlist has a line that is too long"));
            // This also removes the carriage return of CRLF line ends.
            line = line.trimmed();
            if (first) {
                if (line != "#EXTM3U")
                    return error(i18n("Not an HLS playlist"));
                first = false;
                continue;
            }
            if (line.isEmpty())
                continue;
            if (std::optional<HlsPlaylistError> failed = takeLine(line))
                return *failed;
        }
        // Still set only when there was no line at all, as with empty text.
        if (first)
            return error(i18n("Not an HLS playlist"));
        return finish();
    }

private:
    // Handles one trimmed, non-empty line and returns an error only when the playlist must be
    // refused. Comments and tags not listed here fall through to the end and are ignored.
    std::optional<HlsPlaylistError> takeLine(QByteArrayView line)
    {
        if (!line.startsWith('#'))
            return takeUri(line);
        if (line.startsWith(kExtInf)) {
            QByteArrayView value = line.sliced(kExtInf.size());
            // A title may follow the comma: from "9.98,News" only 9.98 is read.
            if (const qsizetype comma = value.indexOf(','); comma >= 0)
                value = value.first(comma);
            const std::optional<double> duration = parseDecimal(value);
            if (!duration || *duration < 0 || *duration > kMaxSegmentSeconds)
                return error(i18n("The HLS playlist has an invalid segment duration"));
            pendingDuration = *duration;
        } else if (line.startsWith(kTargetDuration)) {
            const std::optional<double> target = parseDecimal(line.sliced(kTargetDuration.size()));
            if (!target || *target <= 0 || *target > kMaxTargetDurationSeconds)
                return error(i18n("The HLS playlist has an invalid target duration"));
            media.targetDuration = *target;
            isMedia = true;
        } else if (line.startsWith(kMediaSequence)) {
            const std::optional<std::int64_t> sequence = parseCount(line.sliced(kMediaSequence.size()));
            // Room for every segment the text could still list after it.
            if (!sequence || *sequence > std::numeric_limits<std::int64_t>::max() - kMaxPlaylistBytes)
                return error(i18n("The HLS playlist has an invalid media sequence"));
            media.mediaSequence = *sequence;
            isMedia = true;
        } else if (line.startsWith(kStreamInf)) {
            return takeStreamInf(HlsAttributeList(line.sliced(kStreamInf.size())));
        } else if (line.startsWith(kMedia)) {
            return takeMedia(HlsAttributeList(line.sliced(kMedia.size())));
        } else if (line.startsWith(kKey)) {
            return takeKey(HlsAttributeList(line.sliced(kKey.size())));
        } else if (line.startsWith(kMap)) {
            return takeMap(HlsAttributeList(line.sliced(kMap.size())));
        } else if (line.startsWith(kByteRange)) {
            // Kept until the next segment address, because a missing offset can only be worked out
            // once that address is known.
            pendingRange = parseRange(line.sliced(kByteRange.size()));
            if (!pendingRange)
                return error(i18n("The HLS playlist has an invalid byte range"));
            isMedia = true;
        } else if (line == kDiscontinuity) {
            pendingDiscontinuity = true;
        } else if (line == kEndList) {
            media.endList = true;
        }
        return std::nullopt;
    }

    // Completes whatever the preceding tags announced. A waiting variant takes the address first;
    // otherwise it is a segment, which needs a duration from an EXTINF line.
    std::optional<HlsPlaylistError> takeUri(QByteArrayView line)
    {
        const std::optional<QUrl> uri = resolveUri(line, base);
        if (!uri)
            return unusableAddress(line);
        if (pendingVariant) {
            pendingVariant->uri = *uri;
            master.variants.push_back(std::move(*pendingVariant));
            pendingVariant.reset();
            return std::nullopt;
        }
        if (!pendingDuration)
            return error(i18n("The HLS playlist lists a segment without a duration"));
        HlsSegment segment;
        segment.duration = *pendingDuration;
        segment.uri = *uri;
        if (pendingRange) {
            // Without an offset a range follows the one before it, in the same resource.
            const bool follows = !media.segments.empty() && media.segments.back().range && media.segments.back().uri == *uri;
            // Refusing this case means the 0 in the fallback below is never used as a guessed
            // offset.
            if (!pendingRange->offset && !follows)
                return error(i18n("The HLS playlist has an invalid byte range"));
            // If the previous range has offset 0 and length 500, a range of just 300 starts at 500
            // and ends at 800.
            const std::int64_t offset = pendingRange->offset.value_or(follows ? media.segments.back().range->end() : 0);
            // parseRange() has checked explicit offsets only; one carried over from the previous
            // segment can still overflow here.
            if (offset > std::numeric_limits<std::int64_t>::max() - pendingRange->length)
                return error(i18n("The HLS playlist has an invalid byte range"));
            segment.range = HlsByteRange{offset, pendingRange->length};
            pendingRange.reset();
        }
        // Copied, not moved: the key and the init segment also apply to the segments that follow.
        segment.key = key;
        segment.map = map;
        segment.mapRange = mapRange;
        segment.mapKey = mapKey;
        segment.discontinuity = pendingDiscontinuity;
        media.segments.push_back(std::move(segment));
        // Cleared so that the next segment needs an EXTINF of its own and does not inherit this
        // duration or discontinuity.
        pendingDuration.reset();
        pendingDiscontinuity = false;
        isMedia = true;
        return std::nullopt;
    }

    // Builds a variant without its address and leaves it pending; takeUri() adds the address and
    // stores it in the master playlist.
    std::optional<HlsPlaylistError> takeStreamInf(const HlsAttributeList &attributes)
    {
        const std::optional<std::int64_t> bandwidth = parseCount(attributes.value("BANDWIDTH"));
        if (!bandwidth)
            return error(i18n("The HLS playlist has a variant without a valid bandwidth"));
        HlsVariant variant;
        variant.bandwidth = *bandwidth;
        // The quoted list is split at commas and each name trimmed, so "mp4a.40.2, avc1.4d401e"
        // gives two clean names.
        const QString codecs = QString::fromUtf8(attributes.value("CODECS"));
        for (const QString &codec : codecs.split(QLatin1Char(','), Qt::SkipEmptyParts))
            variant.codecs.append(codec.trimmed());
        variant.audioGroup = QString::fromUtf8(attributes.value("AUDIO"));
        pendingVariant = std::move(variant);
        isMaster = true;
        return std::nullopt;
    }

    std::optional<HlsPlaylistError> takeMedia(const HlsAttributeList &attributes)
    {
        const QByteArrayView uri = attributes.value("URI");
        if (attributes.value("TYPE") != "AUDIO" || uri.isEmpty())
            return std::nullopt; // other media, or audio carried inside the variants
        const std::optional<QUrl> resolved = resolveUri(uri, base);
        if (!resolved)
            return unusableAddress(uri);
        master.audio.push_back({QString::fromUtf8(attributes.value("GROUP-ID")), *resolved,
                                attributes.value("DEFAULT") == "YES"});
        isMaster = true;
        return std::nullopt;
    }

    // Sets the key for the segments and init segments listed after this line; those already stored
    // keep their copy. The current key is replaced only once all checks have passed.
    std::optional<HlsPlaylistError> takeKey(const HlsAttributeList &attributes)
    {
        const QByteArrayView method = attributes.value("METHOD");
        if (method == "NONE") {
            // An empty key has no address, which is what encrypted() tests, so later segments are
            // in the clear.
            key = {};
            return std::nullopt;
        }
        const QByteArrayView format = attributes.value("KEYFORMAT");
        // An absent KEYFORMAT counts as "identity"; any other format is refused even when the
        // method is AES-128.
        if (method != "AES-128" || (!format.isEmpty() && format != "identity"))
            return error(i18n("The HLS playlist uses an encryption method that is not supported: %1",
                              QString::fromUtf8(method)));
        const std::optional<QUrl> uri = resolveUri(attributes.value("URI"), base);
        if (!uri)
            return unusableAddress(attributes.value("URI"));
        HlsKey next{*uri, std::nullopt};
        if (const QByteArrayView iv = attributes.value("IV"); !iv.isEmpty()) {
            next.iv = parseIv(iv);
            if (!next.iv)
                return error(i18n("The HLS playlist has an invalid key IV"));
        }
        key = next;
        return std::nullopt;
    }

    // Sets the init segment for the segments listed after this line. It depends on the key in
    // force here, so the order of key and map lines matters.
    std::optional<HlsPlaylistError> takeMap(const HlsAttributeList &attributes)
    {
        std::optional<HlsByteRange> range;
        if (const QByteArrayView text = attributes.value("BYTERANGE"); !text.isEmpty()) {
            // An init segment's range without an offset starts the resource.
            const std::optional<RangeText> parsed = parseRange(text);
            if (!parsed)
                return error(i18n("The HLS playlist has an invalid byte range"));
            range = HlsByteRange{parsed->offset.value_or(0), parsed->length};
        }
        const std::optional<QUrl> uri = resolveUri(attributes.value("URI"), base);
        if (!uri)
            return unusableAddress(attributes.value("URI"));
        // An encrypted init segment has no sequence number to make an IV from.
        if (key.encrypted() && !key.iv)
            return error(i18n("The HLS playlist encrypts an init segment without an IV"));
        map = *uri;
        // Assigned even when there is none, so that the range of an earlier init segment does not
        // stick to the new one.
        mapRange = range;
        // A copy, because a later key line changes the key for segments but must not change how
        // this init segment is decrypted.
        mapKey = key;
        return std::nullopt;
    }

    // Decides the result from the flags once all lines are read. Segments are numbered by
    // position: with a media sequence of 100, the third one gets 102.
    HlsPlaylist finish()
    {
        if (isMaster && isMedia)
            return error(i18n("The HLS playlist mixes variants and segments"));
        if (isMaster) {
            if (master.variants.empty())
                return error(i18n("The HLS playlist lists no variant"));
            // A member is not moved implicitly on return, so std::move avoids copying the lists.
            // The parser is spent afterwards.
            return std::move(master);
        }
        // The duration starts at 0 and takeLine() stores only positive ones, so this means the
        // required tag never came. Text with nothing but #EXTM3U ends here too.
        if (media.targetDuration <= 0)
            return error(i18n("The HLS playlist has an invalid target duration"));
        // Numbered at the end: the sequence tag may come after segments.
        for (std::size_t i = 0; i < media.segments.size(); ++i)
            media.segments[i].sequence = media.mediaSequence + std::int64_t(i);
        return std::move(media);
    }

    const QUrl base;
    HlsMediaPlaylist media;
    HlsMasterPlaylist master;
    // Both flags can become set while reading; finish() refuses that mixture.
    bool isMedia = false;
    bool isMaster = false;
    // This and the next three fields wait for the address line that uses them up.
    std::optional<double> pendingDuration;
    std::optional<RangeText> pendingRange;
    bool pendingDiscontinuity = false;
    std::optional<HlsVariant> pendingVariant;
    // From here on the state lasts: each new segment receives a copy.
    HlsKey key;
    QUrl map;
    std::optional<HlsByteRange> mapRange;
    HlsKey mapKey;
};

} // namespace

// A quick search for tags that plain M3U lists do not have, anywhere in the text. It checks
// neither the first line nor the syntax, so parse() can still refuse a text that passes.
bool looksLikeHls(QByteArrayView text)
{
    return text.contains(kTargetDuration) || text.contains(kStreamInf);
}

// A new Parser for each call, so no key, pending tag or flag carries over from an earlier
// playlist.
HlsPlaylist parse(QByteArrayView text, const QUrl &base)
{
    return Parser(base).run(text);
}

} // namespace AurenMediaBackend::HlsPlaylistParser
