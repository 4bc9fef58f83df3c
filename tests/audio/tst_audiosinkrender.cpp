// The render side of AudioSink: boundaries, format changes, end of stream,
// flushes, played position and the spectrum tee, with the device callback on
// a second thread and, where concurrency matters, a producer thread feeding
// a counting sequence.
#include "AudioSink.h"
#include "TestAudioSink.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <future>
#include <numeric>
#include <thread>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

// For waits on the device thread's progress that are too short for
// QTRY's polling interval: spins, bounded.
template<typename Predicate>
bool spinUntil(Predicate predicate)
{
    // The predicate is tested before the clock, so a condition that already holds succeeds at
    // once; false means that five seconds went by without it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Each sample's value is its index in the stream, so a lost, repeated or reordered sample shows up
// in a comparison. A float holds integers exactly up to 16777216, well above the values used here.
std::vector<float> countingSequence(float first, std::size_t count)
{
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

// A sink opened at 48 kHz stereo over its own pipe. The test thread plays
// the decode thread; render() runs one device callback on another thread.
class SinkFixture
{
public:
    // Automatic drain completion is switched off so that a test can look at the claimed state
    // before it calls completeDrain() itself.
    explicit SinkFixture(std::uint64_t pipeCapacity = 16384)
        : pipe(pipeCapacity)
    {
        sink.setAudioPipe(&pipe);
        sink.open(kRate, kChannels);
        sink.setAutoCompleteDrain(false);
    }

    // Pushes the next `count` values of the counting sequence, as the
    // decode thread does: generation first, then the push, then the count.
    void produce(std::uint64_t count, const std::stop_token &stop = {})
    {
        const std::uint64_t generation = sink.streamGeneration();
        const std::vector<float> values = countingSequence(nextValue, count);
        const std::uint64_t written = pipe.producer().write(values, stop);
        // Advances by what was really written: if a stop cuts the write short, the next call
        // carries on without a gap in the sequence.
        nextValue += float(written);
        sink.samplesProduced(generation, written);
    }

    // Waits for the callback to return, so the test thread and the render thread never overlap
    // through this helper. Returns the number of samples the callback delivered.
    std::uint64_t render(std::uint64_t samples)
    {
        return std::async(std::launch::async, [this, samples] { return sink.render(samples, 0us); }).get();
    }

    // Marks a track start at the current end of the produced samples, so the order of produce()
    // and boundary() calls sets the sample index. False means that the boundary was not accepted.
    bool boundary(std::uint32_t trackId, int sampleRate = kRate, std::optional<std::chrono::milliseconds> duration = {})
    {
        return sink.boundaryTrackStart(trackId, sampleRate, kChannels, duration, sink.streamGeneration());
    }

    // Sees only signals that have already been delivered. Starts are posted from the render
    // thread, so callers wait with QTRY_COMPARE or let events run first.
    std::vector<std::uint32_t> startedIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const QList<QVariant> &args : trackStarted)
            ids.push_back(args.at(0).value<std::uint32_t>());
        return ids;
    }

    // Declared before the sink so that it is destroyed after it; the sink holds a pointer to this
    // pipe. The spies follow the sink for the same reason.
    Pipe<float> pipe;
    TestAudioSink sink;
    QSignalSpy trackStarted{&sink, &AudioSink::trackStarted};
    QSignalSpy formatChange{&sink, &AudioSink::formatChangeRequired};
    QSignalSpy drained{&sink, &AudioSink::drained};
    float nextValue = 0;
};

} // namespace

class TestAudioSinkRender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void boundary_isCrossedAtItsSampleIndex_data();
    void boundary_isCrossedAtItsSampleIndex();
    void boundary_registeredAfterEverythingConsumed_crossedBeforeNextRead();
    void boundaries_concurrentProducerAndDevice_arriveInOrderAndExact();
    void formatChange_stopsAtBoundary_postsOnce_crossesAfterReopen();
    void boundaries_twoInOneRead_bothPostedInOrder();
    void boundaries_shortTrackThenFormatChange_readStopsAtTheChange();
    void boundaryRing_full_rejectsNinthUntilRendered();
    void endOfStream_armRetractClaimEmit();
    void underrun_countedOnlyWhenStreamNotFinished();
    void callback_largerThanBuffer_growsIt();
    void flush_whilePlaying_discardsOldGeneration();
    void flush_whilePaused_closesAndFlushesAtOnce();
    void pushSamples_copiesOnlyForCurrentGenerationWithNoFlushPending_data();
    void pushSamples_copiesOnlyForCurrentGenerationWithNoFlushPending();
    void pushSamples_blockedOnFullQueue_endsAtFlushRequest();
    void pushSamples_againstRepeatedFlushes_nothingOlderHeardAfterAFlush();
    void generation_wrapsToOne();
    void position_arithmetic_data();
    void position_arithmetic();
    void tee_cutsBlocksWithOneTimestamp_dropsWhatDoesNotFit();
    void tee_detachWhileRendering_leavesOldPipeUnused();
};

