// A gapless queue through the PulseAudio output on the test server that
// scripts/test starts: what the server's monitor records is the continuous
// signal the files were cut from, sample for sample (float32 at full volume
// passes the null sink unchanged).
#include "GaplessMedia.h"
#include "PulseMonitorRecorder.h"
#include "PulseTestServer.h"

#include "AurenAudioOutput.h"
#include "AurenPlayer.h"

#include <QTest>

#include <algorithm>

using namespace AurenMediaBackend;
using Status = AurenPlayer::MediaStatus;

class TestGaplessPulseAudio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void queue_recordedOnMonitorBitExact_data();
    void queue_recordedOnMonitorBitExact();
};

void TestGaplessPulseAudio::initTestCase()
{
    if (!PulseTest::serverConfigured())
        QSKIP("no PulseAudio test server: PULSE_SERVER / AUREN_TEST_PULSE_MONITOR are not set (scripts/test starts one)");
    qunsetenv("AUREN_AUDIO_SINK");
    qunsetenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
}

void TestGaplessPulseAudio::queue_recordedOnMonitorBitExact_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("wav") << QStringLiteral("wav");
    QTest::newRow("flac") << QStringLiteral("flac");
}

void TestGaplessPulseAudio::queue_recordedOnMonitorBitExact()
{
    QFETCH(QString, codec);
    // The test server's null sink runs at 44.1 kHz stereo float.
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("join"), codec, 44100, 2, 132300, {45127, 97003});
    QCOMPARE(signal.tracks.size(), 3u);

    AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
    if (player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio)
        QSKIP("the PulseAudio output plug-in is not available in this build");

    PulseMonitorRecorder recording(PulseTest::monitorSource(), 44100, 2);
    QVERIFY(recording.start());

    std::size_t armed = 1;
    connect(&player, &AurenPlayer::aboutToFinish, this, [&] {
        if (armed < signal.tracks.size())
            player.setNextSource(signal.tracks[armed++].url);
    });
    int switches = 0;
    connect(&player, &AurenPlayer::trackChanged, this, [&] { ++switches; });
    player.setSource(signal.tracks[0].url);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, 20000);
    QCOMPARE(switches, 2);
    QCOMPARE(player.error(), AurenPlayer::Error::NoError);

    // Find the signal's start in the recording, then wait until its end
    // has been recorded too.
    const std::vector<float> &expected = signal.whole;
    std::ptrdiff_t start = -1;
    const auto recordedAll = [&] {
        const std::vector<float> recorded = recording.samples();
        const auto at = std::search(recorded.begin(), recorded.end(), expected.begin(), expected.begin() + 256);
        start = at == recorded.end() ? -1 : std::distance(recorded.begin(), at);
        return start >= 0 && recorded.size() >= std::size_t(start) + expected.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(recordedAll(), 10000);
    const std::vector<float> recorded = recording.samples();
    const std::vector<float> heard(recorded.begin() + start, recorded.begin() + start + std::ptrdiff_t(expected.size()));
    QVERIFY2(GaplessMedia::difference(expected, heard).isEmpty(), qPrintable(GaplessMedia::difference(expected, heard)));
}

QTEST_GUILESS_MAIN(TestGaplessPulseAudio)
#include "tst_gaplesspulseaudio.moc"
