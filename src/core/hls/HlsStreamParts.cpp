#include "HlsStream.h"

#include "framework/Logging.h"

#include <algorithm>
#include <cstring>

namespace AurenMediaBackend {

void HlsStream::notePartStart()
{
    if (!wroteAny || current.sequence == partCheckedFor)
        return;
    partCheckedFor = current.sequence;
    const bool newMap = !current.map.isEmpty() && (current.map != writtenMap || current.mapRange != writtenMapRange);
    if (current.discontinuity || newMap) {
        qCDebug(lcAurenNetwork) << "HLS segment" << current.sequence << "begins a new part";
        partStartPending = true;
    }
}

void HlsStream::restartReader()
{
    wroteAny = false;
    partCheckedFor = -1;
    partStartPending = false;
    readerRestarted = true;
}

int HlsStream::read(std::span<char> destination, const std::stop_token &stop)
{
    if (readerRestarted.exchange(false)) {
        heldBytes = 0;
        partEnded = false;
    }
    // The end of the part stands until the reader has taken it (an I/O
    // layer may ask again after an end).
    if (partEnded)
        return 0;
    lastReadWasHeld = heldBytes > 0;
    if (lastReadWasHeld) {
        const qsizetype n = std::min(heldBytes, qsizetype(destination.size()));
        std::memcpy(destination.data(), held.data() + heldFrom, std::size_t(n));
        heldFrom += n;
        heldBytes -= n;
        return int(n);
    }
    const int n = BufferedStream::read(destination.first(std::min(destination.size(), held.size())), stop);
    if (n <= 0 || !(BufferedStream::lastReadMarker() & kPartStartBit))
        return n;
    // A read begins at a marked byte: these are the next part's first bytes.
    std::memcpy(held.data(), destination.data(), std::size_t(n));
    heldFrom = 0;
    heldBytes = n;
    partEnded = true;
    return 0;
}

std::uint64_t HlsStream::lastReadMarker() const
{
    return lastReadWasHeld ? 0 : BufferedStream::lastReadMarker();
}

bool HlsStream::nextPartFollows()
{
    return std::exchange(partEnded, false);
}

} // namespace AurenMediaBackend
