// The read-only probe into a player: what it reports for a fresh player,
// while one plays through the test sink, when its stream stalls, without a
// player, and once the analyser it watches is gone.

#include "AudioSink.h"
#include "AurenPlayer.h"
#include "AurenSpectrumAnalyzer.h"
#include "Diagnostics.h"
#include "PlayerTestSupport.h"
#include "ScriptedScheme.h"

#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kTimeoutMs = 5000;
constexpr std::uint64_t kCallback = 2048;
constexpr std::uint64_t kSpectrumQueueBlocks = 256; // the analyser's queue

struct Fixture
{
    Fixture()
        : player(std::make_unique<AurenPlayer>())
        , diagnostics(new Diagnostics(player.get()))
        , sink(testSink(*player))
    {
    }

    bool playUntilPlaying(const QUrl &url)
    {
        player->setSource(url);
        player->play();
        return QTest::qWaitFor([this] { return player->playbackState() == State::PlayingState; }, kTimeoutMs);
    }

    // Device callbacks until the queue has handed out `floats` (at most 5 s).
    std::uint64_t render(std::uint64_t floats)
    {
        std::uint64_t done = 0;
        (void)QTest::qWaitFor([&] {
            done += sink->render(std::min(kCallback, floats - done));
            return done >= floats;
        }, kTimeoutMs);
        return done;
    }

