// Track transitions of the player where order and timing matter: the
// prefinish signal on both of its paths, next sources that cannot be handed
// over gaplessly and start after the drain instead (or are withdrawn before
// they can), seeks around a hand-off, reports that arrive too late to mean
// anything, a full boundary ring, and next sources that cannot be played.
#include "GaplessMedia.h"
#include "LogWatch.h"
#include "PlayerRig.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;
using Status = AurenPlayer::MediaStatus;
using State = AurenPlayer::PlaybackState;
using Error = AurenPlayer::Error;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr auto kPlayerCategory = "org.orvik.aurenmediabackend.player";
constexpr auto kDecodeCategory = "org.orvik.aurenmediabackend.decode";
constexpr auto kEngineCategories = "org.orvik.aurenmediabackend.";

std::vector<int> statusesOf(const PlayerRig &rig, std::size_t from = 0)
{
    std::vector<int> out;
    for (std::size_t i = from; i < rig.events().size(); ++i) {
        if (rig.events()[i].name == QLatin1String("statusChanged"))
            out.push_back(rig.events()[i].value.toInt());
    }
    return out;
}

// Empty when `expected` was heard exactly, as one stretch of playback from
// one load to one end of media; otherwise what went wrong.
QString playedAsOneStretch(const PlayerRig &rig, const std::vector<float> &expected)
{
    const QString difference = GaplessMedia::difference(expected, rig.heard());
    if (!difference.isEmpty())
        return difference;
    const std::vector<int> oneStretch{int(Status::LoadingMedia), int(Status::LoadedMedia), int(Status::EndOfMedia)};
    if (statusesOf(rig) != oneStretch)
        return QStringLiteral("the status went through %1 changes, not one load and one end").arg(statusesOf(rig).size());
    return {};
}

// Two tracks, the first one the current source of the fallback cases.
GaplessMedia::Signal fallbackSignal()
{
    return GaplessMedia::split(QStringLiteral("fallback"), QStringLiteral("flac"), 44100, 2, 60013, {30011});
}

// Where the run `heard[from, from + 64)` starts in `track`, in ms; -1 if not found.
qint64 landedAtMs(const std::vector<float> &heard, std::size_t from, const GaplessMedia::Track &track)
{
    if (heard.size() < from + 64)
        return -1;
    const auto at = std::search(track.samples.begin(), track.samples.end(), heard.begin() + std::ptrdiff_t(from),
                                heard.begin() + std::ptrdiff_t(from) + 64);
    if (at == track.samples.end())
        return -1;
    return std::distance(track.samples.begin(), at) / track.channels * 1000 / track.sampleRate;
}

} // namespace

class TestGaplessTransitions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prefinish_oncePerTrack_reArmedBySeekBack_data();
    void prefinish_oncePerTrack_reArmedBySeekBack();
    void prefinish_fromDecodeFinished_whilePaused();
    void nextNotHandedOver_startsAfterDrain_data();
    void nextNotHandedOver_startsAfterDrain();
    void nextClearedBetweenDrainAndStart_startsNothing();
    void seekAfterHandOff_makesNextCurrentAtOnce_data();
    void seekAfterHandOff_makesNextCurrentAtOnce();
    void sessionFinishedOfHandedOverTrack_isStale_endHandledAtDrain();
    void ringFull_audioContinues_lostSwitchNotReported();
    void nextArmedWhileLoading_stillJoinsGaplessly();
};

void TestGaplessTransitions::prefinish_oncePerTrack_reArmedBySeekBack_data()
{
    QTest::addColumn<int>("markMs");
    QTest::addColumn<int>("emissions");
    // The mark is longer than the sample queue holds (0.74 s), so the
    // position reaches it before decoding ends.
    QTest::newRow("mark 1200 ms, seek back once") << 1200 << 2;
    QTest::newRow("mark 0: never") << 0 << 0;
}

void TestGaplessTransitions::prefinish_oncePerTrack_reArmedBySeekBack()
{
    QFETCH(int, markMs);
    QFETCH(int, emissions);
    const QUrl url = QUrl::fromLocalFile(TestMedia::tone(QStringLiteral("prefinish.flac"), 3.0));

    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setPrefinishMark(std::chrono::milliseconds(markMs));
    std::vector<qint64> emittedAt;
    connect(&player, &AurenPlayer::aboutToFinish, this, [&] {
        emittedAt.push_back(player.position().count());
        if (emittedAt.size() == 1)
            player.setPosition(500ms);
    });
    player.setSource(url);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
    // A device in real time: 10 ms callbacks of 441 frames.
    rig.control()->startDevice(882, 10ms);
    QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, kTimeoutMs);
    rig.control()->stopDevice();

    QCOMPARE(int(emittedAt.size()), emissions);
    for (const qint64 at : emittedAt) {
        QVERIFY2(at >= 3000 - markMs && at < 3000, qPrintable(QString::number(at)));
    }
}

