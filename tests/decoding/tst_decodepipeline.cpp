/*
 * Exercises the decode pipeline from the thread that owns it: starts, stops, replacements,
 * failures, seeks and gapless hand-overs, then its Session and the awaitable Completion on their
 * own. The pipeline tests decode generated tones while the fixture counts samples and records
 * boundary events and finished signals, so sample totals show which tracks were decoded and how
 * far. To make races repeatable, many tests park the decode thread in the samples callback, act,
 * and then release it. Session tests replace real input with a FakeStream living on the test
 * thread. Signals, posted calls and coroutine resumptions arrive through the test thread's event
 * loop, so a check must first let that loop run.
 */
#include "decodepipeline_fakestream.h"
#include "decodepipeline_fixture.h"

#include "decoding/Completion.h"
#include "decoding/DecodePipelineSession.h"
#include "streams/StreamFactory.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <future>
#include <thread>

using namespace AurenMediaBackend;
using namespace DecodePipelineTest;

namespace {
// Upper bound for one wait, not a delay: the QTRY macros poll and go on as soon as the condition
// holds, so a large value costs time only when a test fails.
constexpr int kTimeoutMs = 20000;
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself but fills the table of rows for the slot of the same name, and QFETCH reads the
// current row by column name.
class TestDecodePipeline : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row. Any warning then fails the
    // test, so a test that provokes one on purpose has to announce it with QTest::ignoreMessage
    // first.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void start_resolvesFormat_thenEndOfStreamAndOneFinished();
    void initializeSession_duringDecoding_stopsOldTrackSilently();
    void initializeSession_withStartPosition_decodesOnlyFromThere_data();
    void initializeSession_withStartPosition_decodesOnlyFromThere();
    void start_failure_resolvesWithDecoderText_andFinishedFatal_data();
    void start_failure_resolvesWithDecoderText_andFinishedFatal();
    void stopSession_beforeDecodeStarts_cancelsSessionStopped_data();
    void stopSession_beforeDecodeStarts_cancelsSessionStopped();
    void stopSession_duringDecoding_reportsNothing();
    void initializeSession_backToBack_resumesEveryAwaiter();
    void initializeSession_unavailableSource_failsAndResolvesTheStartItReplaced();
    void destruction_whileStarting_resumesAwaiterFullStop();
    void gapless_promotesPreWarmedNext_atTheBoundary();
    void gapless_refusedOrUnusableNext_finalizesEndedTrack_data();
    void gapless_refusedOrUnusableNext_finalizesEndedTrack();
    void gapless_secondNextSource_replacesFirst();
    void gapless_interruptedDuringBoundaryCallback_voidsPromotion_data();
    void gapless_interruptedDuringBoundaryCallback_voidsPromotion();
    void gapless_initializeSession_dropsStalePreWarm();
    void gapless_seekDuringPromotion_landsOnPromotedTrack();
    void sessionSeek_runsOnStreamThread_data();
    void sessionSeek_runsOnStreamThread();
    void sessionSeek_givesUp_whenStoppedOrUnanswered_data();
    void sessionSeek_givesUp_whenStoppedOrUnanswered();
    void sessionRead_wakesOnSessionStop();
    void sessionDestruction_stopsStreamOnItsOwnThread_data();
    void sessionDestruction_stopsStreamOnItsOwnThread();
    void completion_firstOutcomeWins_data();
    void completion_firstOutcomeWins();
    void completion_destroyed_resumesAwaiterCancelled();
    void completion_resultFromOtherThread_resumesOnAwaitingThread();
};

// Follows one track through a whole undisturbed run: the awaited start reports the format, then
// the test waits for the finished signal and compares sample count, boundary events and phase.
void TestDecodePipeline::start_resolvesFormat_thenEndOfStreamAndOneFinished()
{
    Fixture f;
    const QUrl url = toneUrl(QStringLiteral("pipeline-tone.flac"), 1.0, 48000, 2);

    const InitResult result = f.start(url);
    QVERIFY(result.success);
    QVERIFY(!result.cancelled);
    QVERIFY(!result.isGapless);
    QCOMPARE(result.sampleRate, 48000);
    QCOMPARE(result.channels, 2);
    QVERIFY(result.duration);
    QCOMPARE(result.duration->count(), 1000);
    QCOMPARE(f.progress.size(), 1);
    QCOMPARE(f.progress.first().first().toDouble(), 1.0);
    // These two describe the stream, not the track: a tone promoted in the gapless test is
    // announced as seekable, although here the pipeline reports no size and no seekable stream.
    QCOMPARE(f.pipeline->streamSize(), -1);
    QVERIFY(!f.pipeline->streamIsSeekable());

    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), url);
    QCOMPARE(f.finished.first().at(1).toBool(), false);
    // Samples are counted per channel, so 1 s at 48 kHz in stereo gives 96000. The exact match
    // shows that nothing was lost or delivered twice.
    QCOMPARE(f.samplesSeen.load(), 48000u * 2);
    QCOMPARE(f.boundaryKinds(), std::vector<int>{DecodePipeline::BoundaryEvent::EndOfStream});
    // The end of stream tells where the decoded audio ended.
    QCOMPARE(f.boundaries().front().duration, std::optional(1000ms));
    QCOMPARE(f.finishedAtBoundary, std::vector<qsizetype>{0});
    QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Finished);
    QVERIFY(!f.pipeline->isActive());
    QVERIFY(!f.pipeline->decodeLoopActive());

    // Finalizing happens once: once the decode thread is known idle, nothing
    // more is queued.
    f.pipeline->stopSession();
    QCoreApplication::processEvents();
    QCOMPARE(f.finished.size(), 1);
    QVERIFY(f.errors.isEmpty());
}

