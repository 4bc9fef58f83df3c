/*
 * Builds ID3v2 tags byte by byte and gives them to the tag parser and to the reader that picks a
 * tag off the front of a segment. The helpers nest: frame() wraps a text body, tag() wraps the
 * frames, and their size fields come from syncSafe() or bigEndian(). The parser is tested from two
 * tables, one of tags to read and one of input to refuse, while the last two tests keep one
 * HlsLeadingTag across several feed() calls.
 */
#include "hls/HlsId3Tag.h"
#include "hls/HlsLeadingTag.h"

#include <QTest>

using namespace AurenMediaBackend;

namespace {

QByteArray bytesOf(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (const quint32 value : values)
        out.append(char(value & 0xff));
    return out;
}

QByteArray syncSafe(quint32 value)
{
    // Seven bits go into each byte, so the top bit stays clear: 900 is 7 * 128 + 4 and becomes 00
    // 00 07 04.
    return bytesOf({value >> 21 & 0x7f, value >> 14 & 0x7f, value >> 7 & 0x7f, value & 0x7f});
}

QByteArray bigEndian(quint32 value)
{
    // No masks needed here, since bytesOf() keeps just the low byte of each value.
    return bytesOf({value >> 24, value >> 16, value >> 8, value});
}

QByteArray frame(int version, const char *id, const QByteArray &body)
{
    // Version 2.4 has sync-safe frame sizes, 2.3 plain big-endian ones; below 128 bytes the two
    // look the same. The two zero bytes are the frame flags.
    return QByteArray(id) + (version == 4 ? syncSafe(quint32(body.size())) : bigEndian(quint32(body.size()))) + QByteArray(2, '\0') + body;
}

QByteArray tag(int version, const QByteArray &frames)
{
    // The size counts the frames without the ten-byte header, and is sync-safe in either version.
    return "ID3" + bytesOf({quint32(version), 0, 0}) + syncSafe(quint32(frames.size())) + frames;
}

} // namespace

// The ID3 tags HLS radio puts in front of its packed-audio segments.
class TestHlsId3Tag : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_readsArtistAndTitle_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("title");
        const QByteArray utf16 = QByteArray("\x01\xff\xfe", 3) + QByteArray("S\0o\0n\0g\0", 8);
        QTest::newRow("2.4 utf-8") << tag(4, frame(4, "TPE1", "\x03" "Band") + frame(4, "TIT2", "\x03" "Song\0"))
                                   << "Band - Song";
        // The explicit lengths keep the leading zero, the Latin-1 encoding byte, which would
        // otherwise end the string. The title precedes the artist, yet the expected text has the
        // artist first.
        QTest::newRow("2.3 latin-1, title first")
            << tag(3, frame(3, "TIT2", QByteArray("\x00" "Caf\xe9", 5)) + frame(3, "TPE1", QByteArray("\x00" "Band", 5)))
            << QString::fromUtf8("Band - Caf\u00e9");
        QTest::newRow("utf-16 with BOM") << tag(4, frame(4, "TIT2", utf16)) << "Song";
        QTest::newRow("artist only, padding after")
            << tag(4, frame(4, "TPE1", "\x03" "Band") + QByteArray(20, '\0')) << "Band";
        QTest::newRow("private frame before") << tag(4, frame(4, "PRIV", "com.apple.streaming.transportStreamTimestamp\0"
                                                                 "\0\0\0\0\0\0\0\0")
                                                            + frame(4, "TIT2", "\x03" "Song"))
                                              << "Song";
    }
    void parse_readsArtistAndTitle()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, title);
        const std::optional<AurenIcyMetadata> metadata = HlsId3Tag::parse(bytes);
        QVERIFY(metadata);
        QCOMPARE(metadata->streamTitle(), title);
    }

    void parse_refusesMalformedTags_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = frame(4, "TIT2", "\x03" "Song");
        QTest::newRow("no tag") << QByteArray("\xff\xf1\x50\x80\x02\x1f\xfc", 7);
        QTest::newRow("cut short") << tag(4, good).chopped(2);
        // Offset 4 is the frame's size field, behind the four-character id: the frame claims 900
        // bytes in a tag that has 15 bytes of frames.
        QTest::newRow("frame larger than the tag") << tag(4, frame(4, "TIT2", "\x03" "Song").replace(4, 4, syncSafe(900)));
        QTest::newRow("size not sync-safe") << QByteArray("ID3\x04\x00\x00\x80\x00\x00\x00", 10);
        QTest::newRow("version 2.2") << tag(2, good);
        QTest::newRow("no title frames") << tag(4, frame(4, "TSSE", "\x03" "Lavf"));
        QTest::newRow("unknown text encoding") << tag(4, frame(4, "TIT2", "\x07" "Song"));
    }
    void parse_refusesMalformedTags()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!HlsId3Tag::parse(bytes));
    }

    void leadingTag_takesATagSplitOverReadsOnce()
    {
        // The tag is 25 bytes long, so fed byte by byte it must be answered at index 24, which is
        // 5025 - 5001.
        const QByteArray segment = tag(4, frame(4, "TIT2", "\x03" "Song")) + QByteArray(5000, '\x5a');
        HlsLeadingTag leading;
        leading.begin();
        int found = 0;
        for (qsizetype at = 0; at < segment.size(); ++at) {
            if (const std::optional<AurenIcyMetadata> titles = leading.feed(QByteArrayView(segment).sliced(at, 1))) {
                QCOMPARE(titles->streamTitle(), QStringLiteral("Song"));
                QCOMPARE(at, segment.size() - 5001); // answered on the tag's last byte
                ++found;
            }
        }
        QCOMPARE(found, 1);
    }

    void leadingTag_ignoresSegmentsWithoutOneAndOversizedTags()
    {
        HlsLeadingTag leading;
        leading.begin();
        QVERIFY(!leading.feed(QByteArray(4096, '\x5a')));
        QVERIFY(!leading.feed(tag(4, frame(4, "TIT2", "\x03" "Late")))); // not at the start: audio
        // The encoding byte comes on top of kMaxTagBytes of text, so the tag is over the limit
        // even without its headers.
        const QByteArray huge = tag(4, frame(4, "TIT2", "\x03" + QByteArray(HlsId3Tag::kMaxTagBytes, 'x')));
        leading.begin();
        QVERIFY(!leading.feed(huge));
    }
};

QTEST_GUILESS_MAIN(TestHlsId3Tag)
#include "tst_hlsid3tag.moc"
