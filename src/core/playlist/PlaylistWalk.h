#pragma once

#include "aurenmediabackend_export.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace AurenMediaBackend {

// The bounds of one load through playlists that name playlists: how deep
// it may go, which playlists it has opened (so that none is opened twice,
// which also ends every loop), how many entries it may try in all, and for
// how long. One per load, on the loading thread.
class AUREN_EXPORT PlaylistWalk
{
public:
    // Levels of playlist: the source's own is the first.
    static constexpr int kMaxDepth = 3;
    // Entries tried in one load, through all levels: each try may be a
    // connection to a server the playlist names.
    static constexpr int kMaxAttempts = 100;
    // Time for the whole load, from the walk's start: each fetch is bounded
    // on its own, but three slow levels and their failing entries add up to
    // minutes of a player that shows nothing but "loading".
    static constexpr std::chrono::milliseconds kBudget{30000};

    PlaylistWalk();

    // Tests only: a shorter kBudget for the walks made after it.
    static void setBudgetForTesting(std::chrono::milliseconds budget);

    // Records the playlist at `url`, met `depth` levels below the source (0
    // for the source itself); why it may not be opened, none when it may.
    // A playlist met after the budget is spent is not opened.
    std::optional<QString> enter(const QUrl &url, int depth);
    // Whether `url` is a playlist this load has opened already.
    bool visited(const QUrl &url) const;
    // Uses up one try; false when none is left.
    bool takeAttempt();
    // Why no more may be tried for lack of time; none while time is left.
    // A fetch under way when time runs out ends at its own bound.
    std::optional<QString> outOfTime() const;

private:
    static QUrl key(const QUrl &url);

    QDeadlineTimer deadline;
    QSet<QUrl> playlists;
    int attempts = 0;
};

} // namespace AurenMediaBackend