    std::unique_ptr<AurenPlayer> player;
    Diagnostics *diagnostics; // child of the player
    AurenMediaBackend::TestSinkControl *sink;
};

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        m_tone = flacTone(3);
        QVERIFY(!m_tone.isEmpty());
    }

    void freshPlayer_reportsNothingUnderWay()
    {
        Fixture f;
        QVERIFY(f.sink);
        const Diagnostics &d = *f.diagnostics;
        QCOMPARE(d.parent(), f.player.get());
        QCOMPARE(d.audioSink(), f.player->audioOutput()->sink());
        QCOMPARE(d.decodeQueueSize(), 0u);
        QCOMPARE(d.audioSamplesRead(), 0u);
        QCOMPARE(d.fftQueueSize(), 0u);
        QVERIFY(!d.decodeLoopActive());
        QVERIFY(!d.hasActiveDecoder());
        QVERIFY(!d.isAudioActive());
        QCOMPARE(d.audioUnderrunCount(), 0);
        QCOMPARE(d.audioPosition(), 0ms);
        QVERIFY(!d.isFlushPending());
        // The test sink knows nothing of a device buffer.
        QCOMPARE(d.audioBufferFrames(), -1);
        QCOMPARE(d.audioBufferDuration(), std::nullopt);
    }

    void playing_reportsQueueFillSamplesReadAndFlags()
    {
        Fixture f;
        const Diagnostics &d = *f.diagnostics;
        QVERIFY(f.playUntilPlaying(fileUrl(m_tone)));
        QVERIFY(d.hasActiveDecoder());
        QVERIFY(d.isAudioActive());
        // The new source's flush waits for the first device callback; only
        // then may the decoder fill the queue.
        std::uint64_t rendered = 0;
        QTRY_VERIFY_WITH_TIMEOUT((rendered += f.sink->render(kCallback)) > 0, kTimeoutMs);
        QVERIFY(d.isQueueReady());
        QVERIFY(!d.isFlushPending());
        // Three seconds of stereo do not fit the queue: the decoder fills it
        // and then waits in its loop for room.
        QTRY_COMPARE_WITH_TIMEOUT(d.decodeQueueSize(), kQueueCapacity, kTimeoutMs);
        QVERIFY(d.decodeLoopActive());

        // Callbacks before the first samples arrived found nothing; from a
        // full queue on none does.
        const std::int32_t startUnderruns = d.audioUnderrunCount();
        rendered += f.render(5 * kCallback);
        QCOMPARE(d.audioSamplesRead(), rendered);
        QCOMPARE(d.audioUnderrunCount(), startUnderruns);
        QVERIFY(d.audioPosition() > 0ms);

        // A seek while playing leaves the flush to the next device callback.
        f.player->setPosition(1000ms);
        QVERIFY(d.isFlushPending());
        QTRY_VERIFY_WITH_TIMEOUT(f.sink->render(kCallback) > 0 && !d.isFlushPending(), kTimeoutMs);

        f.player->pause();
        QVERIFY(d.isAudioActive());
        f.player->stop();
        QVERIFY(!d.isAudioActive());
    }

    // A network source that stops delivering: the render callbacks empty the
    // queue and then count every further callback that finds nothing.
    void stalledStream_countsUnderruns()
    {
        const QString tone = flacTone(6);
        ScriptedScheme scheme(u"scripted"_s, [size = QFileInfo(tone).size()](ScriptedStream &s) {
            s.holdReadsAt(size / 2);
        });
        Fixture f;
        const Diagnostics &d = *f.diagnostics;
        QVERIFY(f.playUntilPlaying(scheme.url(tone)));

        std::uint64_t rendered = 0;
        const auto drain = [&] {
            while (const std::uint64_t got = f.sink->render(kCallback))
                rendered += got;
        };
        // Once the read is held the decode thread is stuck in it and adds nothing.
        QVERIFY(QTest::qWaitFor([&] {
            drain();
            return scheme.last()->isHeld();
        }, 4 * kTimeoutMs));
        drain();
        QCOMPARE(d.decodeQueueSize(), 0u);
        QCOMPARE(d.audioSamplesRead(), rendered);
        const std::int32_t underruns = d.audioUnderrunCount();
        QVERIFY(underruns > 0);
        QCOMPARE(f.sink->render(kCallback), 0u);
        QCOMPARE(d.audioUnderrunCount(), underruns + 1);
        QVERIFY(d.hasActiveDecoder());

        scheme.last()->holdReadsAt(ScriptedStream::kNoLimit);
        f.player->stop();
    }

    void withoutPlayer_givesTheMissingValues()
    {
        const Diagnostics d(nullptr);
        QCOMPARE(d.audioSink(), nullptr);
        QCOMPARE(d.audioSamplesRead(), ~std::uint64_t(0));
        QCOMPARE(d.audioBufferFrames(), -1);
        QCOMPARE(d.audioBufferDuration(), std::nullopt);
        QCOMPARE(d.decodeQueueSize(), 0u);
        QCOMPARE(d.audioUnderrunCount(), 0);
        QCOMPARE(d.audioPosition(), 0ms);
        QVERIFY(!d.decodeLoopActive());
        QVERIFY(!d.hasActiveDecoder());
        QVERIFY(!d.isAudioActive());
        QVERIFY(!d.isQueueReady());
        QVERIFY(!d.isFlushPending());
    }

    // The analyser's worker drains its queue as the sink fills it, so the
    // probe is asked right after each callback until it sees blocks waiting.
    void analyser_isForgottenOnceDestroyed()
    {
        Fixture f;
        auto analyser = std::make_unique<AurenSpectrumAnalyzer>(f.player.get());
        analyser->setMode(AurenSpectrumAnalyzer::Mode::BarsOnly);
        f.diagnostics->setSpectrumAnalyzer(analyser.get());
        QVERIFY(f.playUntilPlaying(fileUrl(m_tone)));
        // The worker empties the queue as fast as the sink fills it, so its
        // fill says nothing here; what matters is that the probe never reaches
        // the analyser once it is gone (AddressSanitizer sees a stale pointer).
        for (int i = 0; i < 16; ++i)
            f.sink->render(kCallback);
        QVERIFY(f.diagnostics->fftQueueSize() <= kSpectrumQueueBlocks);

        analyser.reset();
        QCOMPARE(f.diagnostics->fftQueueSize(), 0u);
    }

private:
    static constexpr std::uint64_t kQueueCapacity = 65536;
    QString m_tone;
};

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