void TestDecodePipeline::initializeSession_withStartPosition_decodesOnlyFromThere_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("maxEarlyMs"); // the decoder lands on the codec frame at or before the start
    for (const char *ext : {"wav", "flac"}) {
        // Starting at 0 is the control row: the same bounds must then hold for the complete track.
        for (int start : {0, 600}) {
            // The tolerance depends on the format: 1 ms for WAV, which is 96 samples at 48 kHz
            // stereo, and 100 ms for FLAC, which is 9600, because FLAC is decoded in whole frames.
            QTest::addRow("%s from %d ms", ext, start)
                << QString::fromLatin1(ext) << start << (qstrcmp(ext, "wav") == 0 ? 1 : 100);
        }
    }
}

// Measures the start position by counting what was decoded, since a decoder that ignored it would
// deliver the full second.
void TestDecodePipeline::initializeSession_withStartPosition_decodesOnlyFromThere()
{
    QFETCH(QString, ext);
    QFETCH(int, startMs);
    QFETCH(int, maxEarlyMs);
    Fixture f;
    const QUrl url = toneUrl(QStringLiteral("pipeline-start-tone.") + ext, 1.0, 48000, 2);

    // Calls the pipeline directly because the start position is the third argument. waitFor runs
    // the event loop until the coroutine has its result.
    const InitResult result =
        QCoro::waitFor(f.pipeline->initializeSession(url, false, std::chrono::milliseconds(startMs)));
    QVERIFY(result.success);
    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    // One millisecond is 48 frames of two samples. Starting at 600 ms leaves 400 * 48 * 2 = 38400
    // samples as the minimum.
    const std::uint64_t fromStart = std::uint64_t(1000 - startMs) * 48 * 2;
    const std::uint64_t seen = f.samplesSeen.load();
    // For the 600 ms rows the accepted range is 38400 to 38496 samples for WAV and 38400 to 48000
    // for FLAC. Too few samples would mean the start landed late, and ignoring the start would
    // give 96000.
    QVERIFY2(seen >= fromStart && seen <= fromStart + std::uint64_t(maxEarlyMs) * 48 * 2,
             qPrintable(QStringLiteral("%1 samples decoded").arg(seen)));
    // Decoded to its end, the track has no decoder left to take a seek.
    QVERIFY(!f.pipeline->requestSeek(0ms));
    QVERIFY(f.errors.isEmpty());
}

// Replaces a track that is certain to be still decoding: it lasts 20 s and its decode thread is
// parked before the second start is made.
void TestDecodePipeline::initializeSession_duringDecoding_stopsOldTrackSilently()
{
    Fixture f;
    const QUrl first = toneUrl(QStringLiteral("pipeline-long.flac"), 20.0);
    const QUrl second = toneUrl(QStringLiteral("pipeline-short.flac"), 0.5);

    QVERIFY(f.startParked(first, kTimeoutMs));
    QVERIFY(f.pipeline->decodeLoopActive());
    QVERIFY(f.pipeline->isActive());

    // Must wake the decode thread parked in the samples callback through the
    // session's stop token, wait for it, and start the new source.
    const InitResult result = f.start(second);
    QVERIFY(result.success);
    // Tells the two ways out of the parked callback apart. Since the test never calls release(),
    // only the stop of the old session can have freed the thread.
    QVERIFY(f.wasReleasedByStop());

    // Exactly one finished signal, and it names the second URL, so the replaced track must not
    // report an end of its own.
    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), second);
    QCOMPARE(f.finished.first().at(1).toBool(), false);
    // One end of stream: the stopped track sent none.
    QCOMPARE(f.boundaryKinds().size(), 1u);
    QVERIFY(f.errors.isEmpty());
}

void TestDecodePipeline::start_failure_resolvesWithDecoderText_andFinishedFatal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << TestMedia::mediaDir() + QStringLiteral("/does-not-exist.flac")
                                  << QStringLiteral("Failed to open media container: No such file or directory");
    // A container that opens without trouble but holds a test picture and no audio, so the failure
    // comes from the stream search and not from opening the file.
    QTest::newRow("video only") << TestMedia::generate(QStringLiteral("pipeline-video-only.mkv"),
                                                       {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                        QStringLiteral("-i"),
                                                        QStringLiteral("testsrc=size=64x64:rate=5:duration=1")})
                                << QStringLiteral("No supported audio stream found");
}

