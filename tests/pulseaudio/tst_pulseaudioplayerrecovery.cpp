// A player on PulseAudio whose server goes away while it plays: the sink's
// error reaches the player as ResourceError with its text, nothing hangs, and
// once a server answers again the same player plays a source to its end.

#include "AurenPlayer.h"
#include "PulseTestServer.h"
#include "TestMedia.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using State = AurenPlayer::PlaybackState;
using Status = AurenPlayer::MediaStatus;
using Error = AurenPlayer::Error;

namespace {

// Points later connections at the given server by handing its variables to env, so call it before
// the player opens its output.
void useServer(PulseTest::EnvOverride &env, const PulseTest::PrivateServer &server)
{
    const auto vars = server.environment();
    for (auto it = vars.cbegin(); it != vars.cend(); ++it)
        env.set(it.key().constData(), it.value());
}

} // namespace

class TestPulseAudioPlayerRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions of the whole class, not just this one.
        if (!PulseTest::serverConfigured())
            QSKIP("no PulseAudio test server: PULSE_SERVER is not set (scripts/test starts one)");
        qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", AUREN_TEST_SINK_PLUGIN_DIR);
    }

    void serverKilledWhilePlaying_resourceError_thenThePlayerPlaysAgain()
    {
        const QString longFile = TestMedia::tone(u"recovery-10s.flac"_s, 10);
        const QString shortFile = TestMedia::tone(u"recovery-1s.flac"_s, 1, 660);
        QVERIFY(!longFile.isEmpty() && !shortFile.isEmpty());

        // Declared before the servers and the player, so it is destroyed after them.
        PulseTest::EnvOverride env;
        PulseTest::PrivateServer first;
        QVERIFY(first.start());
        useServer(env, first);

        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        QCOMPARE(player.audioOutput()->backend(), AurenAudioOutput::Backend::PulseAudio);
        // Watching starts before setSource, so the later isEmpty check also covers errors raised
        // while loading.
        QSignalSpy errors(&player, &AurenPlayer::errorChanged);
        player.setSource(QUrl::fromLocalFile(longFile));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, 10000);
        // The playing state alone does not show that audio advances; a position past 300 ms does,
        // with most of the ten seconds left for the stop.
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 300ms, 10000);
        QVERIFY(errors.isEmpty());

        QVERIFY(first.stop());
        // The loss arrives through the event loop, hence the wait. Status, text and the closed
        // device are then checked without waiting, so they must already be settled when error()
        // changes.
        QTRY_COMPARE_WITH_TIMEOUT(player.error(), Error::ResourceError, 10000);
        QCOMPARE(player.status(), Status::InvalidMedia);
        QVERIFY2(player.errorString().startsWith(u"PulseAudio: connection to the server lost"_s),
                 qPrintable(player.errorString()));
        QVERIFY(!player.audioOutput()->sink()->isDeviceOpen());

        PulseTest::PrivateServer second;
        QVERIFY(second.start());
        // The environment must name the second server before the same player gets its new source.
        // setSource has to clear the old error before it returns, as the next check does not wait.
        useServer(env, second);
        player.setSource(QUrl::fromLocalFile(shortFile));
        QCOMPARE(player.error(), Error::NoError);
        player.play();
        // The one-second file must end with the position held at 1000 ms, not reset to zero by the
        // stop.
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, 15000);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(player.error(), Error::NoError);
        QCOMPARE(player.position(), 1000ms);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioPlayerRecovery)
#include "tst_pulseaudioplayerrecovery.moc"