void TestAudioSinkRender::init()
{
    // The render path logs nothing on its normal course.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestAudioSinkRender::boundary_isCrossedAtItsSampleIndex_data()
{
    QTest::addColumn<std::uint64_t>("boundaryAt");
    QTest::addColumn<std::uint64_t>("request");
    QTest::addColumn<std::uint64_t>("expectedWrittenAfterFirst");

    // Reached inside the read: counted from the boundary.
    QTest::newRow("inside read") << std::uint64_t(1000) << std::uint64_t(4096) << std::uint64_t(3096);
    // Exactly at the end of the read: crossed after it with nothing counted.
    QTest::newRow("at read end") << std::uint64_t(4096) << std::uint64_t(4096) << std::uint64_t(0);
    // Not reached by the first read at all.
    QTest::newRow("beyond read") << std::uint64_t(6000) << std::uint64_t(4096) << std::uint64_t(4096);
}

void TestAudioSinkRender::boundary_isCrossedAtItsSampleIndex()
{
    QFETCH(std::uint64_t, boundaryAt);
    QFETCH(std::uint64_t, request);
    QFETCH(std::uint64_t, expectedWrittenAfterFirst);

    SinkFixture f;
    f.produce(boundaryAt);
    // Registered between the two pushes, which places it at index boundaryAt of 10000 samples.
    QVERIFY(f.boundary(7, kRate, 1234ms));
    f.produce(10000 - boundaryAt);

    QCOMPARE(f.render(request), request);
    // The counter restarts at a crossing. With the boundary at 1000, a read of 4096 leaves 3096;
    // with it at 6000, the whole 4096 still belong to the earlier track.
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(expectedWrittenAfterFirst));
    QCOMPARE(f.render(10000 - request), 10000 - request);

    QTRY_COMPARE(f.trackStarted.count(), 1);
    QCOMPARE(f.trackStarted.at(0).at(0).value<std::uint32_t>(), 7u);
    QCOMPARE(f.trackStarted.at(0).at(1).value<std::optional<std::chrono::milliseconds>>(),
             std::optional<std::chrono::milliseconds>(1234ms));
    // After the second read every row has crossed its boundary, leaving 9000, 5904 or 4000 samples
    // counted for track 7.
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(10000 - boundaryAt));
    QCOMPARE(f.sink.captured(), countingSequence(0, 10000));
    // Delivers anything still queued, so that a second start for the same boundary would be
    // noticed.
    QCoreApplication::processEvents();
    QCOMPARE(f.trackStarted.count(), 1);
}

void TestAudioSinkRender::boundary_registeredAfterEverythingConsumed_crossedBeforeNextRead()
{
    SinkFixture f;
    f.produce(1000);
    QCOMPARE(f.render(1000), 1000u);
    QVERIFY(f.boundary(5));
    // The queue is empty, yet the callback still crosses the waiting boundary: the start is posted
    // and the count drops from 1000 to 0 without a sample being read.
    QCOMPARE(f.render(1000), 0u);
    QTRY_COMPARE(f.startedIds(), std::vector<std::uint32_t>{5});
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(0));
    f.produce(500);
    QCOMPARE(f.render(1000), 500u);
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(500));
    QCOMPARE(f.trackStarted.count(), 1);
}