// A failed start is reported twice: the awaited result carries the decoder's message, and the
// finished signal follows with its second argument true. It is a failure and not a cancellation,
// so cancelled stays false.
void TestDecodePipeline::start_failure_resolvesWithDecoderText_andFinishedFatal()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    // Ends the row early if there is no media path to test with; otherwise the start would fail
    // for the wrong reason.
    QVERIFY(!path.isEmpty());

    Fixture f;
    const QUrl url = QUrl::fromLocalFile(path);
    const InitResult result = f.start(url);
    QVERIFY(!result.success);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.errorMessage, message);

    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), url);
    QCOMPARE(f.finished.first().at(1).toBool(), true);
    // A track that never opened has no end of stream, so neither a boundary event nor a sample may
    // have been delivered.
    QVERIFY(f.boundaries().empty());
    QCOMPARE(f.samplesSeen.load(), 0u);
    // A failure leaves the phase at Stopped, whereas a track decoded to its end leaves it at
    // Finished.
    QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Stopped);

    // The pipeline stays usable.
    QVERIFY(f.start(toneUrl(QStringLiteral("pipeline-after-failure.flac"), 0.2)).success);
}

void TestDecodePipeline::stopSession_beforeDecodeStarts_cancelsSessionStopped_data()
{
    QTest::addColumn<bool>("slowOpen");
    // Before the decode thread has taken the session up: the stop answers
    // the start itself.
    QTest::newRow("right after the start") << false;
    QTest::newRow("while the decoder opens") << true;
}

// Stops a session at two chosen moments before any audio is decoded. One row holds the start back
// so the decode loop cannot become active, the other slows the opening down so that the stop falls
// into it. Both must give the same cancelled result.
void TestDecodePipeline::stopSession_beforeDecodeStarts_cancelsSessionStopped()
{
    QFETCH(bool, slowOpen);

    Fixture f;
    const QUrl url = toneUrl(QStringLiteral("pipeline-stop.flac"), 1.0);
    if (slowOpen) {
        // Has to be set before the session starts, because the delay happens while the decoder
        // opens.
        qputenv("AUREN_TEST_SLOW_OPEN", "1");
        // Needed because init() turns warnings into failures. It also works as a check: Qt Test
        // fails the test if the announced message never appears, so the slow path must really have
        // been taken.
        QTest::ignoreMessage(QtWarningMsg, "AUREN_TEST_SLOW_OPEN is set, sleeping 1000ms");
    }
    // Holds the start only in the row that stops before the decode thread takes the session up. In
    // the other row the thread must be free to run into the slow opening.
    f.pipeline->holdStartsForTest(!slowOpen);
    // The coroutine runs at once up to its first suspension, so the start is already under way
    // although nobody awaits the task yet.
    auto task = f.pipeline->initializeSession(url, false);
    if (slowOpen)
        QTRY_VERIFY_WITH_TIMEOUT(f.pipeline->decodeLoopActive(), kTimeoutMs);
    else
        QVERIFY(!f.pipeline->decodeLoopActive());
    f.pipeline->stopSession();
    // Lifts the hold only after the stop, so the decode thread cannot take the session up in
    // between.
    f.pipeline->holdStartsForTest(false);
    // The environment belongs to the whole process; left set, the variable would slow every later
    // opening and raise a warning that nobody announced.
    qunsetenv("AUREN_TEST_SLOW_OPEN");

    const InitResult result = QCoro::waitFor(std::move(task));
    QVERIFY(!result.success);
    QVERIFY(result.cancelled);
    QCOMPARE(result.errorMessage, QStringLiteral("Session stopped"));
    QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Stopped);
    QVERIFY(!f.pipeline->isActive());

    // stopSession has waited for the decode thread: anything it reported is queued by now.
    QCoreApplication::processEvents();
    // A deliberate stop is answered through the awaited result alone, with no finished signal and
    // no error.
    QVERIFY(f.finished.isEmpty());
    QVERIFY(f.errors.isEmpty());
    QCOMPARE(f.samplesSeen.load(), 0u);
}

// Stops while the decode thread is parked in the samples callback. stopSession() returns only once
// that thread is idle, so the state can be checked right after it without waiting.
void TestDecodePipeline::stopSession_duringDecoding_reportsNothing()
{
    Fixture f;
    QVERIFY(f.startParked(toneUrl(QStringLiteral("pipeline-long.flac"), 20.0), kTimeoutMs));

    f.pipeline->stopSession();
    QVERIFY(!f.pipeline->decodeLoopActive());
    QVERIFY(!f.pipeline->isActive());
    QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Stopped);

    // Delivers whatever the decode thread may have queued before it went idle. Without this step
    // the empty lists below would prove nothing.
    QCoreApplication::processEvents();
    QVERIFY(f.finished.isEmpty());
    QVERIFY(f.boundaries().empty());
    QVERIFY(f.errors.isEmpty());
}

