/*
 * Exercises the single-producer, single-consumer ring behind Pipe, through its producer and
 * consumer handles. Floats go in by blocking writes or by regions filled in place, and come out by
 * copying reads or in-place regions. Most checks rest on one numbered sequence, so a lost,
 * repeated or swapped element shows up as a wrong value. The blocking calls are run on a second
 * thread and ended by data, free room, a stop token or an abort predicate, with time limits that
 * turn a hang into a failure.
 */
#include "Pipe.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

// Bound for anything that must end "promptly": generous, so a loaded machine
// cannot fail it, yet a missed wake-up or a hang still shows.
constexpr auto kPrompt = 5s;

// The value at stream position i: exactly representable, and a sequence whose
// order and completeness the consumer checks element by element.
float valueAt(std::uint64_t i)
{
    // 24 bits is the range in which a float holds each integer exactly. Position 16777215 is the
    // last before the values start again at 0, so neighbours differ even in the longest run.
    return float(i & 0xFFFFFF);
}

// FNV-1a over the bit patterns, accumulated on each side independently.
struct Checksum
{
    // Each step multiplies after mixing in a value, so the result depends on the order as well as
    // on the values.
    std::uint64_t hash = 14695981039346656037ull;
    void add(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
};

// Uneven chunk sizes from a fixed-start linear congruential sequence.
struct ChunkSizes
{
    std::uint64_t state;
    std::uint64_t max;
    std::uint64_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the high bits, since the low bits of such a sequence repeat after short periods.
        // The result lies in 1..max: with max 1000 the remainder is 0..999 and the size 1..1000. A
        // max of 0 is not allowed.
        return 1 + (state >> 33) % max;
    }
};

std::vector<float> sequence(std::uint64_t from, std::uint64_t count)
{
    std::vector<float> v(count);
    for (std::uint64_t i = 0; i < count; ++i)
        v[i] = valueAt(from + i);
    return v;
}

std::vector<float> readAll(Pipe<float>::Consumer consumer)
{
    // The buffer is sized by what is ready now, then cut to what the read really returned.
    std::vector<float> out(consumer.ready());
    out.resize(consumer.read(out));
    return out;
}

} // namespace

class TestPipe : public QObject
{
    Q_OBJECT

private slots:
    // Makes any unexpected warning a failure; the capacity test announces the one it provokes.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void crossThread_deliversEverySampleInOrder_data();
    void crossThread_deliversEverySampleInOrder();
    void wrapAround_splitsCopiesInTwoAndKeepsOrder();
    void write_returnsPartialCount_whenEndedWhileBlocked_data();
    void write_returnsPartialCount_whenEndedWhileBlocked();
    void write_refillsOnlyOnceHalfTheRingIsFree();
    void write_copiesNothing_whenEndedBeforeStart_data();
    void write_copiesNothing_whenEndedBeforeStart();
    void waitFor_edgeCases();
    void waitFor_wakesOnDataAndOnStop();
    void drain_discardsEverythingAndLeavesRingUsable();
    void capacity_warnsAndRefusesElements_whenNotPowerOfTwo_data();
    void capacity_warnsAndRefusesElements_whenNotPowerOfTwo();
    void pcmBlocks_filledAndReducedInPlace();
};

void TestPipe::crossThread_deliversEverySampleInOrder_data()
{
    QTest::addColumn<quint64>("capacity");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("maxChunk");
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("default ring, 100M floats") << quint64(Pipe<float>::kDefaultCapacity) << quint64(100'000'000)
                                               << quint64(6000) << false;
    // With 256 slots and chunks of up to 1000, a single write has to wait for the consumer several
    // times.
    QTest::newRow("small ring, chunks beyond capacity") << quint64(256) << quint64(4'000'000) << quint64(1000)
                                                        << false;
    QTest::newRow("in-place regions on both sides") << quint64(4096) << quint64(20'000'000) << quint64(3000)
                                                    << true;
}