void TestAudioSinkRender::boundaries_concurrentProducerAndDevice_arriveInOrderAndExact()
{
    // The decode thread pushes in uneven chunks and registers boundaries at
    // known sample indices while the device pulls on its own clock.
    constexpr std::uint64_t kTotal = 300000;
    // Two boundaries lie one sample apart and two indices are odd, so rounding to a frame or to a
    // chunk would give a wrong count or order.
    const std::vector<std::uint64_t> boundaries{50000, 50001, 123457, 250000};
    // The queue is far smaller than the 300000 samples, so the producer has to wait for the device
    // again and again.
    SinkFixture f(4096);

    std::jthread producer([&f, &boundaries](std::stop_token stop) {
        std::uint64_t produced = 0;
        std::size_t next = 0;
        std::uint32_t id = 1;
        while (produced < kTotal && !stop.stop_requested()) {
            // Cuts the chunk so that it ends exactly on the next boundary. After 64 chunks of 777,
            // 49728 samples are out; the next chunk shrinks to 272 to reach 50000.
            std::uint64_t chunk = std::min<std::uint64_t>(777, kTotal - produced);
            if (next < boundaries.size())
                chunk = std::min(chunk, boundaries[next] - produced);
            f.produce(chunk, stop);
            produced += chunk;
            if (next < boundaries.size() && produced == boundaries[next]) {
                // The boundary must be accepted before anything more is pushed, since its index is
                // the count produced so far.
                while (!f.boundary(id) && !stop.stop_requested())
                    std::this_thread::yield(); // ring full: wait for the device
                ++id;
                ++next;
            }
        }
    });
    f.sink.startDevice(512, 50us);
    QTRY_COMPARE_WITH_TIMEOUT(f.sink.samplesConsumed(), kTotal, 20000);
    // The device is stopped before the counters and the capture are compared, so nothing changes
    // them meanwhile.
    f.sink.stopDevice();
    producer.join();

    QTRY_COMPARE(f.trackStarted.count(), int(boundaries.size()));
    QCOMPARE(f.startedIds(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // Only samples after the last boundary count: 300000 - 250000 = 50000.
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(kTotal - boundaries.back()));
    QCOMPARE(f.sink.captured(), countingSequence(0, kTotal));
}

void TestAudioSinkRender::formatChange_stopsAtBoundary_postsOnce_crossesAfterReopen()
{
    SinkFixture f;
    f.produce(1000);
    QVERIFY(f.boundary(3, 44100));
    f.produce(4000);

    // The read ends at the boundary although 5000 samples are queued. Until the device is
    // reopened, each further callback gives nothing and leaves the 4000 samples in place.
    QCOMPARE(f.render(4096), 1000u);
    QCOMPARE(f.render(4096), 0u);
    QCOMPARE(f.render(4096), 0u);
    QTRY_COMPARE(f.formatChange.count(), 1);
    QCOMPARE(f.formatChange.at(0), (QList<QVariant>{44100, kChannels}));
    // Callbacks held back by a format change return nothing, but the stream has not run dry, so
    // they are no underruns.
    QCOMPARE(f.sink.underrunCount(), 0);
    QCOMPARE(f.render(4096), 0u);
    QCoreApplication::processEvents();
    QCOMPARE(f.formatChange.count(), 1);
    // The start of track 3 is held back too: it belongs to the moment its first sample can be
    // played in the new format.
    QCOMPARE(f.trackStarted.count(), 0);

    // Opening with the format the boundary asked for is what lets the next callback cross it.
    f.sink.open(44100, kChannels);
    QCOMPARE(f.render(4096), 4000u);
    QTRY_COMPARE(f.startedIds(), std::vector<std::uint32_t>{3});
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(4000));
    // The capture begins at value 1000: it holds what was played since the reopening, and nothing
    // was skipped while the sink waited.
    QCOMPARE(f.sink.captured(), countingSequence(1000, 4000));
    QCOMPARE(f.formatChange.count(), 1);
}

void TestAudioSinkRender::boundaries_twoInOneRead_bothPostedInOrder()
{
    SinkFixture f;
    f.produce(1000);
    QVERIFY(f.boundary(1));
    f.produce(2000);
    QVERIFY(f.boundary(2));
    f.produce(2000);

    QCOMPARE(f.render(4096), 4096u);
    QTRY_COMPARE(f.startedIds(), (std::vector<std::uint32_t>{1, 2}));
    // The boundaries are at 1000 and 3000, both inside the read of 4096, so the later one decides
    // the count: 1096.
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(4096 - 3000));
}

