// Timed ID3 in MPEG-TS segments of hostile bytes. The first input byte
// picks the size of the reads (bits 0-4) and whether the rest is a raw
// segment (bit 6 clear) or is cut into packets behind program tables that
// announce a tag stream (bit 7 set), so that the tag reader is reached
// without the fuzzer first finding valid tables. Whatever comes, each read
// is taken whole or up to a packet that brought titles, never not at all,
// and reads of any size find the same titles as the segment in one read.
#include "hls/HlsTimedId3.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace AurenMediaBackend;

namespace {

constexpr qsizetype kPacket = HlsTimedId3::kPacketBytes;
constexpr int kAudioPid = 0x100;
constexpr int kTagPid = 0x101;
constexpr int kPmtPid = 0x1000;

void appendPacket(QByteArray &segment, int pid, bool unitStart, QByteArrayView payload)
{
    QByteArray packet(kPacket, char(0xFF));
    packet[0] = 0x47;
    packet[1] = char((unitStart ? 0x40 : 0) | pid >> 8);
    packet[2] = char(pid & 0xFF);
    packet[3] = 0x10;
    packet.replace(4, payload.size(), payload.toByteArray());
    segment += packet;
}

// Its CRC is never checked: zeros stand in.
QByteArray section(int table, QByteArrayView body)
{
    const qsizetype length = body.size() + 4;
    return QByteArray(1, 0) + char(table) + char(0xB0 | length >> 8) + char(length & 0xFF) + body.toByteArray()
        + QByteArray(4, 0);
}

QByteArray tables()
{
    QByteArray segment;
    const char pat[] = {0, 1, char(0xC1), 0, 0, 0, 1, char(0xE0 | kPmtPid >> 8), char(kPmtPid & 0xFF)};
    appendPacket(segment, 0, true, section(0x00, QByteArrayView(pat, sizeof pat)));
    const char pmt[] = {0, 1, char(0xC1), 0, 0, char(0xE1), 0, char(0xF0), 0,
                        0x0F, char(0xE0 | kAudioPid >> 8), char(kAudioPid & 0xFF), char(0xF0), 0,
                        0x15, char(0xE0 | kTagPid >> 8), char(kTagPid & 0xFF), char(0xF0), 0};
    appendPacket(segment, kPmtPid, true, section(0x02, QByteArrayView(pmt, sizeof pmt)));
    return segment;
}

// Each packet: a control byte, then up to 184 bytes of its payload. The
// control's bits 0-1 pick the stream (tag, audio, program map, program
// association), bit 2 a unit start, bit 3 a PES head written here.
QByteArray packetized(QByteArrayView input)
{
    static const int pids[] = {kTagPid, kAudioPid, kPmtPid, 0};
    QByteArray segment = tables();
    qsizetype at = 0;
    while (at < input.size()) {
        const int control = quint8(input[at++]);
        QByteArray payload;
        if (control & 0x8)
            payload = QByteArray("\0\0\1\xBD\0\0\x80\x80\0", 9);
        const qsizetype take = std::min(input.size() - at, kPacket - 4 - payload.size());
        payload += input.sliced(at, take).toByteArray();
        at += take;
        appendPacket(segment, pids[control & 0x3], control & 0x4, payload);
    }
    return segment;
}

std::vector<AurenIcyMetadata> titlesOf(QByteArrayView segment, qsizetype step)
{
    HlsTimedId3 reader;
    reader.begin();
    std::vector<AurenIcyMetadata> found;
    for (qsizetype at = 0; at < segment.size(); at += step) {
        QByteArrayView read = segment.sliced(at, std::min(step, segment.size() - at));
        while (!read.isEmpty()) {
            const HlsTimedId3::Step taken = reader.feed(read);
            if (taken.consumed > read.size() || (taken.titles ? taken.consumed <= 0 : taken.consumed != read.size()))
                std::abort();
            if (taken.titles)
                found.push_back(*taken.titles);
            read = read.sliced(taken.consumed);
        }
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = qsizetype(data[0] & 0x1F) * 29 + 1;
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray segment = data[0] & 0x40 ? packetized(input) : input.toByteArray();
    const std::vector<AurenIcyMetadata> whole = titlesOf(segment, segment.size() + 1);
    if (qsizetype(whole.size()) > segment.size() / kPacket || titlesOf(segment, step) != whole)
        std::abort();
    return 0;
}
