// Tables of contents: the value types on their own, then as CdDisc reads
// them from disc images: start frames, lengths, the lead-out, durations,
// the CDDB offset list and the MusicBrainz disc ID.
#include "AurenCdToc.h"
#include "CdImage.h"
#include "cd/CdDisc.h"
#include "cd/CdUrl.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

namespace {

// MusicBrainz's disc ID written out from its definition, as the check on
// what libdiscid computes: SHA-1 over the first and last track numbers and
// 100 offsets (lead-out first) in upper-case hex, Base64 with ".", "_", "-".
QString referenceDiscId(int first, int last, int leadOut, const QList<int> &starts)
{
    // Two hex digits for each track number: tracks 1 to 3 give "0103".
    QByteArray text = QByteArray::number(first, 16).rightJustified(2, '0').toUpper()
                    + QByteArray::number(last, 16).rightJustified(2, '0').toUpper();
    for (int i = 0; i < 100; ++i) {
        // Slot 0 is the lead-out, slot i the start of track i, and unused slots are 0. Since
        // `starts` is indexed from track 1, the helper suits discs whose first track is 1. A
        // lead-out of 46592 is written as "0000B600".
        const int offset = i == 0 ? leadOut : (i - 1 < starts.size() ? starts[i - 1] : 0);
        text += QByteArray::number(offset, 16).rightJustified(8, '0').toUpper();
    }
    // The hash is taken over the hex text, 4 + 100 * 8 = 804 characters, and not over binary
    // numbers. Its 20 bytes become 28 Base64 characters, the last a padding "=" that turns into
    // "-".
    QByteArray id = QCryptographicHash::hash(text, QCryptographicHash::Sha1).toBase64();
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    return QString::fromLatin1(id);
}

// What QML reads: a property of the gadget through its meta-object.
template<typename Gadget>
QVariant gadgetProperty(const Gadget &gadget, const char *name)
{
    const QMetaObject &meta = Gadget::staticMetaObject;
    // A name that is not a property gives an invalid QVariant here, not a compile error.
    return meta.property(meta.indexOfProperty(name)).readOnGadget(&gadget);
}

AurenCdToc tocOf(const QString &cue)
{
    const CdDisc::Acquired acquired = CdDisc::acquire(cue);
    // `acquired` keeps the disc alive while its table is copied out. If the disc cannot be opened
    // the result is an empty table, and the caller's checks on tracks and lead-out then fail.
    return acquired.disc ? acquired.disc->toc() : AurenCdToc();
}

} // namespace

class TestCdToc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Makes a warning from the disc reader fail the test, even where the resulting table looks
    // right.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void durations_data();
    void durations();
    void emptyAndMovedFrom_areDefaultValues();
    void equality_comparesEveryField();
    void offsetList_oneMoreThanTracks_endsWithLeadOut();
    void musicBrainzDiscId_matchesDefinition_data();
    void musicBrainzDiscId_matchesDefinition();
    void metaTypes_carryTheValueThroughVariants();

    void readToc_audioDisc_startsLengthsLeadOutAndUrls();
    void readToc_mixedMode_dataTrackFirstWithoutUrl();
    void readToc_singleTrackAnd99Tracks_data();
    void readToc_singleTrackAnd99Tracks();
    void readToc_badTrackAddress_skippedNotCounted();

private:
    QTemporaryDir m_dir;
};

void TestCdToc::durations_data()
{
    QTest::addColumn<int>("lengthFrames");
    QTest::addColumn<qint64>("trackMs");
    QTest::addColumn<int>("leadOutFrame");
    QTest::addColumn<qint64>("discMs");

    // 75 frames are one second. The disc runs from frame 150 to the lead-out: (4650 - 150) / 75 =
    // 60 seconds.
    QTest::newRow("one second") << 75 << qint64(1000) << 4650 << qint64(60000);
    // 74 * 1000 / 75 = 986.67 and 1 * 1000 / 75 = 13.33; both lose their fraction.
    QTest::newRow("rounded down") << 74 << qint64(986) << 151 << qint64(13);
    QTest::newRow("no length") << 0 << qint64(0) << 150 << qint64(0);
    // Negative lengths, and a lead-out before frame 150, count as zero and not as negative time.
    QTest::newRow("negative") << -5 << qint64(0) << -1 << qint64(0);
    // 80 * 60 * 75 = 360000 frames.
    QTest::newRow("eighty minutes") << 360000 << qint64(4800000) << 360150 << qint64(4800000);
}

