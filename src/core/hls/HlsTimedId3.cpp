/*
 * Follows the program tables of an MPEG-TS stream down to the ID3 tags it carries. feed() cuts the
 * bytes into packets and takePacket() routes each one by its PID: the PAT yields pmtPid, the PMT
 * fills tagPids, and readTagPayload() gathers a tag from those PIDs. Each stage depends on the PID
 * found by the one before, so packets that arrive ahead of their table are passed over.
 */
#include "HlsTimedId3.h"

#include "HlsId3Tag.h"

#include <algorithm>
#include <cstring>

namespace AurenMediaBackend {

namespace {

constexpr char kSyncByte = 0x47;
constexpr int kPatPid = 0;
constexpr int kPatTable = 0x00;
constexpr int kPmtTable = 0x02;
// ISO/IEC 13818-1 "metadata carried in PES packets".
constexpr int kMetadataPesType = 0x15;
constexpr qsizetype kId3HeaderBytes = 10;

// The cast keeps bytes from 0x80 up positive where char is signed. Callers check the size before
// they read.
int byteAt(QByteArrayView bytes, qsizetype at)
{
    return quint8(bytes[at]);
}

// The mask drops the flag bits that share the first byte: 0x41 0x00 gives 0x100, PID 256.
int thirteenBits(QByteArrayView bytes, qsizetype at)
{
    return (byteAt(bytes, at) & 0x1F) << 8 | byteAt(bytes, at + 1);
}

int twelveBits(QByteArrayView bytes, qsizetype at)
{
    return (byteAt(bytes, at) & 0x0F) << 8 | byteAt(bytes, at + 1);
}

// The body of the PSI section of `table` a unit-start payload holds (after
// its 3-byte head, without the CRC), when it is whole in this packet; the
// small PAT and PMT of an audio segment always are.
std::optional<QByteArrayView> sectionBody(QByteArrayView payload, int table)
{
    if (payload.isEmpty())
        return std::nullopt;
    // The first byte counts the bytes to skip before the section, so 0 puts the start at 1.
    const qsizetype start = 1 + byteAt(payload, 0);
    if (payload.size() < start + 3 || byteAt(payload, start) != table)
        return std::nullopt;
    const int length = twelveBits(payload, start + 1);
    // The length counts what follows the 3-byte head, the 4-byte CRC included. A PAT with one
    // program has length 13 and leaves a body of 9.
    if (length < 4 || payload.size() < start + 3 + length)
        return std::nullopt;
    return payload.sliced(start + 3, length - 4);
}

} // namespace

void HlsTimedId3::begin()
{
    mode = Mode::Undecided;
    // Half a packet left from the last segment would otherwise be joined to this one's bytes and
    // break the sync.
    partialBytes = 0;
    collectingPid = -1;
    tag.clear();
}

HlsTimedId3::Step HlsTimedId3::feed(QByteArrayView data)
{
    if (mode == Mode::Undecided && !data.isEmpty())
        mode = data.front() == kSyncByte ? Mode::Scanning : Mode::Off;
    qsizetype at = 0;
    while (mode == Mode::Scanning && at < data.size()) {
        QByteArrayView packet;
        // Packets are read in place only while nothing is held over. With 100 bytes held, the next
        // feed first gives 88 to complete that packet.
        if (partialBytes == 0 && data.size() - at >= kPacketBytes) {
            packet = data.sliced(at, kPacketBytes);
            at += kPacketBytes;
        } else {
            const qsizetype take = std::min(data.size() - at, kPacketBytes - partialBytes);
            std::memcpy(partial.data() + partialBytes, data.constData() + at, std::size_t(take));
            partialBytes += take;
            at += take;
            if (partialBytes < kPacketBytes)
                break;
            partialBytes = 0;
            packet = QByteArrayView(partial.data(), kPacketBytes);
        }
        if (packet.front() != kSyncByte) {
            mode = Mode::Off;
            break;
        }
        // Stopping here lets the caller write the bytes up to this packet's end before it places
        // the marker. `at` counts this feed's bytes only, not those held from earlier ones.
        if (std::optional<AurenIcyMetadata> titles = takePacket(packet))
            return {at, std::move(titles)};
    }
    // Bytes held in `partial` count as taken too, since the caller passes them on itself.
    return {data.size(), std::nullopt};
}

std::optional<AurenIcyMetadata> HlsTimedId3::takePacket(QByteArrayView packet)
{
    const int pid = thirteenBits(packet, 1);
    const bool unitStart = byteAt(packet, 1) & 0x40;
    const int adaptation = byteAt(packet, 3) >> 4 & 0x3;
    if (!(adaptation & 0x1))
        return std::nullopt; // no payload
    // Bit 0x2 announces an adaptation field with its length in byte 4: a length of 7 puts the
    // payload at 12, and 183 leaves none.
    const qsizetype payloadStart = adaptation & 0x2 ? 5 + byteAt(packet, 4) : 4;
    if (payloadStart >= kPacketBytes)
        return std::nullopt;
    const QByteArrayView payload = packet.sliced(payloadStart);
    if (pid == kPatPid) {
        if (unitStart)
            readPat(payload);
    } else if (pid == pmtPid) {
        if (unitStart)
            readPmt(payload);
    } else if (isTagStream(pid)) {
        return readTagPayload(pid, unitStart, payload);
    }
    return std::nullopt;
}

void HlsTimedId3::readPat(QByteArrayView payload)
{
    const std::optional<QByteArrayView> body = sectionBody(payload, kPatTable);
    if (!body)
        return;
    // After the stream id, version and section numbers: program, PID pairs.
    for (qsizetype at = 5; at + 4 <= body->size(); at += 4) {
        const int program = byteAt(*body, at) << 8 | byteAt(*body, at + 1);
        if (program != 0) { // 0 names the network information table
            pmtPid = thirteenBits(*body, at + 2);
            return;
        }
    }
}

void HlsTimedId3::readPmt(QByteArrayView payload)
{
    const std::optional<QByteArrayView> body = sectionBody(payload, kPmtTable);
    if (!body || body->size() < 9)
        return;
    // Cleared only once the new section has proved readable, so a bad one leaves the known streams
    // in place.
    tagPidCount = 0;
    // Program number, version, section numbers, PCR PID, then the program's descriptors.
    qsizetype at = 9 + twelveBits(*body, 7);
    while (at + 5 <= body->size()) {
        const int type = byteAt(*body, at);
        const int pid = thirteenBits(*body, at + 1);
        // The count check keeps the write inside the array; further tag streams are ignored.
        if (type == kMetadataPesType && tagPidCount < kMaxTagStreams)
            tagPids[std::size_t(tagPidCount++)] = pid;
        at += 5 + twelveBits(*body, at + 3);
    }
    if (collectingPid >= 0 && !isTagStream(collectingPid))
        collectingPid = -1;
}

bool HlsTimedId3::isTagStream(int pid) const
{
    // Entries past tagPidCount may be left from an earlier table, so the search stops there.
    return std::find(tagPids.begin(), tagPids.begin() + tagPidCount, pid) != tagPids.begin() + tagPidCount;
}

std::optional<AurenIcyMetadata> HlsTimedId3::readTagPayload(int pid, bool unitStart, QByteArrayView payload)
{
    // One buffer serves all tag streams: a unit start on any of them drops a tag still unfinished
    // on another.
    if (unitStart) {
        tag.clear();
        collectingPid = -1;
        // A PES with the optional header: start code, stream id, length,
        // two flag bytes, then the header's own length.
        if (payload.size() < 9 || !payload.startsWith(QByteArrayView("\0\0\1", 3)) || (byteAt(payload, 6) & 0xC0) != 0x80)
            return std::nullopt;
        const qsizetype data = 9 + byteAt(payload, 8);
        if (data > payload.size())
            return std::nullopt;
        payload = payload.sliced(data);
        collectingPid = pid;
    } else if (pid != collectingPid) {
        return std::nullopt;
    }
    tag.append(payload);
    if (tag.size() < kId3HeaderBytes)
        return std::nullopt;
    const std::optional<qsizetype> size = HlsId3Tag::tagSize(tag);
    // The cap keeps a huge announced size from growing the buffer packet after packet.
    if (!size || *size > HlsId3Tag::kMaxTagBytes) {
        collectingPid = -1;
        tag.clear();
        return std::nullopt;
    }
    if (tag.size() < *size)
        return std::nullopt;
    // Whatever follows the tag in this PES is skipped until the next unit start.
    collectingPid = -1;
    std::optional<AurenIcyMetadata> titles = HlsId3Tag::parse(QByteArrayView(tag).first(*size));
    tag.clear();
    return titles;
}

} // namespace AurenMediaBackend
