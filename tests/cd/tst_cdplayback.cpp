// CD tracks through the whole player on the test sink, rendered callback by
// callback: what the device hands out is exactly the image's samples, for
// one track and for a queue joined gaplessly by pre-warm.
#include "CdImage.h"
#include "GaplessMedia.h"
#include "PlayerRig.h"
#include "cd/CdUrl.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

class TestCdPlayback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void playTrack2_rendersItsSamples();
    void queue1to2to3_gapless_sampleExact();

private:
    QTemporaryDir m_dir;
    CdImage::Image m_image;
};

void TestCdPlayback::initTestCase()
{
    // Lengths that are multiples of no cache fill or queue size.
    m_image = CdImage::build(m_dir.path(), u"album"_s, {{173}, {301}, {229}});
    QVERIFY(m_image.isValid());
}

void TestCdPlayback::playTrack2_rendersItsSamples()
{
    PlayerRig rig;
    QVERIFY(rig.isValid());
    const QUrl url = CdUrl::makeTrackUrl(2, m_image.cue);
    rig.playQueue({url});
    QVERIFY(rig.renderToEnd());
    QVERIFY2(GaplessMedia::difference(m_image.trackFloats(2), rig.heard()).isEmpty(),
             qPrintable(GaplessMedia::difference(m_image.trackFloats(2), rig.heard())));
    QCOMPARE(rig.player().error(), AurenPlayer::Error::NoError);
    QCOMPARE(rig.sink()->sampleRate(), 44100);
    QCOMPARE(rig.sink()->channels(), 2);
    const auto durations = rig.eventsNamed(u"durationChanged"_s);
    QVERIFY(!durations.empty());
    QCOMPARE(durations.back().value.toLongLong(), 301 * 1000 / 75);
    QVERIFY(rig.player().isSeekable());
}

void TestCdPlayback::queue1to2to3_gapless_sampleExact()
{
    PlayerRig rig;
    QVERIFY(rig.isValid());
    const std::vector<QUrl> queue{CdUrl::makeTrackUrl(1, m_image.cue), CdUrl::makeTrackUrl(2, m_image.cue),
                                  CdUrl::makeTrackUrl(3, m_image.cue)};
    rig.playQueue(queue);
    QVERIFY(rig.renderUntil([&] { return rig.eventsNamed(u"trackChanged"_s).size() == 2; }));
    QVERIFY(rig.renderToEnd());

    std::vector<float> expected;
    for (int track = 1; track <= 3; ++track) {
        const std::vector<float> samples = m_image.trackFloats(track);
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    QVERIFY2(GaplessMedia::difference(expected, rig.heard()).isEmpty(),
             qPrintable(GaplessMedia::difference(expected, rig.heard())));

    // Handed over inside one device session, each switch when heard.
    const auto switches = rig.eventsNamed(u"trackChanged"_s);
    std::uint64_t boundary = 0;
    for (std::size_t i = 0; i < switches.size(); ++i) {
        boundary += m_image.trackFloats(int(i) + 1).size();
        QCOMPARE(switches[i].consumed - std::uint64_t(switches[i].written), boundary);
        QCOMPARE(switches[i].value.toUrl(), queue[i + 1]);
    }
    QCOMPARE(rig.control()->openCount(), 1);
    QCOMPARE(rig.player().source(), queue[2]);
}

QTEST_GUILESS_MAIN(TestCdPlayback)
#include "tst_cdplayback.moc"
