/*
 * Picks an FFmpeg demuxer name, either from a declared media type through a fixed table or from a
 * file name confirmed by the file's first bytes. Null leaves the choice to probing. A third
 * function measures a leading ID3v2 tag, so that a caller can look at the bytes behind it.
 */
#include "decoding/MediaTypeFormat.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <utility>

namespace AurenMediaBackend::MediaTypeFormat {

namespace {

// Opus sent on its own is Ogg-encapsulated: FFmpeg has no raw Opus demuxer.
constexpr std::array<std::pair<const char *, const char *>, 12> kDemuxers{{
    {"audio/mpeg", "mp3"},
    {"audio/mp3", "mp3"},
    {"audio/x-mpeg", "mp3"},
    {"audio/aac", "aac"},
    {"audio/aacp", "aac"},
    {"audio/x-aac", "aac"},
    {"audio/ogg", "ogg"},
    {"audio/x-ogg", "ogg"},
    {"application/ogg", "ogg"},
    {"audio/opus", "ogg"},
    {"audio/flac", "flac"},
    {"audio/x-flac", "flac"},
}};

} // namespace

const char *demuxerFor(QByteArrayView mediaType)
{
    const qsizetype parameters = mediaType.indexOf(';');
    // Cuts at the semicolon, then trims: "Audio/AAC ; codecs=x" becomes "audio/aac", the
    // lower-case spelling the table uses.
    const QByteArray type = (parameters < 0 ? mediaType : mediaType.first(parameters)).trimmed().toByteArray().toLower();
    for (const auto &[name, demuxer] : kDemuxers) {
        if (type == name)
            return demuxer;
    }
    return nullptr;
}

qint64 id3v2TagSize(QByteArrayView head)
{
    // "ID3", version, revision, flags, four 7-bit size bytes; a footer
    // (flag 0x10) adds another ten bytes.
    if (head.size() < 10 || !head.startsWith("ID3"))
        return 0;
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        const auto byte = std::uint8_t(head[i]);
        if (byte & 0x80)
            return 0;
        // Seven bits per byte, highest first: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so the result is
        // 267, or 277 with a footer.
        size = size << 7 | byte;
    }
    return 10 + size + ((std::uint8_t(head[5]) & 0x10) ? 10 : 0);
}

const char *demuxerForFile(QStringView fileName, QByteArrayView head)
{
    // Name and signature must agree: a .flac file that opens with an ID3v2 tag gets null unless
    // `head` was taken from behind the tag.
    if (fileName.endsWith(u".flac", Qt::CaseInsensitive) && head.startsWith("fLaC"))
        return "flac";
    if (fileName.endsWith(u".wav", Qt::CaseInsensitive)
        && (head.startsWith("RIFF") || head.startsWith("RF64") || head.startsWith("BW64")))
        return "wav";
    return nullptr;
}

} // namespace AurenMediaBackend::MediaTypeFormat
