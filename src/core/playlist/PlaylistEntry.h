#pragma once

#include <QString>
#include <QUrl>

namespace AurenMediaBackend {

// One entry of a station playlist: where to play from and, when the list
// names it, what to show until the stream sends titles of its own.
struct PlaylistEntry {
    QUrl url;      // absolute: relative entries are resolved against the playlist's URL
    QString title; // empty when the playlist gives none
};

} // namespace AurenMediaBackend
