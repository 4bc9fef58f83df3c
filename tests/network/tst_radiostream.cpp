/*
 * Runs RadioStream against a scripted server and checks what its owner and its reader see: audio,
 * titles, size, seeking, reconnects, errors and a bounded buffer. The test thread runs the event
 * loop, and with it the stream and the server, whenever a QTRY macro polls. A Reader calls the
 * blocking read() from a second thread, as a decoder would, and the two sides meet in the stream's
 * buffer. Tests usually wait for a request, script the answer and then poll a signal spy or the
 * Reader, so most of the order comes from those waits and not from timing.
 */
#include "ScriptedHttpServer.h"
#include "network/HttpSocket.h"
#include "network/RadioStream.h"
#include "streams/BufferProgress.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace AurenMediaBackend;

namespace {

// An upper limit for polling, not a delay: the QTRY macros go on as soon as their condition holds.
// It has to leave room for several reconnect waits of 2 s.
constexpr int kLongWaitMs = 30000;

// Bytes that tell their own offset, so that a lost, doubled or misplaced
// byte shows.
QByteArray counting(qint64 from, qint64 n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    // 251 is prime, so the pattern does not line up with buffer sizes that are powers of two: data
    // shifted by 16384 bytes differs by 69 at each place. Pieces made with consecutive offsets
    // join without a seam.
    for (qint64 i = 0; i < n; ++i)
        bytes[i] = char((from + i) % 251);
    return bytes;
}

QByteArray icyBlock(const QByteArray &text)
{
    // Rounds up to a multiple of 16: 19 bytes of text become 32, so the length byte is 2. Empty
    // text gives just a zero byte.
    const qsizetype padded = (text.size() + 15) / 16 * 16;
    return char(padded / 16) + text + QByteArray(padded - text.size(), '\0');
}

// The decode thread's side: reads until the stream ends, fails, is stopped,
// or `limit` bytes have come.
class Reader
{
public:
    // A negative limit means reading without one. With a limit the thread ends by itself after
    // exactly that many bytes, which suits streams whose server keeps the connection open.
    explicit Reader(RadioStream &stream, qint64 limit = -1)
        : thread([this, &stream, limit] {
            std::vector<char> destination(65536);
            for (;;) {
                // Never asks for more than the limit still allows: with a limit of 120 and 100
                // bytes received, 20 are wanted. Bytes past the limit stay in the stream, so its
                // read position is exact afterwards.
                const qint64 wanted = limit < 0 ? qint64(destination.size())
                                                : std::min<qint64>(qint64(destination.size()), limit - received());
                if (wanted == 0)
                    break;
                // Blocks without holding the mutex, so received() and bytes() can be called from
                // the test thread meanwhile.
                const int n = stream.read(std::span(destination).first(std::size_t(wanted)), stopSource.get_token());
                if (n <= 0) {
                    // Stored before done, so whoever sees finished() return true also sees the
                    // final result.
                    last.store(n);
                    break;
                }
                std::lock_guard lock(mutex);
                data.append(destination.data(), n);
            }
            done.store(true);
        })
    {
    }
    // The stop request has to come before join(), because the thread may be blocked in read() and
    // would otherwise never return. The stream must outlive the Reader, which keeps using it until
    // the join.
    ~Reader()
    {
        stopSource.request_stop();
        thread.join();
    }

    qint64 received() const
    {
        std::lock_guard lock(mutex);
        return data.size();
    }
    QByteArray bytes() const
    {
        std::lock_guard lock(mutex);
        return data;
    }
    bool finished() const { return done.load(); }
    // The last read's result: 0 at the end, negative on failure.
    int lastResult() const { return last.load(); }

private:
    mutable std::mutex mutex;
    QByteArray data; // guarded by mutex
    std::atomic<bool> done{false};
    // Starts at 1, a value that stands for neither end nor failure, and keeps it when the thread
    // stops at its limit.
    std::atomic<int> last{1};
    std::stop_source stopSource;
    // Declared last on purpose. Members are initialised in this order, and the thread uses the
    // others as soon as it starts.
    std::thread thread;
};

// Each entry in fields has to bring its own CRLF; the final CRLF here is the blank line that ends
// the head. With no fields the head is the status line and that blank line.
QByteArray head(const QByteArray &status, const QByteArray &fields = {})
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
}

} // namespace

class TestRadioStream : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<RadioStream> stream;

    // Waits until the server has the complete request of connection number index, counted from 0
    // in the order of connecting, so index 1 is the first reconnect or seek.
    ScriptedConnection *awaitRequest(int index)
    {
        // The macro sits in a lambda because on failure it returns without a value, which a
        // function returning a pointer cannot do. A timeout therefore ends only the lambda and
        // marks the test as failed.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(server->connection(index) && server->connection(index)->hasRequest(), kLongWaitMs); }();
        return server->connection(index);
    }

