/*
 * Tests the byte queue between a writer that delivers chunks and a reader that blocks until it can
 * return something. Most tests script both sides on one thread, queueing enough beforehand that
 * the read need not wait; the blocking tests put the read on a second thread, and one test runs
 * writer and reader in parallel. A read gives a positive byte count, 0 at the end of the stream or
 * -1 on failure, and the tests pin which of these wins when several could apply. They also pin the
 * exact levels at which the watermarks act, and what a reset to a new offset clears.
 */
#include "ScriptedStream.h"
#include "streams/BufferProgress.h"
#include "streams/StreamBuffer.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>
#include <random>
#include <thread>

using namespace AurenMediaBackend;

namespace {

// In order: the level at or below which a read starts buffering, the level at which a write ends
// it, and the level that counts as full.
constexpr StreamBufferOptions kRadioOptions{0, 16384, 4194304};

QByteArray bytes(qsizetype n, char fill = 'x')
{
    return QByteArray(n, fill);
}

// Reads once on a thread of its own, so that the test can act on the buffer
// while the read blocks.
class BlockedRead
{
public:
    // The read starts during construction, so whatever it should find in the buffer has to be
    // written before. The buffer must outlive this object, hence it is declared first in the
    // tests.
    BlockedRead(StreamBuffer &buffer, std::size_t room)
        : destination(room)
        , result(std::async(std::launch::async, [this, &buffer] {
            const qint32 n = buffer.read(destination, stopSource.get_token());
            done.store(true);
            return n;
        }))
    {
    }

    bool returned() const { return done.load(); }
    void requestStop() { stopSource.request_stop(); }
    // Bounded: a read that never returns fails the test instead of hanging it.
    std::optional<qint32> wait()
    {
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::nullopt;
        // get() empties the future, so wait() can deliver the result of a read only once.
        return result.get();
    }
    // Call it only after wait() has given a count, as the reading thread writes to the destination
    // until then. The count must not be negative: QByteArray would take -1 as a request to look
    // for a terminating zero.
    QByteArray data(qint32 n) const { return QByteArray(destination.data(), n); }

private:
    std::stop_source stopSource;
    std::vector<char> destination;
    std::atomic<bool> done{false};
    // Declared last: the task uses the members above, so they must exist before it starts, and the
    // destructor of a future from std::async waits for the task before they go.
    std::future<qint32> result;
};

} // namespace

