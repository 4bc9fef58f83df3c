// Loudness levelling in the render callback: each sample handed out is
// multiplied by the factor of the track it belongs to, switching exactly at
// a boundary's sample, whatever the callbacks' sizes; settings apply from the
// next callback; each generation starts with the tags announced for it.
#include "AudioSink.h"
#include "TestAudioSink.h"

#include <QRegularExpression>
#include <QTest>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;
using Mode = ReplayGainSettings::Mode;

namespace {

// Plays a constant level through an AudioSink and reads the applied factor back from what comes
// out. GainSinkFixture writes samples into a pipe, announces tags and boundaries for the sink's
// current generation, and renders by hand, so a test decides where each callback starts and ends.
// Expected factors come from ReplayGainSettings::factor(), so what is checked is where and when a
// factor takes effect, not how decibels become one. Order matters: tags are announced before the
// samples they cover, and a boundary is set between the two produce() calls it separates.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr float kLevel = 0.25f; // every produced sample; what comes out over it is the factor

TrackGain tagged(float trackDb, float albumDb, std::optional<float> trackPeak = {}, bool albumContinues = false)
{
    TrackGain gain;
    gain.trackGainDb = trackDb;
    gain.albumGainDb = albumDb;
    gain.trackPeak = trackPeak;
    gain.albumContinues = albumContinues;
    return gain;
}

// The fallback of -9 dB differs from the tagged gains used below (-6, -2, 3 and 4 dB), so an
// untagged stretch does not pass for a tagged one by sharing its figure.
ReplayGainSettings settingsFor(Mode mode, float fallbackDb = -9.0f)
{
    ReplayGainSettings settings;
    settings.mode = mode;
    settings.fallbackDb = fallbackDb;
    return settings;
}

class GainSinkFixture
{
public:
    GainSinkFixture()
    {
        sink.setAudioPipe(&pipe);
        sink.open(kRate, kChannels);
        sink.setAutoCompleteDrain(false);
    }

    // `count` is in single samples, not frames: with two channels, 1000 samples are 500 frames.
    // The sink is told what write() returned, for the generation read just before.
    void produce(std::uint64_t count)
    {
        const std::uint64_t generation = sink.streamGeneration();
        const std::vector<float> values(count, kLevel);
        sink.samplesProduced(generation, pipe.producer().write(values, {}));
    }

    // Falls after whatever has been produced so far, so the next produce() supplies the new
    // track's first sample. Rate and channels match those of open().
    bool boundary(std::uint32_t trackId, const TrackGain &gain)
    {
        return sink.boundaryTrackStart(trackId, kRate, kChannels, std::nullopt, sink.streamGeneration(), gain);
    }

    // Stops at the first callback that yields nothing, so everything to be heard must be produced
    // beforehand.
    void renderAll(std::uint64_t request)
    {
        while (sink.render(request, 0us) > 0) {
        }
    }

    // Empty when every captured sample from `from` on, up to `to`, is kLevel x factor.
    QString mismatch(std::size_t from, std::size_t to, float factor) const
    {
        const std::vector<float> heard = sink.captured();
        if (heard.size() < to)
            return QStringLiteral("only %1 samples heard, %2 expected").arg(heard.size()).arg(to);
        for (std::size_t i = from; i < to; ++i) {
            // Exact comparison works because kLevel is a power of two: a factor of 0.5 gives
            // 0.125, and 0.125 / 0.25 is 0.5 again, with no rounding either way.
            if (heard[i] != kLevel * factor)
                return QStringLiteral("sample %1: factor %2, expected %3")
                    .arg(i)
                    .arg(double(heard[i] / kLevel))
                    .arg(double(factor));
        }
        return {};
    }

    // Declared before the sink, so it is destroyed after the sink that was given its address.
    Pipe<float> pipe{16384};
    TestAudioSink sink;
};

} // namespace

Q_DECLARE_METATYPE(ReplayGainSettings::Mode)

class TestAudioSinkReplayGain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void gain_switchesAtTheBoundarySample_data();
    void gain_switchesAtTheBoundarySample();
    void settingsChange_appliesFromTheNextCallback();
    void newGeneration_startsWithItsAnnouncedTags_unannouncedPlaysUntagged();
};

void TestAudioSinkReplayGain::gain_switchesAtTheBoundarySample_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<std::uint64_t>("request");

    const std::pair<const char *, Mode> modes[] = {
        {"off", Mode::Off}, {"track", Mode::Track}, {"album", Mode::Album}, {"auto", Mode::Auto}};
    for (const auto &[name, mode] : modes) {
        // 300: both boundaries inside reads; 500: both at a read's first
        // sample (crossed before the read); 2000: both inside one read.
        for (const std::uint64_t request : {300u, 500u, 2000u})
            QTest::addRow("%s, %d per callback", name, int(request)) << mode << request;
    }
}

