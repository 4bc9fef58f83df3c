// The player over a network stream: what the stream reports (errors,
// now-playing metadata, buffering, seekability, loading progress) and how
// the player's state follows it. A scripted stream stands in for the network.

#include "AurenIcyMetadata.h"
#include "AurenPlayer.h"
#include "Diagnostics.h"
#include "PlayerTestSupport.h"
#include "ScriptedScheme.h"
#include "TestMedia.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kTimeoutMs = 5000;

enum class Report { Stalled, Buffering, Buffered };

void emitReport(ScriptedStream &stream, Report report)
{
    switch (report) {
    case Report::Stalled:
        Q_EMIT stream.streamStalled();
        break;
    case Report::Buffering:
        Q_EMIT stream.streamBuffering();
        break;
    case Report::Buffered:
        Q_EMIT stream.streamBuffered();
        break;
    }
}

// A player on the test sink with a signal recorder, fed through a scripted
// scheme.
struct Fixture
{
    explicit Fixture(const QString &scheme = u"scripted"_s, ScriptedScheme::SetUp setUp = {})
        : scheme(scheme, std::move(setUp))
        , player(std::make_unique<AurenPlayer>())
        , recorder(new SignalRecorder(player.get()))
        , sink(testSink(*player))
    {
    }

    // Sets the source and waits until the stream is open (the load goes on).
    bool open(const QString &path)
    {
        player->setSource(scheme.url(path));
        return QTest::qWaitFor([this] { return stream() && stream()->isStarted(); }, kTimeoutMs);
    }

    bool playUntilPlaying(const QString &path)
    {
        player->setSource(scheme.url(path));
        player->play();
        return QTest::qWaitFor([this] { return player->playbackState() == State::PlayingState; }, kTimeoutMs);
    }

    std::shared_ptr<ScriptedStream> stream() const { return scheme.last(); }

    // Every report the stream made so far has reached the player: the
    // player's seekability, flipped through the same path behind them, has
    // come back flipped.
    bool reportsHandled()
    {
        const bool flipped = !player->isSeekable();
        Q_EMIT stream()->seekableChanged(flipped);
        return QTest::qWaitFor([&] { return player->isSeekable() == flipped; }, kTimeoutMs);
    }

    ScriptedScheme scheme;
    std::unique_ptr<AurenPlayer> player;
    SignalRecorder *recorder;
    AurenMediaBackend::TestSinkControl *sink;
};

} // namespace

Q_DECLARE_METATYPE(Report)

class TestPlayerStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        m_tone = flacTone(3);
        m_other = flacTone(2);
        m_counter = TestMedia::frameCounter(u"stream-count-3s.wav"_s, 3, 44100, {u"-c:a"_s, u"pcm_s16le"_s});
        QVERIFY(!m_tone.isEmpty() && !m_other.isEmpty() && !m_counter.isEmpty());
    }

    // Stalled, buffering and buffered reports move the status while the
    // source plays, and leave the playback state and the error alone.
    void streamStatuses_followTheStream_whilePlaying()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_tone));
        f.recorder->clear();
        for (const auto &[report, status] : {std::pair(Report::Stalled, Status::StalledMedia),
                                             std::pair(Report::Buffering, Status::BufferingMedia),
                                             std::pair(Report::Buffered, Status::BufferedMedia)}) {
            emitReport(*f.stream(), report);
            QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), status, kTimeoutMs);
        }
        QCOMPARE(f.recorder->events, (QStringList{u"statusChanged(StalledMedia)"_s, u"statusChanged(BufferingMedia)"_s,
                                                  u"statusChanged(BufferedMedia)"_s}));
        QCOMPARE(f.player->playbackState(), State::PlayingState);
        QCOMPARE(f.player->error(), Error::NoError);

        // The same report twice is one change.
        Q_EMIT f.stream()->streamBuffered();
        QVERIFY(f.reportsHandled());
        QCOMPARE(f.recorder->only({u"statusChanged"_s}).size(), 3);

        // A stop rewinds to the loaded state; play() then reloads.
        f.player->stop();
        QCOMPARE(f.player->status(), Status::LoadedMedia);
    }

    void streamStatuses_areIgnored_whileLoadingOrAfterAnError_data()
    {
        QTest::addColumn<bool>("loading"); // else: after a stream error
        QTest::addColumn<Report>("report");
        QTest::newRow("stalled while loading") << true << Report::Stalled;
        QTest::newRow("buffering while loading") << true << Report::Buffering;
        QTest::newRow("buffered while loading") << true << Report::Buffered;
        QTest::newRow("stalled after an error") << false << Report::Stalled;
        QTest::newRow("buffering after an error") << false << Report::Buffering;
        QTest::newRow("buffered after an error") << false << Report::Buffered;
    }

    void streamStatuses_areIgnored_whileLoadingOrAfterAnError()
    {
        QFETCH(bool, loading);
        QFETCH(Report, report);
        // While loading, the decoder's first read waits for data.
        Fixture f(u"scripted"_s, [loading](ScriptedStream &s) { s.holdReadsAt(loading ? 0 : ScriptedStream::kNoLimit); });
        Status expected = Status::LoadingMedia;
        if (loading) {
            QVERIFY(f.open(m_tone));
            f.player->play();
            QTRY_VERIFY_WITH_TIMEOUT(f.stream()->isHeld(), kTimeoutMs);
        } else {
            QVERIFY(f.playUntilPlaying(m_tone));
            Q_EMIT f.stream()->errorOccurred(u"Connection reset by peer"_s);
            QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::InvalidMedia, kTimeoutMs);
            expected = Status::InvalidMedia;
        }
        f.recorder->clear();
        emitReport(*f.stream(), report);
        QVERIFY(f.reportsHandled());
        QCOMPARE(f.player->status(), expected);
        QCOMPARE(f.recorder->only({u"statusChanged"_s}), QStringList());

        if (loading) {
            // Once the data comes the load completes as if nothing had been said.
            f.stream()->holdReadsAt(ScriptedStream::kNoLimit);
            QTRY_COMPARE_WITH_TIMEOUT(f.player->playbackState(), State::PlayingState, kTimeoutMs);
            QCOMPARE(f.recorder->only({u"statusChanged"_s}), QStringList{u"statusChanged(LoadedMedia)"_s});
        }
    }

    void streamStatuses_madeBeforeAStop_areStaleAfterIt_data()
    {
        QTest::addColumn<Report>("report");
        QTest::newRow("stalled") << Report::Stalled;
        QTest::newRow("buffering") << Report::Buffering;
        QTest::newRow("buffered") << Report::Buffered;
    }

    // A report still on its way when stop() retires the stream belongs to
    // nobody: a stopped player stays loaded, not stalled or buffering.
    void streamStatuses_madeBeforeAStop_areStaleAfterIt()
    {
        QFETCH(Report, report);
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_tone));
        emitReport(*f.stream(), report);
        f.player->stop();
        f.recorder->clear();
        // The report crosses two queued hops on this thread.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(f.player->status(), Status::LoadedMedia);
        QCOMPARE(f.recorder->only({u"statusChanged"_s}), QStringList());
    }

    void streamError_isReportedAsNetworkError_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("with a message") << u"Connection reset by peer"_s << u"Connection reset by peer"_s;
        QTest::newRow("without a message") << QString() << u"Stream error"_s;
    }

    // The session goes on (a network stream may still deliver what it has):
    // the playback state is left to the session's end.
    void streamError_isReportedAsNetworkError()
    {
        QFETCH(QString, message);
        QFETCH(QString, errorString);
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_tone));
        f.recorder->clear();
        Q_EMIT f.stream()->errorOccurred(message);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(f.player->error(), Error::NetworkError);
        QCOMPARE(f.player->errorString(), errorString);
        QCOMPARE(f.recorder->events,
                 (QStringList{u"statusChanged(InvalidMedia)"_s, u"errorChanged(NetworkError)"_s}));
        QCOMPARE(f.player->playbackState(), State::PlayingState);
    }

    void streamFailureWhileLoading_reportsTheStreamsReason_data()
    {
        QTest::addColumn<bool>("streamFirst"); // else: the decoder gives up first
        QTest::newRow("stream reports first") << true;
        QTest::newRow("decoder gives up first") << false;
    }

    // A stream that fails while the decoder opens it makes the decoder fail
    // too ("Failed to open media container: ..."); whichever report comes
    // first, the player ends with the stream's reason, reported once.
    void streamFailureWhileLoading_reportsTheStreamsReason()
    {
        QFETCH(bool, streamFirst);
        const QString reason = u"Track not found on the CD: Track 20.wav"_s;
        Fixture f(u"scripted"_s, [](ScriptedStream &s) { s.holdReadsAt(0); });
        QVERIFY(f.open(m_tone));
        QTRY_VERIFY_WITH_TIMEOUT(f.stream()->isHeld(), kTimeoutMs);
        Diagnostics diagnostics(f.player.get());
        const auto decoderGaveUp = [&] {
            f.stream()->failReadsAt(0);
            QTRY_VERIFY_WITH_TIMEOUT(!diagnostics.hasActiveDecoder(), kTimeoutMs);
            // The load's result was posted before the decoder retired.
            QCoreApplication::processEvents();
        };
        if (streamFirst) {
            Q_EMIT f.stream()->errorOccurred(reason);
            QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::InvalidMedia, kTimeoutMs);
            decoderGaveUp();
        } else {
            decoderGaveUp();
            QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::InvalidMedia, kTimeoutMs);
            Q_EMIT f.stream()->errorOccurred(reason);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.player->errorString(), reason, kTimeoutMs);
        QCOMPARE(f.player->error(), Error::NetworkError);
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        if (streamFirst)
            QCOMPARE(f.recorder->only({u"errorChanged"_s}).size(), 1);
    }

    // Signal to signal, on the stream's thread: the title is there when the
    // emission returns. A stream whose session has ended is heard no more.
    void metadata_reachesThePlayer_whileItsSessionLasts()
    {
        Fixture f;
        QSignalSpy titles(f.player.get(), &AurenPlayer::currentPlayingForRadiosChanged);
        QVERIFY(f.playUntilPlaying(m_tone));
        const std::shared_ptr<ScriptedStream> first = f.stream();
        AurenIcyMetadata metadata;
        metadata.setStreamTitle(u"Artist - Song"_s);
        metadata.setStreamUrl(u"http://radio.example/song"_s);
        Q_EMIT first->metadataReady(metadata);
        QCOMPARE(titles.count(), 1);
        const auto received = titles.at(0).at(0).value<AurenIcyMetadata>();
        QCOMPARE(received.streamTitle(), u"Artist - Song"_s);
        QCOMPARE(received.streamUrl(), u"http://radio.example/song"_s);

        QVERIFY(f.playUntilPlaying(m_other));
        QCOMPARE(f.scheme.created(), 2);
        Q_EMIT first->metadataReady(metadata);
        QCOMPARE(titles.count(), 1);
        Q_EMIT f.stream()->metadataReady(metadata);
        QCOMPARE(titles.count(), 2);
    }

    void seekable_ofARadioSource_comesFromTheStream_data()
    {
        QTest::addColumn<bool>("streamSeekable");
        QTest::newRow("byte ranges announced") << true;
        QTest::newRow("no byte ranges") << false;
    }

    // An http source starts unseekable and becomes seekable at the load only
    // when its stream can seek; later changes are forwarded, repeats are not.
    void seekable_ofARadioSource_comesFromTheStream()
    {
        QFETCH(bool, streamSeekable);
        Fixture f(u"http"_s, [streamSeekable](ScriptedStream &s) {
            s.setSeekable(streamSeekable);
            s.setSizeKnown(streamSeekable);
        });
        QVERIFY(f.playUntilPlaying(m_tone));
        QStringList expected{u"seekableChanged(false)"_s};
        if (streamSeekable)
            expected << u"seekableChanged(true)"_s;
        QCOMPARE(f.recorder->only({u"seekableChanged"_s}), expected);
        QCOMPARE(f.player->isSeekable(), streamSeekable);

        f.recorder->clear();
        Q_EMIT f.stream()->seekableChanged(streamSeekable); // no change
        Q_EMIT f.stream()->seekableChanged(!streamSeekable);
        Q_EMIT f.stream()->streamBuffered(); // behind both on the same path
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::BufferedMedia, kTimeoutMs);
        QCOMPARE(f.recorder->only({u"seekableChanged"_s}),
                 QStringList{streamSeekable ? u"seekableChanged(false)"_s : u"seekableChanged(true)"_s});
        QCOMPARE(f.player->isSeekable(), !streamSeekable);
    }

    void setPosition_onAStreamThatCannotSeek_leavesPlaybackAlone_data()
    {
        QTest::addColumn<int>("targetMs");
        QTest::newRow("back to the start") << 0;
        QTest::newRow("ahead") << 1500;
        QTest::newRow("before the start") << -100;
    }

    // A live station has no position to go to: a seek asked of it neither
    // drops what is queued nor starts the station over; what is heard runs
    // on, frame after frame, from the first one.
    void setPosition_onAStreamThatCannotSeek_leavesPlaybackAlone()
    {
        QFETCH(int, targetMs);
        Fixture f(u"http"_s, [](ScriptedStream &s) {
            s.setSeekable(false);
            s.setSizeKnown(false);
        });
        QVERIFY(f.playUntilPlaying(m_counter));
        QVERIFY(!f.player->isSeekable());
        QVERIFY(QTest::qWaitFor([&] {
            f.sink->render(4096);
            return f.player->position() > 100ms;
        }, kTimeoutMs));
        const auto before = f.player->position();
        const int clears = f.sink->clearStreamCount();
        f.recorder->clear();

        f.player->setPosition(std::chrono::milliseconds(targetMs));
        QVERIFY(f.player->position() >= before);
        QVERIFY(QTest::qWaitFor([&] {
            f.sink->render(4096);
            return f.sink->captured().size() >= 2 * 44100;
        }, kTimeoutMs));
        QCOMPARE(f.sink->clearStreamCount(), clears);
        QCOMPARE(f.scheme.created(), 1);
        QCOMPARE(f.player->playbackState(), State::PlayingState);
        QCOMPARE(f.recorder->events, QStringList());
        const std::vector<float> heard = f.sink->captured();
        for (std::size_t i = 0; i < heard.size() / 2; ++i) {
            if (TestMedia::counterFrameIndex(&heard[2 * i]) != long(i))
                QFAIL(qPrintable(u"frame %1 heard is frame %2 of the stream"_s.arg(i).arg(
                    TestMedia::counterFrameIndex(&heard[2 * i]))));
        }
    }

    // A network source starts empty (no full buffer shows while it
    // connects); the stream's loading milestones reach the player as they
    // grow; a value equal to the last one is no change, and a local source
    // is complete.
    void bufferProgress_followsTheStreamsMilestones()
    {
        Fixture f;
        QSignalSpy progress(f.player.get(), &AurenPlayer::bufferProgressChanged);
        QCOMPARE(f.player->bufferProgress(), 1.0);
        f.player->setSource(f.scheme.url(m_tone));
        QCOMPARE(f.player->bufferProgress(), 0.0);
        QVERIFY(QTest::qWaitFor([&f] { return f.stream() && f.stream()->isStarted(); }, kTimeoutMs));
        AurenMediaBackend::BufferProgress *milestones = f.stream()->bufferProgress();
        milestones->reset();
        milestones->reset(); // 0.0 again
        milestones->setTlsHandshakeComplete(true);
        milestones->setHeadersReceived(true);
        milestones->setBytesReceived(32768);
        milestones->setDecoderReady(true);
        QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 5, kTimeoutMs);
        QList<double> values;
        for (const QList<QVariant> &emission : progress)
            values << emission.at(0).toDouble();
        QCOMPARE(values, (QList<double>{0.0, 0.3, 0.5, 0.725, 1.0}));
        QCOMPARE(f.player->bufferProgress(), 1.0);

        milestones->reset();
        QTRY_COMPARE_WITH_TIMEOUT(f.player->bufferProgress(), 0.0, kTimeoutMs);
        f.player->setSource(fileUrl(m_tone));
        QTRY_COMPARE_WITH_TIMEOUT(f.player->bufferProgress(), 1.0, kTimeoutMs);
        QCOMPARE(progress.count(), 7);
        // A load still suspended when the player goes resumes only from the
        // event loop, which ends with this test.
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kTimeoutMs);
    }

private:
    QString m_tone;
    QString m_other;
    QString m_counter; // a WAV that tells which frame each one is
};

QTEST_GUILESS_MAIN(TestPlayerStream)
#include "tst_playerstream.moc"
