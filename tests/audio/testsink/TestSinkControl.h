#pragma once

#include <QString>
#include <QtPlugin>

#include <chrono>
#include <cstdint>
#include <vector>

namespace AurenMediaBackend {

// Control of the test output plug-in: an AudioSink whose "device" is driven
// by the test instead of a sound server. Reach it from the sink that the
// output selection returned:
//
//   auto *control = qobject_cast<AurenMediaBackend::TestSinkControl *>(output.sink());
//   control->render(4096);                        // one device callback
//   QCOMPARE(control->captured().size(), 4096u);  // what the device "played"
//
// Plug-in files (built, never installed):
//   <build>/tests/plugins/AurenMediaBackend/AudioSink/aurentestaudiosink.so      "Priority" 100
//   <build>/tests/plugins/AurenMediaBackend/AudioSink/aurentestaudiosink50.so    "Priority" 50
//   <build>/tests/plugins/AurenMediaBackend/AudioSink/aurentestaudiosinknone.so  no "Priority"
// Point AUREN_AUDIO_SINK_PLUGIN_DIR at that directory (AUREN_TEST_PLUGIN_DIR
// + "/AurenMediaBackend/AudioSink"). The plug-in id is the file's base name,
// so a copy under another name (say "aurenpipewireaudiosink.so" in a
// temporary directory) stands in for that backend.
//
// Probe: false for every plug-in id listed, comma-separated, in the
// environment variable AUREN_TEST_SINK_PROBE_FAIL at probe time; true
// otherwise.
//
// Threads: render() runs on whatever thread the test calls it from (the
// "render thread"), inside the sink's render gate like a real backend's
// callback: close() shuts the gate, waits for the renders inside to leave
// and only then releases the "device" (bounded: after the sink's quiesce
// timeout it keeps the device and logs critically). The other calls are
// main-thread calls unless stated.
class TestSinkControl
{
public:
    virtual ~TestSinkControl() = default;

    // The id (file base name) of the plug-in file this sink came from.
    virtual QString pluginId() const = 0;

    // One device callback asking for `samples` interleaved floats, heard
    // `heardAfter` from now. Nothing happens while closed or paused.
    // Returns the number of floats the sink handed out; they are appended
    // to the capture. When it hands out nothing and the sink's end of
    // stream is reached, the device starts its drain (isDrainRequested()).
    virtual std::uint64_t render(std::uint64_t samples,
                                 std::chrono::microseconds heardAfter = std::chrono::microseconds(0)) = 0;
    // A free-running device: render(samplesPerCallback, period) every
    // `period` on an own thread until stopDevice() or close(). Main thread.
    virtual void startDevice(std::uint64_t samplesPerCallback, std::chrono::microseconds period) = 0;
    virtual void stopDevice() = 0;

    // The device has been asked to play out its buffer (tryClaimDrained()
    // said yes) and has not reported completion yet.
    virtual bool isDrainRequested() const = 0;
    // The device reports that its buffer has played out: emits drained()
    // on the calling thread when takeDrainedEmission() agrees, and returns
    // whether it did.
    virtual bool completeDrain() = 0;
    // When on (the default), a drain that render() starts completes by
    // itself: the completion is posted to the sink's thread, so drained()
    // comes from its event loop after the callback, as from a real device.
    virtual void setAutoCompleteDrain(bool on) = 0;

    // While held, a render() that got into the sink stops right there,
    // inside the gate and before it touches the device, until the hold is
    // lifted (or 10 s pass). Any thread.
    virtual void setRenderHeld(bool held) = 0;
    // render() calls stopped by the hold now. Any thread.
    virtual int heldRenders() const = 0;
    // True from a close() that released the device until the next open().
    virtual bool isDeviceReleased() const = 0;
    // render() calls that came out of the hold to find the device already
    // released: close() freed what a callback was still using.
    virtual int rendersOnReleasedDevice() const = 0;

    // Everything rendered since open or clearCaptured(), in order.
    virtual std::vector<float> captured() const = 0;
    virtual void clearCaptured() = 0;

    // What deviceQueuedSamples() reports (default 0): samples handed out
    // but "not yet heard".
    virtual void setDeviceQueuedSamples(std::int64_t samples) = 0;
    // When set, open() fails: errorOccurred("Test sink refused to open")
    // and the sink stays closed.
    virtual void setOpenFails(bool fails) = 0;

    // Observations of the device calls.
    virtual float lastGain() const = 0;
    virtual int openCount() const = 0;
    virtual int closeCount() const = 0;
    virtual int clearStreamCount() const = 0;
};

} // namespace AurenMediaBackend

#define AurenMediaBackend_TestSinkControl_iid "org.orvik.AurenMediaBackend.TestSinkControl/1.0"
Q_DECLARE_INTERFACE(AurenMediaBackend::TestSinkControl, AurenMediaBackend_TestSinkControl_iid)
