#include "PositionEstimator.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The estimator runs on a hand-driven clock and device position; ticks are
// called directly (the test never spins the event loop, so the real timer
// never fires on its own).
class Fixture
{
public:
    Fixture()
    {
        estimator.setMonotonicClock([this] { return now; });
        estimator.setDevicePositionCallback([this] {
            ++deviceQueries;
            return device;
        });
    }

    qint64 lastEmitted() const { return spy.last().at(0).value<milliseconds>().count(); }

    milliseconds now{100000};
    std::optional<milliseconds> device;
    int deviceQueries = 0;
    PositionEstimator estimator;
    QSignalSpy spy{&estimator, &PositionEstimator::positionChanged};
};

class TestPositionEstimator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstTick_anchorsAtDevicePosition_elseAtHeldValue()
    {
        Fixture f;
        f.device = 12000ms;
        f.estimator.start();
        f.estimator.tick();
        QCOMPARE(f.spy.count(), 1);
        QCOMPARE(f.lastEmitted(), 12000);
        f.now += 200ms;
        f.device = 12200ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 12200);

        Fixture g;
        g.estimator.resetPosition(3000ms);
        g.estimator.start();
        g.now += 1000ms; // time before the first tick does not count
        g.estimator.tick();
        QCOMPARE(g.lastEmitted(), 3000);
    }

    // A device opened (or resumed, or flushed for a seek) plays nothing out
    // for a while: a PulseAudio sink with default settings reports 0 ms for
    // several hundred milliseconds after the stream starts.
    void deviceNotYetPlaying_positionHoldsUntilTheDeviceMoves_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("start") << false;
        QTest::newRow("resume after freeze") << true;
    }

    void deviceNotYetPlaying_positionHoldsUntilTheDeviceMoves()
    {
        QFETCH(bool, resume);
        Fixture f;
        f.device = 4000ms;
        if (resume) {
            f.estimator.start();
            f.estimator.tick();
            f.now += 50ms;
            f.device = 4050ms;
            f.estimator.tick();
            f.estimator.freeze();
            f.now += 3000ms;
        }
        f.estimator.start();
        const qint64 anchor = f.device->count();
        for (int i = 0; i < 12; ++i) {
            f.estimator.tick();
            QCOMPARE(f.lastEmitted(), anchor);
            f.now += 50ms;
        }
        QCOMPARE(f.estimator.position().count(), anchor); // between ticks too

        f.device = *f.device + 20ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), anchor + 20);
        f.now += 100ms; // from here on the clock carries it between comparisons
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), anchor + 120);
    }

    void deviceDrift_reanchorsOnlyBeyondTolerance_data()
    {
        QTest::addColumn<int>("drift");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("151 ms ahead re-anchors") << 151 << qint64(10651);
        QTest::newRow("151 ms behind re-anchors") << -151 << qint64(10349);
        QTest::newRow("150 ms ahead is kept") << 150 << qint64(10500);
        QTest::newRow("150 ms behind is kept") << -150 << qint64(10500);
    }

    void deviceDrift_reanchorsOnlyBeyondTolerance()
    {
        QFETCH(int, drift);
        QFETCH(qint64, expected);
        Fixture f;
        f.device = 9950ms;
        f.estimator.start();
        f.estimator.tick();
        f.now += 50ms;
        f.device = 10000ms; // playing
        f.estimator.tick();

        // Before 500 ms have passed the device is not consulted at all.
        f.now += 499ms;
        f.device = 10499ms + milliseconds(drift + 1000);
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 10499);

        f.now += 1ms;
        f.device = 10500ms + milliseconds(drift);
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), expected);
    }

    void keptAnchor_nextComparisonWaitsAnotherInterval()
    {
        Fixture f;
        f.device = 0ms;
        f.estimator.start();
        f.estimator.tick();
        f.now += 500ms;
        f.device = 500ms; // in agreement: the check time moves on
        f.estimator.tick();
        f.now += 400ms;
        f.device = 5000ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 900);
        f.now += 100ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 5000);
    }

    // Asking a PulseAudio device takes its main loop's lock: between two
    // comparisons the answer would go unused.
    void runningTicks_askTheDeviceOnlyWhenComparing()
    {
        Fixture f;
        f.device = 0ms;
        f.estimator.start();
        f.estimator.tick(); // anchors at the device
        f.now += 50ms;
        f.device = 50ms;
        f.estimator.tick(); // the device has moved: running
        const int afterStart = f.deviceQueries;
        for (int i = 0; i < 20; ++i) { // one second of 50 ms ticks
            f.now += 50ms;
            f.device = *f.device + 50ms;
            f.estimator.tick();
        }
        QCOMPARE(f.deviceQueries - afterStart, 2); // at 500 and 1000 ms
        QCOMPARE(f.lastEmitted(), 1050);
    }

    void duration_capsEveryValue()
    {
        Fixture f;
        f.estimator.setDuration(10000ms);
        f.device = 9900ms;
        f.estimator.start();
        f.estimator.tick();
        f.device.reset();
        f.now += 5000ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 10000);
        QCOMPARE(f.estimator.position(), 10000ms);

        f.estimator.snapToDuration();
        QCOMPARE(f.lastEmitted(), 10000);
        f.now += 5000ms;
        QCOMPARE(f.estimator.position(), 10000ms);
    }

    void snapToDuration_withoutDuration_doesNothing()
    {
        Fixture f;
        f.estimator.snapToDuration();
        f.estimator.setDuration(0ms);
        f.estimator.snapToDuration();
        QCOMPARE(f.spy.count(), 0);
    }

    void freeze_holdsValueReached_andLaterTicksEmitNothing()
    {
        Fixture f;
        f.device = 950ms;
        f.estimator.start();
        f.estimator.tick();
        f.now += 50ms;
        f.device = 1000ms; // playing
        f.estimator.tick();
        f.now += 300ms;
        f.estimator.freeze();
        QCOMPARE(f.estimator.position(), 1300ms);
        f.now += 5000ms;
        QCOMPARE(f.estimator.position(), 1300ms);
        const int emitted = f.spy.count();
        f.estimator.tick();
        QCOMPARE(f.spy.count(), emitted);

        // Resuming re-anchors at the device, not at the frozen value.
        f.device = 1250ms;
        f.estimator.start();
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 1250);
    }

    void seek_clampsToDuration_data()
    {
        QTest::addColumn<std::optional<milliseconds>>("duration");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("negative") << std::optional<milliseconds>(10000ms) << qint64(-5) << qint64(0);
        QTest::newRow("inside") << std::optional<milliseconds>(10000ms) << qint64(4000) << qint64(4000);
        QTest::newRow("beyond") << std::optional<milliseconds>(10000ms) << qint64(20000) << qint64(10000);
        QTest::newRow("unknown duration") << std::optional<milliseconds>() << qint64(4000) << qint64(0);
        QTest::newRow("zero duration") << std::optional<milliseconds>(0ms) << qint64(4000) << qint64(0);
    }

    void seek_clampsToDuration()
    {
        QFETCH(std::optional<milliseconds>, duration);
        QFETCH(qint64, target);
        QFETCH(qint64, expected);
        Fixture f;
        f.estimator.setDuration(duration);
        f.estimator.seek(milliseconds(target));
        QCOMPARE(f.spy.count(), 1);
        QCOMPARE(f.lastEmitted(), expected);
        QCOMPARE(f.estimator.position().count(), expected);
        f.estimator.seek(milliseconds(target)); // emitted even without a change
        QCOMPARE(f.spy.count(), 2);
    }

    void seekWhileRunning_nextTickReanchorsAtTarget()
    {
        Fixture f;
        f.estimator.setDuration(60000ms);
        f.estimator.start();
        f.estimator.tick();
        f.now += 1000ms;
        f.estimator.seek(30000ms);
        f.now += 100ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 30000);
        f.now += 50ms;
        f.estimator.tick();
        QCOMPARE(f.lastEmitted(), 30050);
    }

    void resetPosition_emitsOnlyOnChange()
    {
        Fixture f;
        f.estimator.resetPosition();
        QCOMPARE(f.spy.count(), 0);
        f.estimator.resetPosition(2000ms);
        QCOMPARE(f.spy.count(), 1);
        QCOMPARE(f.lastEmitted(), 2000);
        f.estimator.resetPosition(2000ms);
        QCOMPARE(f.spy.count(), 1);

        // Compared with the extrapolated value, not the stale held one.
        f.estimator.anchorAt(2000ms);
        f.now += 500ms;
        f.estimator.resetPosition(2000ms);
        QCOMPARE(f.spy.count(), 2);
    }

    void trackChanged_restartsAtZeroAnchored()
    {
        Fixture f;
        f.estimator.resetPosition(5000ms);
        f.estimator.trackChanged(8000ms);
        QCOMPARE(f.lastEmitted(), 0);
        f.now += 9000ms; // anchored without timer: keeps advancing, capped by the new duration
        QCOMPARE(f.estimator.position(), 8000ms);
    }

    void withoutInjectedClock_usesElapsedTime()
    {
        PositionEstimator estimator;
        const auto first = estimator.elapsed();
        QTRY_VERIFY(estimator.elapsed() > first);
    }
};

QTEST_GUILESS_MAIN(TestPositionEstimator)
#include "tst_positionestimator.moc"
