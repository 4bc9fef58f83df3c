// Remote files through the player, over a real sshd: a FLAC plays to its
// end, a server frozen mid-file stalls playback that then goes on with the
// next frame, a seek goes through a job resuming at the offset and is heard
// at the target, and every way the source can fail ends in a clear error on
// the player, never a hang.

#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "SftpServer.h"
#include "TestMedia.h"

#include "streams/OrvikIoStream.h"
#include "streams/StreamFactory.h"

#include <QFileInfo>
#include <QTest>

#include <cmath>
#include <memory>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

Q_DECLARE_METATYPE(SftpServer::HostKey)

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 3.0;
constexpr int kTimeoutMs = 20000;
// One FLAC frame of ffmpeg's encoder: a seek may land this much early.
constexpr double kMaxEarlyMs = 4608 * 1000.0 / kRate;

QString countingFlac()
{
    return TestMedia::frameCounter(u"remote-count-%1s.flac"_s.arg(kSeconds), kSeconds, kRate,
                                   {u"-sample_fmt"_s, u"s16"_s});
}

// Renders until the end of the media; what was heard is in the capture.
bool renderToTheEnd(AurenPlayer &player, TestSinkControl *sink)
{
    return QTest::qWaitFor([&] {
        sink->render(4096);
        return player.status() == Status::EndOfMedia;
    }, kTimeoutMs);
}

// The frame indexes heard run on from `first` to the end of the file.
bool heardInOrderFrom(const TestSinkControl *sink, long first, double seconds = kSeconds)
{
    const std::vector<float> heard = sink->captured();
    if (long(heard.size() / 2) != std::lround(seconds * kRate) - first)
        return false;
    for (std::size_t i = 0; i < heard.size() / 2; ++i) {
        if (TestMedia::counterFrameIndex(&heard[2 * i]) != first + long(i))
            return false;
    }
    return true;
}

// The player's stream, noting the "resume" of the job each seek starts.
class RecordingStream : public OrvikIoStream
{
public:
    qint64 seek(qint64 offset) override
    {
        const qint64 position = OrvikIoStream::seek(offset);
        resumes.append(jobForTesting()->metaData(u"resume"_s));
        return position;
    }
    QStringList resumes; // on the stream's (this) thread
};

// Through the factory's seam: the player's sftp sources get a new S that
// `stream` then points at, until the returned guard goes.
template<typename S>
auto routeSftpTo(QPointer<S> &stream)
{
    StreamFactory::registerTestScheme(u"sftp"_s, [&stream](const QUrl &) {
        auto made = std::make_shared<S>();
        stream = made.get();
        return made;
    });
    return qScopeGuard([] { StreamFactory::registerTestScheme(u"sftp"_s, {}); });
}

} // namespace

class TestOrvikIoStreamPlayer : public QObject
{
    Q_OBJECT

private:
    SftpServer server;
    QString flac;