// Makes three starts without awaiting any of them, so each one replaces the one before. No awaiter
// may be left hanging, whichever point its session had reached.
void TestDecodePipeline::initializeSession_backToBack_resumesEveryAwaiter()
{
    Fixture f;
    const QUrl url = toneUrl(QStringLiteral("pipeline-tone.flac"), 1.0, 48000, 2);
    // The coroutines write into these slots through pointers, so the array has to outlive them;
    // the wait below sees to that by requiring all three results.
    std::optional<InitResult> results[3];
    for (auto &result : results)
        collect(f.pipeline->initializeSession(url, false), &result);

    QTRY_VERIFY_WITH_TIMEOUT(results[0] && results[1] && results[2], kTimeoutMs);
    // A superseded start either had opened already, or is cancelled: dropped
    // before the decode thread took it, or stopped while it opened.
    for (int i = 0; i < 2; ++i) {
        // How far a replaced start gets depends on thread timing, so success is accepted as well
        // as a cancellation with either message.
        if (results[i]->success)
            continue;
        QVERIFY(results[i]->cancelled);
        QVERIFY2(results[i]->errorMessage == QLatin1String("Completion destroyed")
                     || results[i]->errorMessage == QLatin1String("Session stopped"),
                 qPrintable(results[i]->errorMessage));
    }
    QVERIFY(results[2]->success);
    // Only the last track may report an end, even if an earlier one had opened successfully.
    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
}

// Replaces a running start with a source for which no stream can be made. The new start fails with
// the factory's message, and the old one must still be stopped and its awaiter answered.
void TestDecodePipeline::initializeSession_unavailableSource_failsAndResolvesTheStartItReplaced()
{
    const QUrl unavailable(QStringLiteral("sftp://127.0.0.1:9/next.flac"));
    // The test depends on the factory refusing this scheme. If a stream can be created the row has
    // nothing to show, so it is skipped and not failed.
    if (StreamFactory::createStream(unavailable))
        QSKIP("this build has a stream for sftp URLs; the unavailable-source path is not reachable");

    Fixture f;
    std::optional<InitResult> first;
    std::optional<InitResult> second;
    collect(f.pipeline->initializeSession(toneUrl(QStringLiteral("pipeline-long.flac"), 20.0), false), &first);
    collect(f.pipeline->initializeSession(unavailable, false), &second);

    QTRY_VERIFY_WITH_TIMEOUT(first && second, kTimeoutMs);
    QVERIFY(!second->success);
    QVERIFY(!second->cancelled);
    QCOMPARE(second->errorMessage, StreamFactory::unsupportedSourceError(unavailable));
    // The first start may have succeeded before the second call reached it; if not, it counts as
    // cancelled, unlike the second one, which failed.
    if (!first->success) {
        QVERIFY(first->cancelled);
        QCOMPARE(first->errorMessage, QStringLiteral("Session stopped"));
    }
    // The replaced track is over for good: no end, no decoding.
    QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Stopped);
    QVERIFY(!f.pipeline->decodeLoopActive());
    QCoreApplication::processEvents();
    QVERIFY(f.finished.isEmpty());
}

// Destroys the pipeline while a coroutine still waits for its start. The teardown has to give that
// coroutine an outcome, or it would stay suspended for good.
void TestDecodePipeline::destruction_whileStarting_resumesAwaiterFullStop()
{
    Fixture f;
    std::optional<InitResult> result;
    collect(f.pipeline->initializeSession(toneUrl(QStringLiteral("pipeline-tone.flac"), 1.0, 48000, 2), false),
            &result);
    f.pipeline.reset();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kTimeoutMs);
    // The decode thread may have opened the file before the teardown reached it.
    if (!result->success) {
        QVERIFY(result->cancelled);
        QVERIFY2(result->errorMessage == QLatin1String("Full stop")
                     || result->errorMessage == QLatin1String("Session stopped"),
                 qPrintable(result->errorMessage));
    }
}

// Announces the next track while the first is parked, then lets both play through. One finished
// signal covers the pair, and the boundary events show where one track passes into the other.
void TestDecodePipeline::gapless_promotesPreWarmedNext_atTheBoundary()
{
    Fixture f;
    const QUrl first = toneUrl(QStringLiteral("gapless-a.flac"), 0.5, 44100, 2);
    const QUrl second = toneUrl(QStringLiteral("gapless-b.flac"), 0.25, 48000, 1);

    // The first track cannot end before the next one is announced.
    QVERIFY(f.startParked(first, kTimeoutMs));
    f.pipeline->setNextSource(second);
    f.release();

    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    // The handed-over track is the one that finishes; the first never does.
    QCOMPARE(f.finished.first().at(0).toUrl(), second);
    QCOMPARE(f.finished.first().at(1).toBool(), false);
    // The order is the contract: the first track's end, the start of the promoted one, then its
    // end.
    QCOMPARE(f.boundaryKinds(), (std::vector<int>{DecodePipeline::BoundaryEvent::EndOfStream,
                                                  DecodePipeline::BoundaryEvent::TrackStart,
                                                  DecodePipeline::BoundaryEvent::EndOfStream}));
    const DecodePipeline::BoundaryEvent trackStart = f.boundaries().at(1);
    QCOMPARE(trackStart.source, second);
    QCOMPARE(trackStart.sampleRate, 48000);
    QCOMPARE(trackStart.channels, 1);
    QVERIFY(trackStart.duration);
    QCOMPARE(trackStart.duration->count(), 250);
    QVERIFY(trackStart.seekable);
    // 0.5 s at 44100 Hz in stereo gives 44100 samples and 0.25 s at 48000 Hz in mono gives 12000,
    // so 56100 in all. Each track is counted in its own format, with no conversion to that of the
    // first.
    QCOMPARE(f.samplesSeen.load(), 22050u * 2 + 12000u);
    QVERIFY(f.errors.isEmpty());
}