void TestPipe::crossThread_deliversEverySampleInOrder()
{
    QFETCH(quint64, capacity);
    QFETCH(quint64, total);
    QFETCH(quint64, maxChunk);
    QFETCH(bool, inPlace);

    Pipe<float> pipe(capacity);
    std::atomic<bool> consumerGaveUp{false};
    Checksum sent;

    std::jthread producerThread([&](std::stop_token stop) {
        auto producer = pipe.producer();
        // The two sides start from different states, 1 here and 7 for the consumer, so their chunk
        // borders do not line up.
        ChunkSizes sizes{1, maxChunk};
        std::vector<float> chunk(maxChunk);
        std::uint64_t position = 0;
        while (position < total && !stop.stop_requested()) {
            const std::uint64_t n = std::min<std::uint64_t>(sizes.next(), total - position);
            if (inPlace) {
                // May grant fewer than n slots, or none. The position moves only with slots really
                // filled, so the next round continues where this one ended.
                const auto regions = producer.beginWrite(n);
                for (auto region : {regions.first, regions.second})
                    for (float &slot : region) {
                        slot = valueAt(position++);
                        sent.add(slot);
                    }
                producer.commitWrite(regions.size());
                if (regions.size() == 0)
                    std::this_thread::yield(); // ring full: in-place writers poll
                continue;
            }
            // Summed before the write, which is right as long as the write takes all n. It falls
            // short only after a stop, and then the run has failed already.
            for (std::uint64_t i = 0; i < n; ++i) {
                chunk[i] = valueAt(position + i);
                sent.add(chunk[i]);
            }
            position += producer.write(std::span<const float>(chunk.data(), n), stop);
        }
    });

    auto consumer = pipe.consumer();
    // The consumer never asks for more than the ring can hold at once.
    ChunkSizes sizes{7, std::min(maxChunk, capacity)};
    std::vector<float> chunk(maxChunk);
    Checksum received;
    std::uint64_t position = 0;
    std::uint64_t mismatches = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Both read paths go through here, and this is what advances the consumer's position.
    // Mismatches are counted because a failing QCOMPARE inside a lambda would leave only the
    // lambda, not the test.
    auto take = [&](float v) {
        mismatches += v != valueAt(position++);
        received.add(v);
    };
    while (position < total && std::chrono::steady_clock::now() < deadline) {
        const std::uint64_t n = std::min<std::uint64_t>(sizes.next(), total - position);
        // Returns false after a bounded time even without a stop, which lets the loop look at its
        // deadline again.
        if (!consumer.waitFor(n, {}))
            continue;
        if (inPlace) {
            const auto regions = consumer.beginRead(n);
            QCOMPARE(regions.size(), n);
            for (auto region : {regions.first, regions.second})
                for (float v : region)
                    take(v);
            consumer.commitRead(regions.size());
        } else {
            const std::uint64_t got = consumer.read(std::span<float>(chunk.data(), n));
            QCOMPARE(got, n);
            for (std::uint64_t i = 0; i < got; ++i)
                take(chunk[i]);
        }
    }
    consumerGaveUp = position < total;
    // The producer may still be blocked or polling if the consumer gave up, so the stop has to
    // come before the join. Only after the join may this thread read the producer's checksum.
    producerThread.request_stop();
    producerThread.join();

    QVERIFY2(!consumerGaveUp, "consumer timed out before receiving everything");
    QCOMPARE(position, total);
    QCOMPARE(mismatches, 0u);
    QCOMPARE(received.hash, sent.hash);
    QCOMPARE(consumer.ready(), 0u);
}

void TestPipe::wrapAround_splitsCopiesInTwoAndKeepsOrder()
{
    Pipe<float> pipe(8);
    auto producer = pipe.producer();
    auto consumer = pipe.consumer();

    const auto first = sequence(0, 5);
    QCOMPARE(producer.write(first, {}), 5u);
    QCOMPARE(readAll(consumer), first);
    // With both sides idle, filled and free slots add up to the capacity.
    QCOMPARE(consumer.ready() + producer.available(), pipe.capacity());

    // Positions 5..10 run across the end of the 8-slot buffer.
    const auto second = sequence(5, 6);
    // Six slots from position 5: slots 5, 6 and 7 form the first region, slots 0, 1 and 2 the
    // second.
    auto regions = producer.beginWrite(6);
    QCOMPARE(regions.first.size(), 3u);
    QCOMPARE(regions.second.size(), 3u);
    // The second region begins at the start of the buffer, five slots before slot 5.
    QCOMPARE(regions.second.data(), regions.first.data() - 5);
    std::copy(second.begin(), second.begin() + 3, regions.first.begin());
    std::copy(second.begin() + 3, second.end(), regions.second.begin());
    producer.commitWrite(6);
    QCOMPARE(consumer.ready(), 6u);
    QCOMPARE(producer.available(), 2u);

    // Asking for more than is there gives the six that are filled.
    auto filled = consumer.beginRead(100);
    QCOMPARE(filled.first.size(), 3u);
    QCOMPARE(filled.second.size(), 3u);
    // Committing zero consumes nothing, so the read that follows gets the same six again.
    consumer.commitRead(0);
    QCOMPARE(readAll(consumer), second);

    // A plain write that wraps, read back through the copying path.
    const auto third = sequence(11, 7);
    // Position 11 is slot 3, so the seven floats fill slots 3 to 7 and then 0 and 1.
    QCOMPARE(producer.write(third, {}), 7u);
    QCOMPARE(readAll(consumer), third);
    QCOMPARE(consumer.ready() + producer.available(), pipe.capacity());
}

