/*
 * Keeps the account of one load through nested playlists: the ones opened, the tries used and the
 * time left. Each limit answers separately, with a translated reason or a plain false, and the
 * caller has to ask before each step.
 */
#include "PlaylistWalk.h"

#include "framework/I18n.h"

namespace AurenMediaBackend {

namespace {

// Shared by all walks of the process and read only when one is constructed, so a change leaves
// running deadlines alone.
std::chrono::milliseconds budget = PlaylistWalk::kBudget;

} // namespace

PlaylistWalk::PlaylistWalk()
    : deadline(budget)
{
}

void PlaylistWalk::setBudgetForTesting(std::chrono::milliseconds testBudget)
{
    budget = testBudget;
}

QUrl PlaylistWalk::key(const QUrl &url)
{
    // The fragment never reaches a server: "list.m3u#a" is "list.m3u".
    return url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
}

// A refused playlist is not recorded. Depths 0, 1 and 2 pass and 3 is refused, as kMaxDepth is 3.
std::optional<QString> PlaylistWalk::enter(const QUrl &url, int depth)
{
    if (visited(url))
        return i18n("The playlist refers back to itself: %1", url.toDisplayString());
    if (depth >= kMaxDepth)
        return i18n("Playlists are nested more than %1 levels deep: %2", kMaxDepth, url.toDisplayString());
    if (std::optional<QString> late = outOfTime())
        return late;
    playlists.insert(key(url));
    return std::nullopt;
}

bool PlaylistWalk::visited(const QUrl &url) const
{
    return playlists.contains(key(url));
}

bool PlaylistWalk::takeAttempt()
{
    if (attempts >= kMaxAttempts)
        return false;
    ++attempts;
    return true;
}

std::optional<QString> PlaylistWalk::outOfTime() const
{
    if (!deadline.hasExpired())
        return std::nullopt;
    return i18n("The playlist took too long to resolve");
}

} // namespace AurenMediaBackend
