#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// MPEG-TS packets written by hand, for what ffmpeg's muxers cannot write:
// a timed ID3 stream (a PES stream of type 0x15) in an MPEG-TS segment.
namespace HlsTsPackets {

inline constexpr int kPacketBytes = 188;
inline constexpr int kId3Pid = 0x1F0;

// The CRC of MPEG-2 PSI sections.
inline std::uint32_t crc32(const QByteArray &bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= std::uint32_t(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// One packet of `pid` carrying `payload` (at most 184 bytes), padded with
// adaptation-field stuffing before the payload.
inline QByteArray packet(int pid, bool unitStart, int continuity, const QByteArray &payload)
{
    QByteArray out;
    out += char(0x47);
    out += char((unitStart ? 0x40 : 0) | (pid >> 8 & 0x1F));
    out += char(pid & 0xFF);
    const qsizetype room = kPacketBytes - 4;
    if (payload.size() >= room) {
        out += char(0x10 | (continuity & 0xF));
    } else {
        out += char(0x30 | (continuity & 0xF));
        const qsizetype stuffing = room - payload.size() - 1; // the adaptation field's length byte
        out += char(stuffing);
        if (stuffing > 0)
            out += char(0x00) + QByteArray(stuffing - 1, char(0xFF));
    }
    return out + payload.left(room);
}

// A PSI section of `table` with its CRC, behind a zero pointer field.
inline QByteArray section(int table, const QByteArray &body)
{
    QByteArray head;
    head += char(table);
    const int length = int(body.size()) + 4;
    head += char(0xB0 | (length >> 8 & 0x0F));
    head += char(length & 0xFF);
    const QByteArray whole = head + body;
    const std::uint32_t crc = crc32(whole);
    QByteArray tail;
    for (int shift = 24; shift >= 0; shift -= 8)
        tail += char(crc >> shift & 0xFF);
    return QByteArray(1, '\0') + whole + tail;
}

inline QByteArray patPayload(int pmtPid)
{
    return section(0x00, QByteArray("\x00\x01\xC1\x00\x00\x00\x01", 7) + char(0xE0 | pmtPid >> 8) + char(pmtPid & 0xFF));
}

// A program map entry. A metadata stream (type 0x15) carries the metadata
// descriptor that names its format "ID3 ", as HLS timed metadata does.
inline QByteArray streamEntry(int type, int pid)
{
    const QByteArray descriptor = type == 0x15 ? QByteArray("\x26\x0D\xFF\xFFID3 \xFFID3 \x00\x0F", 15) : QByteArray();
    return char(type) + QByteArray(1, char(0xE0 | pid >> 8)) + char(pid & 0xFF)
        + char(0xF0 | descriptor.size() >> 8) + char(descriptor.size() & 0xFF) + descriptor;
}

// A PMT of program 1: (stream type, PID) pairs, PCR on the first.
inline QByteArray pmtPayload(const QList<std::pair<int, int>> &streams)
{
    QByteArray body("\x00\x01\xC1\x00\x00", 5);
    body += char(0xE0 | streams.first().second >> 8) + QByteArray(1, char(streams.first().second & 0xFF));
    body += QByteArray("\xF0\x00", 2);
    for (const auto &[type, pid] : streams)
        body += streamEntry(type, pid);
    return section(0x02, body);
}

// An ID3v2.4 tag with a TPE1 and a TIT2 frame in UTF-8.
inline QByteArray id3Tag(const QString &artist, const QString &title)
{
    QByteArray frames;
    for (const auto &[id, text] : {std::pair{"TPE1", artist}, std::pair{"TIT2", title}}) {
        const QByteArray body = '\x03' + text.toUtf8();
        frames += id;
        for (int shift = 21; shift >= 0; shift -= 7) // sync-safe size
            frames += char(body.size() >> shift & 0x7F);
        frames += QByteArray(2, '\0') + body;
    }
    QByteArray tag("ID3\x04\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += char(frames.size() >> shift & 0x7F);
    return tag + frames;
}

// The packets of one PES (private stream 1, no timestamps) holding `tag`.
inline QByteArray tagPes(const QByteArray &tag, int pid = kId3Pid)
{
    const QByteArray pes = QByteArray("\x00\x00\x01\xBD", 4) + char((tag.size() + 3) >> 8 & 0xFF)
        + char((tag.size() + 3) & 0xFF) + QByteArray("\x84\x00\x00", 3) + tag;
    QByteArray out;
    int continuity = 0;
    for (qsizetype at = 0; at < pes.size(); at += kPacketBytes - 4)
        out += packet(pid, at == 0, continuity++, pes.mid(at, kPacketBytes - 4));
    return out;
}

// `segment` (ffmpeg's MPEG-TS, packet-aligned) with a timed ID3 stream
// added to every PMT and `tag` in a PES right after the first one. None when
// the segment has no PAT and PMT to extend.
inline std::optional<QByteArray> withTimedId3(const QByteArray &segment, const QByteArray &tag)
{
    if (segment.size() % kPacketBytes != 0)
        return std::nullopt;
    int pmtPid = -1;
    bool inserted = false;
    QByteArray out;
    for (qsizetype at = 0; at < segment.size(); at += kPacketBytes) {
        QByteArray one = segment.mid(at, kPacketBytes);
        const int pid = (quint8(one[1]) & 0x1F) << 8 | quint8(one[2]);
        const bool unitStart = quint8(one[1]) & 0x40;
        // ffmpeg writes PAT and PMT without adaptation field, the section
        // right behind a zero pointer field.
        if (pid == 0 && unitStart && pmtPid < 0)
            pmtPid = (quint8(one[15]) & 0x1F) << 8 | quint8(one[16]);
        if (pid != pmtPid || !unitStart) {
            out += one;
            continue;
        }
        const int length = (quint8(one[6]) & 0x0F) << 8 | quint8(one[7]);
        QByteArray body = one.mid(8, length - 4);
        body += streamEntry(0x15, kId3Pid);
        out += packet(pid, true, quint8(one[3]) & 0xF, section(0x02, body));
        if (!std::exchange(inserted, true))
            out += tagPes(tag);
    }
    if (!inserted)
        return std::nullopt;
    return out;
}

} // namespace HlsTsPackets
