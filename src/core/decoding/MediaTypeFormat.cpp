#include "decoding/MediaTypeFormat.h"

#include <QByteArray>

#include <array>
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
    const QByteArray type = (parameters < 0 ? mediaType : mediaType.first(parameters)).trimmed().toByteArray().toLower();
    for (const auto &[name, demuxer] : kDemuxers) {
        if (type == name)
            return demuxer;
    }
    return nullptr;
}

} // namespace AurenMediaBackend::MediaTypeFormat