void TestCdToc::durations()
{
    QFETCH(int, lengthFrames);
    QFETCH(qint64, trackMs);
    QFETCH(int, leadOutFrame);
    QFETCH(qint64, discMs);
    const AurenCdTrack track(1, true, 150, lengthFrames, QUrl());
    QCOMPARE(track.duration().count(), trackMs);
    QCOMPARE(gadgetProperty(track, "duration").value<AurenDuration>().toMilliseconds(), trackMs);
    // The disc's length follows from the lead-out alone: in the first row the one track lasts a
    // second and the disc a minute.
    const AurenCdToc toc(u"/dev/sr0"_s, leadOutFrame, {track});
    QCOMPARE(toc.discDuration().count(), discMs);
}

void TestCdToc::emptyAndMovedFrom_areDefaultValues()
{
    const AurenCdTrack empty;
    QCOMPARE(empty.number(), 0);
    QCOMPARE(empty.isAudio(), false);
    QCOMPARE(empty.startFrame(), 0);
    QCOMPARE(empty.lengthFrames(), 0);
    QVERIFY(empty.url().isEmpty());

    // Every field differs from its default, so a field that the move fails to reset shows up in
    // the comparison below.
    AurenCdTrack track(3, true, 4000, 900, CdUrl::makeTrackUrl(3, {}));
    const AurenCdTrack moved(std::move(track));
    QCOMPARE(moved.number(), 3);
    QCOMPARE(track, AurenCdTrack()); // NOLINT(bugprone-use-after-move): the moved-from state is specified
    QCOMPARE(track.duration().count(), 0);

    AurenCdToc toc(u"/dev/sr0"_s, 5000, {moved});
    AurenCdToc target;
    // Move assignment here, move construction for the track above, so that both ways of moving are
    // covered.
    target = std::move(toc);
    QCOMPARE(target.tracks().size(), 1);
    QCOMPARE(toc, AurenCdToc()); // NOLINT(bugprone-use-after-move)
    QCOMPARE(toc.device(), QString());
    QCOMPARE(toc.leadOutFrame(), 0);
    // The derived values must cope with the emptied state too, and give empty results.
    QVERIFY(toc.cddbTrackOffsetList().isEmpty());
    QVERIFY(toc.musicBrainzDiscId().isEmpty());
}

void TestCdToc::equality_comparesEveryField()
{
    const QUrl url = CdUrl::makeTrackUrl(2, u"/dev/sr0"_s);
    const AurenCdTrack track(2, true, 300, 75, url);
    QCOMPARE(AurenCdTrack(2, true, 300, 75, url), track);
    // From here each line changes a single field of the track, so an operator that forgets one
    // field fails on exactly that line.
    QVERIFY(AurenCdTrack(3, true, 300, 75, url) != track);
    QVERIFY(AurenCdTrack(2, false, 300, 75, url) != track);
    QVERIFY(AurenCdTrack(2, true, 301, 75, url) != track);
    QVERIFY(AurenCdTrack(2, true, 300, 76, url) != track);
    QVERIFY(AurenCdTrack(2, true, 300, 75, QUrl()) != track);

    const AurenCdTrack other(3, true, 375, 75, QUrl());
    const AurenCdToc toc(u"/dev/sr0"_s, 450, {track, other});
    QCOMPARE(AurenCdToc(u"/dev/sr0"_s, 450, {track, other}), toc);
    QVERIFY(AurenCdToc(u"/dev/sr1"_s, 450, {track, other}) != toc);
    QVERIFY(AurenCdToc(u"/dev/sr0"_s, 451, {track, other}) != toc);
    // The same tracks in another order make a different table; the line after it checks the number
    // of tracks.
    QVERIFY(AurenCdToc(u"/dev/sr0"_s, 450, {other, track}) != toc);
    QVERIFY(AurenCdToc(u"/dev/sr0"_s, 450, {track}) != toc);
}

void TestCdToc::offsetList_oneMoreThanTracks_endsWithLeadOut()
{
    QList<AurenCdTrack> tracks;
    QList<int> starts;
    for (int n = 1; n <= 10; ++n) {
        // Tracks start at 150, 1150 and so on up to 9150. The tenth is a data track, which must
        // appear in the offset list like the others.
        tracks.append(AurenCdTrack(n, n != 10, 150 + (n - 1) * 1000, 1000, QUrl()));
        starts.append(150 + (n - 1) * 1000);
    }
    const AurenCdToc toc(u"/dev/sr0"_s, 10150, tracks);
    // Ten starts and the lead-out, 9150 + 1000 = 10150, make eleven entries.
    QCOMPARE(toc.cddbTrackOffsetList(), starts + QList<int>{10150});
    // A lead-out alone still gives a list; nothing at all gives none.
    QCOMPARE(AurenCdToc(u"d"_s, 4650, {}).cddbTrackOffsetList(), QList<int>{4650});
    QVERIFY(AurenCdToc(u"d"_s, 0, {}).cddbTrackOffsetList().isEmpty());
}

