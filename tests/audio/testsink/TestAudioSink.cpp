/*
 * Simulates an output device whose samples go into a capture buffer, pulled by render(), which
 * either a test calls directly or the thread from startDevice() calls at a steady pace. open()
 * resets the device state and then admits renders, and each admitted render takes its samples from
 * processAudioCallback(). At the end of the stream render() records a drain request, which
 * completeDrain() turns into drained(). close() goes in a fixed order: stop the thread, mark the
 * sink closed, empty the render gate, release the device.
 */
#include "TestAudioSink.h"

#include <QFileInfo>
#include <QMetaObject>

#include <dlfcn.h>

namespace AurenMediaBackend {

namespace {

// The id of the file this code was loaded from: each copy of the plug-in
// under another name is a separate dlopen() and reports its own name.
QString loadedPluginId()
{
    // dladdr() maps this function's own address back to the file it was loaded from. The base name
    // drops the directory and the last suffix, and the id is empty when the lookup fails.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&loadedPluginId), &info) || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).completeBaseName();
}

} // namespace

TestAudioSink::TestAudioSink(QObject *parent)
    : AudioSink(parent)
{
}

TestAudioSink::~TestAudioSink()
{
    close();
}

bool TestAudioSink::probe()
{
    // Ids are compared whole and untrimmed, so listing "aurentestaudiosink50" does not make
    // "aurentestaudiosink" fail.
    const QStringList failing = qEnvironmentVariable("AUREN_TEST_SINK_PROBE_FAIL").split(u',', Qt::SkipEmptyParts);
    return !failing.contains(pluginId());
}

void TestAudioSink::open(int sampleRate, int channels)
{
    qCDebug(aurenMediaBackendAudio) << "Test sink open() sampleRate:" << sampleRate << "channels:" << channels;
    if (isDeviceOpen()) {
        qCDebug(aurenMediaBackendAudio) << "open() called while already open closing old session";
        close();
    }
    setFormat(sampleRate, channels);
    resetSamplesWritten();
    // Negative values are clamped to 0 before the cast, which would otherwise turn -2 into a huge
    // unsigned count. 48000 Hz with 2 channels asks for 96000 floats, one second of audio.
    preAllocateCallbackBuffer(std::uint64_t(std::max(sampleRate, 0)) * std::uint64_t(std::max(channels, 0)));
    m_openCount.fetch_add(1);
    if (m_openFails.load()) {
        qCCritical(aurenMediaBackendAudio) << "Test sink refused to open";
        Q_EMIT errorOccurred(QStringLiteral("Test sink refused to open"));
        return;
    }
    {
        std::lock_guard lock(m_deviceMutex);
        m_open = true;
        m_paused = false;
        m_deviceReleased = false;
        m_captured.clear();
        m_drainRequested = false;
    }
    // Last, so that no render gets in before the state above is reset.
    admitRender();
}

void TestAudioSink::close()
{
    // Joined before m_deviceMutex is taken: the thread's render() needs that mutex, so joining
    // while holding it could deadlock.
    stopDevice();
    {
        std::lock_guard lock(m_deviceMutex);
        if (m_open)
            m_closeCount.fetch_add(1);
        m_open = false;
        m_paused = false;
    }
    // Called without m_deviceMutex, because a render inside the gate may still have to take it
    // before it can leave.
    const bool quiet = quiesceRender();
    std::lock_guard lock(m_deviceMutex);
    if (quiet)
        m_deviceReleased = true;
}

void TestAudioSink::pause()
{
    // render() checks the flag and pulls its samples under this same mutex, so once pause() has
    // returned no samples are taken while the flag stays set.
    std::lock_guard lock(m_deviceMutex);
    m_paused = true;
}

void TestAudioSink::resume()
{
    std::lock_guard lock(m_deviceMutex);
    m_paused = false;
}

void TestAudioSink::setGain(float linearGain)
{
    m_gain = linearGain;
}

std::int64_t TestAudioSink::deviceQueuedSamples() const
{
    return isDeviceOpen() ? m_deviceQueued.load() : 0;
}

bool TestAudioSink::isDeviceOpen() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_open;
}

bool TestAudioSink::isPaused() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_paused;
}

void TestAudioSink::clearStream()
{
    m_clearStreamCount.fetch_add(1);
}

