// auren-play with CDs, run as a script would run it: --cd-toc prints a disc
// image's table of contents, and audiocd: URLs play through the library.
#include "CdImage.h"
#include "ProgramRun.h"
#include "cd/CdDisc.h"
#include "cd/CdUrl.h"

#include <QTemporaryDir>
#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

class TestCdAurenPlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void cdToc_printsTracksOffsetsAndDiscId();
    void cdToc_failures_data();
    void cdToc_failures();
    void audiocdUrl_nullOutput_opensTheTrack();
    void audiocdUrl_trackNotOnDisc_saysSoAndFails();
    void audiocdUrl_playsToItsEndOnPulseAudio();

private:
    static ProgramRun::Result run(const QStringList &args);

    // Both images below live in this directory, which is removed with the test object.
    QTemporaryDir m_dir;
    CdImage::Image m_image;
    CdImage::Image m_data;
};

void TestCdAurenPlay::initTestCase()
{
#ifndef AUREN_PLAY_EXECUTABLE
    // Skipping here skips the whole class, so the tests need no check of their own.
    QSKIP("auren-play is not built (examples are off)");
#endif
    // Sector counts, with false marking a data track. The tracks start at sectors 0, 150 and 225,
    // and the disc ends at 335.
    m_image = CdImage::build(m_dir.path(), u"album"_s, {{150, false}, {75}, {110}});
    m_data = CdImage::build(m_dir.path(), u"data"_s, {{75, false}});
    QVERIFY(m_image.isValid() && m_data.isValid());
}

// Keeps the executable's macro in one place, so the tests compile without it. The empty result is
// for that build, where initTestCase() has already skipped.
ProgramRun::Result TestCdAurenPlay::run(const QStringList &args)
{
#ifdef AUREN_PLAY_EXECUTABLE
    return ProgramRun::run(QString::fromUtf8(AUREN_PLAY_EXECUTABLE), args);
#else
    Q_UNUSED(args);
    return {};
#endif
}

void TestCdAurenPlay::cdToc_printsTracksOffsetsAndDiscId()
{
    const ProgramRun::Result r = run({u"--cd-toc"_s, m_image.cue});
    QCOMPARE(r.code, 0);
    // Copies the table of contents, since the temporary result of acquire() lets go of the disc at
    // the end of the statement. The printed ID is compared with the one the library computes for
    // the same image.
    const AurenCdToc toc = CdDisc::acquire(m_image.cue).disc->toc();
    QVERIFY(!toc.musicBrainzDiscId().isEmpty());
    // Printed starts lie 150 sectors above those in the image: 0, 150 and 225 become 150, 300 and
    // 375, and the disc's end 335 becomes 485. Times are cut to whole seconds: 335 / 75 = 4.47
    // prints as 0:04, and 110 / 75 = 1.47 as 0:01.
    const QStringList expected{
        u"Device: "_s + m_image.cue,
        u"Tracks: 3, total 0:04"_s,
        u" 1  data    0:02  start 150  length 150"_s,
        u" 2  audio   0:01  start 300  length 75  "_s + CdUrl::makeTrackUrl(2, m_image.cue).toString(),
        u" 3  audio   0:01  start 375  length 110  "_s + CdUrl::makeTrackUrl(3, m_image.cue).toString(),
        u"CDDB offsets: 150 300 375 485"_s,
        u"MusicBrainz disc ID: "_s + toc.musicBrainzDiscId(),
    };
    // Compares the whole output line by line, so an extra line fails too; the empty part after the
    // last newline is dropped.
    QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts), expected);
}

// Exit code 1 stands for a disc that cannot be used, 2 for a wrong command line.
void TestCdAurenPlay::cdToc_failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("data only") << QStringList{u"--cd-toc"_s, m_data.cue} << 1 << u"The disc is not an Audio CD."_s;
    QTest::newRow("no such image") << QStringList{u"--cd-toc"_s, m_dir.filePath(u"none.cue"_s)} << 1
                                   << u"Could not open the CD device. Check that a disc is present."_s;
    QTest::newRow("two devices") << QStringList{u"--cd-toc"_s, m_data.cue, m_image.cue} << 2
                                 << u"--cd-toc takes at most one drive or disc image"_s;
}

void TestCdAurenPlay::cdToc_failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const ProgramRun::Result r = run(args);
    QCOMPARE(r.code, code);
    // Searched for within stderr, which may hold other lines as well; stdout has to stay empty, so
    // that a script never reads half a table.
    QVERIFY2(r.err.contains(u"auren-play: "_s + message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

// With the null output the track is opened and its length is known, yet it is reported as not
// played, and that still counts as success.
void TestCdAurenPlay::audiocdUrl_nullOutput_opensTheTrack()
{
    const ProgramRun::Result r = run({u"--backend"_s, u"null"_s, CdUrl::makeTrackUrl(3, m_image.cue).toString()});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(u"[Not played] Track 03.wav"_s), qPrintable(r.out));
    QVERIFY2(r.out.contains(u"/ 0:01"_s), qPrintable(r.out));
    QVERIFY2(!r.err.contains(u"auren-play:"_s), qPrintable(r.err));
}

void TestCdAurenPlay::audiocdUrl_trackNotOnDisc_saysSoAndFails()
{
    // The disc has three tracks. The error is expected to quote the URL exactly as given, so the
    // same string serves as argument and as search text.
    const QString url = u"audiocd:/Track 09.wav?device="_s + m_image.cue;
    const ProgramRun::Result r = run({u"--backend"_s, u"null"_s, url});
    QCOMPARE(r.code, 1);
    // Which reason the player shows, the stream's or the decoder's that
    // followed from it, depends on the order of two queued reports.
    QVERIFY2(r.err.contains(u"auren-play: "_s + url + u": "_s), qPrintable(r.err));
}

void TestCdAurenPlay::audiocdUrl_playsToItsEndOnPulseAudio()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
    // Track 2 has 75 sectors, exactly one second, so the position at its end equals the length:
    // "0:01 / 0:01".
    const ProgramRun::Result r = run({u"--backend"_s, u"pulseaudio"_s, CdUrl::makeTrackUrl(2, m_image.cue).toString()});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(u"[Finished] Track 02.wav"_s), qPrintable(r.out));
    QVERIFY2(r.out.contains(u"0:01 / 0:01"_s), qPrintable(r.out));
    QVERIFY2(!r.err.contains(u"auren-play:"_s), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCdAurenPlay)
#include "tst_cdaurenplay.moc"