void TestAudioSinkRender::boundaries_shortTrackThenFormatChange_readStopsAtTheChange()
{
    // A track shorter than one read, in the device's format, followed by
    // one that needs the device reopened: none of the latter may be played
    // in the old format.
    SinkFixture f;
    f.produce(1000);
    QVERIFY(f.boundary(1));
    f.produce(500);
    QVERIFY(f.boundary(2, 44100));
    f.produce(3000);

    // Track 1 starts at 1000 and is crossed within the read; the read then ends at 1500, where the
    // 44100 Hz track begins.
    QCOMPARE(f.render(4096), 1500u);
    QCOMPARE(f.render(4096), 0u);
    QTRY_COMPARE(f.formatChange.count(), 1);
    QCOMPARE(f.startedIds(), std::vector<std::uint32_t>{1});
    // Counted from track 1's boundary: 1500 - 1000 = 500.
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(500));

    f.sink.open(44100, kChannels);
    QCOMPARE(f.render(4096), 3000u);
    QTRY_COMPARE(f.startedIds(), (std::vector<std::uint32_t>{1, 2}));
    QCOMPARE(f.sink.captured(), countingSequence(1500, 3000));
}

void TestAudioSinkRender::boundaryRing_full_rejectsNinthUntilRendered()
{
    SinkFixture f;
    f.produce(100);
    // All eight boundaries share index 100. They still take a slot each, which fills the ring.
    for (std::uint32_t id = 1; id <= 8; ++id)
        QVERIFY(f.boundary(id));
    // init() makes every warning a failure, so the expected one has to be announced before the
    // call that logs it.
    QTest::ignoreMessage(QtWarningMsg, "boundary ring full; dropping track boundary (seek/flush the stream first)");
    QVERIFY(!f.boundary(9));

    // The read ends at index 100, so all eight boundaries are crossed in this one callback and
    // their slots become free again.
    QCOMPARE(f.render(100), 100u);
    QTRY_COMPARE(f.trackStarted.count(), 8);
    QVERIFY(f.boundary(10));
}

void TestAudioSinkRender::endOfStream_armRetractClaimEmit()
{
    using State = AudioSink::EndOfStreamState;
    SinkFixture f;
    f.produce(2000);

    // Arming and retracting each succeed once; repeating either returns false and changes nothing.
    QVERIFY(f.sink.boundaryEndOfStream());
    QVERIFY(!f.sink.boundaryEndOfStream());
    QVERIFY(f.sink.retractEndOfStream());
    QVERIFY(!f.sink.retractEndOfStream());
    QCOMPARE(f.sink.endOfStreamState(), State::None);

    QVERIFY(f.sink.boundaryEndOfStream());
    f.produce(1000); // produced after arming: the target stays at 2000
    // 1500 of the 2000 samples before the end have been played, so the end is not yet pending.
    QCOMPARE(f.render(1500), 1500u);
    QVERIFY(!f.sink.endOfStreamPending());
    // Consumption reaches 3000, past the end at 2000, but a callback that delivered samples does
    // not claim the drain.
    QCOMPARE(f.render(1500), 1500u);
    QVERIFY(!f.sink.isDrainRequested()); // data came, nothing claimed yet
    // The first empty callback after the end claims it. From here the end can be neither retracted
    // nor claimed a second time.
    QCOMPARE(f.render(1500), 0u);
    QVERIFY(f.sink.isDrainRequested());
    QCOMPARE(f.sink.endOfStreamState(), State::Claimed);
    QVERIFY(!f.sink.retractEndOfStream());
    QVERIFY(!f.sink.tryClaimDrained());

    // Emits drained() on the calling thread, so the spy can be read without waiting. Later
    // callbacks and calls must not emit it again.
    QVERIFY(f.sink.completeDrain());
    QCOMPARE(f.drained.count(), 1);
    QVERIFY(!f.sink.takeDrainedEmission());
    QCOMPARE(f.render(1500), 0u);
    QVERIFY(!f.sink.completeDrain());
    QCOMPARE(f.drained.count(), 1);
    QVERIFY(!f.sink.boundaryEndOfStream()); // Emitted stays until a flush

    // A flush takes the state back to None, which allows the next stream to arm its own end.
    f.sink.processStreamFlush();
    QCOMPARE(f.sink.endOfStreamState(), State::None);
    QVERIFY(f.sink.boundaryEndOfStream());
}