QString TestAudioSink::pluginId() const
{
    return loadedPluginId();
}

std::uint64_t TestAudioSink::render(std::uint64_t samples, std::chrono::microseconds heardAfter)
{
    const RenderScope scope(*this);
    if (!scope)
        return 0;
    // Waits before taking m_deviceMutex, so that close() can meanwhile mark the sink closed and
    // wait at the gate.
    waitWhileHeld();
    bool startDrain = false;
    std::uint64_t rendered = 0;
    {
        std::lock_guard lock(m_deviceMutex);
        if (m_deviceReleased) {
            ++m_rendersOnReleasedDevice;
            return 0;
        }
        if (m_paused)
            return 0;
        const std::span<const float> out = processAudioCallback(samples, steadyNow() + heardAfter);
        m_captured.insert(m_captured.end(), out.begin(), out.end());
        rendered = out.size();
        // Empty output alone does not start a drain; tryClaimDrained() has to agree. A paused
        // render has already returned above, so pausing cannot start one.
        if (out.empty() && tryClaimDrained()) {
            m_drainRequested = true;
            startDrain = m_autoCompleteDrain.load();
        }
    }
    // Like a real device, report the drain from outside the callback: the
    // player closes the sink on drained(), and must not do that from inside it.
    if (startDrain)
        QMetaObject::invokeMethod(this, [this] { completeDrain(); }, Qt::QueuedConnection);
    return rendered;
}

void TestAudioSink::startDevice(std::uint64_t samplesPerCallback, std::chrono::microseconds period)
{
    stopDevice();
    m_device = std::jthread([this, samplesPerCallback, period](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            render(samplesPerCallback, period);
            // Counts on from the previous deadline rather than from now, so rendering time adds no
            // drift: with a 10 ms period and 3 ms spent in render(), the sleep lasts 7 ms.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

void TestAudioSink::stopDevice()
{
    if (m_device.joinable()) {
        m_device.request_stop();
        // Waits for a callback in progress, even one stopped by the hold, so this must not run on
        // the device thread itself.
        m_device.join();
    }
}

bool TestAudioSink::isDrainRequested() const
{
    return m_drainRequested.load();
}

bool TestAudioSink::completeDrain()
{
    // The exchange lets one caller claim the request, so a posted completion and a direct call
    // cannot both emit for it.
    if (!m_drainRequested.exchange(false))
        return false;
    if (!takeDrainedEmission())
        return false;
    Q_EMIT drained();
    return true;
}

void TestAudioSink::setAutoCompleteDrain(bool on)
{
    m_autoCompleteDrain = on;
}

void TestAudioSink::waitWhileHeld()
{
    std::unique_lock lock(m_holdMutex);
    if (!m_held)
        return;
    ++m_heldRenders;
    // The wait gives up m_holdMutex, so setRenderHeld() and heldRenders() keep working while a
    // render is stopped here.
    m_holdChanged.wait_for(lock, std::chrono::seconds(10), [this] { return !m_held; });
    --m_heldRenders;
}

void TestAudioSink::setRenderHeld(bool held)
{
    {
        std::lock_guard lock(m_holdMutex);
        m_held = held;
    }
    m_holdChanged.notify_all();
}

int TestAudioSink::heldRenders() const
{
    std::lock_guard lock(m_holdMutex);
    return m_heldRenders;
}

bool TestAudioSink::isDeviceReleased() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_deviceReleased;
}

int TestAudioSink::rendersOnReleasedDevice() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_rendersOnReleasedDevice;
}

std::vector<float> TestAudioSink::captured() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_captured;
}

void TestAudioSink::clearCaptured()
{
    std::lock_guard lock(m_deviceMutex);
    m_captured.clear();
}

void TestAudioSink::setDeviceQueuedSamples(std::int64_t samples)
{
    m_deviceQueued = samples;
}

void TestAudioSink::setOpenFails(bool fails)
{
    m_openFails = fails;
}

float TestAudioSink::lastGain() const
{
    return m_gain.load();
}

int TestAudioSink::openCount() const
{
    return m_openCount.load();
}

int TestAudioSink::closeCount() const
{
    return m_closeCount.load();
}

int TestAudioSink::clearStreamCount() const
{
    return m_clearStreamCount.load();
}

} // namespace AurenMediaBackend