void TestDecodePipeline::gapless_refusedOrUnusableNext_finalizesEndedTrack_data()
{
    // The asked column tells whether the track-start callback is expected to be called at all. It
    // is true only where a usable next track exists and the callback itself turns it down.
    QTest::addColumn<QUrl>("nextSource");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("asked");

    const QUrl good = toneUrl(QStringLiteral("gapless-b.flac"), 0.25, 48000, 1);
    QTest::newRow("callback refuses") << good << false << true;
    QTest::newRow("remote source is not kept") << QUrl(QStringLiteral("http://127.0.0.1:9/next.mp3")) << true << false;
    QTest::newRow("empty source") << QUrl() << true << false;
    QTest::newRow("pre-warm fails to open")
        << QUrl::fromLocalFile(TestMedia::mediaDir() + QStringLiteral("/gapless-missing.flac")) << true << false;
}

// Whatever keeps the next track from taking over, the ended track must then finish normally, as if
// no successor had been announced.
void TestDecodePipeline::gapless_refusedOrUnusableNext_finalizesEndedTrack()
{
    QFETCH(QUrl, nextSource);
    QFETCH(bool, accept);
    QFETCH(bool, asked);

    Fixture f;
    // The return value of this callback decides the hand-over: false refuses the prepared track.
    f.onTrackStart = [accept](const auto &) { return accept; };
    const QUrl first = toneUrl(QStringLiteral("gapless-a.flac"), 0.5, 44100, 2);

    QVERIFY(f.startParked(first, kTimeoutMs));
    f.pipeline->setNextSource(nextSource);
    f.release();

    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), first);
    QCOMPARE(f.finished.first().at(1).toBool(), false);
    std::vector<int> expected{DecodePipeline::BoundaryEvent::EndOfStream};
    // A refused track still leaves its TrackStart in the record, since asking the callback is what
    // records it; an unusable one leaves nothing.
    if (asked)
        expected.push_back(DecodePipeline::BoundaryEvent::TrackStart);
    QCOMPARE(f.boundaryKinds(), expected);
    // 44100 samples are the first track alone, so not one chunk of the next may have been
    // delivered.
    QCOMPARE(f.samplesSeen.load(), 22050u * 2);
    QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Finished);
}

// Announces two successors while the first track is parked. Only the later one may be promoted,
// and its different sample rate makes a mix-up visible.
void TestDecodePipeline::gapless_secondNextSource_replacesFirst()
{
    Fixture f;
    const QUrl first = toneUrl(QStringLiteral("gapless-a.flac"), 0.5, 44100, 2);
    const QUrl dropped = toneUrl(QStringLiteral("gapless-b.flac"), 0.25, 48000, 1);
    const QUrl second = toneUrl(QStringLiteral("gapless-c.flac"), 0.25, 32000, 2);

    QVERIFY(f.startParked(first, kTimeoutMs));
    f.pipeline->setNextSource(dropped);
    f.pipeline->setNextSource(second);
    f.release();

    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), second);
    const auto events = f.boundaries();
    QCOMPARE(events.size(), 3u);
    QCOMPARE(events.at(1).source, second);
    QCOMPARE(events.at(1).sampleRate, 32000);
    // 44100 samples of the first track plus 0.25 s at 32000 Hz in stereo, 16000, give 60100. The
    // dropped track would have added 12000.
    QCOMPARE(f.samplesSeen.load(), 22050u * 2 + 8000u * 2);
}

void TestDecodePipeline::gapless_interruptedDuringBoundaryCallback_voidsPromotion_data()
{
    QTest::addColumn<bool>("byNewStart");
    // Each row names the log line that its interrupting call writes, which is how the callback
    // learns that the interruption has begun.
    QTest::addColumn<QString>("interruptionLogged");
    QTest::newRow("stopSession") << false << QStringLiteral("stopSession() called requesting decode session stop");
    QTest::newRow("initializeSession") << true
                                       << QStringLiteral("initializeSession waiting for decodeLoopActive=false");
}

