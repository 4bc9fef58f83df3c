#pragma once

#include "aurenmediabackend_export.h"

#include "PlaylistFormat.h"
#include "PlaylistResolution.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>

// Finds out whether a source is a station playlist and, if so, which of its
// entries may be played. Local files count as playlists by their extension;
// an http or https source says so in its answer, which its own stream reads
// on the one connection it opens (PlaylistCapture): there is no separate
// request ahead of the stream. Other sources are never playlists here.
namespace AurenMediaBackend {

class Stream;

namespace PlaylistResolver {

// A local file with a playlist's extension; NotPlaylist for any other
// source, and for a file that cannot be read (the decoder then says why).
AUREN_EXPORT PlaylistResolution fromLocalFile(const QUrl &url);

// What `stream`, once its decoder gave up on it, found its source to be:
// a playlist read whole or refused; none when it found audio, or is no
// stream that looks (its failure is then the source's). The stream's thread.
AUREN_EXPORT std::optional<PlaylistResolution> fromStream(const Stream &stream);

// The resolution of playlist text that has arrived from `location`.
AUREN_EXPORT PlaylistResolution fromText(PlaylistFormat::Kind kind, QByteArrayView text, const QUrl &location);

// Why `entry` of the playlist at `playlist` may not be played, none when it
// may: only http, https and file entries, no file entry from a playlist
// that is not itself local, and no user information in the URL (the engine
// never sends it, and in a list handed out by a server it is a disguise:
// "http://trusted.example@elsewhere.example/").
AUREN_EXPORT std::optional<QString> refusal(const QUrl &entry, const QUrl &playlist);

} // namespace PlaylistResolver

} // namespace AurenMediaBackend
