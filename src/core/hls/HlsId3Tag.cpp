/*
 * Measures an ID3v2 tag from its header and reads the title and artist text frames out of it.
 * tagSize() needs only the first ten bytes, so a caller can learn how much to collect before
 * handing the complete tag to parse(). parse() walks the frames in order, and the last title or
 * artist frame found wins.
 */
#include "HlsId3Tag.h"

#include <QStringDecoder>

namespace AurenMediaBackend::HlsId3Tag {

namespace {

constexpr qsizetype kHeaderBytes = 10;

// Seven bits count in each byte, and a set top bit makes the number invalid. The bytes 00 00 02 01
// give 2 * 128 + 1 = 257.
std::optional<quint32> syncSafe(QByteArrayView bytes)
{
    quint32 value = 0;
    for (const char byte : bytes) {
        if (quint8(byte) & 0x80)
            return std::nullopt;
        value = value << 7 | quint8(byte);
    }
    return value;
}

quint32 bigEndian(QByteArrayView bytes)
{
    quint32 value = 0;
    for (const char byte : bytes)
        value = value << 8 | quint8(byte);
    return value;
}

// A text frame's body: one encoding byte, then the text, maybe NUL-ended.
QString frameText(QByteArrayView body)
{
    if (body.isEmpty())
        return {};
    const char encoding = body.front();
    QByteArrayView text = body.sliced(1);
    QString decoded;
    switch (encoding) {
    case 0:
        decoded = QString::fromLatin1(text);
        break;
    case 1:
        // Utf16 takes the byte order from a leading byte order mark; the next case has it fixed as
        // big-endian.
        decoded = QStringDecoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless).decode(text);
        break;
    case 2:
        decoded = QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless).decode(text);
        break;
    case 3:
        decoded = QString::fromUtf8(text);
        break;
    default:
        return {};
    }
    // Several strings are NUL-separated: the first is the one shown.
    const qsizetype nul = decoded.indexOf(QChar(0));
    return (nul < 0 ? decoded : decoded.first(nul)).trimmed();
}

} // namespace

std::optional<qsizetype> tagSize(QByteArrayView data)
{
    if (data.size() < kHeaderBytes || !data.startsWith("ID3"))
        return std::nullopt;
    const std::optional<quint32> size = syncSafe(data.sliced(6, 4));
    if (!size)
        return std::nullopt;
    const bool footer = quint8(data[5]) & 0x10;
    // The size field counts neither header nor footer: a field of 257 makes a tag of 267 bytes, or
    // 277 with a footer.
    return kHeaderBytes + qsizetype(*size) + (footer ? kHeaderBytes : 0);
}

std::optional<AurenIcyMetadata> parse(QByteArrayView tag)
{
    const std::optional<qsizetype> size = tagSize(tag);
    const int version = tag.size() > 3 ? tag[3] : 0;
    if (!size || *size > tag.size() || (version != 3 && version != 4))
        return std::nullopt;
    // Unsynchronised or extended-header tags are rare in HLS; not read.
    if (quint8(tag[5]) & 0xC0)
        return std::nullopt;
    // The check of *size against tag.size() above keeps this slice in bounds.
    QByteArrayView frames = tag.sliced(kHeaderBytes, *size - kHeaderBytes);
    QString title;
    QString artist;
    // A zero byte where a frame id should start is padding and ends the walk.
    while (frames.size() >= kHeaderBytes && frames.front() != '\0') {
        const QByteArrayView id = frames.first(4);
        // Frame sizes are sync-safe in version 4 but plain in version 3: 00 00 01 00 means 128 in
        // the one and 256 in the other.
        const std::optional<quint32> frameSize =
            version == 4 ? syncSafe(frames.sliced(4, 4)) : std::optional<quint32>(bigEndian(frames.sliced(4, 4)));
        // The loop condition keeps the subtraction from going negative. One bad size refuses the
        // whole tag, titles already read included.
        if (!frameSize || *frameSize > quint32(frames.size() - kHeaderBytes))
            return std::nullopt;
        const QByteArrayView body = frames.sliced(kHeaderBytes, *frameSize);
        if (id == "TIT2")
            title = frameText(body);
        else if (id == "TPE1")
            artist = frameText(body);
        frames = frames.sliced(kHeaderBytes + *frameSize);
    }
    if (title.isEmpty() && artist.isEmpty())
        return std::nullopt;
    AurenIcyMetadata metadata;
    metadata.setStreamTitle(artist.isEmpty() ? title
                            : title.isEmpty() ? artist
                                              : artist + QStringLiteral(" - ") + title);
    return metadata;
}

} // namespace AurenMediaBackend::HlsId3Tag
