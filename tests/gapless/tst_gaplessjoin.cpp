// Gapless joins through the whole player on the test sink: a continuous
// signal cut into files at positions that fall inside codec blocks, played
// as a queue the application extends on aboutToFinish, must come out of the
// device sample for sample; the switch is reported when the boundary is
// heard, in order, without touching state or status; a format change
// reopens the device exactly at the boundary.
#include "GaplessMedia.h"
#include "PlayerRig.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdlib>

using namespace AurenMediaBackend;
using Status = AurenPlayer::MediaStatus;
using State = AurenPlayer::PlaybackState;

namespace {

std::vector<QUrl> urlsOf(const std::vector<GaplessMedia::Track> &tracks)
{
    std::vector<QUrl> urls;
    for (const GaplessMedia::Track &track : tracks)
        urls.push_back(track.url);
    return urls;
}

std::int64_t durationMs(const GaplessMedia::Track &track)
{
    return track.frames * 1000 / track.sampleRate;
}

// One FLAC track of noise in the given format, for the format-change cases.
GaplessMedia::Signal formatTrack(int sampleRate, int channels, std::int64_t frames, int noiseKey)
{
    return GaplessMedia::split(QStringLiteral("format-%1-%2").arg(sampleRate).arg(channels), QStringLiteral("flac"),
                               sampleRate, channels, frames, {}, noiseKey);
}

} // namespace

class TestGaplessJoin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void queue_rendersSignalBitExact_andReportsSwitchWhenHeard_data();
    void queue_rendersSignalBitExact_andReportsSwitchWhenHeard();
    void formatChange_reopensDeviceAtBoundary_noSampleLost();
    void formatChange_deviceDoesNotReopen_reportedAndStoppable();
};

void TestGaplessJoin::queue_rendersSignalBitExact_andReportsSwitchWhenHeard_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("wav") << QStringLiteral("wav");
    QTest::newRow("flac") << QStringLiteral("flac");
}

void TestGaplessJoin::queue_rendersSignalBitExact_andReportsSwitchWhenHeard()
{
    QFETCH(QString, codec);
    // Cut points that are multiples of no block size FLAC or the WAV
    // demuxer uses; every part is longer than the sample queue holds.
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("join"), codec, 44100, 2, 132300, {45127, 97003});
    QCOMPARE(signal.tracks.size(), 3u);

    PlayerRig rig;
    QVERIFY(rig.isValid());
    rig.playQueue(urlsOf(signal.tracks));
    // A name given to the first track's stream is reset by the first switch.
    rig.player().setStreamName(QStringLiteral("first track"));
    QVERIFY(rig.renderUntil([&] { return rig.eventsNamed(QStringLiteral("trackChanged")).size() == 2; }));
    QVERIFY(rig.renderToEnd());

    QVERIFY2(GaplessMedia::difference(signal.whole, rig.heard()).isEmpty(),
             qPrintable(GaplessMedia::difference(signal.whole, rig.heard())));

    // Each switch arrives with the render that crossed its boundary: what
    // had been consumed before the new track's first sample is exactly the
    // tracks before it.
    const auto switches = rig.eventsNamed(QStringLiteral("trackChanged"));
    std::uint64_t boundary = 0;
    for (std::size_t i = 0; i < switches.size(); ++i) {
        boundary += signal.tracks[i].samples.size();
        QCOMPARE(switches[i].consumed - std::uint64_t(switches[i].written), boundary);
        QVERIFY(switches[i].heard >= boundary);
        QVERIFY(switches[i].heard <= boundary + 1000);
        QCOMPARE(switches[i].value.toUrl(), signal.tracks[i + 1].url);
        QCOMPARE(switches[i].state, State::PlayingState);
    }

    // Order of the reports at a switch. aboutToFinish for the new track
    // (its whole length is within the default mark) comes after the switch,
    // so that the application, which follows sourceChanged, arms the entry
    // after the new track.
    const QStringList names = rig.eventNames();
    qsizetype from = 0;
    for (std::size_t i = 0; i < switches.size(); ++i) {
        const qsizetype at = names.indexOf(QStringLiteral("trackChanged"), from);
        QVERIFY(at >= 2);
        QCOMPARE(names.mid(at - 2, 7),
                 (QStringList{"positionChanged", "nextSourceChanged", "trackChanged", "sourceChanged", "seekableChanged",
                              "durationChanged", "aboutToFinish"}));
        QCOMPARE(rig.events()[std::size_t(at - 2)].value.toLongLong(), 0);
        QCOMPARE(rig.events()[std::size_t(at + 2)].value.toBool(), true);
        QVERIFY(std::abs(rig.events()[std::size_t(at + 3)].value.toLongLong() - durationMs(signal.tracks[i + 1])) <= 1);
        from = at + 1;
    }
    const auto streamNames = rig.eventsNamed(QStringLiteral("streamNameChanged"));
    QCOMPARE(streamNames.size(), 2u);
    QCOMPARE(streamNames[1].value.toString(), QString());
    const qsizetype firstSwitch = names.indexOf(QStringLiteral("trackChanged"));
    QCOMPARE(names.at(firstSwitch - 3), QStringLiteral("streamNameChanged"));
    QCOMPARE(rig.player().streamName(), QString());
    // The next source armed for the last track was consumed by its switch.
    QVERIFY(rig.player().nextSource().isEmpty());

    // No status or state change from the first load to the end.
    QStringList statuses;
    for (const auto &event : rig.eventsNamed(QStringLiteral("statusChanged")))
        statuses << QString::number(event.value.toInt());
    QCOMPARE(statuses, (QStringList{QString::number(int(Status::LoadingMedia)), QString::number(int(Status::LoadedMedia)),
                                    QString::number(int(Status::EndOfMedia))}));
    const auto states = rig.eventsNamed(QStringLiteral("playbackStateChanged"));
    QCOMPARE(states.size(), 2u);
    QCOMPARE(states[0].value.toInt(), int(State::PlayingState));
    QCOMPARE(states[1].value.toInt(), int(State::StoppedState));
    QVERIFY(states[1].heard == signal.whole.size());
    QCOMPARE(rig.player().source(), signal.tracks[2].url);
    QCOMPARE(rig.player().error(), AurenPlayer::Error::NoError);
    QCOMPARE(rig.control()->openCount(), 1);
}