// Interrupts the pipeline at its most delicate moment, while the decode thread sits in the
// track-start callback. The callback accepts, but the stop or new start has come first, so the
// acceptance must count for nothing.
void TestDecodePipeline::gapless_interruptedDuringBoundaryCallback_voidsPromotion()
{
    QFETCH(bool, byNewStart);
    QFETCH(QString, interruptionLogged);

    Fixture f;
    std::optional<DecodeLogWatch> log; // watching from after the first start only
    std::atomic<bool> inCallback{false};
    // Accepts the hand-over, but only once the interruption has begun (the
    // interrupting call waits for this callback, so the test cannot release
    // it afterwards).
    f.onTrackStart = [&](const auto &) {
        inCallback = true;
        // Bounds the wait so that a missing log line makes the test fail and does not hang the
        // decode thread, together with the call that waits for it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!log->contains(interruptionLogged) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return true;
    };
    // Parks the first chunk without using startParked, because the log watch has to begin between
    // the start and the release.
    f.holdNextChunk = true;
    QVERIFY(f.start(toneUrl(QStringLiteral("gapless-a.flac"), 0.5, 44100, 2)).success);
    // Must come after the first start, whose own log lines could otherwise match, and before the
    // release, because the callback dereferences the watch.
    log.emplace();
    QTRY_VERIFY_WITH_TIMEOUT(f.isParked(), kTimeoutMs);
    f.pipeline->setNextSource(toneUrl(QStringLiteral("gapless-b.flac"), 0.25, 48000, 1));
    f.release();
    // Interrupting any earlier would stop the first track before its boundary, and the hand-over
    // would never be tried.
    QTRY_VERIFY_WITH_TIMEOUT(inCallback.load(), kTimeoutMs);

    std::vector<int> boundaries{DecodePipeline::BoundaryEvent::EndOfStream, DecodePipeline::BoundaryEvent::TrackStart};
    if (byNewStart) {
        const QUrl replacement = toneUrl(QStringLiteral("gapless-c.flac"), 0.25, 32000, 2);
        QVERIFY(f.start(replacement).success);
        QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
        // Neither the interrupted track nor the voided successor reports an end.
        QCOMPARE(f.finished.first().at(0).toUrl(), replacement);
        boundaries.push_back(DecodePipeline::BoundaryEvent::EndOfStream);
        // 44100 samples of the interrupted track plus 16000 of the replacement. The voided track
        // would show as up to 12000 more.
        QCOMPARE(f.samplesSeen.load(), 22050u * 2 + 8000u * 2);
    } else {
        f.pipeline->stopSession();
        QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Stopped);
        QVERIFY(!f.pipeline->isActive());
        QCoreApplication::processEvents();
        QVERIFY(f.finished.isEmpty());
        QCOMPARE(f.samplesSeen.load(), 22050u * 2);
    }
    QCOMPARE(f.boundaryKinds(), boundaries);
    // Confirms that the promotion was really attempted and thrown away, and not merely never
    // reached.
    QVERIFY(log->contains(QStringLiteral("discarded (rejected or superseded)")));
}

// Lets a next track be opened in advance for one session, then replaces that session. The prepared
// track belonged to the old one and must not follow the new one.
void TestDecodePipeline::gapless_initializeSession_dropsStalePreWarm()
{
    Fixture f;
    QVERIFY(f.startParked(toneUrl(QStringLiteral("pipeline-long.flac"), 20.0), kTimeoutMs));
    {
        DecodeLogWatch log;
        f.pipeline->setNextSource(toneUrl(QStringLiteral("gapless-b.flac"), 0.25, 48000, 1));
        // Waits until the next track is fully prepared; a stop during its opening would be a
        // different and easier case.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("ready (sr=")), kTimeoutMs);
    }

    // A new start stops the pre-opened next session too; when the new track
    // ends, that stopped session must not be offered as its successor.
    const QUrl replacement = toneUrl(QStringLiteral("gapless-a.flac"), 0.5, 44100, 2);
    QVERIFY(f.start(replacement).success);
    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), replacement);
    // A single end of stream and no TrackStart: the stale track was not even offered to the
    // callback.
    QCOMPARE(f.boundaryKinds(), std::vector<int>{DecodePipeline::BoundaryEvent::EndOfStream});
}

// Seeks from a third thread in the middle of a hand-over and finds out from the sample count which
// track the seek reached.
void TestDecodePipeline::gapless_seekDuringPromotion_landsOnPromotedTrack()
{
    Fixture f;
    const QUrl first = toneUrl(QStringLiteral("gapless-a.flac"), 0.5, 44100, 2);
    const QUrl second = toneUrl(QStringLiteral("gapless-d.flac"), 2.0, 44100, 2);
    DecodePipeline *pipeline = f.pipeline.get();
    // Declared after the fixture, so it is joined before the fixture it uses is destroyed. It also
    // has to live outside the callback, since joining there would wait for the seek inside the
    // hand-over.
    std::jthread seeker;
    // While the hand-over is in progress, another thread seeks 1 s into the
    // track being promoted; the promoted track holds its first chunk until
    // that seek call has returned.
    f.onTrackStart = [&](const auto &) {
        std::atomic<bool> started{false};
        // Set before the seeking thread exists, so that thread's release() cannot come before the
        // hold it is meant to lift.
        f.holdNextChunk = true;
        seeker = std::jthread([&f, pipeline, &started] {
            started = true;
            pipeline->requestSeek(1000ms);
            f.release();
        });
        // The flag is a local of this callback and the thread refers to it, so the callback may
        // not return before the thread has written it; the thread does not touch it afterwards.
        while (!started)
            std::this_thread::yield();
        return true;
    };

    QVERIFY(f.startParked(first, kTimeoutMs));
    f.pipeline->setNextSource(second);
    f.release();

    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), second);
    const std::uint64_t firstSamples = 22050u * 2;
    const std::uint64_t secondSamples = f.samplesSeen.load() - firstSamples;
    // About the second half of the 2 s track, plus what came before the seek.
    QVERIFY2(secondSamples >= 44100u * 2 && secondSamples <= 66150u * 2, qPrintable(QString::number(secondSamples)));
}

