/*
 * Plays generated tones through AurenPlayer on a test sink and checks what an attached
 * AurenSpectrumAnalyzer reports. Audio moves when a test calls render(), which lets frame counts
 * be computed from the floats rendered. Frames and state changes come back as signals, so the
 * tests spin the event loop until the expected ones arrive. The state tests follow one pattern:
 * set a mode, play, attach a spy, cause one change, then check the signals and the sink's pipe.
 * Others destroy the player or the analyser first, since neither may depend on the other's
 * lifetime.
 */
#include "AurenSpectrumAnalyzer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>
#include <vector>

using namespace PlayerTestSupport;
using Mode = AurenSpectrumAnalyzer::Mode;

namespace {

// Limit in milliseconds for waits on decoding, playback state and frames.
constexpr int kWaitMs = 10000;

// A player on the test sink with an analyser attached.
struct Fixture
{
    // Members are set up in declaration order: the analyser needs the player, and the spy needs
    // the analyser. Destruction runs in reverse, so by default the analyser goes before the
    // player.
    Fixture()
        : player(std::make_unique<AurenPlayer>())
        , analyser(std::make_unique<AurenSpectrumAnalyzer>(player.get()))
        , sink(testSink(*player))
        , frames(analyser.get(), &AurenSpectrumAnalyzer::frameReady)
    {
    }

    bool playUntilPlaying(const QString &path)
    {
        player->setSource(fileUrl(path));
        player->play();
        // The wait runs the event loop, which the player needs to get from play() to PlayingState.
        // No audio is rendered here, so a test starts with all of it still to come.
        return QTest::qWaitFor([this] { return player->playbackState() == State::PlayingState; }, kWaitMs);
    }

    // Reads through player, so it must not be called after player.reset().
    AudioSink *audioSink() const { return player->audioOutput()->sink(); }

    // Device callbacks of 2048 floats until `floats` have been rendered.
    void render(std::uint64_t floats)
    {
        // Counts interleaved floats, so callers multiply frames by the two channels.
        std::uint64_t done = 0;
        (void)QTest::qWaitFor([&] {
            // The sink may return fewer floats than asked for, for example while decoding lags, so
            // the loop adds up what was really rendered. The minimum keeps the total from passing
            // `floats`, which the exact frame counts rely on.
            done += sink->render(std::min<std::uint64_t>(2048, floats - done));
            return done >= floats;
        }, kWaitMs);
    }

    std::unique_ptr<AurenPlayer> player;
    std::unique_ptr<AurenSpectrumAnalyzer> analyser;
    // Not owned; use it only while the player lives.
    AurenMediaBackend::TestSinkControl *sink;
    QSignalSpy frames;
};

// The bar formulas below use this with 40 Hz to 16 kHz split into 24 bars: 1 kHz falls at 6.4, bar
// 6, and 5 kHz at 15.7, bar 15.
float melOf(float f)
{
    return 2595.0f * std::log10(1.0f + f / 700.0f);
}

} // namespace