void TestGaplessJoin::formatChange_reopensDeviceAtBoundary_noSampleLost()
{
    const GaplessMedia::Signal first = formatTrack(44100, 2, 50021, 11);
    const GaplessMedia::Signal second = formatTrack(48000, 1, 43013, 31);
    QCOMPARE(first.tracks.size(), 1u);
    QCOMPARE(second.tracks.size(), 1u);

    PlayerRig rig;
    QVERIFY(rig.isValid());
    rig.playQueue({first.tracks[0].url, second.tracks[0].url});
    QVERIFY(rig.renderUntil([&] { return !rig.eventsNamed(QStringLiteral("trackChanged")).empty(); }));
    QCOMPARE(rig.control()->openCount(), 2);
    QCOMPARE(rig.sink()->sampleRate(), 48000);
    QCOMPARE(rig.sink()->channels(), 1);
    QVERIFY(rig.renderToEnd());

    std::vector<float> expected = first.whole;
    expected.insert(expected.end(), second.whole.begin(), second.whole.end());
    QVERIFY2(GaplessMedia::difference(expected, rig.heard()).isEmpty(),
             qPrintable(GaplessMedia::difference(expected, rig.heard())));

    // The old format played right up to the boundary, the new one from it.
    const auto switched = rig.eventsNamed(QStringLiteral("trackChanged")).front();
    QCOMPARE(switched.heard - std::size_t(switched.written), first.whole.size());
    QCOMPARE(switched.state, State::PlayingState);
    QCOMPARE(rig.player().source(), second.tracks[0].url);
    QCOMPARE(rig.eventsNamed(QStringLiteral("statusChanged")).size(), 3u);
}

void TestGaplessJoin::formatChange_deviceDoesNotReopen_reportedAndStoppable()
{
    const GaplessMedia::Signal first = formatTrack(44100, 2, 50021, 11);
    const GaplessMedia::Signal second = formatTrack(48000, 1, 43013, 31);
    QCOMPARE(first.tracks.size(), 1u);
    QCOMPARE(second.tracks.size(), 1u);

    PlayerRig rig;
    QVERIFY(rig.isValid());
    rig.playQueue({first.tracks[0].url, second.tracks[0].url});
    QVERIFY(rig.renderUntil([&] { return rig.player().nextSource() == second.tracks[0].url; }));
    rig.control()->setOpenFails(true);
    QTest::ignoreMessage(QtCriticalMsg, "Test sink refused to open");
    QTest::ignoreMessage(QtWarningMsg, "audio device failed to open, refusing playback state transition");
    QVERIFY(rig.renderUntil([&] { return rig.player().status() == Status::InvalidMedia; }));

    // The first track was heard to its end, the second not at all.
    QVERIFY2(GaplessMedia::difference(first.whole, rig.heard()).isEmpty(),
             qPrintable(GaplessMedia::difference(first.whole, rig.heard())));
    QCOMPARE(rig.player().error(), AurenPlayer::Error::ResourceError);
    QCOMPARE(rig.player().errorString(), QStringLiteral("Test sink refused to open"));
    QVERIFY(rig.eventsNamed(QStringLiteral("trackChanged")).empty());
    QVERIFY(!rig.sink()->isDeviceOpen());

    // The decode thread, blocked on the queue, lets go on stop.
    rig.player().stop();
    QCOMPARE(rig.player().playbackState(), State::StoppedState);
}

QTEST_GUILESS_MAIN(TestGaplessJoin)
#include "tst_gaplessjoin.moc"
