/*
 * Takes AurenPlayer through loading, playing, pausing, seeking, stopping, errors and the end of a
 * track, and checks its state together with the exact order of its signals. A test typically
 * builds a Fixture, brings the player into a state, clears the recorder, makes one call and
 * compares the recorded texts, such as "statusChanged(LoadedMedia)". What is compared straight
 * after a call must happen inside that call; what depends on loading or decoding is awaited while
 * events are processed. The tests pull the audio themselves, through render() or startDevice(),
 * and so decide how far a track gets.
 */
#include "AurenAudioOutput.h"
#include "AurenPlayer.h"
#include "PlayerTestSupport.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds, so a large value
// costs time only when a test fails.
constexpr int kLoadTimeoutMs = 5000;

// A player on the test sink with a signal recorder, helpers to bring it
// into a given state, and the sink's control.
struct Fixture
{
    // The recorder and the sink are both taken from *player, so player must stay the first of the
    // three fields: members are initialised in the order of their declaration, not of this list.
    Fixture()
        : player(std::make_unique<AurenPlayer>())
        , recorder(new SignalRecorder(player.get(), true))
        , sink(testSink(*player))
    {
    }

    // Loads `url` and waits until it plays.
    bool playUntilPlaying(const QUrl &url)
    {
        // The source comes first, because play() without one records no intent. The load finishes
        // later, while qWaitFor processes events, and only then does the state change.
        player->setSource(url);
        player->play();
        return QTest::qWaitFor([this] { return player->playbackState() == State::PlayingState; }, kLoadTimeoutMs);
    }

    std::unique_ptr<AurenPlayer> player;
    SignalRecorder *recorder;
    AurenMediaBackend::TestSinkControl *sink;
};

// Device callbacks until one returns audio (the decode thread may need a
// moment to refill the queue after a flush); false after 5 s without.
bool renderUntilAudio(Fixture &f, std::uint64_t samples = 4096)
{
    // The condition does the work: each retry is one more device callback, and qWaitFor processes
    // events between them, which also gives the decode thread time to deliver.
    return QTest::qWaitFor([&] { return f.sink->render(samples) > 0; }, kLoadTimeoutMs);
}

// The position moves once the device has played something out.
bool renderUntilPositionMoves(Fixture &f)
{
    return QTest::qWaitFor(
        [&] {
            // 4096 floats are 2048 stereo frames, about 46 ms at 44.1 kHz, so a single render that
            // finds audio can be enough.
            f.sink->render(4096);
            return f.player->position() > 0ms;
        },
        kLoadTimeoutMs);
}

// Renders until the player reports EndOfMedia (at most 10 s; the callers
// check the status); returns the floats rendered.
std::uint64_t renderToEnd(Fixture &f)
{
    // Counts floats, not frames: three seconds of stereo at 44.1 kHz are 264600 floats, which
    // takes at least 65 renders of 4096.
    std::uint64_t rendered = 0;
    (void)QTest::qWaitFor([&] {
        rendered += f.sink->render(4096);
        return f.player->status() == Status::EndOfMedia;
    }, 10000);
    return rendered;
}

// The filter for comparing whole signal sequences. positionChanged and streamNameChanged are
// recorded too but are not in this list, so a test that cares about them has to look at the
// unfiltered events.
const QStringList kStateSignals = {u"playbackStateChanged"_s, u"stateChanged"_s, u"statusChanged"_s,
                                   u"errorChanged"_s,          u"sourceChanged"_s, u"nextSourceChanged"_s,
                                   u"durationChanged"_s,       u"seekableChanged"_s};

} // namespace