void TestCdToc::musicBrainzDiscId_matchesDefinition_data()
{
    QTest::addColumn<AurenCdToc>("toc");
    QTest::addColumn<QString>("expected");

    // The tracks join without gaps: 150 + 15213 = 15363, 15363 + 16951 = 32314, and 32314 + 14278
    // = 46592, the lead-out.
    const QList<AurenCdTrack> audio{AurenCdTrack(1, true, 150, 15213, QUrl()),
                                    AurenCdTrack(2, true, 15363, 16951, QUrl()),
                                    AurenCdTrack(3, true, 32314, 14278, QUrl())};
    QTest::newRow("audio") << AurenCdToc(u"d"_s, 46592, audio) << referenceDiscId(1, 3, 46592, {150, 15363, 32314});

    // Data first (mixed mode): the data track counts like any other.
    QList<AurenCdTrack> mixed{AurenCdTrack(1, false, 150, 15213, QUrl())};
    // Tracks 2 and 3 are taken over as they are, so the offsets match the audio disc and so does
    // the expected ID: the kind of the first track does not enter it.
    mixed += audio.mid(1);
    QTest::newRow("mixed mode") << AurenCdToc(u"d"_s, 46592, mixed) << referenceDiscId(1, 3, 46592, {150, 15363, 32314});

    // Data last (Enhanced CD): the audio session alone, ending 11400
    // frames before the data track.
    QList<AurenCdTrack> enhanced = audio;
    enhanced.append(AurenCdTrack(4, false, 60000, 5000, QUrl()));
    // The last track is 3, not 4, and the lead-out is 60000 - 11400 = 48600; the table's own
    // lead-out of 65000 is not used.
    QTest::newRow("enhanced") << AurenCdToc(u"d"_s, 65000, enhanced)
                              << referenceDiscId(1, 3, 60000 - 11400, {150, 15363, 32314});

    // A lead-out without tracks is enough for an offset list but not for a disc ID.
    QTest::newRow("no tracks") << AurenCdToc(u"d"_s, 4650, {}) << QString();
    // Track 2 is missing between 1 and 3. The ID has no way to express a gap, so none is given.
    QTest::newRow("numbers not consecutive")
        << AurenCdToc(u"d"_s, 46592, {audio[0], AurenCdTrack(3, true, 32314, 14278, QUrl())}) << QString();
}

void TestCdToc::musicBrainzDiscId_matchesDefinition()
{
    QFETCH(AurenCdToc, toc);
    QFETCH(QString, expected);
    QCOMPARE(toc.musicBrainzDiscId(), expected);
    QCOMPARE(gadgetProperty(toc, "musicBrainzDiscId").toString(), expected);
}

void TestCdToc::metaTypes_carryTheValueThroughVariants()
{
    const AurenCdTrack track(1, true, 150, 75, CdUrl::makeTrackUrl(1, {}));
    const AurenCdToc toc(u"/dev/sr0"_s, 225, {track});
    // fromName() finds a type by its registered name, so these lines check that each name, as
    // text, leads to the same type the compiler uses.
    QCOMPARE(QMetaType::fromName("AurenCdToc"), QMetaType::fromType<AurenCdToc>());
    QCOMPARE(QMetaType::fromName("AurenCdTrack"), QMetaType::fromType<AurenCdTrack>());
    QCOMPARE(QMetaType::fromName("QList<AurenCdTrack>"), QMetaType::fromType<QList<AurenCdTrack>>());
    // The table goes into a QVariant and out again before the property is read, so the copy made
    // that way must still hold its tracks.
    const QVariant tracks = gadgetProperty(QVariant::fromValue(toc).value<AurenCdToc>(), "tracks");
    // Code that does not know the element type, such as QML, sees the tracks as a list of
    // variants; each element must still unpack to an equal track.
    QVERIFY(tracks.canConvert<QVariantList>());
    QCOMPARE(tracks.value<QVariantList>().size(), 1);
    QCOMPARE(tracks.value<QVariantList>().first().value<AurenCdTrack>(), track);
}

