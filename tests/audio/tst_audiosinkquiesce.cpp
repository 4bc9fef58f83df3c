// close() against a render callback in flight: the device is released only
// once the callback has left the sink, a callback that never leaves costs a
// kept device rather than a use after free, and callbacks that arrive while
// the sink is closed touch nothing.
#include "AudioSink.h"
#include "TestAudioSink.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kRequest = 256;

// A device whose callback can close its own sink, as a backend reacting to
// its own device inside the callback would.
class SelfClosingSink : public TestAudioSink
{
public:
    // Render thread: one callback that closes the sink; false when refused.
    bool closeFromCallback()
    {
        const RenderScope scope(*this);
        if (!scope)
            return false;
        close();
        return true;
    }
};

// A sink with a second of audio queued, one callback parked inside it.
struct HeldRender
{
    Pipe<float> pipe{65536};
    SelfClosingSink sink;
    std::thread render;

    HeldRender()
    {
        const std::vector<float> samples(4096, 0.5f);
        sink.samplesProduced(sink.streamGeneration(), pipe.producer().write(samples, std::stop_token()));
        sink.setAudioPipe(&pipe);
        sink.open(48000, 2);
        sink.setRenderHeld(true);
        render = std::thread([this] { sink.render(kRequest, 0us); });
    }
    ~HeldRender()
    {
        sink.setRenderHeld(false);
        if (render.joinable())
            render.join();
        sink.close();
        sink.setAudioPipe(nullptr);
    }
};

} // namespace

class TestAudioSinkQuiesce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void close_renderInFlight_releasesDeviceAfterItLeaves();
    void close_renderStuck_keepsDeviceAfterTimeout();
    void render_whileClosed_touchesNothing();
    void close_fromOwnCallback_waitsOnlyForOthers_data();
    void close_fromOwnCallback_waitsOnlyForOthers();
};

void TestAudioSinkQuiesce::initTestCase()
{
    // The close from a callback of its own sink says so only at debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.audio.debug=true"));
}

void TestAudioSinkQuiesce::close_renderInFlight_releasesDeviceAfterItLeaves()
{
    HeldRender held;
    QTRY_COMPARE(held.sink.heldRenders(), 1);

    std::thread closer([&held] { held.sink.close(); });
    QTRY_VERIFY(!held.sink.isDeviceOpen()); // close() is under way
    held.sink.setRenderHeld(false);
    held.render.join();
    closer.join();

    QCOMPARE(held.sink.rendersOnReleasedDevice(), 0);
    QVERIFY(held.sink.isDeviceReleased());
    QCOMPARE(held.sink.samplesConsumed(), kRequest); // the held callback did play
}

void TestAudioSinkQuiesce::close_renderStuck_keepsDeviceAfterTimeout()
{
    HeldRender held;
    QTRY_COMPARE(held.sink.heldRenders(), 1);

    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^close\\(\\): render callbacks did not quiesce within 500 ms")));
    held.sink.close();
    QVERIFY(!held.sink.isDeviceOpen());
    QVERIFY(!held.sink.isDeviceReleased());

    held.sink.setRenderHeld(false);
    held.render.join();
    QCOMPARE(held.sink.rendersOnReleasedDevice(), 0);
    // Once the callback has left, the next close() frees the device.
    held.sink.close();
    QVERIFY(held.sink.isDeviceReleased());
}

void TestAudioSinkQuiesce::render_whileClosed_touchesNothing()
{
    Pipe<float> pipe(65536);
    TestAudioSink sink;
    const std::vector<float> samples(4096, 0.5f);
    sink.samplesProduced(sink.streamGeneration(), pipe.producer().write(samples, std::stop_token()));
    sink.setAudioPipe(&pipe);

    QCOMPARE(sink.render(kRequest, 0us), 0u); // never opened
    sink.open(48000, 2);
    QCOMPARE(sink.render(kRequest, 0us), kRequest);
    sink.close();
    QCOMPARE(sink.render(kRequest, 0us), 0u);

    QCOMPARE(sink.samplesConsumed(), kRequest);
    QCOMPARE(sink.rendersOnReleasedDevice(), 0);
    sink.setAudioPipe(nullptr);
}

void TestAudioSinkQuiesce::close_fromOwnCallback_waitsOnlyForOthers_data()
{
    QTest::addColumn<bool>("otherInside");
    QTest::newRow("alone") << false;
    QTest::newRow("beside a callback on another thread") << true;
}

// Waiting for the calling callback itself would always run out the bound
// with a critical line; the device stays, since that callback goes on.
void TestAudioSinkQuiesce::close_fromOwnCallback_waitsOnlyForOthers()
{
    QFETCH(bool, otherInside);
    HeldRender held;
    QTRY_COMPARE(held.sink.heldRenders(), 1);
    if (!otherInside) {
        held.sink.setRenderHeld(false);
        held.render.join();
    }

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
                                         "^close\\(\\) called from inside a render callback of this sink")));
    std::atomic<bool> closed{false};
    std::thread callback([&] { closed = held.sink.closeFromCallback(); });
    QTRY_VERIFY(!held.sink.isDeviceOpen()); // close() is under way
    if (otherInside) {
        held.sink.setRenderHeld(false);
        held.render.join();
    }
    callback.join();

    QVERIFY(closed);
    QVERIFY(!held.sink.isDeviceReleased());
    QCOMPARE(held.sink.rendersOnReleasedDevice(), 0);
    QCOMPARE(held.sink.samplesConsumed(), kRequest); // the other callback did play
}

QTEST_GUILESS_MAIN(TestAudioSinkQuiesce)
#include "tst_audiosinkquiesce.moc"