void TestPipe::write_returnsPartialCount_whenEndedWhileBlocked_data()
{
    QTest::addColumn<bool>("byStopToken");
    QTest::newRow("stop token") << true;
    QTest::newRow("abort predicate") << false;
}

void TestPipe::write_returnsPartialCount_whenEndedWhileBlocked()
{
    QFETCH(bool, byStopToken);

    Pipe<float> pipe(16);
    std::stop_source stop;
    std::atomic<bool> abort{false};
    std::atomic<int> abortChecks{0};
    // Four more than the ring holds: the write copies 16 and then has to wait for room that nobody
    // frees.
    const auto data = sequence(0, 20);

    auto writer = std::async(std::launch::async, [&] {
        return pipe.producer().write(data, stop.get_token(), [&] {
            ++abortChecks;
            return abort.load();
        });
    });
    // Blocked: the ring is full and the predicate keeps being polled.
    QTRY_VERIFY_WITH_TIMEOUT(pipe.consumer().ready() == 16 && abortChecks > 3, 5000);
    // The full count has not been reached, so the call must not have returned yet.
    QCOMPARE(writer.wait_for(0s), std::future_status::timeout);

    if (byStopToken)
        stop.request_stop();
    else
        abort = true;
    QCOMPARE(writer.wait_for(kPrompt), std::future_status::ready);
    // The count tells the caller how much went in before the end; the next line checks that
    // exactly those 16 are in the ring.
    QCOMPARE(writer.get(), 16u);
    QCOMPARE(readAll(pipe.consumer()), sequence(0, 16));
}

void TestPipe::write_refillsOnlyOnceHalfTheRingIsFree()
{
    // A writer woken by every read would put back each freed piece: with a
    // full queue the decode thread woke at every render callback.
    Pipe<float> pipe(1024);
    auto consumer = pipe.consumer();
    std::stop_source stop;
    const auto data = sequence(0, 2048);
    auto writer = std::async(std::launch::async, [&] { return pipe.producer().write(data, stop.get_token()); });
    // Declared after the future, so it runs before the future's destructor, which waits for the
    // writer. Without the stop, a check that fails early would leave that destructor waiting for
    // good.
    const auto stopOnExit = qScopeGuard([&] { stop.request_stop(); });
    // Its first pass fills the ring; it waits from then on.
    QTRY_COMPARE_WITH_TIMEOUT(consumer.ready(), 1024u, 5000);

    std::vector<float> received;
    auto take = [&](std::uint64_t n) {
        std::vector<float> out(n);
        out.resize(consumer.read(out));
        received.insert(received.end(), out.begin(), out.end());
        return out.size();
    };
    // Frees 1 to 511 slots one at a time, and the fill level has to follow each read down, to 513
    // at the end. A writer that refilled early would push it back up.
    for (std::uint64_t freed = 1; freed < 512; ++freed) {
        QCOMPARE(take(1), 1u);
        // Time for a writer that wakes at every read to show itself.
        const auto until = std::chrono::steady_clock::now() + 20us;
        // Spins because a sleep could last far longer than 20 microseconds, and this runs 511
        // times.
        while (std::chrono::steady_clock::now() < until) {
        }
        QCOMPARE(consumer.ready(), 1024u - freed);
    }
    QCOMPARE(take(1), 1u); // half the ring is free now
    // The 512th free slot wakes the writer, which tops the ring up again. By then 1536 of the 2048
    // floats have been written.
    QTRY_COMPARE_WITH_TIMEOUT(consumer.ready(), 1024u, 5000);

    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    // 512 floats have been received and 1536 are to come. The last pieces can be smaller than 100,
    // which take() handles by keeping only what was read.
    while (received.size() < data.size() && std::chrono::steady_clock::now() < deadline)
        if (consumer.waitFor(1, {}))
            take(100);
    QCOMPARE(writer.wait_for(kPrompt), std::future_status::ready);
    QCOMPARE(writer.get(), 2048u);
    QCOMPARE(received, data);
}

