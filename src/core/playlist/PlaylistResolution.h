#pragma once

#include "PlaylistEntry.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace AurenMediaBackend {

// What a source turned out to be before its decoder sees it.
struct PlaylistResolution {
    enum class Kind {
        NotPlaylist, // open the source itself
        Entries,     // a station playlist: open its entries in turn
        Hls,         // an HLS playlist: one stream made of segments
        Failed,      // a playlist that cannot be used, or a source that cannot be reached
    };

    Kind kind = Kind::NotPlaylist;
    QUrl location;                 // the playlist's URL after redirects (Entries, Hls)
    QList<PlaylistEntry> entries;  // Entries: the ones that may be played, never empty
    QString error;                 // Failed: translated
};

} // namespace AurenMediaBackend