void TestAudioSinkRender::underrun_countedOnlyWhenStreamNotFinished()
{
    SinkFixture f;
    // Nothing queued and no end of stream armed: the callback came too early for the data, which
    // is one underrun.
    QCOMPARE(f.render(256), 0u);
    QCOMPARE(f.sink.underrunCount(), 1);

    f.produce(256);
    QVERIFY(f.sink.boundaryEndOfStream());
    QCOMPARE(f.render(256), 256u);
    QCOMPARE(f.render(256), 0u);
    QCOMPARE(f.render(256), 0u); // after the claim the stream is still just finished
    QCOMPARE(f.sink.underrunCount(), 1);

    // Without a pipe there is no stream that could run dry, so the empty callback leaves the count
    // at 1.
    f.sink.setAudioPipe(nullptr);
    QVERIFY(f.sink.processAudioCallback(256, 0us).empty());
    QCOMPARE(f.sink.underrunCount(), 1);
}

void TestAudioSinkRender::callback_largerThanBuffer_growsIt()
{
    SinkFixture f;
    // A buffer of 16 samples is far below the 4096 requested. The second callback returns the
    // remaining 5000 - 4096 = 904, and the capture shows that growing lost nothing.
    f.sink.preAllocateCallbackBuffer(16);
    f.produce(5000);
    QCOMPARE(f.render(4096), 4096u);
    QCOMPARE(f.render(4096), 904u);
    QCOMPARE(f.sink.captured(), countingSequence(0, 5000));
}

void TestAudioSinkRender::flush_whilePlaying_discardsOldGeneration()
{
    SinkFixture f;
    f.produce(3000);
    // At the seek, this boundary at 3000 and the end of stream at 4000 are still ahead of the 1000
    // samples played. The flush has to drop both along with the samples.
    QVERIFY(f.boundary(1));
    f.produce(1000);
    QVERIFY(f.sink.boundaryEndOfStream());
    QCOMPARE(f.render(1000), 1000u);
    const std::uint64_t oldGeneration = f.sink.streamGeneration();

    // While playing, the seek only requests the flush and leaves the queue to the render thread.
    // position() reports the new offset at once.
    f.sink.setPositionOffset(5000ms, AudioSink::PositionResetMode::Seek);
    QVERIFY(!f.sink.isQueueReady());
    QVERIFY(f.sink.isFlushPending());
    QCOMPARE(f.sink.position(), 5000ms);
    QCOMPARE(f.sink.clearStreamCount(), 0); // the player clears the device itself

    // The callback does the flush: everything queued is gone.
    QCOMPARE(f.render(4096), 0u);
    QVERIFY(f.sink.isQueueReady());
    QVERIFY(!f.sink.isFlushPending());
    // The new generation number is how a decode thread can tell that samples it prepared earlier
    // no longer belong to the stream.
    QCOMPARE(f.sink.streamGeneration(), oldGeneration + 1);
    QCOMPARE(f.sink.endOfStreamState(), AudioSink::EndOfStreamState::None);
    QCOMPARE(f.pipe.consumer().ready(), 0u);

    // A decode thread that still holds the old generation changes nothing.
    f.sink.samplesProduced(oldGeneration, 500);
    QCOMPARE(f.sink.samplesProducedCount(), 0u);
    // A boundary for an old generation is accepted but has no effect: true tells the caller not to
    // retry, and the final check finds no trackStarted.
    QVERIFY(f.sink.boundaryTrackStart(2, kRate, kChannels, {}, oldGeneration));

    // Jumps well past the old values 0 to 3999, so a leftover sample could not be mistaken for a
    // new one.
    f.nextValue = 100000;
    f.produce(2000);
    QCOMPARE(f.sink.samplesProducedCount(), 2000u);
    f.sink.clearCaptured();
    QCOMPARE(f.render(4096), 2000u);
    QCOMPARE(f.sink.captured(), countingSequence(100000, 2000));
    QCOMPARE(f.sink.totalSamplesWritten(), std::int64_t(2000));
    // 2000 stereo samples are 1000 frames, which at 48000 Hz is 20 ms after truncation: 5020 ms in
    // all.
    QCOMPARE(f.sink.position(), 5000ms + 1000ms * 1000 / kRate);
    QCoreApplication::processEvents();
    QCOMPARE(f.trackStarted.count(), 0);
}