void TestAudioSinkReplayGain::gain_switchesAtTheBoundarySample()
{
    QFETCH(Mode, mode);
    QFETCH(std::uint64_t, request);

    GainSinkFixture f;
    const ReplayGainSettings settings = settingsFor(mode);
    f.sink.setReplayGain(settings);
    const TrackGain first = tagged(-6.0f, -2.0f);
    const TrackGain second = tagged(4.0f, -2.0f, 0.9f, true);
    f.sink.announceTrackGain(first, f.sink.streamGeneration());
    f.produce(1000);
    // The first 1000 samples are queued by now, so this boundary falls at sample 1000 and the next
    // one at 1500.
    QVERIFY(f.boundary(1, second));
    f.produce(500);
    QVERIFY(f.boundary(2, TrackGain{})); // untagged: the fallback
    f.produce(700);
    f.renderAll(request);

    // 1000 + 500 + 700: a sample dropped or repeated at a boundary would shift the ranges checked
    // below.
    QCOMPARE(f.sink.captured().size(), 2200u);
    QVERIFY2(f.mismatch(0, 1000, settings.factor(first)).isEmpty(), qPrintable(f.mismatch(0, 1000, settings.factor(first))));
    QVERIFY2(f.mismatch(1000, 1500, settings.factor(second)).isEmpty(),
             qPrintable(f.mismatch(1000, 1500, settings.factor(second))));
    QVERIFY2(f.mismatch(1500, 2200, settings.factor(TrackGain{})).isEmpty(),
             qPrintable(f.mismatch(1500, 2200, settings.factor(TrackGain{}))));
}

void TestAudioSinkReplayGain::settingsChange_appliesFromTheNextCallback()
{
    GainSinkFixture f;
    const TrackGain gain = tagged(-6.0f, -2.0f);
    f.sink.announceTrackGain(gain, f.sink.streamGeneration());
    // All 900 samples are queued before any setting changes, so a factor applied when writing
    // instead of when rendering would show up in the ranges below.
    f.produce(900);

    QCOMPARE(f.sink.render(300, 0us), 300u);
    const ReplayGainSettings track = settingsFor(Mode::Track);
    f.sink.setReplayGain(track);
    QCOMPARE(f.sink.render(300, 0us), 300u);
    ReplayGainSettings louder = track;
    louder.preampDb = 3.0f;
    f.sink.setReplayGain(louder);
    QCOMPARE(f.sink.render(300, 0us), 300u);

    // No settings had been given by the first callback, so it plays at full level despite the
    // announced tags.
    QVERIFY(f.mismatch(0, 300, 1.0f).isEmpty());
    QVERIFY2(f.mismatch(300, 600, track.factor(gain)).isEmpty(), qPrintable(f.mismatch(300, 600, track.factor(gain))));
    QVERIFY2(f.mismatch(600, 900, louder.factor(gain)).isEmpty(), qPrintable(f.mismatch(600, 900, louder.factor(gain))));
    QCOMPARE(f.sink.replayGain().preampDb, 3.0f);
}

void TestAudioSinkReplayGain::newGeneration_startsWithItsAnnouncedTags_unannouncedPlaysUntagged()
{
    GainSinkFixture f;
    const ReplayGainSettings settings = settingsFor(Mode::Track);
    f.sink.setReplayGain(settings);
    const TrackGain before = tagged(-6.0f, -2.0f);
    const TrackGain after = tagged(3.0f, -2.0f);
    f.sink.announceTrackGain(before, f.sink.streamGeneration());
    f.produce(400);
    QVERIFY(f.boundary(1, after));
    // 800 samples are queued with a boundary at 400 and only 200 get heard, so the seek finds 600
    // samples and the boundary still waiting.
    f.produce(400);
    QCOMPARE(f.sink.render(200, 0us), 200u);

    // A seek: the boundary not yet heard goes with the flush; the track the
    // decoder is on announces its tags for the new generation.
    f.sink.setPositionOffset(0ms, AudioSink::PositionResetMode::Seek);
    QCOMPARE(f.sink.render(100, 0us), 0u); // performs the flush
    // The generation is read again after the flush; the number used before the seek belongs to the
    // discarded stream.
    f.sink.announceTrackGain(after, f.sink.streamGeneration());
    f.produce(300);
    f.renderAll(100);
    QCOMPARE(f.sink.captured().size(), 500u);
    QVERIFY(f.mismatch(0, 200, settings.factor(before)).isEmpty());
    QVERIFY2(f.mismatch(200, 500, settings.factor(after)).isEmpty(), qPrintable(f.mismatch(200, 500, settings.factor(after))));

    f.sink.setPositionOffset(0ms, AudioSink::PositionResetMode::Seek);
    QCOMPARE(f.sink.render(100, 0us), 0u);
    // Nothing is announced this time, so these samples must get the factor of a default TrackGain
    // and not keep the tags of the generation before.
    f.produce(300);
    f.renderAll(100);
    QVERIFY2(f.mismatch(500, 800, settings.factor(TrackGain{})).isEmpty(),
             qPrintable(f.mismatch(500, 800, settings.factor(TrackGain{}))));
}

QTEST_GUILESS_MAIN(TestAudioSinkReplayGain)
#include "tst_audiosinkreplaygain.moc"