private Q_SLOTS:
    void init()
    {
        server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(server->start());
        stream = std::make_unique<RadioStream>();
        stream->setUrl(server->url(QStringLiteral("/radio")));
    }

    void cleanup()
    {
        // The stream goes before the server it is connected to.
        stream.reset();
        server.reset();
    }

    void bodyWithoutInterval_arrivesUnchanged_untilTheServerCloses()
    {
        stream->start();
        ScriptedConnection *connection = awaitRequest(0);
        QCOMPARE(connection->requestHeader("Icy-Metadata"), QByteArray("1"));
        QVERIFY(connection->requestHeader("Range").isEmpty());
        // The head announces no interval, so the block at the end is body like the rest: 300000
        // bytes, then a length byte and 32 more, all delivered.
        const QByteArray body = counting(0, 300000) + icyBlock("StreamTitle='not metadata';");
        connection->send(head("200 OK") + body);
        connection->closeAfterSending();
        Reader reader(*stream);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        QCOMPARE(reader.lastResult(), 0);
        QVERIFY(reader.bytes() == body);
        // The close counts as the end of the body, not as a drop: the reader gets 0 and no second
        // connection is made. Compare the live stream below, whose head carries icy fields.
        QCOMPARE(server->connectionCount(), 1);
    }

    void icyBody_givesAudioToTheReaderAndTitlesToMetadataReady()
    {
        QSignalSpy metadata(stream.get(), &Stream::metadataReady);
        stream->start();
        ScriptedConnection *connection = awaitRequest(0);
        QByteArray body;
        QByteArray audio;
        // Four blocks, two signals: an empty title at the start equals having no metadata, and the
        // third block repeats the second.
        const QList<QByteArray> titles{"StreamTitle='';", "StreamTitle='It''s on';", "StreamTitle='It''s on';",
                                       "StreamTitle='Next';"};
        for (int i = 0; i < titles.size(); ++i) {
            body += counting(i * 16000, 16000) + icyBlock(titles.at(i));
            audio += counting(i * 16000, 16000);
        }
        connection->send(head("200 OK", "icy-metaint: 16000\r\nicy-name: Test\r\n") + body);
        // The server leaves the connection open, so the Reader needs the limit of 64000 audio
        // bytes to finish.
        Reader reader(*stream, audio.size());
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        QVERIFY(reader.bytes() == audio);
        QTRY_COMPARE(metadata.count(), 2);
        QCOMPARE(metadata.at(0).at(0).value<AurenIcyMetadata>().streamTitle(), QStringLiteral("It's on"));
        QCOMPARE(metadata.at(1).at(0).value<AurenIcyMetadata>().streamTitle(), QStringLiteral("Next"));
        QVERIFY(stream->bufferProgress()->progress() > 0.9);
    }

    void totalSize_comesFromTheHead_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<qint64>("size");
        QTest::newRow("length") << QByteArray("Content-Length: 5000\r\n") << qint64(5000);
        // The total after the slash is the size of the whole resource, while Content-Length covers
        // only the 10 bytes of this part.
        QTest::newRow("range total wins") << QByteArray("Content-Range: bytes 0-9/1000\r\nContent-Length: 10\r\n")
                                          << qint64(1000);
        QTest::newRow("unknown range total") << QByteArray("Content-Range: bytes 100-199/*\r\nContent-Length: 100\r\n")
                                             << qint64(100);
        // A length of 0 is treated as unknown, like a missing or unreadable one, and -1 stands for
        // all of these.
        QTest::newRow("length 0") << QByteArray("Content-Length: 0\r\n") << qint64(-1);
        QTest::newRow("garbage length") << QByteArray("Content-Length: 12ab\r\n") << qint64(-1);
        QTest::newRow("none") << QByteArray() << qint64(-1);
    }

    void totalSize_comesFromTheHead()
    {
        QFETCH(QByteArray, fields);
        QFETCH(qint64, size);
        stream->start();
        awaitRequest(0)->send(head("200 OK", fields));
        // awaitRequest() only proves that the request arrived; the head still has to travel back.
        // Progress of at least 0.5 is the sign to wait for before asking for the size.
        QTRY_VERIFY_WITH_TIMEOUT(stream->bufferProgress()->progress() >= 0.5, kLongWaitMs);
        QCOMPARE(stream->size(), size);
    }

    // Seekability is announced once and never withdrawn by a later head;
    // a reconnect resumes at the byte the reader had reached.
    void reconnect_onASeekableStream_resumesAtTheReadPosition()
    {
        QSignalSpy seekable(stream.get(), &Stream::seekableChanged);
        QSignalSpy stalled(stream.get(), &Stream::streamStalled);
        stream->start();
        ScriptedConnection *first = awaitRequest(0);
        // The capital B checks that the value is compared without regard to case. Of the 6000
        // bytes sent only 5000 will be read, so 1000 stay in the buffer.
        first->send(head("200 OK", "Accept-Ranges: Bytes\r\nContent-Length: 10000\r\n") + counting(0, 6000));
        {
            Reader reader(*stream, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
            QVERIFY(reader.bytes() == counting(0, 5000));
        }
        QTRY_COMPARE(seekable.count(), 1);
        QVERIFY(stream->isSeekable());
        first->closeAfterSending();
        QTRY_COMPARE_WITH_TIMEOUT(stalled.count(), 1, kLongWaitMs);

        ScriptedConnection *second = awaitRequest(1);
        // The request starts at the reader's position, not at the 6000 bytes received, so the 1000
        // unread bytes are asked for again and must not be delivered twice.
        QCOMPARE(second->requestHeader("Range"), QByteArray("bytes=5000-"));
        QCOMPARE(stream->position(), 5000);
        second->send(head("206 Partial Content", "Accept-Ranges: bytes\r\nContent-Range: bytes 5000-9999/10000\r\n"
                                                "Content-Length: 5000\r\n")
                     + counting(5000, 5000));
        Reader reader(*stream);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        QCOMPARE(reader.lastResult(), 0);
        QVERIFY(reader.bytes() == counting(5000, 5000));
        // The second head announced ranges too, but that changes nothing, so no second signal
        // follows.
        QCOMPARE(seekable.count(), 1);
        QCOMPARE(stream->position(), 10000);
        // The total comes from Content-Range; the second head's Content-Length of 5000 covers only
        // the rest.
        QCOMPARE(stream->size(), 10000);
    }

    // Without ranges a reconnect starts over: no Range header, a fresh
    // demultiplexer (the title is reported again).
    void reconnect_onANonSeekableStream_startsOver()
    {
        QSignalSpy metadata(stream.get(), &Stream::metadataReady);
        stream->start();
        ScriptedConnection *first = awaitRequest(0);
        const QByteArray icyHead = head("200 OK", "icy-metaint: 100\r\n");
        const QByteArray titled = counting(0, 100) + icyBlock("StreamTitle='Same';");
        // The body holds 150 audio bytes around one block. The reader takes 120, so it has passed
        // the title and 30 bytes are left when the connection drops.
        first->send(icyHead + titled + counting(100, 50));
        {
            Reader reader(*stream, 120);
            QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        }
        QTRY_COMPARE(metadata.count(), 1);
        first->closeAfterSending();

        ScriptedConnection *second = awaitRequest(1);
        QVERIFY(second->requestHeader("Range").isEmpty());
        // Without ranges the position returns to 0, and the 30 unread bytes of the old connection
        // must not precede the new body, which the comparison with counting(0, 100) below
        // confirms.
        QCOMPARE(stream->position(), 0);
        second->send(icyHead + titled);
        Reader reader(*stream, 100);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        QVERIFY(reader.bytes() == counting(0, 100));
        // The title is the same as before, so the second signal comes only because the
        // demultiplexer was started afresh.
        QTRY_COMPARE(metadata.count(), 2);
    }

    // A live body closed by the server (an Icecast mount whose source went
    // away) is a drop to reconnect to, and the mount that is missing for a
    // moment is tried again; once data flows the stream is buffered again.
    void liveBodyClosedByTheServer_reconnects_andAMissingMountIsTriedAgain()
    {
        QSignalSpy stalled(stream.get(), &Stream::streamStalled);
        QSignalSpy buffered(stream.get(), &Stream::streamBuffered);
        QSignalSpy errors(stream.get(), &Stream::errorOccurred);
        const QByteArray icyHead = head("200 OK", "icy-metaint: 16000\r\nicy-name: Live\r\n");
        stream->start();
        ScriptedConnection *first = awaitRequest(0);
        first->send(icyHead + counting(0, 1000));
        first->closeAfterSending();
        QTRY_COMPARE_WITH_TIMEOUT(stalled.count(), 1, kLongWaitMs);
        ScriptedConnection *second = awaitRequest(1);
        // This 404 answers a reconnect, after the stream has already played, and so counts as one
        // more drop. On a first request it is final, as errorStatus_failsAtOnce() shows.
        second->send(head("404 Not Found", "Content-Length: 0\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(stalled.count(), 2, kLongWaitMs);
        ScriptedConnection *third = awaitRequest(2);
        // More audio than the 16384-byte mark, and nobody reading yet: the
        // mark is reached whatever the scheduling.
        const QByteArray audio = counting(0, 20000);
        third->send(icyHead + audio.first(16000) + icyBlock("StreamTitle='Back';") + audio.sliced(16000));
        QTRY_COMPARE_WITH_TIMEOUT(buffered.count(), 1, kLongWaitMs);
        Reader reader(*stream, audio.size());
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        // The pattern starts again at 0, so 1000 bytes left over from the first connection would
        // show here as a doubled beginning.
        QVERIFY(reader.bytes() == audio);
        QCOMPARE(buffered.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    // Three reconnects 2 s apart, then the error with the transport's text,
    // which the owner hears of there alone: no warning in the host's log.
    void failures_reconnectThreeTimes_thenReportTheError()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QSignalSpy stalled(stream.get(), &Stream::streamStalled);
        QSignalSpy errors(stream.get(), &Stream::errorOccurred);
        QList<qint64> acceptedAt;
        QElapsedTimer clock;
        clock.start();
        // Hangs up on each request without sending a head, so no attempt succeeds and the
        // allowance is never restored.
        server->setResponder([&](ScriptedConnection &connection) {
            acceptedAt << clock.elapsed();
            connection.closeAfterSending();
        });
        stream->start();
        Reader reader(*stream);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, kLongWaitMs);
        // The transport's text for a server that hangs up before its head.
        QVERIFY(errors.at(0).at(0).toString().startsWith(QStringLiteral("Network error: ")));
        // The prefix is 15 characters long, so a longer text means that the transport's own
        // message follows it.
        QVERIFY(errors.at(0).at(0).toString().size() > 15);
        QCOMPARE(stalled.count(), 3);
        // The first attempt and three reconnects. The fourth failure is reported as the error
        // instead of as a stall, hence only 3 stalls.
        QCOMPARE(acceptedAt.size(), 4);
        for (int i = 1; i < acceptedAt.size(); ++i)
            QVERIFY2(acceptedAt.at(i) - acceptedAt.at(i - 1) >= 1900, "reconnected sooner than 2 s");
        QTRY_VERIFY(reader.finished());
        // The reader was blocked with nothing to read; the final error wakes it with a failure,
        // not with an end of stream.
        QCOMPARE(reader.lastResult(), -1);
    }

    // A good head between failures restores the full allowance.
    void failuresBetweenGoodHeads_neverGiveUp()
    {
        QSignalSpy stalled(stream.get(), &Stream::streamStalled);
        QSignalSpy errors(stream.get(), &Stream::errorOccurred);
        server->setResponder([](ScriptedConnection &connection) {
            // Only 10 of the 100 announced bytes are sent, so the close is a drop and not the end
            // of the body, although the head itself was good.
            connection.send(head("200 OK", "Content-Length: 100\r\n") + counting(0, 10));
            connection.closeAfterSending();
        });
        stream->start();
        // Five stalls are more than the three reconnects allowed in a row. Four waits of 2 s lie
        // between the first and the fifth, well within the time limit.
        QTRY_COMPARE_WITH_TIMEOUT(stalled.count(), 5, kLongWaitMs);
        QCOMPARE(errors.count(), 0);
    }

    // The error goes to the owner; the log keeps its line for debugging,
    // off by default, and warns of nothing.
    void errorStatus_failsAtOnce()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.network.debug=true"));
        // Filter rules are process-wide and a failing check returns early, so a scope guard puts
        // them back on every path.
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        // The line has to appear, or the test fails; that is why debug output was switched on
        // first.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^error: ContentNotFoundError ")));
        QSignalSpy stalled(stream.get(), &Stream::streamStalled);
        QSignalSpy errors(stream.get(), &Stream::errorOccurred);
        stream->start();
        Reader reader(*stream);
        awaitRequest(0)->send(head("404 Not Found", "Content-Length: 0\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, kLongWaitMs);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Network error: Server responded with status 404"));
        QTRY_VERIFY(reader.finished());
        QCOMPARE(reader.lastResult(), -1);
        QCOMPARE(stalled.count(), 0);
    }

    void stop_duringTheReconnectWait_cancelsTheReconnect()
    {
        QSignalSpy stalled(stream.get(), &Stream::streamStalled);
        stream->start();
        // Closing without an answer puts the stream into its reconnect wait, and the stall signal
        // tells the test that the wait has begun.
        awaitRequest(0)->closeAfterSending();
        QTRY_COMPARE_WITH_TIMEOUT(stalled.count(), 1, kLongWaitMs);
        stream->stop();
        // Longer than the reconnect delay: nothing may connect meanwhile.
        QTest::qWait(int(RadioStream::kReconnectDelay.count()) + 1000);
        QCOMPARE(server->connectionCount(), 1);
    }

    void seek_returnsAtOnce_wakesTheReader_andReadsFromTheOffset()
    {
        stream->start();
        awaitRequest(0)->send(head("200 OK", "Accept-Ranges: bytes\r\nContent-Length: 10000\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(stream->isSeekable(), kLongWaitMs);
        {
            Reader blocked(*stream);
            // Without this wait the seek could run before the thread has entered read(), and no
            // blocked read would be there to wake.
            QTRY_VERIFY(stream->bufferForTesting().isReaderWaiting());
            // The blocked read is woken with a failure by the seek.
            QCOMPARE(stream->seek(1000), 1000);
            QTRY_VERIFY(blocked.finished());
            QCOMPARE(blocked.lastResult(), -1);
        }
        // The new position holds as soon as seek() has returned, before the server has answered
        // the second request.
        QCOMPARE(stream->position(), 1000);
        ScriptedConnection *second = awaitRequest(1);
        QCOMPARE(second->requestHeader("Range"), QByteArray("bytes=1000-"));
        // The partial answer leaves out Accept-Ranges, which must not matter: ranges were already
        // announced by the first head.
        second->send(head("206 Partial Content", "Content-Range: bytes 1000-9999/10000\r\nContent-Length: 9000\r\n")
                     + counting(1000, 9000));
        Reader reader(*stream);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), kLongWaitMs);
        QVERIFY(reader.bytes() == counting(1000, 9000));
    }

    void seek_withoutRanges_fails()
    {
        stream->start();
        awaitRequest(0)->send(head("200 OK"));
        // Waits for the head to be taken in, so that the refusal below rests on its missing
        // Accept-Ranges and not on an answer still under way.
        QTRY_VERIFY_WITH_TIMEOUT(stream->bufferProgress()->progress() >= 0.5, kLongWaitMs);
        QCOMPARE(stream->seek(1000), -1);
        QCOMPARE(server->connectionCount(), 1);
    }

    // A fast server and a reader that does not read: the buffer stops at its
    // 4 MiB mark plus at most one socket read, and nothing is lost once the
    // reader reads again.
    void backpressure_boundsTheBuffer_whateverTheServerSends()
    {
        // Twelve times the buffer's 4 MiB mark, so the body cannot fit and the stream has to stop
        // taking data from the socket.
        constexpr qint64 kBody = 48 * 1024 * 1024;
        constexpr qint64 kPiece = 1024 * 1024;
        qint64 deepest = 0;
        // Samples the depth whenever the transport reports data, so that a short peak counts as
        // well as the level found at the end.
        connect(stream->transportForTesting(), &HttpSocket::bodyDataAvailable, this,
                [&] { deepest = std::max(deepest, stream->bufferForTesting().depth()); });
        stream->start();
        ScriptedConnection *connection = awaitRequest(0);
        connection->send(head("200 OK", "Content-Length: " + QByteArray::number(kBody) + "\r\n"));
        // Each piece continues the pattern at its own offset, so the pieces form one unbroken
        // sequence of 48 MiB.
        for (qint64 at = 0; at < kBody; at += kPiece)
            connection->send(counting(at, kPiece));
        QTRY_VERIFY_WITH_TIMEOUT(stream->bufferForTesting().isFull(), kLongWaitMs);
        // Whatever time passes while nobody reads, the level stays.
        QTest::qWait(1000);
        const qint64 bound = RadioStream::kBufferOptions.highWatermark + HttpSocket::kSocketReadBufferBytes;
        QVERIFY2(deepest <= bound, qPrintable(QString::number(deepest)));
        QVERIFY(stream->bufferForTesting().depth() <= bound);

        Reader reader(*stream);
        // Allows more time than elsewhere because the whole body has to pass through the small
        // buffer, filling and draining it many times.
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), 60000);
        QCOMPARE(reader.lastResult(), 0);
        QCOMPARE(reader.received(), kBody);
        QVERIFY(reader.bytes() == counting(0, kBody));
        // Checked again because the buffer was refilled while the reader drained it, and the bound
        // has to hold during that phase too.
        QVERIFY2(deepest <= bound, qPrintable(QString::number(deepest)));
    }
};

QTEST_GUILESS_MAIN(TestRadioStream)
#include "tst_radiostream.moc"