// Size and position are what the stream claims to know, with -1 for unknown. The expected value is
// the absolute target, for example 124 - 24 = 100 from the current position or 5000 - 10 = 4990
// from the end. Where the needed base is unknown, or the whence is no valid value, the seek
// answers -1.
void TestDecodePipeline::sessionSeek_runsOnStreamThread_data()
{
    QTest::addColumn<int>("whence");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("expected");

    using W = Decoder::SeekWhence;
    QTest::newRow("from start") << int(W::Set) << qint64(1000) << qint64(-1) << qint64(-1) << qint64(1000);
    QTest::newRow("from current") << int(W::Current) << qint64(-24) << qint64(-1) << qint64(124) << qint64(100);
    QTest::newRow("from end") << int(W::End) << qint64(-10) << qint64(5000) << qint64(-1) << qint64(4990);
    QTest::newRow("from end, size unknown") << int(W::End) << qint64(-10) << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("from current, position unknown") << int(W::Current) << qint64(8) << qint64(-1) << qint64(-1)
                                                    << qint64(-1);
    QTest::newRow("unknown whence") << 7 << qint64(8) << qint64(5000) << qint64(0) << qint64(-1);
}

// Calls the session's seek function from another thread, as the decoder would, while the test
// thread keeps its event loop turning so that the stream is moved on its own thread.
void TestDecodePipeline::sessionSeek_runsOnStreamThread()
{
    QFETCH(int, whence);
    QFETCH(qint64, offset);
    QFETCH(qint64, size);
    QFETCH(qint64, position);
    QFETCH(qint64, expected);

    DecodePipeline pipeline(nullptr);
    auto stream = std::make_shared<FakeStream>();
    stream->knownSize = size;
    stream->knownPosition = position;
    DecodePipeline::Session session(&pipeline, stream, 1);
    auto seek = session.makeSeekFunction();

    // The decode side blocks; the owner thread's event loop answers.
    auto answer = std::async(std::launch::async, [&] { return seek(offset, Decoder::SeekWhence(whence)); });
    // The wait itself does the work: between polls it runs the event loop, and that executes the
    // seek posted to this thread.
    QTRY_COMPARE_WITH_TIMEOUT(answer.wait_for(0s), std::future_status::ready, kTimeoutMs);
    QCOMPARE(answer.get(), expected);
    // The refused rows have no target to move the stream to, so there is no seek thread to
    // compare.
    if (expected >= 0)
        QCOMPARE(stream->seekThread.load(), QThread::currentThread());
}

void TestDecodePipeline::sessionSeek_givesUp_whenStoppedOrUnanswered_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("session stopped while waiting") << true;
    QTest::newRow("stream thread never answers") << false;
}

// Covers the two ways a waiting seek ends without an answer, so that a stopped session or a busy
// stream thread cannot block the decoder for good.
void TestDecodePipeline::sessionSeek_givesUp_whenStoppedOrUnanswered()
{
    QFETCH(bool, stop);

    DecodePipeline pipeline(nullptr);
    auto stream = std::make_shared<FakeStream>();
    DecodePipeline::Session session(&pipeline, stream, 1);
    auto seek = session.makeSeekFunction();

    // The owner thread does not run its event loop here: only the stop
    // token or the 2 s bound can end the wait.
    auto answer = std::async(std::launch::async, [&] { return seek(500, Decoder::SeekWhence::Set); });
    if (stop)
        session.stopSource.request_stop();
    // Waits on the future directly because a QTRY macro would run the event loop and let the seek
    // be answered. 10 s leaves ample room above the 2 s bound.
    QCOMPARE(answer.wait_for(10s), std::future_status::ready);
    QCOMPARE(answer.get(), -1);
    // The late posted seek still runs harmlessly once the loop turns.
    QCoreApplication::processEvents();
    // The posted call still reaches the stream after its caller has given up, so it must not
    // depend on anything that lived in the caller's frame.
    QCOMPARE(stream->lastSeek.load(), 500);
}

// A read with no data to return has to end with -1 once the session stops. The stop may come
// before or after the read begins to wait, and both orders must work.
void TestDecodePipeline::sessionRead_wakesOnSessionStop()
{
    DecodePipeline pipeline(nullptr);
    DecodePipeline::Session session(&pipeline, std::make_shared<FakeStream>(), 1);
    auto read = session.makeReadFunction();
    char buffer[16];
    auto result = std::async(std::launch::async, [&] { return read(std::span<char>(buffer)); });
    session.stopSource.request_stop();
    QCOMPARE(result.wait_for(10s), std::future_status::ready);
    QCOMPARE(result.get(), -1);
}

void TestDecodePipeline::sessionDestruction_stopsStreamOnItsOwnThread_data()
{
    QTest::addColumn<bool>("fromOtherThread");
    QTest::newRow("on the stream's thread") << false;
    QTest::newRow("on another thread") << true;
}

