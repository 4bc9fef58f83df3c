// The player's ReplayGain settings: their defaults, the ranges they are kept
// in, a NaN that changes nothing, and a notification only for a real change,
// each value reaching the sink that applies it.
#include "AudioSink.h"
#include "AurenPlayer.h"
#include "PlayerTestSupport.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace AurenMediaBackend;
using Mode = AurenPlayer::ReplayGainMode;

class TestPlayerReplayGain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so each player built in this class comes after the switch
    // to the test sink.
    void initTestCase() { PlayerTestSupport::useTestSink(); }
    // Runs before each test and each data row. QtTest drops the warning pattern when a test
    // function ends, so it has to be set again here rather than once in initTestCase().
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void defaults_offNoPreampGuardOnNoFallback();
    void decibelSettings_clampedOrIgnored_notifiedOnChange_data();
    void decibelSettings_clampedOrIgnored_notifiedOnChange();
    void modeAndGuard_reachTheSink_notifiedOnChange();
};

void TestPlayerReplayGain::defaults_offNoPreampGuardOnNoFallback()
{
    AurenPlayer player;
    QCOMPARE(player.replayGainMode(), Mode::Off);
    QCOMPARE(player.replayGainPreamp(), 0.0);
    QCOMPARE(player.replayGainPreventClipping(), true);
    QCOMPARE(player.replayGainFallback(), 0.0);
    QCOMPARE(player.audioOutput()->sink()->replayGain().mode, ReplayGainSettings::Mode::Off);
}

void TestPlayerReplayGain::decibelSettings_clampedOrIgnored_notifiedOnChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("notifications");

    // Both settings share one range and one default, so the same six rows serve both. The row name
    // is formatted at once, so the pointer into property need only last for this pass.
    for (const QByteArray &property : {QByteArray("replayGainPreamp"), QByteArray("replayGainFallback")}) {
        const char *name = property.constData();
        QTest::addRow("%s in range", name) << property << -7.5 << -7.5 << 1;
        // The one notification must carry the clamped value: 100 is stored and announced as 15.
        QTest::addRow("%s above +15", name) << property << 100.0 << 15.0 << 1;
        QTest::addRow("%s below -15", name) << property << -100.0 << -15.0 << 1;
        // NaN compares unequal even to itself, so a plain "is it different" test would take it for
        // a change. The 0.0 expected here is the untouched default.
        QTest::addRow("%s NaN", name) << property << std::nan("") << 0.0 << 0;
        QTest::addRow("%s unchanged", name) << property << 0.0 << 0.0 << 0;
        // Infinity is ordered, unlike NaN, so it is clamped to the upper bound like any large
        // number.
        QTest::addRow("%s infinite", name) << property << std::numeric_limits<double>::infinity() << 15.0 << 1;
    }
}

void TestPlayerReplayGain::decibelSettings_clampedOrIgnored_notifiedOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(double, value);
    QFETCH(double, expected);
    QFETCH(int, notifications);

    AurenPlayer player;
    // Looking the property up by name lets one body test both setters. An unknown name gives index
    // -1 and an invalid QMetaProperty, which the notify-signal check below then catches.
    const QMetaProperty meta = player.metaObject()->property(player.metaObject()->indexOfProperty(property));
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy spy(&player, meta.notifySignal());
    // True is expected in the NaN row too: it says that the write went through, not that the value
    // changed.
    QVERIFY(meta.write(&player, value));
    QCOMPARE(meta.read(&player).toDouble(), expected);
    QCOMPARE(spy.size(), notifications);
    // Without a notification the spy is empty and at(0) would be out of range, hence the
    // condition.
    if (notifications)
        QCOMPARE(spy.at(0).at(0).toDouble(), expected);
    const ReplayGainSettings applied = player.audioOutput()->sink()->replayGain();
    // QCOMPARE wants one type on both sides, hence the cast. The expected values (0, -7.5, 15 and
    // -15) are exact in float as well as in double, so no tolerance is needed.
    QCOMPARE(double(property == "replayGainPreamp" ? applied.preampDb : applied.fallbackDb), expected);
}

void TestPlayerReplayGain::modeAndGuard_reachTheSink_notifiedOnChange()
{
    AurenPlayer player;
    QSignalSpy modes(&player, &AurenPlayer::replayGainModeChanged);
    QSignalSpy guards(&player, &AurenPlayer::replayGainPreventClippingChanged);

    // Three calls, one signal: only the first of them changes the mode.
    player.setReplayGainMode(Mode::Auto);
    player.setReplayGainMode(Mode::Auto);
    player.setReplayGainMode(Mode(7)); // no such mode: ignored
    QCOMPARE(player.replayGainMode(), Mode::Auto);
    QCOMPARE(modes.size(), 1);
    QCOMPARE(modes.at(0).at(0).value<Mode>(), Mode::Auto);
    QCOMPARE(player.audioOutput()->sink()->replayGain().mode, ReplayGainSettings::Mode::Auto);

    // The guard is on by default, so the first call is a change and the second is not.
    player.setReplayGainPreventClipping(false);
    player.setReplayGainPreventClipping(false);
    QCOMPARE(guards.size(), 1);
    QCOMPARE(player.audioOutput()->sink()->replayGain().preventClipping, false);
}

QTEST_MAIN(TestPlayerReplayGain)
#include "tst_playerreplaygain.moc"