    std::unique_ptr<AurenPlayer> startPlaying(const QUrl &url)
    {
        auto player = std::make_unique<AurenPlayer>();
        player->setSource(url);
        player->play();
        if (!QTest::qWaitFor([&] { return player->playbackState() == State::PlayingState; }, kTimeoutMs))
            return nullptr;
        return player;
    }

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        QVERIFY(server.start());
        flac = countingFlac();
        QVERIFY(!flac.isEmpty());
    }

    void init()
    {
        QVERIFY(server.setKnownHostKey(SftpServer::HostKey::Real));
        QVERIFY(server.setClientKeyPresent(true));
    }

    void remoteFlac_playsToItsEnd()
    {
        const std::unique_ptr<AurenPlayer> player = startPlaying(server.url(flac));
        QVERIFY(player);
        QVERIFY(player->isSeekable());
        TestSinkControl *sink = testSink(*player);
        QVERIFY(sink);
        QVERIFY(renderToTheEnd(*player, sink));
        QVERIFY(heardInOrderFrom(sink, 0));
        QCOMPARE(player->error(), Error::NoError);
    }

    // The server freezes mid-file: the player shows the stall, and after the
    // watchdog's restart plays on with the very next frame and leaves the
    // stalled state.
    void frozenServer_stallsThenPlaysOnWithTheNextFrame()
    {
        // Uncompressed, so that the file outgrows the buffer and what the
        // connection holds in flight.
        constexpr double kLongSeconds = 60.0;
        const QString wav = TestMedia::frameCounter(u"remote-count-%1s.wav"_s.arg(kLongSeconds), kLongSeconds, kRate,
                                                    {u"-c:a"_s, u"pcm_s16le"_s});
        QVERIFY(!wav.isEmpty());
        QPointer<OrvikIoStream> stream;
        const auto unroute = routeSftpTo(stream);
        const std::unique_ptr<AurenPlayer> player = startPlaying(server.url(wav));
        QVERIFY(player);
        TestSinkControl *sink = testSink(*player);
        QVERIFY(sink && stream);
        QTRY_VERIFY_WITH_TIMEOUT(stream->jobForTesting() && stream->jobForTesting()->isSuspended(), kTimeoutMs);
        QVERIFY(server.stopConnections());
        const auto thaw = qScopeGuard([this] { server.continueConnections(); });

        QVERIFY(QTest::qWaitFor([&] {
            sink->render(4096);
            return player->status() == Status::StalledMedia;
        }, kTimeoutMs));
        server.continueConnections();
        QVERIFY(QTest::qWaitFor([&] {
            sink->render(4096);
            return player->status() == Status::BufferedMedia || player->status() == Status::EndOfMedia;
        }, kTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] {
            sink->render(4096);
            return player->status() == Status::EndOfMedia;
        }, 3 * kTimeoutMs));
        QVERIFY(heardInOrderFrom(sink, 0, kLongSeconds));
        QCOMPARE(player->error(), Error::NoError);
    }

    void setPosition_seeksThroughAResumeJob()
    {
        QPointer<RecordingStream> stream;
        const auto unroute = routeSftpTo(stream);
        const std::unique_ptr<AurenPlayer> player = startPlaying(server.url(flac));
        QVERIFY(player);
        TestSinkControl *sink = testSink(*player);
        QVERIFY(sink && stream);
        sink->render(4096);

        constexpr int kTargetMs = 2000;
        player->setPosition(std::chrono::milliseconds(kTargetMs));
        sink->clearCaptured();
        QVERIFY(QTest::qWaitFor([&] {
            sink->render(4096);
            return !sink->captured().empty();
        }, kTimeoutMs));
        // FFmpeg may look at a few places of the file on its way.
        QVERIFY(!stream->resumes.isEmpty());
        QVERIFY(stream->resumes.last().toLongLong() > 0);
        const long first = TestMedia::counterFrameIndex(sink->captured().data());
        const double landedMs = first * 1000.0 / kRate;
        QVERIFY2(landedMs <= kTargetMs + 1.0 && landedMs >= kTargetMs - kMaxEarlyMs,
                 qPrintable(u"resumed at %1 ms"_s.arg(landedMs)));
        QVERIFY(renderToTheEnd(*player, sink));
        QVERIFY(heardInOrderFrom(sink, first));
    }

    void badSource_endsInAClearError_data()
    {
        QTest::addColumn<QString>("url"); // "%port", "%dir" and "%flac" are filled in
        QTest::addColumn<SftpServer::HostKey>("hostKey");
        QTest::addColumn<bool>("clientKey");
        QTest::addColumn<QString>("text");

        const auto real = SftpServer::HostKey::Real;
        const QString file = u"sftp://root@127.0.0.1:%port%flac"_s;
        QTest::newRow("missing file") << u"sftp://root@127.0.0.1:%port/%dir/none.flac"_s << real << true
                                      << u"The file sftp://root@127.0.0.1:%port/%dir/none.flac does not exist."_s;
        QTest::newRow("unknown scheme") << u"nosuch://host/a.flac"_s << real << true
                                        << u"The protocol nosuch is not supported."_s;
        QTest::newRow("host that does not resolve") << u"sftp://root@no-such-host.invalid/a.flac"_s << real << true
                                                    << u"The host no-such-host.invalid could not be found."_s;
        QTest::newRow("refused connection") << u"sftp://root@127.0.0.1:9/a.flac"_s << real << true
                                            << u"Could not connect to 127.0.0.1: "_s;
        QTest::newRow("authentication failure") << file << real << false << u"Could not log in to 127.0.0.1."_s;
        QTest::newRow("unknown host key")
            << file << SftpServer::HostKey::Missing << true
            << u"The host key of 127.0.0.1 is not in your known hosts; the connection was refused."_s;
    }

    void badSource_endsInAClearError()
    {
        QFETCH(QString, url);
        QFETCH(SftpServer::HostKey, hostKey);
        QFETCH(bool, clientKey);
        QFETCH(QString, text);
        const QUrl served = server.url(QFileInfo(flac).path());
        const auto fill = [&](QString s) {
            return s.replace(u"%port"_s, QString::number(served.port()))
                .replace(u"/%dir"_s, served.path())
                .replace(u"%flac"_s, flac);
        };
        QVERIFY(server.setKnownHostKey(hostKey));
        QVERIFY(server.setClientKeyPresent(clientKey));

        AurenPlayer player;
        player.setSource(QUrl(fill(url)));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(player.error(), Error::NetworkError);
        QVERIFY2(player.errorString().startsWith(fill(text)), qPrintable(player.errorString()));
        QCOMPARE(player.playbackState(), State::StoppedState);
    }
};

QTEST_GUILESS_MAIN(TestOrvikIoStreamPlayer)
#include "tst_orvikiostreamplayer.moc"