// Each test builds its own player, so none depends on the state an earlier one left behind. The
// two source URLs are shared; they are set once in initTestCase() and only read afterwards.
class TestPlayerState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        // The expected numbers below rest on these lengths: 1000 ms for the short track and 3000
        // ms for the long one. A failed check in initTestCase() makes QtTest skip the remaining
        // tests.
        m_short = fileUrl(flacTone(1));
        m_long = fileUrl(flacTone(3));
        QVERIFY(!m_short.isEmpty() && !m_long.isEmpty());
    }

    void freshPlayer_reportsInitialState()
    {
        Fixture f;
        QVERIFY(f.sink);
        // Gives a queued signal the chance to arrive, so that the empty event list at the end
        // means something.
        QCoreApplication::processEvents();
        const AurenPlayer &p = *f.player;
        QCOMPARE(p.playbackState(), State::StoppedState);
        QCOMPARE(p.status(), Status::NoMedia);
        QCOMPARE(p.error(), Error::NoError);
        QVERIFY(p.errorString().isEmpty());
        // An absent duration shows in two forms: an empty optional from the C++ getter, and an
        // invalid AurenDuration from the property.
        QVERIFY(!p.duration());
        QVERIFY(!p.property("duration").value<AurenDuration>().isValid());
        QCOMPARE(p.position(), 0ms);
        QCOMPARE(p.bufferProgress(), 1.0);
        QCOMPARE(p.prefinishMark(), 2000ms);
        QVERIFY(p.audioOutput());
        QVERIFY(!p.isSeekable());
        QVERIFY(p.source().isEmpty() && p.nextSource().isEmpty());
        QVERIFY(p.streamName().isEmpty());
        QVERIFY(f.recorder->events.isEmpty());
    }

    // Each row names the calls made while the source is still loading and what must follow once it
    // has loaded. The signals that are the same in all rows are added by the test itself.
    void loadCompleted_appliesTheLastIntent_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("deviceOpen");
        QTest::addColumn<QStringList>("afterLoad");
        const QString loaded = u"statusChanged(LoadedMedia)"_s;
        QTest::newRow("play") << u"play"_s << State::PlayingState << true
                              << QStringList{loaded, u"playbackStateChanged(PlayingState,StoppedState)"_s,
                                             u"stateChanged(PlayingState,StoppedState)"_s};
        // The pause goes straight from stopped to paused with no PlayingState between, and it
        // opens the device all the same.
        QTest::newRow("pause") << u"pause"_s << State::PausedState << true
                               << QStringList{loaded, u"playbackStateChanged(PausedState,StoppedState)"_s,
                                              u"stateChanged(PausedState,StoppedState)"_s};
        QTest::newRow("play then stop") << u"stop"_s << State::StoppedState << false << QStringList{loaded};
        QTest::newRow("nothing") << QString() << State::StoppedState << false << QStringList{loaded};
    }

    void loadCompleted_appliesTheLastIntent()
    {
        QFETCH(QString, call);
        QFETCH(State, state);
        QFETCH(bool, deviceOpen);
        QFETCH(QStringList, afterLoad);
        Fixture f;
        f.player->setSource(m_long);
        // setSource() reports LoadingMedia before it returns, so the calls below surely meet a
        // load in progress.
        QCOMPARE(f.player->status(), Status::LoadingMedia);
        if (call == u"play"_s) {
            f.player->play();
        } else if (call == u"pause"_s) {
            f.player->pause();
        } else if (call == u"stop"_s) {
            f.player->play();
            f.player->stop();
        }
        // A call made during the load is only remembered: the playback state stays stopped until
        // the media is there.
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kLoadTimeoutMs);
        // Compared without another wait: by the time LoadedMedia can be seen from here, the
        // remembered intent must have been carried out.
        QCOMPARE(f.player->playbackState(), state);
        QCOMPARE(f.player->audioOutput()->sink()->isDeviceOpen(), deviceOpen);
        QCOMPARE(f.player->audioOutput()->sink()->isPaused(), state == State::PausedState);
        QCOMPARE(f.player->duration(), std::optional(3000ms));

        // seekableChanged comes from setSource() itself, durationChanged only from the finished
        // load, and both precede LoadedMedia. A handler of LoadedMedia can therefore rely on the
        // duration.
        const QStringList expected = QStringList{u"statusChanged(LoadingMedia)"_s, u"nextSourceChanged"_s,
                                                 u"sourceChanged"_s, u"seekableChanged(true)"_s,
                                                 u"durationChanged(3000)"_s}
            + afterLoad;
        QCOMPARE(f.recorder->only(kStateSignals), expected);
    }

    void setSourceWhilePlaying_stopsAndEmitsInOrder()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        f.player->setStreamName(u"Radio One"_s);
        QCOMPARE(f.player->streamName(), u"Radio One"_s);
        QVERIFY(renderUntilPositionMoves(f));

        // Rendering has recorded position changes by now; they are dropped so that the list below
        // holds only what setSource() emits.
        f.recorder->clear();
        f.player->setSource(m_short);
        // No event is processed since the call, so all eight signals are emitted inside
        // setSource(). The old track is wound up first (name, state, position), then the new one
        // is announced. seekableChanged(true) is sent again although the old track was seekable
        // too, while the loss of the duration has no signal.
        QCOMPARE(f.recorder->events,
                 (QStringList{u"streamNameChanged()"_s, u"playbackStateChanged(StoppedState,PlayingState)"_s,
                              u"stateChanged(StoppedState,PlayingState)"_s, u"positionChanged(0)"_s,
                              u"statusChanged(LoadingMedia)"_s, u"nextSourceChanged"_s, u"sourceChanged"_s,
                              u"seekableChanged(true)"_s}));
        QCOMPARE(f.player->position(), 0ms);
        QVERIFY(!f.player->duration());
        // The play intent was cancelled by the new source, and a stopped
        // player renders nothing of it.
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kLoadTimeoutMs);
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        QCOMPARE(f.player->duration(), std::optional(1000ms));
        // The new track is loaded but must not be heard before play(): the queue is not released
        // to the device, and a callback gets no samples.
        QVERIFY(!f.player->audioOutput()->sink()->isQueueReady());
        QCOMPARE(f.sink->render(4096), 0u);
        // The media is loaded already, so play() takes effect at once and the state is compared
        // without a wait.
        f.player->play();
        QCOMPARE(f.player->playbackState(), State::PlayingState);
        QVERIFY(renderUntilAudio(f));
    }

    void pauseResumeStop_whilePlaying()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        auto *sink = f.player->audioOutput()->sink();

        // Loading and starting have been recorded; from here on only the effect of pause() counts.
        f.recorder->clear();
        f.player->pause();
        QCOMPARE(f.recorder->only(kStateSignals),
                 (QStringList{u"playbackStateChanged(PausedState,PlayingState)"_s,
                              u"stateChanged(PausedState,PlayingState)"_s}));
        QVERIFY(sink->isPaused());
        f.player->pause(); // already paused: nothing
        // One change of state gives two entries, playbackStateChanged and stateChanged, so a
        // second pause that did something would make this four.
        QCOMPARE(f.recorder->only(kStateSignals).size(), 2);

        f.player->play();
        QCOMPARE(f.player->playbackState(), State::PlayingState);
        QVERIFY(!sink->isPaused());
        QVERIFY(renderUntilPositionMoves(f));

        // A next source is queued so that stop() has one to drop. Clearing the recorder afterwards
        // keeps the signal of setNextSource() itself out of the list.
        f.player->setNextSource(m_short);
        f.recorder->clear();
        f.player->stop();
        QCOMPARE(f.recorder->events,
                 (QStringList{u"nextSourceChanged"_s, u"playbackStateChanged(StoppedState,PlayingState)"_s,
                              u"stateChanged(StoppedState,PlayingState)"_s, u"positionChanged(0)"_s}));
        // The status stays LoadedMedia although the device is closed, so it does not tell whether
        // play() can start at once or has to load again.
        QCOMPARE(f.player->status(), Status::LoadedMedia);
        QVERIFY(f.player->nextSource().isEmpty());
        QVERIFY(!sink->isDeviceOpen());

        f.recorder->clear();
        f.player->pause(); // stopped: ignored
        QVERIFY(f.recorder->events.isEmpty());

        // The session is gone, so play() reloads without announcing a new source.
        f.player->play();
        QCOMPARE(f.player->status(), Status::LoadingMedia);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->playbackState(), State::PlayingState, kLoadTimeoutMs);
        QVERIFY(!f.recorder->events.contains(u"sourceChanged"_s));
    }

    void pause_withoutMedia_changesNothing()
    {
        Fixture f;
        f.player->pause();
        f.player->play(); // no source: the intent is not even recorded
        f.player->stop();
        QCOMPARE(f.player->status(), Status::NoMedia);
        QCOMPARE(f.recorder->only(kStateSignals), QStringList());
    }

    // The track lasts 3000 ms, so -500 becomes 0, 500 stays as it is and 60000 becomes 3000.
    void setPosition_clampsToTheDuration_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("negative") << qint64(-500) << qint64(0);
        QTest::newRow("inside") << qint64(500) << qint64(500);
        QTest::newRow("beyond") << qint64(60000) << qint64(3000);
    }

    void setPosition_clampsToTheDuration()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, expected);
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        // Taken before the seek because starting playback may have cleared the stream already; the
        // check below is for exactly one more.
        const int clears = f.sink->clearStreamCount();
        f.recorder->clear();
        f.player->setPosition(std::chrono::milliseconds(target));
        // One signal, sent inside the call and carrying the clamped target. Nothing has been
        // rendered here, so the "negative" row also shows that a seek to the position already held
        // is announced.
        QCOMPARE(f.recorder->events, QStringList{u"positionChanged(%1)"_s.arg(expected)});
        QCOMPARE(f.player->audioOutput()->sink()->position().count(), expected);
        QCOMPARE(f.sink->clearStreamCount(), clears + 1);
        // Even a seek to the very end leaves the player playing: the end is reported by playback,
        // not by setPosition().
        QCOMPARE(f.player->playbackState(), State::PlayingState);
    }

    void positionProperty_invalidDurationSeeksToZero()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        // Moves away from the start first, so that the zero below can be told from a player that
        // never moved.
        f.player->setPosition(2000ms);
        QVERIFY(f.player->setProperty("position", QVariant::fromValue(AurenDuration())));
        QCOMPARE(f.recorder->events.last(), u"positionChanged(0)"_s);
    }

    void sameSourceWhilePlaying_stopsAndRewinds()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        QVERIFY(renderUntilPositionMoves(f));
        f.recorder->clear();
        // While playing, setting the same source acts like stop(): the status stays LoadedMedia
        // and no sourceChanged is sent. The next play() therefore has to load again.
        f.player->setSource(m_long);
        QCOMPARE(f.player->status(), Status::LoadedMedia);
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        QCOMPARE(f.player->position(), 0ms);
        QVERIFY(!f.recorder->events.contains(u"sourceChanged"_s));

        f.player->play();
        QCOMPARE(f.player->status(), Status::LoadingMedia);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->playbackState(), State::PlayingState, kLoadTimeoutMs);
    }

    void sameSourceWhileStoppedAndLoaded_reloads()
    {
        Fixture f;
        f.player->setSource(m_long);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kLoadTimeoutMs);
        // Without this the signals of the first load would stand in the list as well.
        f.recorder->clear();
        // When stopped, the same source is treated as a new one: the whole sequence runs again,
        // sourceChanged and durationChanged included.
        f.player->setSource(m_long);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kLoadTimeoutMs);
        QCOMPARE(f.recorder->only(kStateSignals),
                 (QStringList{u"statusChanged(LoadingMedia)"_s, u"nextSourceChanged"_s, u"sourceChanged"_s,
                              u"seekableChanged(true)"_s, u"durationChanged(3000)"_s,
                              u"statusChanged(LoadedMedia)"_s}));
    }

    void sameSourceWhileLoading_onlyCancelsThePlayIntent()
    {
        Fixture f;
        f.player->setSource(m_long);
        f.player->play();
        // The load already under way goes on, and only the remembered play() is forgotten. That is
        // why the player ends up stopped and sourceChanged is counted once.
        f.player->setSource(m_long);
        QCOMPARE(f.player->status(), Status::LoadingMedia);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kLoadTimeoutMs);
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        QCOMPARE(f.recorder->events.count(u"sourceChanged"_s), 1);
    }

    void emptySource_givesNoMediaWithoutLoading()
    {
        Fixture f;
        f.player->setSource(m_long);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::LoadedMedia, kLoadTimeoutMs);
        f.recorder->clear();
        f.player->setSource(QUrl());
        // NoMedia is set within the call, with no LoadingMedia before it. The duration is gone as
        // well, but no durationChanged announces that.
        QCOMPARE(f.recorder->only(kStateSignals),
                 (QStringList{u"statusChanged(NoMedia)"_s, u"nextSourceChanged"_s, u"sourceChanged"_s}));
        // A load started by mistake would show up now and change the status.
        QCoreApplication::processEvents();
        QCOMPARE(f.player->status(), Status::NoMedia);
        QVERIFY(!f.player->duration());
    }

    void twoSourcesInOneTurn_loadOnlyTheSecond()
    {
        // The message expected below is a debug message, which has to be enabled to be seen at
        // all. ignoreMessage() also demands it: the test fails when it does not come.
        QLoggingCategory::setFilterRules(u"org.orvik.aurenmediabackend.player.debug=true"_s);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^startLoad superseded \\(generation"_s));
        Fixture f;
        f.player->setSource(m_short);
        f.player->setSource(m_long);
        f.player->play();
        QTRY_COMPARE_WITH_TIMEOUT(f.player->playbackState(), State::PlayingState, kLoadTimeoutMs);
        // The second load can complete without an event of its own when its
        // decoder opened at once; the first one's end is posted already.
        QCoreApplication::processEvents();
        QLoggingCategory::setFilterRules(u"org.orvik.aurenmediabackend.player.debug=false"_s);
        QCOMPARE(f.player->source(), m_long);
        // A single 3000 shows that the short track, whose duration is 1000, never got as far as
        // reporting itself.
        QCOMPARE(f.recorder->only({u"durationChanged"_s}), QStringList{u"durationChanged(3000)"_s});
        // LoadingMedia appears once for two sources, because the second setSource() finds the
        // player loading already.
        QCOMPARE(f.recorder->only({u"statusChanged"_s}),
                 (QStringList{u"statusChanged(LoadingMedia)"_s, u"statusChanged(LoadedMedia)"_s}));
    }

    void playAtEndOfMedia_reloadsFromZero()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_short));
        // The device runs by itself here, so the end can be awaited without render calls. It is
        // stopped again before the state is read.
        f.sink->startDevice(4096, 1ms); // far faster than real time
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::EndOfMedia, 10000);
        f.sink->stopDevice();
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        QCOMPARE(f.player->position(), 1000ms);
        // Only the last four events are compared, as the number of position changes before them
        // depends on timing. The position reaches the full duration before EndOfMedia, and the
        // playback state changes last.
        const QStringList tail = f.recorder->events.mid(f.recorder->events.size() - 4);
        QCOMPARE(tail, (QStringList{u"positionChanged(1000)"_s, u"statusChanged(EndOfMedia)"_s,
                                    u"playbackStateChanged(StoppedState,PlayingState)"_s,
                                    u"stateChanged(StoppedState,PlayingState)"_s}));

        f.recorder->clear();
        f.player->play();
        // play() at the end starts a new load and puts the position back to 0 at once, before that
        // load is done.
        QCOMPARE(f.player->status(), Status::LoadingMedia);
        QCOMPARE(f.player->position(), 0ms);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->playbackState(), State::PlayingState, kLoadTimeoutMs);
        QVERIFY(f.player->position() < 1000ms);
        QVERIFY(!f.recorder->events.contains(u"sourceChanged"_s));
    }

    void setPositionAtEndOfMedia_movesBackToLoaded()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_short));
        f.sink->startDevice(4096, 1ms);
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::EndOfMedia, 10000);
        f.sink->stopDevice();
        f.recorder->clear();
        // The seek leaves EndOfMedia but starts nothing: the list has no playback state signal, so
        // the player stays stopped at 500 ms.
        f.player->setPosition(500ms);
        QCOMPARE(f.recorder->events,
                 (QStringList{u"positionChanged(500)"_s, u"statusChanged(LoadedMedia)"_s}));
    }

    void seekAfterTheTrackWasDecodedToItsEnd_playsOnFromThere()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        // Render until the decoder has produced the last sample (the end of
        // stream is armed) but the queue still holds the track's tail.
        using Eos = AudioSink::EndOfStreamState;
        const auto *sink = f.player->audioOutput()->sink();
        QVERIFY(QTest::qWaitFor([&] {
            f.sink->render(4096);
            return sink->endOfStreamState() == Eos::Armed;
        }, kLoadTimeoutMs));
        // Armed means decoded to the end, not heard to the end, so EndOfMedia must not have been
        // reported yet. The seek below comes in exactly this gap.
        QCOMPARE(f.player->status(), Status::LoadedMedia);

        f.player->setPosition(500ms);
        // The count starts after the seek: 2.5 s at 44100 frames of two floats are 220500, and one
        // codec frame more is 9216 floats, so the sum must stay below 229716.
        const std::uint64_t rendered = renderToEnd(f);
        QCOMPARE(f.player->status(), Status::EndOfMedia);
        // 2500 ms of stereo 44.1 kHz, plus up to one codec frame before the
        // target where the decoder resumes.
        QVERIFY2(rendered >= 220500 && rendered < 220500 + 2 * 4608, qPrintable(QString::number(rendered)));
    }

    void seekToTheVeryEnd_stillReachesEndOfMedia()
    {
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_long));
        QVERIFY(renderUntilAudio(f));
        // The target equals the duration, so no audio is left to play. The end must be reported
        // all the same, or the player would stay in PlayingState for good.
        f.player->setPosition(3000ms);
        renderToEnd(f);
        QCOMPARE(f.player->status(), Status::EndOfMedia);
        QCOMPARE(f.player->position(), 3000ms);
    }

    void aboutToFinish_onceNearTheEnd_andAgainAfterASeekBack()
    {
        Fixture f;
        // Set before playback and different from the default of 2000 ms, so the signal is due when
        // 1000 of the 3000 ms are left.
        f.player->setPrefinishMark(1000ms);
        QSignalSpy finishing(f.player.get(), &AurenPlayer::aboutToFinish);
        QVERIFY(f.playUntilPlaying(m_long));
        QVERIFY(QTest::qWaitFor([&] {
            // Half the usual step, about 23 ms of audio, so the loop stops shortly after the mark
            // and well before the end of the track.
            f.sink->render(2048);
            return !finishing.isEmpty();
        }, kLoadTimeoutMs));
        QCOMPARE(finishing.count(), 1);

        // From 0 there are 3000 ms left again, so the mark is crossed a second time on the way to
        // the end, which makes two signals in all.
        f.player->setPosition(0ms); // more than the mark left: armed again
        renderToEnd(f);
        QCOMPARE(f.player->status(), Status::EndOfMedia);
        QCOMPARE(finishing.count(), 2);
    }

    void deviceThatFailsToOpen_givesResourceErrorOnce()
    {
        Fixture f;
        // Set before play(), because the device is opened only when the loaded track is to start.
        f.sink->setOpenFails(true);
        f.player->setSource(m_short);
        f.player->play();
        QTRY_COMPARE_WITH_TIMEOUT(f.player->status(), Status::InvalidMedia, kLoadTimeoutMs);
        QCOMPARE(f.player->error(), Error::ResourceError);
        QCOMPARE(f.player->errorString(), u"Test sink refused to open"_s);
        QCOMPARE(f.player->playbackState(), State::StoppedState);
        // The load itself succeeds, so LoadedMedia comes before the failure. The error is
        // announced before InvalidMedia, so a handler of that status can already read error().
        QCOMPARE(f.recorder->only({u"errorChanged"_s, u"statusChanged"_s}),
                 (QStringList{u"statusChanged(LoadingMedia)"_s, u"statusChanged(LoadedMedia)"_s,
                              u"errorChanged(ResourceError)"_s, u"statusChanged(InvalidMedia)"_s}));

        // The session is still alive, so a retry only opens the device again.
        f.sink->setOpenFails(false);
        f.player->play();
        QCOMPARE(f.player->playbackState(), State::PlayingState);
        QVERIFY(f.player->audioOutput()->sink()->isDeviceOpen());
    }

    // The null output asked for is no device failure: the source loads and
    // "plays" to nowhere, with no error and no warning in the host's log.
    void nullOutputAskedFor_loadsAndPlaysWithoutError()
    {
        // The pattern matches any message that is not empty, so a single warning fails the test.
        QTest::failOnWarning(QRegularExpression(u"."_s));
        // Built without Fixture, because the output is chosen in the constructor and there is no
        // test sink to control here.
        AurenPlayer player(AurenAudioOutput::Backend::Null, nullptr);
        SignalRecorder recorder(&player);
        player.setSource(m_short);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kLoadTimeoutMs);
        QCOMPARE(player.status(), Status::LoadedMedia);
        QCOMPARE(player.error(), Error::NoError);
        QCOMPARE(player.errorString(), QString());
        QCOMPARE(recorder.only({u"errorChanged"_s, u"statusChanged"_s}),
                 (QStringList{u"statusChanged(LoadingMedia)"_s, u"statusChanged(LoadedMedia)"_s}));
        player.pause();
        QCOMPARE(player.playbackState(), State::PausedState);
        player.stop();
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(player.error(), Error::NoError);
    }

    // The load resumes, cancelled, while its player is destroyed: it must
    // touch nothing of it, and must not wait for an event-loop turn that may
    // never come (its coroutine frames would leak). So the destruction itself
    // resumes it, and afterwards it has nothing left to say (it would log its
    // cancellation, or crash on the freed controller, had it gone on).
    void destroyingThePlayerWhileALoadIsSuspended_resumesTheLoadAtOnce()
    {
        // The decoder's test hook holds the open for a second; its warning
        // tells when the decode thread is inside it.
        enum class Phase { Loading, Destroying, Destroyed };
        // The message handler is a plain function pointer, so its lambda can capture nothing and
        // shares its state through statics. The flag and the phase are atomic because messages may
        // also come from the decode thread.
        static std::atomic<bool> opening{false};
        static std::atomic<Phase> phase{Phase::Loading};
        static QStringList linesDuring; // player thread only
        static QStringList linesAfter;  // player thread only
        // Statics outlive the call, so a repeated run of this test would otherwise start with the
        // results of the last one.
        opening = false;
        phase = Phase::Loading;
        linesDuring.clear();
        linesAfter.clear();
        // While installed, the handler takes every message and passes none on. Lines from the
        // player category are kept only in the last two phases.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &message) {
                if (message.contains(u"AUREN_TEST_SLOW_OPEN is set"_s))
                    opening = true;
                if (qstrcmp(context.category, "org.orvik.aurenmediabackend.player") != 0)
                    return;
                if (phase == Phase::Destroying)
                    linesDuring << message;
                else if (phase == Phase::Destroyed)
                    linesAfter << message;
            });
        // A failed check returns from the function early. The guard still runs then, so the
        // environment variable, the filter rules and the handler cannot leak into later tests.
        const auto restore = qScopeGuard([previous] {
            qunsetenv("AUREN_TEST_SLOW_OPEN");
            QLoggingCategory::setFilterRules(QString());
            qInstallMessageHandler(previous);
        });
        QLoggingCategory::setFilterRules(u"org.orvik.aurenmediabackend.player.debug=true"_s);
        qputenv("AUREN_TEST_SLOW_OPEN", "1");
        auto player = std::make_unique<AurenPlayer>();
        player->setSource(m_short);
        player->play();
        // Waits until the decoder is inside the slowed open. Destroying the player sooner could
        // miss the suspended load that this test is about.
        QTRY_VERIFY(opening.load());
        QCOMPARE(player->status(), Status::LoadingMedia);
        // The phase changes directly around reset(), so linesDuring gets exactly what is logged
        // while the destructor runs.
        phase = Phase::Destroying;
        player.reset();
        phase = Phase::Destroyed;
        QVERIFY2(linesDuring.contains(u"startLoad resumed after its player was destroyed, discarding"_s),
                 qPrintable(linesDuring.join(u'\n')));
        bool marker = false;
        // Queued behind what has already been posted to this thread at the same priority. Once the
        // marker is set, a late resumption of the load would have run and left its line in
        // linesAfter.
        QMetaObject::invokeMethod(this, [&marker] { marker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(marker);
        QCOMPARE(linesAfter, QStringList());

        // A new player must load and play after the abandoned load. The guard has not run yet, so
        // the slow open is still switched on; its second fits into the five-second wait.
        Fixture f;
        QVERIFY(f.playUntilPlaying(m_short));
    }

private:
    QUrl m_short;
    QUrl m_long;
};

// The waits need the event loop of a QCoreApplication, but no test here needs a display.
QTEST_GUILESS_MAIN(TestPlayerState)
#include "tst_playerstate.moc"
