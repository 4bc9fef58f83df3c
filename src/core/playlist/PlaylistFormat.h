#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>

// Which kind of station playlist a fetched source is, from what its server
// or its file name says about it, and whether an M3U text is an HLS
// playlist instead. Pure functions, no I/O.
namespace AurenMediaBackend::PlaylistFormat {

enum class Kind {
    Pls,  // [playlist] with FileN=, TitleN=
    M3u,  // plain and extended M3U (also the HLS media types: the text decides)
    Xspf, // XML Shareable Playlist Format
};

// The most of a playlist that is read: station lists are a few hundred
// bytes, and a larger answer is no list of stations.
inline constexpr qsizetype kMaxBytes = 1024 * 1024;

// From a "Content-Type" value (parameters and ASCII case ignored). None for
// any other type, "text/plain" included: that one needs the file name.
AUREN_EXPORT std::optional<Kind> fromContentType(QByteArrayView contentType);
// Whether the type is "text/plain", which servers send for any text file,
// playlists included; the URL's extension then decides.
AUREN_EXPORT bool isPlainText(QByteArrayView contentType);
// From the extension of the URL's path (.pls, .m3u, .m3u8, .xspf; ASCII case ignored).
AUREN_EXPORT std::optional<Kind> fromExtension(const QUrl &url);
// An M3U text with "#EXT-X-TARGETDURATION" (a media playlist) or
// "#EXT-X-STREAM-INF" (a master playlist) at the start of a line is HLS:
// its entries are segments or variants of one stream, not stations.
AUREN_EXPORT bool isHls(QByteArrayView text);

} // namespace AurenMediaBackend::PlaylistFormat