void TestGaplessTransitions::prefinish_fromDecodeFinished_whilePaused()
{
    const QUrl url = QUrl::fromLocalFile(TestMedia::tone(QStringLiteral("prefinish-short.flac"), 0.3));
    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setPrefinishMark(100ms);
    QSignalSpy aboutToFinish(&player, &AurenPlayer::aboutToFinish);
    player.setSource(url);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
    // One callback that hands out nothing does the pending flush, so that
    // the decode thread may write; then the device stops pulling.
    rig.renderOnce(0);
    player.pause();
    QCOMPARE(player.playbackState(), State::PausedState);

    // No position report comes while paused: only the end of decoding can
    // tell that the whole track is within the mark.
    QTRY_COMPARE_WITH_TIMEOUT(aboutToFinish.size(), 1, kTimeoutMs);
    QCOMPARE(player.position(), 0ms);
    QCOMPARE(player.playbackState(), State::PausedState);
    QCOMPARE(rig.heard().size(), 0u);
}

void TestGaplessTransitions::nextNotHandedOver_startsAfterDrain_data()
{
    QTest::addColumn<QUrl>("next");
    QTest::addColumn<bool>("armAfterDrainBegan");
    QTest::addColumn<int>("error");

    const GaplessMedia::Signal signal = fallbackSignal();
    QTest::newRow("armed after the drain began: hand-off refused")
        << (signal.tracks.size() == 2 ? signal.tracks[1].url : QUrl()) << true << int(Error::NoError);
    QTest::newRow("not pre-warmable (http)") << QUrl(QStringLiteral("http://127.0.0.1:9/next.flac")) << false
                                             << int(Error::NetworkError);
    QTest::newRow("missing file") << QUrl::fromLocalFile(TestMedia::mediaDir() + QStringLiteral("/fallback-missing.flac"))
                                  << false << int(Error::FormatError);
    QTest::newRow("not audio (video only)")
        << QUrl::fromLocalFile(TestMedia::generate(QStringLiteral("fallback-video-only.mkv"),
                                                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                    QStringLiteral("testsrc=size=64x64:rate=5:duration=1")}))
        << false << int(Error::FormatError);
    QTest::newRow("not audio (text)")
        << QUrl::fromLocalFile(TestMedia::writeFile(QStringLiteral("fallback-text.flac"), "not a flac stream\n"))
        << false << int(Error::FormatError);
}

void TestGaplessTransitions::nextNotHandedOver_startsAfterDrain()
{
    QFETCH(QUrl, next);
    QFETCH(bool, armAfterDrainBegan);
    QFETCH(int, error);
    const GaplessMedia::Signal signal = fallbackSignal();
    QCOMPARE(signal.tracks.size(), 2u);
    const GaplessMedia::Track &current = signal.tracks[0];

    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setPrefinishMark(0ms);
    rig.control()->setAutoCompleteDrain(false);
    player.setSource(current.url);
    player.play();
    if (!armAfterDrainBegan)
        player.setNextSource(next);

    // The current track plays out in full whatever the next one is.
    QVERIFY(rig.renderUntil([&] { return rig.control()->isDrainRequested(); }, true));
    QVERIFY2(GaplessMedia::difference(current.samples, rig.heard()).isEmpty(),
             qPrintable(GaplessMedia::difference(current.samples, rig.heard())));
    if (armAfterDrainBegan) {
        LogWatch log(kPlayerCategory);
        player.setNextSource(next);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("sink already drained, refusing gapless handoff of")),
                                 kTimeoutMs);
    }
    const std::size_t beforeDrain = rig.events().size();
    QVERIFY(rig.control()->completeDrain());
    // The drain itself ends the track; the next one starts from the event loop.
    QCOMPARE(player.status(), Status::EndOfMedia);
    QCOMPARE(player.playbackState(), State::StoppedState);
    QCOMPARE(player.source(), current.url);

    if (error == int(Error::NoError)) {
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        rig.control()->setAutoCompleteDrain(true);
        QVERIFY(rig.renderToEnd());
        QVERIFY2(GaplessMedia::difference(signal.whole, rig.heard()).isEmpty(),
                 qPrintable(GaplessMedia::difference(signal.whole, rig.heard())));
        QCOMPARE(statusesOf(rig, beforeDrain), (std::vector<int>{int(Status::EndOfMedia), int(Status::LoadingMedia),
                                                                 int(Status::LoadedMedia), int(Status::EndOfMedia)}));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(int(player.error()), error);
        QVERIFY(!player.errorString().isEmpty());
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(statusesOf(rig, beforeDrain),
                 (std::vector<int>{int(Status::EndOfMedia), int(Status::LoadingMedia), int(Status::InvalidMedia)}));
    }
    QCOMPARE(player.source(), next);
    QVERIFY(player.nextSource().isEmpty());
    QVERIFY(rig.eventsNamed(QStringLiteral("trackChanged")).empty());
}

