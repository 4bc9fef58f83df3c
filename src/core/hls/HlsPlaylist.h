#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace AurenMediaBackend {

// What an HLS playlist says, as plain records. Every URI in them is absolute
// (resolved against the playlist's own URL), http or https, and carries no
// user name or password: the parser refuses anything else.

// EXT-X-KEY in force for a segment. Only AES-128 is played; METHOD=NONE
// (or no key line at all) leaves the segment in the clear.
struct HlsKey
{
    QUrl uri; // empty: not encrypted
    // Explicit IV; without one the IV is the segment's sequence number.
    std::optional<std::array<std::uint8_t, 16>> iv;

    bool encrypted() const { return !uri.isEmpty(); }
    bool operator==(const HlsKey &) const = default;
};

// EXT-X-BYTERANGE: the part of a larger resource that a segment (or an init
// segment) is.
struct HlsByteRange
{
    std::int64_t offset = 0;
    std::int64_t length = 0; // > 0

    std::int64_t end() const { return offset + length; }
    bool operator==(const HlsByteRange &) const = default;
};

struct HlsSegment
{
    std::int64_t sequence = 0;
    double duration = 0; // seconds
    QUrl uri;
    std::optional<HlsByteRange> range; // none: the whole of `uri`
    HlsKey key;
    QUrl map;                   // EXT-X-MAP in force: the fMP4 init segment, empty for none
    std::optional<HlsByteRange> mapRange; // none: the whole of `map`
    HlsKey mapKey;              // the key in force at that EXT-X-MAP: it always has an IV
    bool discontinuity = false; // an EXT-X-DISCONTINUITY comes before this segment
};

struct HlsMediaPlaylist
{
    double targetDuration = 0; // seconds, > 0
    std::int64_t mediaSequence = 0;
    bool endList = false; // VOD or an event that ended: nothing will be added
    std::vector<HlsSegment> segments;
};

// One EXT-X-STREAM-INF entry.
struct HlsVariant
{
    QUrl uri;
    std::int64_t bandwidth = 0; // bits per second
    QStringList codecs;         // RFC 6381 names, empty when not announced
    QString audioGroup;         // AUDIO= group id, empty for none
};

// One EXT-X-MEDIA TYPE=AUDIO entry that has its own playlist.
struct HlsAudioRendition
{
    QString groupId;
    QUrl uri;
    bool isDefault = false;
};

struct HlsMasterPlaylist
{
    std::vector<HlsVariant> variants;
    std::vector<HlsAudioRendition> audio;
};

// Why a playlist was refused; `message` is translated.
struct HlsPlaylistError
{
    QString message;
};

using HlsPlaylist = std::variant<HlsMediaPlaylist, HlsMasterPlaylist, HlsPlaylistError>;

} // namespace AurenMediaBackend
