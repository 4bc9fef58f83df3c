#pragma once

#include "aurenmediabackend_export.h"

#include "PlaylistEntry.h"
#include "PlaylistFormat.h"

#include <QByteArrayView>
#include <QList>
#include <QUrl>

// Station playlists (.pls, .m3u/.m3u8 with #EXTINF titles, .xspf) as lists
// of entries. Pure functions of the bytes: whatever the text, they return a
// bounded list and never fail; an unreadable text simply has no entries.
// Which entries may be played is the resolver's decision, not the parser's.
namespace AurenMediaBackend::PlaylistParser {

// Lines longer than this are skipped: no URL or title of a station is.
inline constexpr qsizetype kMaxLineBytes = 8192;
// Entries past this are dropped: the player tries them in turn, and a list
// of thousands would make it knock on thousands of doors.
inline constexpr qsizetype kMaxEntries = 100;

// Relative locations resolve against `base`, the playlist's own URL; in a
// local playlist a location without scheme is a file path.
AUREN_EXPORT QList<PlaylistEntry> parse(PlaylistFormat::Kind kind, QByteArrayView text, const QUrl &base);

AUREN_EXPORT QList<PlaylistEntry> parsePls(QByteArrayView text, const QUrl &base);
AUREN_EXPORT QList<PlaylistEntry> parseM3u(QByteArrayView text, const QUrl &base);
AUREN_EXPORT QList<PlaylistEntry> parseXspf(QByteArrayView text, const QUrl &base);

// An entry's location as an absolute URL (invalid when it is none).
AUREN_EXPORT QUrl resolveLocation(const QString &location, const QUrl &base);

} // namespace AurenMediaBackend::PlaylistParser
