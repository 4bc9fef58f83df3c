#pragma once

#include "aurenmediabackend_export.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace AurenMediaBackend {

// The bounds of one load through playlists that name playlists: how deep
// it may go, which playlists it has opened (so that none is opened twice,
// which also ends every loop), and how many entries it may try in all.
// One per load, on the loading thread.
class AUREN_EXPORT PlaylistWalk
{
public:
    // Levels of playlist: the source's own is the first.
    static constexpr int kMaxDepth = 3;
    // Entries tried in one load, through all levels: each try may be a
    // connection to a server the playlist names.
    static constexpr int kMaxAttempts = 100;

    // Records the playlist at `url`, met `depth` levels below the source (0
    // for the source itself); why it may not be opened, none when it may.
    std::optional<QString> enter(const QUrl &url, int depth);
    // Whether `url` is a playlist this load has opened already.
    bool visited(const QUrl &url) const;
    // Uses up one try; false when none is left.
    bool takeAttempt();

private:
    static QUrl key(const QUrl &url);

    QSet<QUrl> playlists;
    int attempts = 0;
};

} // namespace AurenMediaBackend
