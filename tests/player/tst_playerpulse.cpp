#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

// End to end on the private PulseAudio test server (scripts/test starts it):
// a file plays to its end, and the server's monitor hears every frame.
class TestPlayerPulse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flac_playsToEndOfMedia_andEveryFrameReachesTheServer()
    {
        const QString monitor = qEnvironmentVariable("AUREN_TEST_PULSE_MONITOR");
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || monitor.isEmpty())
            QSKIP("no PulseAudio test server (PULSE_SERVER / AUREN_TEST_PULSE_MONITOR unset)");

        // A constant level makes every frame countable on the monitor, also
        // across the start and the end of the stream.
        constexpr int kRate = 44100;
        constexpr qint64 kFrames = 3 * kRate;
        const QString path = TestMedia::generate(
            u"pulse-level-3s.flac"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"aevalsrc=0.5|0.5:s=44100:d=3"_s});
        QVERIFY(!path.isEmpty());

        QProcess recorder;
        recorder.start(u"parec"_s, {u"--device="_s + monitor, u"--format=float32le"_s, u"--rate=44100"_s,
                                    u"--channels=2"_s, u"--raw"_s, u"--latency-msec=20"_s});
        QVERIFY2(recorder.waitForStarted(5000), "parec did not start");
        QByteArray recorded;
        connect(&recorder, &QProcess::readyReadStandardOutput, this,
                [&] { recorded += recorder.readAllStandardOutput(); });
        QTRY_VERIFY_WITH_TIMEOUT(recorded.size() > 0, 5000); // the recording runs

        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        if (player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio)
            QFAIL("the PulseAudio output was not selected although the server runs");
        QSignalSpy positions(&player, &AurenPlayer::positionChanged);
        player.setSource(QUrl::fromLocalFile(path));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, 15000);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(player.error(), AurenPlayer::Error::NoError);
        QVERIFY(!positions.isEmpty());
        QCOMPARE(positions.last().at(0).value<std::chrono::milliseconds>(), 3000ms);

        // Give the monitor the tail of the stream, then stop recording.
        const qsizetype before = recorded.size();
        QTRY_VERIFY_WITH_TIMEOUT(recorded.size() > before + 8 * kRate / 5, 5000); // 200 ms more
        recorder.terminate();
        recorder.waitForFinished(5000);
        recorded += recorder.readAllStandardOutput();

        qint64 loud = 0;
        const qsizetype frames = recorded.size() / (2 * sizeof(float));
        for (qsizetype i = 0; i < frames; ++i) {
            float left;
            std::memcpy(&left, recorded.constData() + i * 2 * sizeof(float), sizeof left);
            if (std::fabs(left) > 0.25f)
                ++loud;
        }
        QCOMPARE(loud, kFrames);
    }
};

QTEST_GUILESS_MAIN(TestPlayerPulse)
#include "tst_playerpulse.moc"
