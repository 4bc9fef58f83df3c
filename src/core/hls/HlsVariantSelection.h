#pragma once

#include "aurenmediabackend_export.h"

#include "HlsPlaylist.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace AurenMediaBackend::HlsVariantSelection {

// True when this FFmpeg has a decoder for the RFC 6381 audio codec `codec`
// ("mp4a.40.2", "mp4a.40.34", "opus", "ac-3", ...); false for video codecs
// and audio codecs it cannot decode.
AUREN_EXPORT bool decodesAudioCodec(const QString &codec);

// The media playlist to play from `master`: of the variants whose audio this
// FFmpeg decodes (or that announce no codecs), the one with the highest
// bandwidth at or under `bandwidthCap` (the lowest when all exceed it); then
// that variant's audio rendition when its group has one with a playlist
// (the default one first), else the variant itself. None when no variant
// can be played.
AUREN_EXPORT std::optional<QUrl> choose(const HlsMasterPlaylist &master, std::optional<std::int64_t> bandwidthCap);

} // namespace AurenMediaBackend::HlsVariantSelection
