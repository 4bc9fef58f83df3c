// The stream over transfer jobs against a real sshd: what the reader gets
// (every byte once, in order, from wherever a seek or a restart put it),
// back-pressure on the job, the watchdog that replaces a silent transfer,
// and the job's own error text.

#include "SftpServer.h"

#include "streams/OrvikIoStream.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr qint64 kFull = OrvikIoStream::kBufferOptions.highWatermark;

// Reads a stream to its end (or failure) on a thread of its own, as the
// decoder does; hold() makes it stop between two reads until carryOn().
class Reader
{
public:
    explicit Reader(Stream &stream)
        : thread([this, &stream](std::stop_token stop) {
            std::array<char, 65536> chunk;
            int n = 0;
            while ((n = stream.read(chunk, stop)) > 0) {
                std::unique_lock lock(mutex);
                bytes.append(chunk.data(), n);
                resumed.wait(lock, stop, [this] { return !held; });
            }
            last.store(n);
            done.store(true);
        })
    {
    }
    void hold()
    {
        std::lock_guard lock(mutex);
        held = true;
    }
    void carryOn()
    {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        resumed.notify_all();
    }
    bool finished() const { return done.load(); }
    int lastResult() const { return last.load(); }
    QByteArray received() const
    {
        std::lock_guard lock(mutex);
        return bytes;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable_any resumed;
    QByteArray bytes; // guarded by mutex
    bool held = false; // guarded by mutex
    std::atomic<int> last{1};
    std::atomic<bool> done{false};
    std::jthread thread; // last: joined before the members above go
};

// Reads `count` bytes on this thread once they are buffered (a read would
// block the event loop that brings them).
QByteArray readSome(OrvikIoStream &stream, qsizetype count)
{
    if (!QTest::qWaitFor([&] { return stream.bufferForTesting().depth() >= count; }, kTimeoutMs))
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    const int n = stream.read(std::span<char>(bytes.data(), bytes.size()), {});
    bytes.truncate(std::max(n, 0));
    return bytes;
}

} // namespace

class TestOrvikIoStream : public QObject
{
    Q_OBJECT

private:
    SftpServer server;
    QString samplePath;
    QByteArray sample;
    QString largePath;
    QByteArray large;
    std::unique_ptr<OrvikIoStream> stream;