void TestAudioSinkRender::flush_whilePaused_closesAndFlushesAtOnce()
{
    SinkFixture f;
    f.produce(3000);
    QCOMPARE(f.render(1000), 1000u);
    // When paused, no callback can be relied on to take the flush, so setPositionOffset() closes
    // the device and flushes before it returns.
    f.sink.pause();
    const std::uint64_t oldGeneration = f.sink.streamGeneration();

    f.sink.setPositionOffset(1234ms, AudioSink::PositionResetMode::Seek);
    QVERIFY(!f.sink.isDeviceOpen());
    QCOMPARE(f.sink.closeCount(), 1);
    QVERIFY(f.sink.isQueueReady());
    QVERIFY(!f.sink.isFlushPending());
    QCOMPARE(f.sink.streamGeneration(), oldGeneration + 1);
    QCOMPARE(f.pipe.consumer().ready(), 0u);
    QCOMPARE(f.sink.position(), 1234ms);
}

void TestAudioSinkRender::pushSamples_copiesOnlyForCurrentGenerationWithNoFlushPending_data()
{
    QTest::addColumn<bool>("flushRequested");
    QTest::addColumn<bool>("flushDone");
    QTest::addColumn<std::uint64_t>("expected");

    // Each refusal is tested alone: a pending flush blocks the push although the generation still
    // matches, and a finished flush leaves nothing pending but an outdated generation.
    QTest::newRow("current generation") << false << false << std::uint64_t(2000);
    QTest::newRow("flush pending") << true << false << std::uint64_t(0);
    QTest::newRow("generation flushed") << true << true << std::uint64_t(0);
}

void TestAudioSinkRender::pushSamples_copiesOnlyForCurrentGenerationWithNoFlushPending()
{
    QFETCH(bool, flushRequested);
    QFETCH(bool, flushDone);
    QFETCH(std::uint64_t, expected);
    SinkFixture f;
    const std::uint64_t generation = f.sink.streamGeneration();
    if (flushRequested)
        f.sink.setPositionOffset(0ms, AudioSink::PositionResetMode::Seek);
    // An empty callback is enough to carry out the requested flush and move the generation on.
    if (flushDone)
        QCOMPARE(f.render(16), 0u);

    QCOMPARE(f.sink.pushSamples(countingSequence(0, 2000), generation, {}), expected);
    QCOMPARE(f.pipe.consumer().ready(), expected);
    // pushSamples() counts what it copied itself; unlike produce(), no separate samplesProduced()
    // call is needed.
    QCOMPARE(f.sink.samplesProducedCount(), expected);
}

void TestAudioSinkRender::pushSamples_blockedOnFullQueue_endsAtFlushRequest()
{
    SinkFixture f(4096);
    const std::uint64_t generation = f.sink.streamGeneration();
    // Only 4096 of the 6000 samples fit and no callback makes room, so the writer waits with 1904
    // left.
    auto writer = std::async(std::launch::async, [&f, generation] {
        return f.sink.pushSamples(countingSequence(0, 6000), generation, {});
    });
    QVERIFY(spinUntil([&f] { return f.pipe.producer().available() == 0; }));
    QCOMPARE(writer.wait_for(20ms), std::future_status::timeout); // waiting for room

    // The request alone must end the wait, since no callback has run yet. The writer reports the
    // 4096 it had copied, and the next callback discards them.
    f.sink.setPositionOffset(0ms, AudioSink::PositionResetMode::Seek);
    QCOMPARE(writer.wait_for(5s), std::future_status::ready);
    QCOMPARE(writer.get(), 4096u);
    f.sink.clearCaptured();
    QCOMPARE(f.render(4096), 0u);
    QVERIFY(f.sink.captured().empty());
}