void TestPipe::write_copiesNothing_whenEndedBeforeStart_data()
{
    QTest::addColumn<bool>("stopRequested");
    QTest::addColumn<bool>("abortAnswer");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("stop already requested") << true << false << quint64(4) << quint64(0);
    QTest::newRow("abort already true") << false << true << quint64(4) << quint64(0);
    QTest::newRow("empty span") << false << false << quint64(0) << quint64(0);
    // Exactly the capacity, so the write completes without waiting for a reader.
    QTest::newRow("fits at once") << false << false << quint64(8) << quint64(8);
}

void TestPipe::write_copiesNothing_whenEndedBeforeStart()
{
    QFETCH(bool, stopRequested);
    QFETCH(bool, abortAnswer);
    QFETCH(quint64, size);
    QFETCH(quint64, expected);

    Pipe<float> pipe(8);
    std::stop_source stop;
    if (stopRequested)
        stop.request_stop();
    const auto data = sequence(0, size);
    QCOMPARE(pipe.producer().write(data, stop.get_token(), [&] { return abortAnswer; }), expected);
    // The returned count and the ring's content have to agree, also when nothing was copied.
    QCOMPARE(pipe.consumer().ready(), expected);
}

void TestPipe::waitFor_edgeCases()
{
    Pipe<float> pipe(8);
    auto consumer = pipe.consumer();
    std::stop_source stopped;
    stopped.request_stop();

    // Zero elements are there even in an empty ring, but a stop that was already requested still
    // wins, as the next line shows.
    QVERIFY(consumer.waitFor(0, {}));
    QVERIFY(!consumer.waitFor(0, stopped.get_token()));
    // An empty token can never stop the wait, so this false comes from the wait's own time limit.
    QVERIFY(!consumer.waitFor(1, {}));

    QCOMPARE(pipe.producer().write(sequence(0, 8), {}), 8u);
    QVERIFY(consumer.waitFor(8, {}));
    QVERIFY(!consumer.waitFor(8, stopped.get_token()));
    QVERIFY(!consumer.waitFor(9, {})); // more than the ring can ever hold
}

void TestPipe::waitFor_wakesOnDataAndOnStop()
{
    Pipe<float> pipe(64);
    auto consumer = pipe.consumer();

    // Repeated waits that a late producer satisfies: the waiter must see the
    // data within its bound, never miss it for good.
    auto waiter = std::async(std::launch::async, [&] {
        const auto deadline = std::chrono::steady_clock::now() + kPrompt;
        // One wait may run out before the producer has written, so it is repeated until the
        // overall deadline.
        while (std::chrono::steady_clock::now() < deadline)
            if (consumer.waitFor(10, {}))
                return true;
        return false;
    });
    QCOMPARE(pipe.producer().write(sequence(0, 10), {}), 10u);
    QVERIFY(waiter.get());

    std::stop_source stop;
    // Waiting consumed nothing, so ten floats are still in the ring and the 64 asked for cannot
    // arrive. The stop may come before or during the wait; the answer is false either way.
    auto stopped = std::async(std::launch::async, [&] { return consumer.waitFor(64, stop.get_token()); });
    stop.request_stop();
    QCOMPARE(stopped.wait_for(kPrompt), std::future_status::ready);
    QVERIFY(!stopped.get());
}

