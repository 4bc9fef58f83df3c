// Which of a track's tags the settings pick, and the factor they make of it.
#include "ReplayGainSettings.h"

#include <QTest>

#include <cmath>

using namespace AurenMediaBackend;
using Mode = ReplayGainSettings::Mode;

namespace {

// Decibels to an amplitude factor, hence the division by 20 and not the 10 used for power: -6 dB
// gives about 0.501.
float fromDb(double db)
{
    return float(std::pow(10.0, db / 20.0));
}

// An empty optional stands for a missing tag, which is not the same as a gain of 0 dB: a missing
// gain makes the settings look at the other tag or the fallback.
TrackGain tags(std::optional<float> track, std::optional<float> album, std::optional<float> trackPeak = {},
               std::optional<float> albumPeak = {}, bool albumContinues = false)
{
    TrackGain gain;
    gain.trackGainDb = track;
    gain.albumGainDb = album;
    gain.trackPeak = trackPeak;
    gain.albumPeak = albumPeak;
    gain.albumContinues = albumContinues;
    return gain;
}

} // namespace

// Lets a data column carry the type in a QVariant. The macro specialises a Qt template, so it
// stands outside the anonymous namespace.
Q_DECLARE_METATYPE(TrackGain)
Q_DECLARE_METATYPE(ReplayGainSettings::Mode)

class TestReplayGainSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void factor_picksGainByMode_data();
    void factor_picksGainByMode();
};

void TestReplayGainSettings::factor_picksGainByMode_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<TrackGain>("gain");
    QTest::addColumn<float>("preamp");
    QTest::addColumn<bool>("preventClipping");
    QTest::addColumn<float>("fallback");
    QTest::addColumn<float>("expected");

    const TrackGain both = tags(-6.0f, -3.0f);
    // Preamp and fallback are non-zero on purpose: if either leaked through, the factor would
    // differ from 1.0.
    QTest::newRow("off ignores everything") << Mode::Off << both << 6.0f << true << -6.0f << 1.0f;
    QTest::newRow("track") << Mode::Track << both << 0.0f << true << 0.0f << fromDb(-6.0);
    QTest::newRow("album") << Mode::Album << both << 0.0f << true << 0.0f << fromDb(-3.0);
    QTest::newRow("auto, first of a run: track") << Mode::Auto << both << 0.0f << true << 0.0f << fromDb(-6.0);
    QTest::newRow("auto, album continues: album")
        << Mode::Auto << tags(-6.0f, -3.0f, {}, {}, true) << 0.0f << true << 0.0f << fromDb(-3.0);
    QTest::newRow("track mode without track gain: album") << Mode::Track << tags({}, -3.0f) << 0.0f << true << 0.0f
                                                         << fromDb(-3.0);
    QTest::newRow("album mode without album gain: track") << Mode::Album << tags(-6.0f, {}) << 0.0f << true << 0.0f
                                                         << fromDb(-6.0);
    // -6 + 4.5 = -1.5 dB.
    QTest::newRow("preamp adds") << Mode::Track << both << 4.5f << true << 0.0f << fromDb(-1.5);
    // The preamp of 40 dB counts as 15, so -6 + 15 = 9 dB. The clipping guard is off, leaving that
    // gain as it is.
    QTest::newRow("preamp beyond the limit is clamped") << Mode::Track << both << 40.0f << false << 0.0f
                                                       << fromDb(9.0);
    // Adding the preamp would give 2 dB; the expected -4 dB shows that it applies to tagged
    // tracks.
    QTest::newRow("untagged: fallback alone, no preamp") << Mode::Track << TrackGain{} << 6.0f << true << -4.0f
                                                        << fromDb(-4.0);
    // The fallback has a limit of its own: -80 dB is raised to -15.
    QTest::newRow("untagged, fallback beyond the limit") << Mode::Album << TrackGain{} << 0.0f << true << -80.0f
                                                        << fromDb(-15.0);
    // 6 dB is a factor of about 1.995, and 1.995 * 0.8 is about 1.6, above full scale. The factor
    // drops to 1 / 0.8 = 1.25, which brings the peak to exactly 1.0.
    QTest::newRow("clipping guard lowers to the peak")
        << Mode::Track << tags(6.0f, {}, 0.8f) << 0.0f << true << 0.0f << 1.0f / 0.8f;
    QTest::newRow("clipping guard off") << Mode::Track << tags(6.0f, {}, 0.8f) << 0.0f << false << 0.0f << fromDb(6.0);
    // 0.501 * 0.8 is about 0.4, so the guard has nothing to lower and does not raise the gain
    // towards the peak either.
    QTest::newRow("guard keeps a gain that does not clip")
        << Mode::Track << tags(-6.0f, {}, 0.8f) << 0.0f << true << 0.0f << fromDb(-6.0);
    // Both gains are equal, so the peak alone decides. The album's 0.8 allows 1.25, whereas the
    // track's 0.5 would allow 2.0 and let the full 1.995 through.
    QTest::newRow("guard uses the album peak for the album gain")
        << Mode::Album << tags(6.0f, 6.0f, 0.5f, 0.8f) << 0.0f << true << 0.0f << 1.0f / 0.8f;
    // The tag alone would not clip. The guard looks at the gain after the preamp: 3 dB is about
    // 1.413, times 0.9 is about 1.27, so the factor becomes 1 / 0.9.
    QTest::newRow("guard with preamp") << Mode::Track << tags(0.0f, {}, 0.9f) << 3.0f << true << 0.0f << 1.0f / 0.9f;
}

void TestReplayGainSettings::factor_picksGainByMode()
{
    QFETCH(Mode, mode);
    QFETCH(TrackGain, gain);
    QFETCH(float, preamp);
    QFETCH(bool, preventClipping);
    QFETCH(float, fallback);
    QFETCH(float, expected);

    ReplayGainSettings settings;
    settings.mode = mode;
    settings.preampDb = preamp;
    settings.preventClipping = preventClipping;
    settings.fallbackDb = fallback;
    // The tolerance is relative because float rounding grows with the value. It needs a positive
    // expected factor, which each row has.
    QVERIFY2(std::abs(settings.factor(gain) - expected) <= 1e-6f * expected,
             qPrintable(QStringLiteral("factor %1, expected %2").arg(double(settings.factor(gain))).arg(double(expected))));
}

QTEST_GUILESS_MAIN(TestReplayGainSettings)
#include "tst_replaygainsettings.moc"
