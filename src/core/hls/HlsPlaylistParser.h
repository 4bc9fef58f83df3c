#pragma once

#include "aurenmediabackend_export.h"

#include "HlsPlaylist.h"

#include <QByteArrayView>
#include <QUrl>

namespace AurenMediaBackend::HlsPlaylistParser {

// Limits on what a server may hand us; anything past them is refused.
inline constexpr qsizetype kMaxPlaylistBytes = 1048576;
inline constexpr qsizetype kMaxLineBytes = 65536;
// Longer targets would stretch the reload interval and the stall bound
// past anything a radio uses.
inline constexpr double kMaxTargetDurationSeconds = 3600;

// True when `text` is an HLS playlist rather than a plain M3U list: it
// carries EXT-X-TARGETDURATION or EXT-X-STREAM-INF.
AUREN_EXPORT bool looksLikeHls(QByteArrayView text);

// Parses a master or media playlist fetched from `base`. Pure function of
// its input: bounded in time and memory by the size of `text`, which may
// come straight from the network.
AUREN_EXPORT HlsPlaylist parse(QByteArrayView text, const QUrl &base);

} // namespace AurenMediaBackend::HlsPlaylistParser
