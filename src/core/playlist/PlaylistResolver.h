#pragma once

#include "aurenmediabackend_export.h"

#include "PlaylistFormat.h"
#include "PlaylistResolution.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// Finds out whether a source is a station playlist and, if so, which of its
// entries may be played. Local files count as playlists by their extension;
// http and https sources by the answer's "Content-Type" (for "text/plain" by
// the extension), fetched through PlaylistFetcher. Other sources are never
// playlists here.
namespace AurenMediaBackend::PlaylistResolver {

// Runs on the calling thread's event loop; the task completes there. A
// transient network failure (one the radio stream would reconnect after)
// answers NotPlaylist, so that the stream's own reconnects and error apply.
// With a context (see PlaylistFetcher::Awaiter), a teardown gives up the
// fetches in progress with PlaylistFetcher::abandonChildrenOf(context) and
// then delivers the resumes posted to the context, so that no suspended
// caller outlives the object it belongs to.
AUREN_EXPORT QCoro::Task<PlaylistResolution> resolve(QUrl url, QObject *context);

// The resolution of playlist text that has arrived from `location`.
AUREN_EXPORT PlaylistResolution fromText(PlaylistFormat::Kind kind, QByteArrayView text, const QUrl &location);

// Why `entry` of the playlist at `playlist` may not be played, none when it
// may: only http, https and file entries, no file entry from a playlist
// that is not itself local, and no user information in the URL (the engine
// never sends it, and in a list handed out by a server it is a disguise:
// "http://trusted.example@elsewhere.example/").
AUREN_EXPORT std::optional<QString> refusal(const QUrl &entry, const QUrl &playlist);

} // namespace AurenMediaBackend::PlaylistResolver
