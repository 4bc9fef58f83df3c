/*
 * Answers for a stream with no optional abilities: it cannot seek, knows no size, position, type
 * or duration, and carries no markers, so a subclass overrides just what its source can do.
 */
#include "Stream.h"

#include <atomic>

namespace AurenMediaBackend {

Stream::Stream(QObject *parent)
    : QObject(parent)
{
}

Stream::~Stream() = default;

qint64 Stream::seek(qint64)
{
    return -1;
}

bool Stream::isSeekable()
{
    return false;
}

std::int64_t Stream::seekTime(std::int64_t)
{
    return -1;
}

qint64 Stream::size() const
{
    return -1;
}

qint64 Stream::position() const
{
    return -1;
}

std::uint64_t Stream::newMarker()
{
    // Process-wide, so that a marker of one stream never matches another's.
    static std::atomic<std::uint64_t> lastMarker{0};
    // Incremented before it is returned: the first marker is 1, which leaves 0 to mean none.
    return ++lastMarker;
}

std::uint64_t Stream::lastReadMarker() const
{
    return 0;
}

QByteArray Stream::mediaType() const
{
    return {};
}

std::optional<std::chrono::milliseconds> Stream::mediaDuration() const
{
    return std::nullopt;
}

bool Stream::nextPartFollows()
{
    return false;
}

} // namespace AurenMediaBackend