    // A timer of the test's own: one left from an earlier test must not
    // thaw the server early.
    void thawAfterTheWatchdog(QTimer &timer)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this] { server.continueConnections(); });
        timer.start(OrvikIoStream::kWatchdogInterval + std::chrono::milliseconds(1000));
    }

    OrvikIoStream &open(const QUrl &url)
    {
        stream = std::make_unique<OrvikIoStream>();
        stream->setUrl(url);
        return *stream;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.start());
        samplePath = server.samplePath();
        sample = server.sample();
        // Twice the full mark, so that back-pressure stops the transfer halfway.
        large = server.makeRandomFile(u"large.bin"_s, 2 * kFull);
        QCOMPARE(large.size(), 2 * kFull);
        largePath = server.filesDir() + u"/large.bin"_s;
    }

    void cleanup()
    {
        server.continueConnections();
        stream.reset();
    }

    void start_reportsSeekabilityBySchemeAndDeliversEveryByte_data()
    {
        QTest::addColumn<bool>("sftp");
        QTest::newRow("sftp") << true;
        QTest::newRow("file") << false;
    }

    void start_reportsSeekabilityBySchemeAndDeliversEveryByte()
    {
        QFETCH(bool, sftp);
        OrvikIoStream &s = open(sftp ? server.url(samplePath) : QUrl::fromLocalFile(samplePath));
        QSignalSpy seekable(&s, &Stream::seekableChanged);
        s.start();
        QCOMPARE(seekable.size(), 1);
        QCOMPARE(seekable.first().first().toBool(), sftp);
        QCOMPARE(s.isSeekable(), sftp);
        Reader reader(s);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kTimeoutMs);
        QCOMPARE(reader.lastResult(), 0);
        QVERIFY(reader.received() == sample);
        QCOMPARE(s.size(), sample.size());
        QCOMPARE(s.position(), sample.size());
    }

    void seek_resumesTheTransferAtTheOffset()
    {
        OrvikIoStream &s = open(server.url(samplePath));
        s.start();
        QCOMPARE(readSome(s, 1000), sample.first(1000));
        QCOMPARE(s.seek(100000), 100000);
        QCOMPARE(s.jobForTesting()->metaData(u"resume"_s), u"100000"_s);
        QCOMPARE(s.position(), 100000);
        Reader reader(s);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kTimeoutMs);
        QVERIFY(reader.received() == sample.mid(100000));
    }

    // Reports of a job that is not the stream's current one change nothing.
    void reportsOfAnotherJob_areIgnored()
    {
        OrvikIoStream &s = open(server.url(samplePath));
        s.start();
        QCOMPARE(readSome(s, 10), sample.first(10));
        OrvikIO::TransferJob *other = OrvikIO::get(server.url(largePath));
        s.onData(other, "not from this file");
        s.onTotalAmountChanged(other, OrvikJob::Bytes, 5);
        s.onResult(other);
        other->kill();
        QCOMPARE(s.size(), sample.size());
        Reader reader(s);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kTimeoutMs);
        QCOMPARE(reader.lastResult(), 0);
        QVERIFY(reader.received() == sample.mid(10));
    }

    void fullBuffer_suspendsTheJobUntilAReadRelievesIt()
    {
        OrvikIoStream &s = open(server.url(largePath));
        s.start();
        QPointer<OrvikIO::TransferJob> job = s.jobForTesting();
        QSignalSpy suspended(job.data(), &OrvikJob::suspended);
        QSignalSpy resumed(job.data(), &OrvikJob::resumed);
        QSignalSpy stalled(&s, &Stream::streamStalled);
        QTRY_COMPARE_WITH_TIMEOUT(suspended.size(), 1, kTimeoutMs);
        QVERIFY(s.bufferForTesting().depth() >= kFull);
        QVERIFY(s.bufferForTesting().depth() < 2 * kFull);
        // A reader that keeps the buffer full is no silent server.
        QVERIFY(!s.findChild<QTimer *>()->isActive());

        // Just below the full mark: what the job delivered past it stays.
        const QByteArray first = readSome(s, s.bufferForTesting().depth() - kFull + 1);
        QCOMPARE(s.bufferForTesting().depth(), kFull - 1);
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(suspended.size(), 2, kTimeoutMs);
        QCOMPARE(resumed.size(), 1);

        Reader reader(s);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kTimeoutMs);
        QCOMPARE(reader.lastResult(), 0);
        QVERIFY(first + reader.received() == large);
        QCOMPARE(stalled.size(), 0);
        QCOMPARE(job, s.jobForTesting());
    }

    // A server that stops sending mid-file: after the watchdog's interval
    // the transfer starts again where the reader is, and the reader goes
    // on with the very next byte.
    void silentServer_isReplacedByATransferResumingAtTheReadPosition()
    {
        OrvikIoStream &s = open(server.url(largePath));
        QSignalSpy buffered(&s, &Stream::streamBuffered);
        QSignalSpy stalled(&s, &Stream::streamStalled);
        qint64 positionAtStall = -1;
        std::optional<Reader> reader;
        connect(&s, &Stream::streamStalled, this, [&] {
            positionAtStall = s.position();
            // As a decoder playing in real time would, it lets the buffer refill.
            reader->hold();
        });
        s.start();
        QPointer<OrvikIO::TransferJob> first = s.jobForTesting();
        QTRY_VERIFY_WITH_TIMEOUT(first && first->isSuspended(), kTimeoutMs);
        QVERIFY(server.stopConnections());
        // Thawed after the watchdog's interval: the old connection is gone by then.
        QTimer thaw;
        thawAfterTheWatchdog(thaw);

        reader.emplace(s);
        QTRY_COMPARE_WITH_TIMEOUT(stalled.size(), 1, kTimeoutMs);
        QVERIFY(!first);
        QVERIFY(positionAtStall > 0);
        QCOMPARE(s.jobForTesting()->metaData(u"resume"_s), QString::number(positionAtStall));
        // The refill after the stall is reported, so that playback goes on.
        QTRY_COMPARE_WITH_TIMEOUT(buffered.size(), 1, kTimeoutMs);
        reader->carryOn();
        QTRY_VERIFY_WITH_TIMEOUT(reader->finished(), kTimeoutMs);
        QCOMPARE(reader->lastResult(), 0);
        QCOMPARE(reader->received().size(), large.size());
        QVERIFY(reader->received() == large);
        QCOMPARE(stalled.size(), 1);
    }

    // Nothing read yet: the new transfer starts at byte 0, without "resume".
    void serverSilentFromTheStart_isReplacedByATransferFromTheStart()
    {
        OrvikIoStream &s = open(server.url(samplePath));
        QSignalSpy stalled(&s, &Stream::streamStalled);
        QVERIFY(server.stopConnections(SftpServer::Freeze::Everything));
        QTimer thaw;
        thawAfterTheWatchdog(thaw);
        s.start();
        QPointer<OrvikIO::TransferJob> first = s.jobForTesting();
        QTRY_COMPARE_WITH_TIMEOUT(stalled.size(), 1, kTimeoutMs);
        QVERIFY(!first);
        QVERIFY(s.jobForTesting()->metaData(u"resume"_s).isEmpty());
        QCOMPARE(s.position(), 0);
        Reader reader(s);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kTimeoutMs);
        QCOMPARE(reader.lastResult(), 0);
        QVERIFY(reader.received() == sample);
        QCOMPARE(stalled.size(), 1);
    }

    // The text reaches the owner as the stream's error, and only there: it
    // is no warning of the host's log.
    void missingFile_failsWithTheJobsOwnText()
    {
        QTest::failOnWarning(QRegularExpression(u"."_s));
        const QUrl url = server.url(server.filesDir() + u"/none.flac"_s);
        OrvikIoStream &s = open(url);
        QSignalSpy errors(&s, &Stream::errorOccurred);
        s.start();
        Reader reader(s);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kTimeoutMs);
        QVERIFY(reader.lastResult() < 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(),
                 u"The file %1 does not exist."_s.arg(url.toDisplayString()));
    }
};

QTEST_GUILESS_MAIN(TestOrvikIoStream)
#include "tst_orvikiostream.moc"