void TestPipe::drain_discardsEverythingAndLeavesRingUsable()
{
    Pipe<float> pipe(16);
    auto producer = pipe.producer();
    auto consumer = pipe.consumer();

    // Draining an empty ring must change nothing.
    consumer.drain();
    QCOMPARE(consumer.ready(), 0u);
    QCOMPARE(producer.available(), 16u);

    QCOMPARE(producer.write(sequence(0, 11), {}), 11u);
    consumer.drain();
    QCOMPARE(consumer.ready(), 0u);
    QCOMPARE(producer.available(), 16u);

    // After a drain the consumer's view must start from the producer's true
    // position, also for in-place reads.
    QCOMPARE(producer.write(sequence(11, 9), {}), 9u);
    // Nine floats from position 11 wrap around the 16 slots, so sixteen are requested and nine
    // come back in two regions. The first has to be value 11, not one of the discarded 0 to 10.
    const auto regions = consumer.beginRead(16);
    QCOMPARE(regions.size(), 9u);
    QCOMPARE(regions.first[0], valueAt(11));
    consumer.commitRead(regions.size());

    // A producer blocked on a full ring is released by a drain.
    QCOMPARE(producer.write(sequence(0, 16), {}), 16u);
    std::stop_source stop;
    auto writer = std::async(std::launch::async, [&] { return producer.write(sequence(100, 4), stop.get_token()); });
    consumer.drain();
    // The outcome is stored and the stop requested before it is checked, so a failed check does
    // not leave the test waiting for a blocked writer.
    const bool released = writer.wait_for(kPrompt) == std::future_status::ready;
    stop.request_stop();
    QVERIFY(released);
    QCOMPARE(writer.get(), 4u);
}

void TestPipe::capacity_warnsAndRefusesElements_whenNotPowerOfTwo_data()
{
    QTest::addColumn<quint64>("capacity");
    QTest::addColumn<QString>("warning");
    QTest::newRow("zero") << quint64(0) << QStringLiteral("LockFreeSpscQueue: Buffer capacity cannot be zero.");
    QTest::newRow("three") << quint64(3) << QStringLiteral("LockFreeSpscQueue: Buffer capacity must be a power of two.");
    QTest::newRow("65535") << quint64(65535)
                           << QStringLiteral("LockFreeSpscQueue: Buffer capacity must be a power of two.");
}

void TestPipe::capacity_warnsAndRefusesElements_whenNotPowerOfTwo()
{
    QFETCH(quint64, capacity);
    QFETCH(QString, warning);

    // Has to come before the constructor that warns. It exempts this message from the rule set in
    // init(), and the test fails if the message does not appear.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    Pipe<float> pipe(capacity);
    std::stop_source stop;
    stop.request_stop();
    QCOMPARE(pipe.producer().available(), 0u);
    QCOMPARE(pipe.producer().beginWrite(1).size(), 0u);
    std::atomic<int> attempts{0};
    // There is no stop token here and the ring never has room, so only the predicate can end the
    // write. It answers true on its fourth call.
    QCOMPARE(pipe.producer().write(sequence(0, 2), {}, [&] { return ++attempts > 3; }), 0u);
    QCOMPARE(pipe.consumer().ready(), 0u);
    QVERIFY(!pipe.consumer().waitFor(1, stop.get_token()));
}

void TestPipe::pcmBlocks_filledAndReducedInPlace()
{
    Pipe<PcmBlock> pipe(256);
    auto producer = pipe.producer();
    auto consumer = pipe.consumer();

    // More blocks than fit: only as many as the ring has room for are queued.
    const auto regions = producer.beginWrite(300);
    QCOMPARE(regions.size(), 256u);
    std::uint64_t n = 0;
    for (auto region : {regions.first, regions.second})
        for (PcmBlock &block : region) {
            // Counts run from 1 to kMaxSamples and then start over, so full and partly filled
            // blocks both occur.
            block.count = 1 + n % PcmBlock::kMaxSamples;
            block.timestamp = std::int64_t(n);
            std::fill_n(block.samples.begin(), block.count, float(n));
            ++n;
        }
    producer.commitWrite(n);
    QVERIFY(consumer.waitFor(256, {}));

    const auto filled = consumer.beginRead(256);
    n = 0;
    for (auto region : {filled.first, filled.second})
        for (const PcmBlock &block : region) {
            QCOMPARE(block.count, 1 + n % PcmBlock::kMaxSamples);
            QCOMPARE(block.timestamp, std::int64_t(n));
            // Each sample of block n equals n, so the sum has to be n times the count: 12 for a
            // block 3 with 4 samples. The values are small whole numbers, so comparing doubles is
            // exact.
            QCOMPARE(std::accumulate(block.samples.begin(), block.samples.begin() + block.count, 0.0),
                     double(n) * double(block.count));
            ++n;
        }
    // Frees all blocks at once, which the free count below confirms.
    consumer.commitRead(n);
    QCOMPARE(producer.available(), 256u);
}

QTEST_GUILESS_MAIN(TestPipe)
#include "tst_pipe.moc"