// A producer writes each generation's number as its samples, as the decode
// thread writes: once the queue is ready, for the generation it then reads.
// After every flush only the new number may be heard, also when the flush
// meets a copy in progress.
void TestAudioSinkRender::pushSamples_againstRepeatedFlushes_nothingOlderHeardAfterAFlush()
{
    SinkFixture f(4096);
    std::jthread producer([&f](std::stop_token stop) {
        std::vector<float> chunk(1024);
        while (!stop.stop_requested()) {
            // While a flush is pending, a push would copy nothing, so the producer yields until
            // the queue is ready and only then reads the generation.
            if (!f.sink.isQueueReady()) {
                std::this_thread::yield();
                continue;
            }
            const std::uint64_t generation = f.sink.streamGeneration();
            std::fill(chunk.begin(), chunk.end(), float(generation));
            f.sink.pushSamples(chunk, generation, stop);
        }
    });

    std::uint64_t heard = 0;
    for (int flush = 0; flush < 3000; ++flush) {
        f.sink.setPositionOffset(0ms, AudioSink::PositionResetMode::Seek);
        // Drops what was heard before the request. Callbacks here run on this same thread, so none
        // can add to the capture in between.
        f.sink.clearCaptured();
        QVERIFY(spinUntil([&f] {
            f.sink.render(512, 0us);
            return !f.sink.isFlushPending();
        }));
        const float generation = float(f.sink.streamGeneration());
        // Waits for one full chunk of the new generation, so that the three callbacks that follow
        // have something to play.
        QVERIFY(spinUntil([&f] { return f.sink.samplesProducedCount() >= 1024; }));
        for (int callback = 0; callback < 3; ++callback)
            f.sink.render(512, 0us);
        const std::vector<float> captured = f.sink.captured();
        // Every sample carries its generation's number, so any differing value is one that
        // outlived the flush.
        const auto older = std::find_if(captured.begin(), captured.end(), [generation](float v) { return v != generation; });
        if (older != captured.end())
            QFAIL(qPrintable(QStringLiteral("flush %1: heard generation %2 after the flush to %3")
                                 .arg(flush)
                                 .arg(*older)
                                 .arg(generation)));
        heard += captured.size();
    }
    // Guards against passing because nothing was ever played.
    QVERIFY(heard > 0);
}

void TestAudioSinkRender::generation_wrapsToOne()
{
    AurenMediaBackend::TestAudioSink sink;
    QCOMPARE(sink.streamGeneration(), 1u);
    // Flushes directly, with no device or callback involved, until the largest generation is
    // reached. One more flush gives 1, so 0 is skipped.
    while (sink.streamGeneration() != AudioSink::kGenerationMask)
        sink.processStreamFlush();
    sink.processStreamFlush();
    QCOMPARE(sink.streamGeneration(), 1u);
}

void TestAudioSinkRender::position_arithmetic_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<std::uint64_t>("written");
    QTest::addColumn<qint64>("deviceQueued");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("expected");

    // 88200 written less 44100 still queued leaves 44100 samples, or 22050 stereo frames: 500 ms
    // at 44100 Hz.
    QTest::newRow("half still queued") << 44100 << 2 << std::uint64_t(88200) << qint64(44100) << qint64(0) << qint64(500);
    QTest::newRow("nothing queued") << 44100 << 2 << std::uint64_t(88200) << qint64(0) << qint64(0) << qint64(1000);
    // A negative queue length counts as nothing queued, so the result equals the row above.
    QTest::newRow("unknown queue") << 44100 << 2 << std::uint64_t(88200) << qint64(-5) << qint64(0) << qint64(1000);
    // The difference 100 - 500 is held at zero, so the position never falls below the offset.
    QTest::newRow("queue beyond written") << 44100 << 2 << std::uint64_t(100) << qint64(500) << qint64(7) << qint64(7);
    QTest::newRow("offset added") << 48000 << 2 << std::uint64_t(96000) << qint64(0) << qint64(2500) << qint64(3500);
    // 95 samples make 47 whole frames, just under one millisecond, which truncates to 0.
    QTest::newRow("truncates per frame") << 48000 << 2 << std::uint64_t(95) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("mono") << 8000 << 1 << std::uint64_t(12000) << qint64(4000) << qint64(0) << qint64(1000);
    // With a sample rate of 0 there is nothing to divide by, so only the offset is reported.
    QTest::newRow("no format") << 0 << 2 << std::uint64_t(1000) << qint64(0) << qint64(42) << qint64(42);
}