void TestGaplessTransitions::nextClearedBetweenDrainAndStart_startsNothing()
{
    const GaplessMedia::Signal signal = fallbackSignal();
    QCOMPARE(signal.tracks.size(), 2u);
    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setPrefinishMark(0ms);
    rig.control()->setAutoCompleteDrain(false);
    player.setSource(signal.tracks[0].url);
    player.play();
    // Never pre-warmed, so it can only start after the drain.
    player.setNextSource(QUrl(QStringLiteral("http://127.0.0.1:9/next.flac")));
    QVERIFY(rig.renderUntil([&] { return rig.control()->isDrainRequested(); }, true));

    QVERIFY(rig.control()->completeDrain());
    QCOMPARE(player.status(), Status::EndOfMedia);
    player.setNextSource(QUrl());
    const std::size_t afterClear = rig.events().size();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(player.status(), Status::EndOfMedia);
    QCOMPARE(player.playbackState(), State::StoppedState);
    QCOMPARE(player.source(), signal.tracks[0].url);
    QVERIFY(statusesOf(rig, afterClear).empty());
    // Stopped with nothing to follow, as after a drain without a next source.
    QVERIFY(!player.audioOutput()->sink()->isDeviceOpen());
}

void TestGaplessTransitions::seekAfterHandOff_makesNextCurrentAtOnce_data()
{
    QTest::addColumn<bool>("boundaryRendered");
    QTest::newRow("boundary not yet rendered") << false;
    QTest::newRow("boundary rendered, report still queued") << true;
}

void TestGaplessTransitions::seekAfterHandOff_makesNextCurrentAtOnce()
{
    QFETCH(bool, boundaryRendered);
    // The first track is longer than the queue, the second longer than the
    // seek; WAV, so that the seek lands exactly.
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("seek-handoff"), QStringLiteral("wav"), 44100, 2, 132011, {44021});
    QCOMPARE(signal.tracks.size(), 2u);
    const GaplessMedia::Track &first = signal.tracks[0];
    const GaplessMedia::Track &second = signal.tracks[1];

    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setSource(first.url);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::LoadedMedia, kTimeoutMs);
    {
        // Rendering outpaces real time: let the next track be opened first.
        LogWatch log(kDecodeCategory);
        player.setNextSource(second.url);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("ready (sr=")), kTimeoutMs);
    }
    // Samples past the first track are produced only after the hand-off.
    // The first track's last frame stays unrendered until then: a decode
    // thread slowed at the boundary would otherwise let the device catch up
    // with all of it, and a read that ends on the boundary crosses it.
    QVERIFY(rig.renderUntil([&] { return rig.sink()->samplesProducedCount() > first.samples.size(); }, false, 1000,
                            first.samples.size() - 2));
    QVERIFY(rig.heard().size() < first.samples.size());
    if (boundaryRendered) {
        // Cross the boundary without delivering the sink's report of it.
        const QDeadlineTimer deadline(kTimeoutMs);
        while (rig.heard().size() < first.samples.size() + 2000 && !deadline.hasExpired()) {
            if (rig.sink()->samplesProducedCount() > rig.sink()->samplesConsumed())
                rig.renderOnce(1000);
        }
        QVERIFY(rig.heard().size() >= first.samples.size() + 2000);
    }
    QVERIFY(rig.eventsNamed(QStringLiteral("trackChanged")).empty());
    QCOMPARE(player.source(), first.url);

    const std::size_t seekAt = rig.heard().size();
    player.setPosition(500ms);
    QCOMPARE(rig.eventsNamed(QStringLiteral("trackChanged")).size(), 1u);
    QCOMPARE(player.source(), second.url);
    QVERIFY(player.duration());
    QVERIFY(std::abs(player.duration()->count() - second.frames * 1000 / 44100) <= 1);

    QVERIFY(rig.renderToEnd());
    // A report of the boundary crossed before the seek is stale now.
    QCOMPARE(rig.eventsNamed(QStringLiteral("trackChanged")).size(), 1u);
    const qint64 landed = landedAtMs(rig.heard(), seekAt, second);
    QCOMPARE(landed, 500);
    QCOMPARE(player.source(), second.url);
}