// Destroys a session on the stream's thread and on a foreign one. The stream must be stopped on
// its own thread both times: directly in the first case, through its event loop in the second.
void TestDecodePipeline::sessionDestruction_stopsStreamOnItsOwnThread()
{
    QFETCH(bool, fromOtherThread);

    DecodePipeline pipeline(nullptr);
    // The test keeps its own reference, so the stream outlives the session and its counters can
    // still be read.
    auto stream = std::make_shared<FakeStream>();
    QSignalSpy errors(&pipeline, &DecodePipeline::sessionError);
    auto session = std::make_unique<DecodePipeline::Session>(&pipeline, stream, 1);
    // Gives the session's destructor a connection from stream to pipeline to cut; the late report
    // at the end checks that it did.
    QObject::connect(stream.get(), &Stream::errorOccurred, &pipeline, &DecodePipeline::sessionError);

    if (fromOtherThread) {
        std::thread([&] { session.reset(); }).join();
        // join() does not run this thread's event loop, so the stop cannot have happened yet. The
        // wait that follows lets it through.
        QCOMPARE(stream->stops.load(), 0); // posted, not yet run
        QTRY_COMPARE_WITH_TIMEOUT(stream->stops.load(), 1, kTimeoutMs);
    } else {
        session.reset();
        QCOMPARE(stream->stops.load(), 1);
    }
    QCOMPARE(stream->stopThread.load(), QThread::currentThread());
    // Detached: a late stream report no longer reaches the pipeline.
    Q_EMIT stream->errorOccurred(QStringLiteral("late"));
    QVERIFY(errors.isEmpty());
}

void TestDecodePipeline::completion_firstOutcomeWins_data()
{
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("result, then cancel") << false;
    QTest::newRow("cancel, then result") << true;
}

// Offers two outcomes in either order. The return value says whether an outcome was taken, and the
// second offer must change neither the stored result nor the number of finished signals.
void TestDecodePipeline::completion_firstOutcomeWins()
{
    QFETCH(bool, cancelFirst);

    Completion completion;
    QSignalSpy finished(&completion, &Completion::finished);
    InitResult ok;
    ok.success = true;
    ok.sampleRate = 44100;
    QVERIFY(!completion.isReady());
    if (cancelFirst) {
        QVERIFY(completion.cancel(QStringLiteral("why")));
        QVERIFY(!completion.setResult(ok));
        QVERIFY(completion.result().cancelled);
        QCOMPARE(completion.result().errorMessage, QStringLiteral("why"));
    } else {
        QVERIFY(completion.setResult(ok));
        QVERIFY(!completion.cancel(QStringLiteral("why")));
        QVERIFY(completion.result().success);
        QCOMPARE(completion.result().sampleRate, 44100);
    }
    QVERIFY(completion.isReady());
    QCOMPARE(finished.size(), 1);

    // Awaiting a finished completion gives its result at once.
    auto shared = std::make_shared<Completion>();
    shared->setResult(ok);
    // The completion is a parameter and not a capture, because a coroutine copies its parameters
    // into its own frame, while captures stay in the lambda object.
    auto awaitReady = [](std::shared_ptr<Completion> c) -> QCoro::Task<InitResult> {
        co_return co_await Completion::Awaiter(std::move(c));
    };
    QCOMPARE(QCoro::waitFor(awaitReady(shared)).sampleRate, 44100);
}

// Destroys a completion that never got an outcome while a coroutine waits on it. The destructor
// must answer the waiter with a cancelled result.
void TestDecodePipeline::completion_destroyed_resumesAwaiterCancelled()
{
    auto completion = std::make_shared<Completion>();
    std::optional<InitResult> result;
    // Moving the pointer into the awaiter leaves the coroutine without a reference of its own; a
    // copy left in its frame would keep the completion alive and the wait would never end.
    auto waiter = [](std::shared_ptr<Completion> c, std::optional<InitResult> *out) -> QCoro::Task<> {
        *out = co_await Completion::Awaiter(std::move(c));
    };
    // Runs at once up to the co_await and suspends there, so the result is still empty on the next
    // line. The dropped task object does not end the coroutine.
    waiter(completion, &result);
    QVERIFY(!result);

    completion.reset(); // the awaiter holds no reference: this destroys it
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kTimeoutMs);
    QVERIFY(!result->success);
    QVERIFY(result->cancelled);
    QCOMPARE(result->errorMessage, QStringLiteral("Completion destroyed"));
}

// Sets the result on a thread that is gone by the time the waiter continues, and checks that the
// coroutine still resumes on the thread where it began to wait.
void TestDecodePipeline::completion_resultFromOtherThread_resumesOnAwaitingThread()
{
    auto completion = std::make_shared<Completion>();
    std::optional<InitResult> result;
    QThread *resumedOn = nullptr;
    auto waiter = [](std::shared_ptr<Completion> c, std::optional<InitResult> *out, QThread **thread) -> QCoro::Task<> {
        *out = co_await Completion::Awaiter(std::move(c));
        *thread = QThread::currentThread();
    };
    // The result and the thread are written without a suspension between them, so once this thread
    // sees the result, the thread pointer is set too.
    waiter(completion, &result, &resumedOn);

    // The thread holds its own reference and the test keeps one as well, so the waiter is resumed
    // by the result and not by the destruction of the completion.
    std::thread([completion] {
        InitResult ok;
        ok.success = true;
        completion->setResult(ok);
    }).join();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kTimeoutMs);
    QVERIFY(result->success);
    QCOMPARE(resumedOn, QThread::currentThread());
}

// Gives the tests a QCoreApplication, whose event loop they need, without requiring a display. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestDecodePipeline)
#include "tst_decodepipeline.moc"