void TestCdToc::readToc_audioDisc_startsLengthsLeadOutAndUrls()
{
    const CdImage::Image image = CdImage::build(m_dir.path(), u"three"_s, {{150}, {300}, {75}});
    QVERIFY(image.isValid());
    const AurenCdToc toc = tocOf(image.cue);

    QCOMPARE(toc.device(), image.cue);
    // 150 + 300 + 75 = 525 sectors in the image, and disc addresses start 150 frames in, so the
    // lead-out is 675.
    QCOMPARE(toc.leadOutFrame(), 525 + 150);
    QCOMPARE(toc.discDuration().count(), 7000);
    // Running sums from 150: 150 + 150 = 300, 300 + 300 = 600, 600 + 75 = 675.
    QCOMPARE(toc.cddbTrackOffsetList(), (QList<int>{150, 300, 600, 675}));
    const QList<AurenCdTrack> tracks = toc.tracks();
    QCOMPARE(tracks.size(), 3);
    const QList<qint64> durations{2000, 4000, 1000};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(tracks[i].number(), i + 1);
        QVERIFY(tracks[i].isAudio());
        QCOMPARE(tracks[i].lengthFrames(), image.sectors[std::size_t(i)]);
        QCOMPARE(tracks[i].duration().count(), durations[i]);
        // The URL carries the disc's own track number, counted from 1, and the path the disc was
        // opened with.
        QCOMPARE(tracks[i].url(), CdUrl::makeTrackUrl(i + 1, image.cue));
    }
    QCOMPARE(toc.musicBrainzDiscId(), referenceDiscId(1, 3, 675, {150, 300, 600}));
}

void TestCdToc::readToc_mixedMode_dataTrackFirstWithoutUrl()
{
    const CdImage::Image image = CdImage::build(m_dir.path(), u"mixed"_s, {{200, false}, {150}, {100}});
    QVERIFY(image.isValid());
    const QList<AurenCdTrack> tracks = tocOf(image.cue).tracks();
    QCOMPARE(tracks.size(), 3);
    QVERIFY(!tracks[0].isAudio());
    // A data track is listed with its length but without a URL, since there is nothing in it to
    // play.
    QVERIFY(tracks[0].url().isEmpty());
    QCOMPARE(tracks[0].lengthFrames(), 200);
    QVERIFY(tracks[1].isAudio());
    // 150 + 200 = 350: the data track's sectors still count towards the next start. The audio
    // track keeps number 2, and its URL says so.
    QCOMPARE(tracks[1].startFrame(), 350);
    QCOMPARE(tracks[1].url(), CdUrl::makeTrackUrl(2, image.cue));
}

void TestCdToc::readToc_singleTrackAnd99Tracks_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("single track") << 1;
    QTest::newRow("99 tracks") << 99;
}

void TestCdToc::readToc_singleTrackAnd99Tracks()
{
    QFETCH(int, count);
    // Round brackets give `count` copies of one three-sector track; braces could be taken for a
    // list of two elements.
    const std::vector<CdImage::Track> tracks(std::size_t(count), CdImage::Track{3});
    const CdImage::Image image = CdImage::build(m_dir.path(), u"tracks%1"_s.arg(count), tracks);
    QVERIFY(image.isValid());
    const AurenCdToc toc = tocOf(image.cue);
    QCOMPARE(toc.tracks().size(), count);
    QCOMPARE(toc.tracks().last().number(), count);
    // For 99 tracks the last one starts at 150 + 98 * 3 = 444 and the lead-out is 150 + 99 * 3 =
    // 447; a single track starts at 150 and ends at 153.
    QCOMPARE(toc.tracks().last().startFrame(), 150 + (count - 1) * 3);
    QCOMPARE(toc.leadOutFrame(), 150 + count * 3);
    QCOMPARE(toc.cddbTrackOffsetList().size(), count + 1);
    QVERIFY(!toc.musicBrainzDiscId().isEmpty());
}

// A track that starts after the lead-out (an index far beyond the BIN) has
// no length and is left out; the track before it ends at the lead-out, not
// at that start, so that it is never read beyond the image's data.
void TestCdToc::readToc_badTrackAddress_skippedNotCounted()
{
    // build() supplies 225 sectors of valid data with its own sheet. The copy gets the name that
    // the hand-written sheet below refers to.
    QFile::copy(CdImage::build(m_dir.path(), u"absurd-src"_s, {{225}}).bin, m_dir.filePath(u"absurd.bin"_s));
    const QString cue = CdImage::writeCue(m_dir.path(), u"absurd"_s,
                                          {u"FILE \"absurd.bin\" BINARY"_s, u"  TRACK 01 AUDIO"_s,
                                           u"    INDEX 01 00:00:00"_s, u"  TRACK 02 AUDIO"_s,
                                           u"    INDEX 01 99:00:00"_s});
    const AurenCdToc toc = tocOf(cue);
    QCOMPARE(toc.tracks().size(), 1);
    // The start of track 2, 99 * 60 * 75 = 445500, lies beyond the lead-out, so track 1 runs to
    // the lead-out instead: 375 - 150 = 225 frames.
    QCOMPARE(toc.tracks().first().lengthFrames(), 225);
    QCOMPARE(toc.leadOutFrame(), 225 + 150);
}

QTEST_GUILESS_MAIN(TestCdToc)
#include "tst_cdtoc.moc"
