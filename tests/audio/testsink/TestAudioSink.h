/*
 * Lets one object serve as the sink under test and as the handle through which a test plays the
 * device's part. The device state and the hold have a mutex each, while the flags and counters
 * used without a lock are atomic, so a test can read or change them while the device thread
 * renders.
 */
#pragma once

#include "AudioSink.h"
#include "TestSinkControl.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace AurenMediaBackend {

// The test output plug-in's sink; see TestSinkControl.h for how tests drive it.
class TestAudioSink : public AudioSink, public TestSinkControl
{
    Q_OBJECT
    Q_INTERFACES(AurenMediaBackend::TestSinkControl)

public:
    explicit TestAudioSink(QObject *parent = nullptr);
    ~TestAudioSink() override;

    // AudioSink
    bool probe() override;
    void open(int sampleRate, int channels) override;
    void close() override;
    void pause() override;
    void resume() override;
    void setGain(float linearGain) override;
    std::int64_t deviceQueuedSamples() const override;
    bool isDeviceOpen() const override;
    bool isPaused() const override;
    void clearStream() override;

    // TestSinkControl
    QString pluginId() const override;
    std::uint64_t render(std::uint64_t samples, std::chrono::microseconds heardAfter) override;
    void startDevice(std::uint64_t samplesPerCallback, std::chrono::microseconds period) override;
    void stopDevice() override;
    bool isDrainRequested() const override;
    bool completeDrain() override;
    void setAutoCompleteDrain(bool on) override;
    void setRenderHeld(bool held) override;
    int heldRenders() const override;
    bool isDeviceReleased() const override;
    int rendersOnReleasedDevice() const override;
    std::vector<float> captured() const override;
    void clearCaptured() override;
    void setDeviceQueuedSamples(std::int64_t samples) override;
    void setOpenFails(bool fails) override;
    float lastGain() const override;
    int openCount() const override;
    int closeCount() const override;
    int clearStreamCount() const override;

private:
    void waitWhileHeld();

    mutable std::mutex m_deviceMutex;     // the device state below, for render and the device calls
    bool m_open = false;                  // m_deviceMutex
    bool m_paused = false;                // m_deviceMutex
    // Starts true because there is no device before the first open().
    bool m_deviceReleased = true;         // m_deviceMutex
    int m_rendersOnReleasedDevice = 0;    // m_deviceMutex
    std::vector<float> m_captured;        // m_deviceMutex
    // Not held together with m_deviceMutex: render() lets go of this one before it takes the
    // other.
    mutable std::mutex m_holdMutex;       // the hold, with m_holdChanged
    std::condition_variable m_holdChanged;
    bool m_held = false;                  // m_holdMutex
    int m_heldRenders = 0;                // m_holdMutex
    // Atomic because render() sets it under m_deviceMutex while completeDrain() claims it without
    // that lock.
    std::atomic<bool> m_drainRequested{false};
    std::atomic<bool> m_autoCompleteDrain{true};
    std::atomic<std::int64_t> m_deviceQueued{0};
    std::atomic<bool> m_openFails{false};
    std::atomic<float> m_gain{1.0f};
    // Counts attempts, including those that setOpenFails() turns into failures.
    std::atomic<int> m_openCount{0};
    // Counts closes of an open device only, so open, close, close gives 1.
    std::atomic<int> m_closeCount{0};
    std::atomic<int> m_clearStreamCount{0};
    // Declared last and so destroyed first: a jthread joins in its destructor, and the mutexes its
    // render() uses must still exist then.
    std::jthread m_device;                // main thread starts and stops it
};

} // namespace AurenMediaBackend