void TestGaplessTransitions::sessionFinishedOfHandedOverTrack_isStale_endHandledAtDrain()
{
    // The second track fits into the queue behind the first one's tail, so
    // it is decoded to its end before a sample of it is heard.
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("stale-finished"), QStringLiteral("wav"), 44100, 2, 53019, {44021});
    QCOMPARE(signal.tracks.size(), 2u);
    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    LogWatch log(kEngineCategories);
    player.setSource(signal.tracks[0].url);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::LoadedMedia, kTimeoutMs);
    // Rendering outpaces real time: let the next track be opened first.
    player.setNextSource(signal.tracks[1].url);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("ready (sr=")), kTimeoutMs);
    // Rendering stops short of the hand-off until the report has come, so
    // a decode thread slowed down by a busy machine still reports the second
    // track's end while the first one plays.
    const std::size_t beforeHandOff = signal.tracks[0].samples.size() - 1000;
    QVERIFY(rig.renderUntil(
        [&] { return log.contains(QStringLiteral("ignoring stale onDecodeFinished (source mismatch)")); }, false, 1000,
        beforeHandOff));
    QVERIFY(rig.eventsNamed(QStringLiteral("trackChanged")).empty());
    QVERIFY(rig.renderUntil([&] { return !rig.eventsNamed(QStringLiteral("trackChanged")).empty(); }));
    QVERIFY(rig.renderToEnd());

    const QString fault = playedAsOneStretch(rig, signal.whole);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(rig.eventsNamed(QStringLiteral("trackChanged")).size(), 1u);
    QCOMPARE(rig.eventsNamed(QStringLiteral("statusChanged")).back().heard, signal.whole.size());
    QCOMPARE(player.source(), signal.tracks[1].url);
    QCOMPARE(player.error(), Error::NoError);
}

void TestGaplessTransitions::ringFull_audioContinues_lostSwitchNotReported()
{
    // Ten tracks of 2003 frames fit into the queue together: nine hand-offs
    // with nothing rendered, one more than the boundary ring holds.
    std::vector<std::int64_t> cuts;
    for (int i = 1; i < 10; ++i)
        cuts.push_back(2003 * i);
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("ring"), QStringLiteral("flac"), 44100, 2, 20030, cuts);
    QCOMPARE(signal.tracks.size(), 10u);

    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setPrefinishMark(0ms);
    player.setSource(signal.tracks[0].url);
    player.play();
    QVERIFY(rig.renderUntil([&] { return !rig.sink()->isFlushPending() && rig.sink()->isDeviceOpen(); }));
    std::uint64_t produced = signal.tracks[0].samples.size();
    for (std::size_t i = 1; i < signal.tracks.size(); ++i) {
        if (i == 9) {
            QTest::ignoreMessage(QtWarningMsg, "boundary ring full; dropping track boundary (seek/flush the stream first)");
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                                   "boundary ring full; the track switch of .*ring-part9.flac.* will "
                                                   "not be reported at play time")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.sink()->samplesProducedCount(), produced, kTimeoutMs);
        player.setNextSource(signal.tracks[i].url);
        produced += signal.tracks[i].samples.size();
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.sink()->samplesProducedCount(), produced, kTimeoutMs);
    QVERIFY(rig.heard().empty());
    // The application never sees the last track become current, so it
    // takes it back rather than have it started again after the drain.
    player.setNextSource(QUrl());
    QVERIFY(rig.renderToEnd());

    const QString fault = playedAsOneStretch(rig, signal.whole);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const auto switches = rig.eventsNamed(QStringLiteral("trackChanged"));
    QCOMPARE(switches.size(), 8u);
    for (std::size_t i = 0; i < switches.size(); ++i)
        QCOMPARE(switches[i].value.toUrl(), signal.tracks[i + 1].url);
    QCOMPARE(player.source(), signal.tracks[8].url);
}

void TestGaplessTransitions::nextArmedWhileLoading_stillJoinsGaplessly()
{
    const GaplessMedia::Signal signal = fallbackSignal();
    QCOMPARE(signal.tracks.size(), 2u);
    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setPrefinishMark(0ms);
    player.setSource(signal.tracks[0].url);
    {
        // The next track is opened before the load of the first one runs
        // (it waits for the event loop), and that start stops it.
        LogWatch log(kDecodeCategory);
        player.setNextSource(signal.tracks[1].url);
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!log.contains(QStringLiteral("ready (sr=")) && !deadline.hasExpired())
            std::this_thread::yield();
        QVERIFY(log.contains(QStringLiteral("ready (sr=")));
    }
    player.play();
    QVERIFY(rig.renderUntil([&] { return !rig.eventsNamed(QStringLiteral("trackChanged")).empty(); }));
    QVERIFY(rig.renderToEnd());

    const QString fault = playedAsOneStretch(rig, signal.whole);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(player.source(), signal.tracks[1].url);
}

QTEST_GUILESS_MAIN(TestGaplessTransitions)
#include "tst_gaplesstransitions.moc"