void TestAudioSinkRender::position_arithmetic()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(std::uint64_t, written);
    QFETCH(qint64, deviceQueued);
    QFETCH(qint64, offset);
    QFETCH(qint64, expected);

    // The largest row writes 96000 samples before anything is read; a smaller queue would leave
    // produce() waiting for ever.
    SinkFixture f(131072);
    f.sink.open(sampleRate, channels);
    f.sink.setPositionOffset(std::chrono::milliseconds(offset), AudioSink::PositionResetMode::Seek);
    QCOMPARE(f.render(0), 0u); // takes the flush
    f.produce(written);
    QCOMPARE(f.render(written), written);
    f.sink.setDeviceQueuedSamples(deviceQueued);
    QCOMPARE(f.sink.position(), std::chrono::milliseconds(expected));
}

void TestAudioSinkRender::tee_cutsBlocksWithOneTimestamp_dropsWhatDoesNotFit()
{
    SinkFixture f;
    Pipe<PcmBlock> blocks(4);
    f.sink.setFftPipe(&blocks);
    // Fills one slot by hand, so the three blocks of the first callback fit exactly.
    QCOMPARE(blocks.producer().beginWrite(1).size(), 1u);
    blocks.producer().commitWrite(1); // one slot taken: three free

    f.produce(2500 + 3000);
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Cut into blocks of 1024, 1024 and 452 samples; the last one is short rather than held over
    // for the next callback.
    QCOMPARE(f.render(2500), 2500u);
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    QCOMPARE(blocks.consumer().ready(), 4u);

    // Ring full: the next callback still renders, its blocks are dropped.
    QCOMPARE(f.render(3000), 3000u);
    QCOMPARE(blocks.consumer().ready(), 4u);

    std::vector<PcmBlock> out(4);
    QCOMPARE(blocks.consumer().read(out), 4u);
    const std::vector<float> expected = countingSequence(0, 2500);
    const std::vector<std::uint64_t> counts{1024, 1024, 452};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // out[0] is the slot taken by hand, so the blocks from the callback start at index 1.
        const PcmBlock &block = out[i + 1];
        QCOMPARE(block.count, counts[i]);
        QCOMPARE(block.timestamp, out[1].timestamp);
        QVERIFY(std::equal(block.samples.begin(), block.samples.begin() + block.count, expected.begin() + 1024 * i));
    }
    // The block time is in microseconds on the steady clock, so it must lie between the two
    // readings taken around the callback.
    QVERIFY(out[1].timestamp >= before.count() && out[1].timestamp <= after.count());
}

void TestAudioSinkRender::tee_detachWhileRendering_leavesOldPipeUnused()
{
    // The spectrum analyser detaches and then destroys its pipe while the
    // device keeps rendering: once setFftPipe returns, the old pipe must see
    // no further block (and, under the sanitizers, no access at all).
    SinkFixture f(65536);
    std::jthread producer([&f](std::stop_token stop) {
        const std::vector<float> chunk(1024, 0.5f);
        while (!stop.stop_requested()) {
            const std::uint64_t generation = f.sink.streamGeneration();
            f.sink.samplesProduced(generation, f.pipe.producer().write(chunk, stop));
        }
    });
    f.sink.startDevice(512, 20us);
    for (int round = 0; round < 500; ++round) {
        // A new pipe each round is destroyed at the end of that round while the device keeps
        // rendering.
        auto blocks = std::make_unique<Pipe<PcmBlock>>(64);
        f.sink.setFftPipe(blocks.get());
        // A failing QVERIFY returns from the function early. Declared after the pipe, the guard
        // runs before the pipe is destroyed, so the sink is detached on that path too.
        const auto detach = qScopeGuard([&f] { f.sink.setFftPipe(nullptr); });
        QVERIFY(spinUntil([&blocks] { return blocks->consumer().ready() > 0; }));
        f.sink.setFftPipe(nullptr);
        // Read only after the detach has returned: from this point the number of blocks must stay
        // as it is.
        const std::uint64_t teed = blocks->consumer().ready();
        const std::uint64_t consumed = f.sink.samplesConsumed();
        // Lets more than 2048 further samples be played, over four callbacks' worth, so a late tee
        // would have had time to show.
        QVERIFY(spinUntil([&f, consumed] { return f.sink.samplesConsumed() > consumed + 4 * 512; }));
        QCOMPARE(blocks->consumer().ready(), teed);
    }
}

QTEST_GUILESS_MAIN(TestAudioSinkRender)
#include "tst_audiosinkrender.moc"
