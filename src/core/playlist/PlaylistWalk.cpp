#include "PlaylistWalk.h"

#include "framework/I18n.h"

namespace AurenMediaBackend {

QUrl PlaylistWalk::key(const QUrl &url)
{
    // The fragment never reaches a server: "list.m3u#a" is "list.m3u".
    return url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
}

std::optional<QString> PlaylistWalk::enter(const QUrl &url, int depth)
{
    if (visited(url))
        return i18n("The playlist refers back to itself: %1", url.toDisplayString());
    if (depth >= kMaxDepth)
        return i18n("Playlists are nested more than %1 levels deep: %2", kMaxDepth, url.toDisplayString());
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

} // namespace AurenMediaBackend