// Each test builds a buffer of its own, with a null owner where no signal of the owning stream is
// checked.
class TestStreamBuffer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_returnsWhatIsQueued_withoutWaitingToFill()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(QByteArray("0123456789").repeated(10));
        std::vector<char> destination(4096);
        QCOMPARE(buffer.read(destination, {}), 100);
        QCOMPARE(buffer.position(), 100);
        QVERIFY(buffer.isEmpty());
    }

    // Chunks of 6 and 4 bytes are read 4 at a time: the first read stops inside the first chunk,
    // the second joins its last 2 bytes with 2 of the next, and the third returns the 2 left
    // without waiting for more.
    void read_continuesInsideAChunk_andAcrossChunks()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(QByteArrayView("abcdef"));
        buffer.write(QByteArray("ghij"));
        std::array<char, 4> piece{};
        QCOMPARE(buffer.read(piece, {}), 4);
        QCOMPARE(QByteArrayView(piece.data(), 4), "abcd");
        QCOMPARE(buffer.read(piece, {}), 4);
        QCOMPARE(QByteArrayView(piece.data(), 4), "efgh");
        QCOMPARE(buffer.read(piece, {}), 2);
        QCOMPARE(QByteArrayView(piece.data(), 2), "ij");
        QCOMPARE(buffer.depth(), 0);
    }

    // A marked byte begins a read of its own, which reports the marker; the
    // marks go with the bytes when the buffer is reset.
    void markedByte_beginsARead_andIsDroppedWithItsBytes()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(QByteArrayView("abc"));
        buffer.write(QByteArrayView("def"), 7);
        buffer.write(QByteArrayView("gh"));
        buffer.write(QByteArrayView("ij"), 8);
        std::array<char, 16> piece{};
        // There is room for all 10 queued bytes, but the read stops after 3, before the byte
        // marked 7.
        StreamBuffer::ReadResult read = buffer.readDetailed(piece, {});
        QCOMPARE(QByteArrayView(piece.data(), read.bytes), "abc");
        QCOMPARE(read.marker, 0u);
        read = buffer.readDetailed(std::span(piece).first(2), {});
        QCOMPARE(QByteArrayView(piece.data(), read.bytes), "de");
        QCOMPARE(read.marker, 7u);
        // The "f" left of the marked chunk no longer carries the 7, so it joins the unmarked "gh"
        // in one read, which ends before the mark 8.
        read = buffer.readDetailed(piece, {});
        QCOMPARE(QByteArrayView(piece.data(), read.bytes), "fgh");
        QCOMPARE(read.marker, 0u);
        read = buffer.readDetailed(piece, {});
        QCOMPARE(QByteArrayView(piece.data(), read.bytes), "ij");
        QCOMPARE(read.marker, 8u);

        buffer.write(QByteArrayView("kl"), 9);
        buffer.reset(0);
        buffer.write(QByteArrayView("mn"));
        read = buffer.readDetailed(piece, {});
        QCOMPARE(QByteArrayView(piece.data(), read.bytes), "mn");
        QCOMPARE(read.marker, 0u);
    }

    // A counting sequence written in chunks of random sizes on one thread and
    // read in random sizes on another arrives whole and in order.
    void concurrentWriterAndReader_deliverEveryByteInOrder()
    {
        constexpr int kTotal = 4 * 1024 * 1024;
        StreamBuffer buffer(nullptr, kRadioOptions);
        std::thread writer([&buffer] {
            // Fixed seeds here and in the reader repeat the same chunk and read sizes on every
            // run; only the interleaving of the threads varies.
            std::mt19937 random(1);
            int next = 0;
            while (next < kTotal) {
                const int n = std::min(kTotal - next, int(random() % 5000) + 1);
                QByteArray chunk(n, Qt::Uninitialized);
                // The pattern repeats every 251 bytes, a prime, so a lost or doubled block of a
                // power-of-two size shifts the sequence and shows up.
                for (int i = 0; i < n; ++i)
                    chunk[i] = char((next + i) % 251);
                next += n;
                buffer.write(std::move(chunk));
                // The buffer takes writes at any level, so the writer holds itself back at 64 KiB.
                // The check for an abort lets it leave the loop when the reader has given up.
                while (buffer.depth() > 65536 && !buffer.isAborted())
                    std::this_thread::yield();
            }
            buffer.setFinished();
        });
        std::mt19937 random(2);
        std::vector<char> destination(8000);
        qint64 received = 0;
        bool inOrder = true;
        for (;;) {
            const std::size_t room = random() % destination.size() + 1;
            const qint32 n = buffer.read(std::span(destination).first(room), {});
            if (n <= 0)
                break;
            for (qint32 i = 0; i < n && inOrder; ++i)
                inOrder = destination[std::size_t(i)] == char((received + i) % 251);
            received += n;
            // Makes the next read fail, which ends this loop, and frees a writer waiting for the
            // level to fall.
            if (!inOrder)
                buffer.abort();
        }
        // Must come before the checks: a failing QVERIFY returns from the function, and destroying
        // a thread that is still joinable terminates the program.
        writer.join();
        QVERIFY(inOrder);
        QCOMPARE(received, qint64(kTotal));
        QCOMPARE(buffer.position(), qint64(kTotal));
    }

    void read_onEmptyBuffer_blocksUntilSomethingHappens_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<qint32>("expected");
        QTest::newRow("write") << "write" << 3;
        QTest::newRow("finished") << "finished" << 0;
        QTest::newRow("abort") << "abort" << -1;
        QTest::newRow("error") << "error" << -1;
        QTest::newRow("stop request") << "stop" << -1;
    }

    void read_onEmptyBuffer_blocksUntilSomethingHappens()
    {
        QFETCH(QString, event);
        QFETCH(qint32, expected);
        StreamBuffer buffer(nullptr, kRadioOptions);
        BlockedRead read(buffer, 4096);
        // Holds whether or not the thread has reached its read yet. The event below may therefore
        // come before the wait or during it, and the result must be the same.
        QVERIFY(!read.returned());
        if (event == QLatin1String("write"))
            buffer.write(QByteArray("abc"));
        else if (event == QLatin1String("finished"))
            buffer.setFinished();
        else if (event == QLatin1String("abort"))
            buffer.abort();
        else if (event == QLatin1String("error"))
            buffer.setError({});
        else
            read.requestStop();
        const std::optional<qint32> n = read.wait();
        QVERIFY2(n.has_value(), "the read did not return");
        QCOMPARE(*n, expected);
        if (expected > 0)
            QCOMPARE(read.data(*n), QByteArray("abc"));
    }

    // A seek aborts and resets at once; the read that was waiting belongs to
    // the old position and must not pick up data of the new one.
    void read_blockedAcrossAbortAndReset_fails()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        BlockedRead read(buffer, 4096);
        // Without this wait the abort and the reset could both pass before the read begins, and it
        // would then rightly return the new data.
        QTRY_VERIFY(buffer.isReaderWaiting());
        buffer.abort();
        buffer.reset(1000);
        buffer.write(QByteArray("new position"));
        const std::optional<qint32> n = read.wait();
        QVERIFY2(n.has_value(), "the read did not return");
        QCOMPARE(*n, -1);
        QVERIFY(!buffer.isReaderWaiting());
        std::array<char, 32> destination{};
        // The failed read took nothing: all 12 bytes of the new position are left for the next
        // one.
        QCOMPARE(buffer.read(destination, {}), 12);
    }

    void read_withStopAlreadyRequested_failsWithoutWaiting()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(QByteArray("abc"));
        std::stop_source stop;
        stop.request_stop();
        std::array<char, 8> destination{};
        // The stop request wins over the 3 bytes that are queued.
        QCOMPARE(buffer.read(destination, stop.get_token()), -1);
        // A read without room gives 0 even though the stream has not finished, so a caller that
        // takes 0 for the end must offer at least one byte.
        QCOMPARE(buffer.read(std::span<char>(), {}), 0);
    }

    void finished_drainsQueuedDataBeforeTheEnd()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(QByteArray("abc"));
        buffer.setFinished();
        std::array<char, 2> destination{};
        QCOMPARE(buffer.read(destination, {}), 2);
        QCOMPARE(buffer.read(destination, {}), 1);
        QCOMPARE(buffer.read(destination, {}), 0);
        // The end is lasting: reading again gives 0 once more instead of blocking.
        QCOMPARE(buffer.read(destination, {}), 0);
    }

    void error_dropsDeliveryOfQueuedData_andReportsOnlyANonEmptyMessage()
    {
        ScriptedStream owner;
        QSignalSpy errors(&owner, &Stream::errorOccurred);
        StreamBuffer buffer(&owner, kRadioOptions);
        buffer.write(QByteArray("abc"));
        // An empty message still puts the buffer into its error state, but the owner emits
        // nothing.
        buffer.setError({});
        QVERIFY(buffer.hasError());
        QCOMPARE(errors.count(), 0);
        std::array<char, 8> destination{};
        QCOMPARE(buffer.read(destination, {}), -1);
        // An error already set does not swallow a later one that has a text.
        buffer.setError(QStringLiteral("Network error: gone"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Network error: gone"));
    }

    // The radio stream's marks: buffering starts when a read empties the
    // buffer, ends when writes reach 16 KiB again, and back-pressure is
    // relieved once when a read brings the level below 4 MiB.
    void watermarks_driveBufferingSignalsAndBackpressure()
    {
        ScriptedStream owner;
        QSignalSpy buffering(&owner, &Stream::streamBuffering);
        QSignalSpy buffered(&owner, &Stream::streamBuffered);
        StreamBuffer buffer(&owner, kRadioOptions);
        int relieved = 0;
        buffer.setBackpressureRelievedCallback([&relieved] { ++relieved; });

        // The first fill emits nothing: the buffer starts not buffering.
        StreamBuffer::WriteResult written = buffer.write(bytes(20000));
        QVERIFY(!written.bufferingEnded);
        QVERIFY(!written.full);
        QCOMPARE(buffered.count(), 0);

        std::vector<char> destination(30000);
        // Leaves 1 byte of the 20000. With a low mark of 0, buffering starts only when that byte
        // goes too.
        StreamBuffer::ReadResult read = buffer.readDetailed(std::span(destination).first(19999), {});
        QCOMPARE(read.bytes, 19999);
        QVERIFY(!read.bufferingStarted);
        read = buffer.readDetailed(destination, {});
        QCOMPARE(read.bytes, 1);
        QVERIFY(read.bufferingStarted);
        QVERIFY(buffer.isBuffering());
        QCOMPARE(buffering.count(), 1);

        written = buffer.write(bytes(16383));
        QVERIFY(!written.bufferingEnded);
        QCOMPARE(buffered.count(), 0);
        // 16383 + 1 reaches the mark exactly, and that is enough to end buffering.
        written = buffer.write(bytes(1));
        QVERIFY(written.bufferingEnded);
        QCOMPARE(written.depth, 16384);
        QCOMPARE(buffered.count(), 1);
        buffer.write(bytes(100000));
        QCOMPARE(buffered.count(), 1);

        // Tops the level up from 116384 to exactly 4194304, which already counts as full.
        written = buffer.write(bytes(4194304 - buffer.depth()));
        QVERIFY(written.full);
        QVERIFY(buffer.isFull());
        written = buffer.write(bytes(10));
        QCOMPARE(written.depth, 4194314);
        // Takes off the 10 bytes written past the mark. At 4194304 the buffer is still full, so
        // relief comes only with the next byte, at 4194303.
        read = buffer.readDetailed(std::span(destination).first(10), {});
        QVERIFY(!read.backpressureRelieved);
        QCOMPARE(relieved, 0);
        read = buffer.readDetailed(std::span(destination).first(1), {});
        QVERIFY(read.backpressureRelieved);
        QCOMPARE(relieved, 1);
        QVERIFY(!buffer.isFull());
        buffer.readDetailed(std::span(destination).first(1), {});
        QCOMPARE(relieved, 1);
        QCOMPARE(buffering.count(), 1);
    }

    void lowWatermarkAboveZero_startsBufferingWhenCrossedDownward()
    {
        ScriptedStream owner;
        QSignalSpy buffering(&owner, &Stream::streamBuffering);
        // Starts at 1500, between the two lower marks, without buffering. Reading 499 leaves 1001;
        // one byte more reaches 1000 and starts it, and the read down to 999 does not report it
        // again.
        StreamBuffer buffer(&owner, {1000, 2000, 8000});
        buffer.write(bytes(1500));
        std::vector<char> destination(499);
        QVERIFY(!buffer.readDetailed(destination, {}).bufferingStarted);
        QCOMPARE(buffer.depth(), 1001);
        std::array<char, 1> one{};
        QVERIFY(buffer.readDetailed(one, {}).bufferingStarted);
        QVERIFY(!buffer.readDetailed(one, {}).bufferingStarted);
        QCOMPARE(buffering.count(), 1);
    }

    void abort_failsReadsEvenAfterLaterWrites_andResetDropsThem()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(QByteArray("before"));
        buffer.abort();
        QVERIFY(buffer.isAborted());
        QCOMPARE(buffer.depth(), 0);
        // Data that arrives after the abort does not revive the buffer; only reset() does.
        buffer.write(QByteArray("after"));
        std::array<char, 16> destination{};
        QCOMPARE(buffer.read(destination, {}), -1);

        QSignalSpy progress(buffer.bufferProgress(), &BufferProgress::progressChanged);
        buffer.bufferProgress()->setTlsHandshakeComplete(true);
        buffer.reset(5000);
        QVERIFY(!buffer.isAborted());
        QVERIFY(buffer.isEmpty());
        QCOMPARE(buffer.position(), 5000);
        QCOMPARE(buffer.bufferProgress()->progress(), 0.0);
        QCOMPARE(progress.last().at(0).toDouble(), 0.0);

        buffer.write(QByteArray("fresh"));
        QCOMPARE(buffer.read(destination, {}), 5);
        QCOMPARE(QByteArrayView(destination.data(), 5), "fresh");
        // Positions count on from the offset given to reset(): 5000 + 5.
        QCOMPARE(buffer.position(), 5005);
    }

    void reset_clearsErrorFinishedAndBuffering()
    {
        StreamBuffer buffer(nullptr, kRadioOptions);
        buffer.write(bytes(10));
        std::array<char, 16> destination{};
        // Empties the buffer, so that buffering is one of the states the reset has to clear.
        buffer.read(destination, {});
        QVERIFY(buffer.isBuffering());
        buffer.setFinished();
        buffer.setError({});
        buffer.reset(0);
        QVERIFY(!buffer.isBuffering());
        QVERIFY(!buffer.isFinished());
        QVERIFY(!buffer.hasError());
        // The total is -1 as long as no size has been set.
        QCOMPARE(buffer.totalSize(), -1);
        buffer.setTotalSize(1234);
        QCOMPARE(buffer.totalSize(), 1234);
    }
};

QTEST_GUILESS_MAIN(TestStreamBuffer)
#include "tst_streambuffer.moc"