class tst_SpectrumAnalyzer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other tests, so the test sink is chosen before the first
    // Fixture builds a player.
    void initTestCase() { useTestSink(); }

    // Values below 1 become 1, and there is no upper limit. The one change expected per row also
    // needs the default rate to be none of the stored values.
    void setFrameRate_clampsFromBelowAndReportsChanges_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("stored");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("-5") << -5 << 1;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("30") << 30 << 30;
        QTest::newRow("a million") << 1000000 << 1000000;
    }

    void setFrameRate_clampsFromBelowAndReportsChanges()
    {
        QFETCH(int, requested);
        QFETCH(int, stored);
        Fixture f;
        QSignalSpy changed(f.analyser.get(), &AurenSpectrumAnalyzer::frameRateChanged);
        f.analyser->setFrameRate(requested);
        // The repeat must stay silent even where the request was clamped: -5 is stored as 1, and
        // asking for -5 again changes nothing.
        f.analyser->setFrameRate(requested);
        QCOMPARE(f.analyser->frameRate(), stored);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), stored);
    }

    void setMode_whileStopped_attachesThePipeButStaysInactive()
    {
        Fixture f;
        QSignalSpy mode(f.analyser.get(), &AurenSpectrumAnalyzer::modeChanged);
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        f.analyser->setMode(Mode::BarsOnly);
        QCOMPARE(mode.size(), 1);
        QCOMPARE(mode.at(0).at(0).value<Mode>(), Mode::BarsOnly);
        // A mode change announces the active state too, even though it was false and stays false
        // here.
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.at(0).at(0).toBool(), false);
        QVERIFY(f.audioSink()->fftPipe() != nullptr);
        // Setting the same mode again must not emit modeChanged.
        f.analyser->setMode(Mode::BarsOnly);
        QCOMPARE(mode.size(), 1);
    }

    // A 1 kHz tone played through the test sink: frames on the analyser's
    // thread, one per hop of rendered audio, loudest in the bar holding 1 kHz.
    void playingTone_givesFramesLoudestInItsBar()
    {
        Fixture f;
        f.analyser->setFrameRate(30);
        f.analyser->setMode(Mode::Both);
        // Attached after setMode(), whose own activeChanged(false) would otherwise be counted with
        // the one from playback.
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        QThread *frameThread = nullptr;
        connect(f.analyser.get(), &AurenSpectrumAnalyzer::frameReady, this, [&] { frameThread = QThread::currentThread(); });
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-1k.flac"), 3, 1000)));
        QVERIFY(f.analyser->isActive());
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.at(0).at(0).toBool(), true);

        const std::uint64_t monoFrames = 44100;
        // One second of stereo audio at 44.1 kHz.
        f.render(monoFrames * 2);
        // The hop is 44100 / 30 = 1470, so (44100 - 4096) / 1470 = 27 whole hops plus the first
        // window make 28 frames. The last ends at sample 43786 and leaves 314 samples over.
        const qsizetype expected = qsizetype((monoFrames - 4096) / (44100 / 30) + 1);
        QTRY_VERIFY_WITH_TIMEOUT(f.frames.size() >= expected, kWaitMs);
        QCOMPARE(frameThread, QThread::currentThread());

        const float high = melOf(16000.0f);
        const int bar = int(std::floor((melOf(1000.0f) - melOf(40.0f)) / (high - melOf(40.0f)) * 24));
        const auto last = f.frames.last().at(0).value<AurenFftFrame>();
        QCOMPARE(int(std::max_element(last.bars().begin(), last.bars().end()) - last.bars().begin()), bar);
        // Render one more hop to see that no frame beyond the audio came.
        f.render((44100 / 30) * 2);
        QTRY_COMPARE_WITH_TIMEOUT(f.frames.size(), expected + 1, kWaitMs);
    }

    // Across a gapless join the worker starts again with an empty history:
    // no frame after the join mixes the last track's audio into the new one's.
    void trackChanged_restartsWithAFreshHistory()
    {
        Fixture f;
        f.analyser->setMode(Mode::BarsOnly);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-join-1k.flac"), 1, 1000)));
        f.player->setNextSource(fileUrl(TestMedia::tone(QStringLiteral("spectrum-join-5k.flac"), 2, 5000)));
        bool joined = false;
        std::vector<AurenFftFrame> afterJoin;
        // Frames the old worker posted before it was joined arrive before this marker.
        connect(f.player.get(), &AurenPlayer::trackChanged, this, [&] {
            // Queued rather than set directly: events posted earlier to this thread are delivered
            // first, so frames of the old worker still see joined as false.
            QMetaObject::invokeMethod(this, [&] { joined = true; }, Qt::QueuedConnection);
        });
        connect(f.analyser.get(), &AurenSpectrumAnalyzer::frameReady, this, [&](const AurenFftFrame &frame) {
            if (joined)
                afterJoin.push_back(frame);
        });
        // Each poll renders a little of the first track until the join is reported, so the number
        // of callbacks need not be known.
        QVERIFY(QTest::qWaitFor([&] {
            f.sink->render(2048);
            return joined;
        }, kWaitMs));
        // One full window and 5880 frames more, since the fresh history needs 4096 frames before
        // its first result.
        f.render((4096 + 1470 * 4) * 2);
        QTRY_VERIFY_WITH_TIMEOUT(afterJoin.size() >= 3, kWaitMs);
        const float high = melOf(16000.0f);
        const int bar5k = int(std::floor((melOf(5000.0f) - melOf(40.0f)) / (high - melOf(40.0f)) * 24));
        const int bar1k = int(std::floor((melOf(1000.0f) - melOf(40.0f)) / (high - melOf(40.0f)) * 24));
        for (const AurenFftFrame &frame : afterJoin) {
            QCOMPARE(int(std::max_element(frame.bars().begin(), frame.bars().end()) - frame.bars().begin()), bar5k);
            // The bars start again from the floor: 1 kHz never reached them.
            QVERIFY(frame.bars()[std::size_t(bar1k)] < -60.0f);
        }
    }

    void setModeOff_whilePlaying_stopsAndDetaches()
    {
        Fixture f;
        f.analyser->setMode(Mode::BarsOnly);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-off.flac"), 2, 440)));
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        f.analyser->setMode(Mode::Off);
        // Checked right after setMode() without a wait: the pipe must be gone from the sink by the
        // time the call returns.
        QCOMPARE(f.audioSink()->fftPipe(), nullptr);
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.at(0).at(0).toBool(), false);
        f.render(8192 * 2);
        // With no pipe attached, the rendered audio must leave nothing queued in the analyser.
        QCOMPARE(f.analyser->fftPipeReady(), 0u);
        // Back on: the pipe is attached again and frames follow the audio.
        f.analyser->setMode(Mode::BarsOnly);
        QVERIFY(f.audioSink()->fftPipe() != nullptr);
        f.render(8192 * 2);
        // Nothing was rendered before Off, so any frame counted here comes from the pipe attached
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(f.frames.size() > 0, kWaitMs);
    }

    void stop_deactivates()
    {
        Fixture f;
        f.analyser->setMode(Mode::DetailedOnly);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-stop.flac"), 2, 440)));
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        f.player->stop();
        // stop() must report the change before it returns, so there is no wait here.
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.at(0).at(0).toBool(), false);
        QVERIFY(!f.analyser->isActive());
    }

    // `active` is a property: every change of isActive() must be announced,
    // also those that come from the player (a pause, the player going).
    void pauseAndResume_reportActiveEachTime()
    {
        Fixture f;
        f.analyser->setMode(Mode::BarsOnly);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-pause.flac"), 2, 440)));
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        f.player->pause();
        // The pause may complete later through the event loop, so the state is waited for before
        // the analyser is checked.
        QTRY_COMPARE(f.player->playbackState(), State::PausedState);
        QVERIFY(!f.analyser->isActive());
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.at(0).at(0).toBool(), false);
        f.player->play();
        QTRY_COMPARE(f.player->playbackState(), State::PlayingState);
        QVERIFY(f.analyser->isActive());
        QCOMPARE(active.size(), 2);
        QCOMPARE(active.at(1).at(0).toBool(), true);
    }

    void playerDestroyed_whilePlaying_reportsInactive()
    {
        Fixture f;
        f.analyser->setMode(Mode::Both);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-gone-active.flac"), 2, 440)));
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        f.player.reset();
        QVERIFY(!f.analyser->isActive());
        // How many signals the teardown sends is left open; the last one must say false.
        QVERIFY(!active.isEmpty());
        QCOMPARE(active.last().at(0).toBool(), false);
    }

    void playerDestroyed_analyserStaysUsable()
    {
        Fixture f;
        f.analyser->setMode(Mode::Both);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-gone.flac"), 2, 440)));
        f.player.reset();
        QVERIFY(!f.analyser->isActive());
        QSignalSpy mode(f.analyser.get(), &AurenSpectrumAnalyzer::modeChanged);
        QSignalSpy active(f.analyser.get(), &AurenSpectrumAnalyzer::activeChanged);
        // Both to Off and Off to BarsOnly are two real changes, and each must send both signals
        // although there is no player left.
        f.analyser->setMode(Mode::Off);
        f.analyser->setMode(Mode::BarsOnly);
        QCOMPARE(mode.size(), 2);
        QCOMPARE(active.size(), 2);
        // Destroyed explicitly, so that its teardown without a player is part of the test.
        f.analyser.reset();
    }

    // The analyser may go first while the player plays on: the sink then
    // tees into no pipe.
    void analyserDestroyed_whilePlaying_detaches()
    {
        Fixture f;
        f.analyser->setMode(Mode::Both);
        QVERIFY(f.playUntilPlaying(TestMedia::tone(QStringLiteral("spectrum-first.flac"), 2, 440)));
        // 4096 stereo frames, one full window, so the worker has had audio to work on before it is
        // destroyed.
        f.render(8192);
        f.analyser.reset();
        QCOMPARE(f.audioSink()->fftPipe(), nullptr);
        // Renders on after the analyser is gone: a callback still holding the old pipe would write
        // into freed memory.
        f.render(8192);
    }
};

QTEST_GUILESS_MAIN(tst_SpectrumAnalyzer)
#include "tst_spectrumanalyzer.moc"
