/*
 * Builds MPEG-TS segments packet by packet and checks which titles HlsTimedId3 reports from them,
 * and after which byte. Each data row holds segments, the expected titles and the expected end
 * offsets. The test replays a row through feedAll at several piece sizes, and the outcome must not
 * depend on the size.
 */
#include "HlsTsPackets.h"
#include "hls/HlsTimedId3.h"

#include <QTest>

using namespace AurenMediaBackend;
using namespace HlsTsPackets;

namespace {

constexpr int kAudioPid = 0x100;

// The first packet's table points to PID 0x1000, so the second must be sent on that same PID. The
// type given here decides whether the tag stream is recognised: rows with the default find titles,
// the row with 0x06 finds none.
QByteArray programTables(int tagStreamType = 0x15)
{
    return packet(0, true, 0, patPayload(0x1000))
        + packet(0x1000, true, 0, pmtPayload({{0x0F, kAudioPid}, {tagStreamType, kId3Pid}}));
}

QByteArray audio(int packets)
{
    QByteArray out;
    // The modulo keeps the fill byte at 0x11 * 14 = 0xEE or below, and no multiple of 0x11 equals
    // the sync byte 0x47, so the filler cannot pass for a packet start.
    for (int i = 0; i < packets; ++i)
        out += packet(kAudioPid, i == 0, i, QByteArray(184, char(0x11 * (i % 15))));
    return out;
}

struct Fed
{
    QStringList titles;
    QList<qsizetype> ends; // where in the bytes each was answered
};

// Feeds `segments` in pieces of `piece` bytes, as the transport hands them on.
Fed feedAll(const QList<QByteArray> &segments, qsizetype piece)
{
    // One scanner and one running offset serve all segments, so tables read in the first still
    // count in the next, and ends are measured from the first segment's start.
    HlsTimedId3 scanner;
    Fed fed;
    qsizetype offset = 0;
    for (const QByteArray &segment : segments) {
        scanner.begin();
        for (qsizetype at = 0; at < segment.size(); at += piece) {
            QByteArrayView data = QByteArrayView(segment).sliced(at, std::min(piece, segment.size() - at));
            while (!data.isEmpty()) {
                const HlsTimedId3::Step step = scanner.feed(data);
                // A step of zero would loop forever and one past the data would break sliced();
                // the odd title makes the comparison fail instead.
                if (step.consumed <= 0 || step.consumed > data.size())
                    return {{QStringLiteral("bad step")}, {}};
                data = data.sliced(step.consumed);
                offset += step.consumed;
                if (step.titles) {
                    fed.titles.append(step.titles->streamTitle());
                    fed.ends.append(offset);
                }
            }
        }
    }
    return fed;
}

} // namespace

// The timed ID3 tags of MPEG-TS segments, found in the bytes however the
// transport splits them, and nothing found where there is none.
class TestHlsTimedId3 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void feed_findsTheTagsOfTheAnnouncedStream_data()
    {
        QTest::addColumn<QList<QByteArray>>("segments");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<qsizetype>>("ends"); // after the packet that completed each tag

        const QByteArray song = tagPes(id3Tag(QStringLiteral("Band"), QStringLiteral("Song")));
        const QByteArray head = programTables() + audio(3);
        QTest::newRow("a tag in one packet")
            << QList<QByteArray>{head + song + audio(2)} << QStringList{QStringLiteral("Band - Song")}
            << QList<qsizetype>{head.size() + song.size()};

        const QString longTitle(300, QLatin1Char('x'));
        const QByteArray spread = tagPes(id3Tag(QStringLiteral("Band"), longTitle));
        QTest::newRow("a tag over two packets, audio between them")
            << QList<QByteArray>{head + spread.first(188) + audio(1) + spread.sliced(188) + audio(1)}
            << QStringList{QStringLiteral("Band - ") + longTitle}
            << QList<qsizetype>{head.size() + spread.size() + 188};

        const QByteArray next = tagPes(id3Tag(QStringLiteral("Band"), QStringLiteral("Next")));
        const QByteArray first = head + song + audio(2);
        // The second end is first.size() plus two audio packets of 188 bytes plus the tag.
        QTest::newRow("the next segment without tables of its own")
            << QList<QByteArray>{first, audio(2) + next} << QStringList{QStringLiteral("Band - Song"), QStringLiteral("Band - Next")}
            << QList<qsizetype>{head.size() + song.size(), first.size() + 2 * 188 + next.size()};

        QTest::newRow("a stream of another type")
            << QList<QByteArray>{programTables(0x06) + audio(3) + song} << QStringList() << QList<qsizetype>();
        QTest::newRow("no program tables") << QList<QByteArray>{audio(3) + song} << QStringList() << QList<qsizetype>();
        QTest::newRow("packed audio, not MPEG-TS")
            << QList<QByteArray>{id3Tag(QStringLiteral("Band"), QStringLiteral("Song")) + head + song} << QStringList()
            << QList<qsizetype>();
        // Five stray bytes shift the tag off the 188-byte grid; the rest of that segment must then
        // yield nothing.
        QTest::newRow("sync lost before the tag")
            << QList<QByteArray>{head + QByteArray(5, 'x') + song} << QStringList() << QList<qsizetype>();
        // The oversized tag gives no title, yet the scanner must recover in time for the one right
        // behind it.
        const QByteArray huge = tagPes(id3Tag(QStringLiteral("Band"), QString(70000, QLatin1Char('y'))));
        QTest::newRow("a tag larger than read, then one that is not")
            << QList<QByteArray>{head + huge + song} << QStringList{QStringLiteral("Band - Song")}
            << QList<qsizetype>{head.size() + huge.size() + song.size()};
    }
    void feed_findsTheTagsOfTheAnnouncedStream()
    {
        QFETCH(QList<QByteArray>, segments);
        QFETCH(QStringList, titles);
        QFETCH(QList<qsizetype>, ends);
        qsizetype total = 0;
        for (const QByteArray &segment : segments)
            total += segment.size();
        // Size 1 splits at every byte, 188 matches the packets, and 189 drifts by one byte per
        // packet. In the row with two segments, total exceeds each of them and feedAll trims it.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(188), qsizetype(189), qsizetype(4096), total}) {
            const Fed fed = feedAll(segments, piece);
            QCOMPARE(fed.titles, titles);
            // Holds only if feed() stops right after the packet completing a tag, even with more
            // bytes at hand.
            QCOMPARE(fed.ends, ends);
        }
    }
};

QTEST_GUILESS_MAIN(TestHlsTimedId3)
#include "tst_hlstimedid3.moc"
