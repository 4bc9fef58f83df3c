#pragma once

#include "aurenmediabackend_export.h"

#include "AurenIcyMetadata.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>

namespace AurenMediaBackend {

// Picks the timed ID3 tags out of an MPEG-TS segment's bytes as they arrive
// (how HLS radio in MPEG-TS sends its titles): the PES stream of type 0x15
// that the program map announces, each PES one ID3 tag. Reads the program
// tables from the PAT and PMT the segments carry. Copies at most one packet
// and one tag, never the audio. A segment that does not start with a TS
// packet, or loses the packet sync, is left alone to its end.
//
// Threads: the stream's thread.
class AUREN_EXPORT HlsTimedId3
{
public:
    static constexpr qsizetype kPacketBytes = 188;
    static constexpr int kMaxTagStreams = 4;

    struct Step
    {
        // How much of the data was taken: all of it, or up to the end of the
        // packet that completed a tag with titles.
        qsizetype consumed = 0;
        std::optional<AurenIcyMetadata> titles;
    };

    // A new segment starts (the program tables are kept: a segment that
    // does not repeat them goes on with the last ones).
    void begin();
    // The next bytes of the segment, in the clear; the caller feeds what is
    // left after `consumed` again.
    Step feed(QByteArrayView data);

private:
    enum class Mode { Undecided, Scanning, Off };

    std::optional<AurenIcyMetadata> takePacket(QByteArrayView packet);
    void readPat(QByteArrayView payload);
    void readPmt(QByteArrayView payload);
    std::optional<AurenIcyMetadata> readTagPayload(int pid, bool unitStart, QByteArrayView payload);
    bool isTagStream(int pid) const;

    Mode mode = Mode::Off;
    std::array<char, kPacketBytes> partial{}; // a packet split between two feeds
    qsizetype partialBytes = 0;
    int pmtPid = -1;
    std::array<int, kMaxTagStreams> tagPids{};
    int tagPidCount = 0;
    int collectingPid = -1; // the tag stream whose PES is being collected, -1 for none
    QByteArray tag;
};

} // namespace AurenMediaBackend
