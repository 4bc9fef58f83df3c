/*
 * Plays interleaved float samples through a PipeWire stream. open() prepares a connection, starts
 * its loop thread and connects the stream; from then on PipeWire calls onProcess(), which fills
 * one graph buffer at a time from processAudioCallback(). Gain and mute travel both ways: the
 * setters push them to the stream's controls, and changes reported by the server are queued back
 * to the sink's own thread. Code on that thread takes the loop lock to change the stream. Teardown
 * goes through releaseDevice(), which first makes sure that no process callback is still running.
 */
#include "PipeWireAudioSink.h"

#include "PipeWireChannelMap.h"

#include "framework/I18n.h"

#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>

#include <QByteArray>
#include <QMetaObject>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <numeric>

namespace AurenMediaBackend {

namespace {

// A buffer's request when neither the buffer nor the graph suggests one.
// The callback buffer is sized for the largest graph cycle PipeWire runs by
// default (its clock.max-quantum), so that no request grows it on the data
// thread.
constexpr std::uint64_t kMaxQuantumFrames = 8192;
// Converts between bytes, in which PipeWire counts, and samples: a stereo frame takes 2 * 4 = 8
// bytes.
constexpr std::uint64_t kBytesPerSample = sizeof(float);

// The priority PipeWire's own realtime clients give their data threads.
constexpr int kDataThreadPriority = 88;

// One flag per thread: a data thread started for a later session is set up again, while further
// callbacks on the same thread skip the system calls.
thread_local bool t_dataThreadNamed = false;

// A data thread at normal priority misses graph cycles on a busy machine,
// and every miss is a gap in the sound. Where the system refuses realtime
// scheduling the thread keeps normal priority and plays on.
void raiseToRealtime()
{
    rlimit limit{};
    int priority = kDataThreadPriority;
    // Asking for more than the limit would be refused outright, so a lower limit is used as the
    // priority: a limit of 20 gives 20, a limit of 95 leaves 88.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0
        && limit.rlim_cur < rlim_t(priority))
        priority = int(limit.rlim_cur);
    sched_param param{};
    param.sched_priority = priority;
    // Process id 0 means the calling thread. With the reset flag, threads and processes it creates
    // do not inherit the realtime priority. A refusal changes nothing, so the result is not
    // needed.
    static_cast<void>(sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param));
}

// Holds the loop's lock for one scope, so early returns release it too. The scope has to end
// before the loop is stopped.
class LoopLock
{
public:
    explicit LoopLock(pw_thread_loop *loop)
        : m_loop(loop)
    {
        pw_thread_loop_lock(m_loop);
    }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pw_thread_loop *m_loop;
};

// Frees properties that were not handed on. Where a PipeWire call takes ownership, the caller uses
// release(), and this deleter then has nothing to do.
struct PropertiesDeleter {
    void operator()(pw_properties *properties) const { pw_properties_free(properties); }
};

// What the server shows as this process, its client.
std::unique_ptr<pw_properties, PropertiesDeleter> clientProperties()
{
    // Kept in a named variable so that the pointer from constData() stays valid until
    // pw_properties_new() has copied the text.
    const QByteArray application = AudioSink::defaultStreamName().toUtf8();
    return std::unique_ptr<pw_properties, PropertiesDeleter>(
        pw_properties_new(PW_KEY_APP_NAME, application.constData(), nullptr));
}

std::unique_ptr<pw_properties, PropertiesDeleter> streamProperties()
{
    const QByteArray application = AudioSink::defaultStreamName().toUtf8();
    std::unique_ptr<pw_properties, PropertiesDeleter> properties(pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, application.constData(), PW_KEY_NODE_NAME, application.constData(),
        PW_KEY_NODE_DESCRIPTION, application.constData(), nullptr));
    // Not "node.always-process": a stream processed before the session
    // manager has linked it hands its first buffers to nobody, and the start
    // of every track went missing.
    if (!properties)
        return properties;
    // One name serves as both icon name and application id; an empty name leaves both properties
    // unset.
    const QByteArray icon = AudioSink::applicationIconName().toUtf8();
    if (!icon.isEmpty()) {
        pw_properties_set(properties.get(), PW_KEY_APP_ICON_NAME, icon.constData());
        pw_properties_set(properties.get(), PW_KEY_APP_ID, icon.constData());
    }
    // When this variable is set, the stream asks for the named node instead of leaving the choice
    // of output to the session manager.
    const QByteArray target = qgetenv("AUREN_PW_TEST_SINK_NAME");
    if (!target.isEmpty()) {
        qCDebug(aurenMediaBackendAudio) << "PipeWire: overriding target to" << target;
        pw_properties_set(properties.get(), "target.object", target.constData());
    }
    return properties;
}

} // namespace

// The handlers are static functions. Each gets the sink back through the data pointer that
// connectStream() passes along with this table.
const pw_stream_events PipeWireAudioSink::kStreamEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .destroy = nullptr,
    .state_changed = &PipeWireAudioSink::onStateChanged,
    .control_info = &PipeWireAudioSink::onControlInfo,
    .io_changed = &PipeWireAudioSink::onIoChanged,
    .param_changed = &PipeWireAudioSink::onParamChanged,
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = &PipeWireAudioSink::onProcess,
    .drained = &PipeWireAudioSink::onDrained,
    .command = nullptr,
    .trigger_done = nullptr,
};

PipeWireAudioSink::PipeWireAudioSink(QObject *parent)
    : AudioSink(parent)
{
    // Has to come before any other PipeWire call; the destructor's pw_deinit() balances it.
    pw_init(nullptr, nullptr);
    qCDebug(aurenMediaBackendAudio) << "PipeWire audio sink created, library version:"
                                    << pw_get_library_version();
}

PipeWireAudioSink::~PipeWireAudioSink()
{
    // The order matters: close() gives up the stream, disconnect() the server connection it ran
    // on, and pw_deinit() comes last because both still need the library. Leaving the connection
    // to its own destructor would be too late, since members are destroyed after this body.
    close();
    m_connection.disconnect();
    pw_deinit();
}

// The connection made here is the one the next open() plays through.
bool PipeWireAudioSink::probe()
{
    qCDebug(aurenMediaBackendAudio) << "PipeWire probe() checking daemon connectivity";
    // Takes the same first step as createStream(), but a failure here is only logged and returned;
    // errorOccurred is not raised.
    switch (m_connection.prepare(clientProperties().release())) {
    case PipeWireConnection::Failure::Loop:
        qCDebug(aurenMediaBackendAudio) << "PipeWire probe() pw_loop_new failed";
        return false;
    case PipeWireConnection::Failure::Context:
        qCDebug(aurenMediaBackendAudio) << "PipeWire probe() pw_context_new failed";
        return false;
    case PipeWireConnection::Failure::Server:
        qCDebug(aurenMediaBackendAudio) << "PipeWire probe() daemon unreachable, errno =" << errno;
        return false;
    case PipeWireConnection::Failure::None:
        break;
    }
    qCDebug(aurenMediaBackendAudio) << "PipeWire probe() daemon reachable, connection confirmed";
    return true;
}

void PipeWireAudioSink::open(int sampleRate, int channels)
{
    qCDebug(aurenMediaBackendAudio) << "PipeWire open" << sampleRate << channels;
    if (isDeviceOpen()) {
        qCDebug(aurenMediaBackendAudio) << "open() called while already open closing old session";
        close();
    }
    // The format description has room for SPA_AUDIO_MAX_CHANNELS channel positions, so a larger
    // count could not be described to the server.
    if (!isSupportedFormat(sampleRate, channels) || channels > int(SPA_AUDIO_MAX_CHANNELS)) {
        qCCritical(aurenMediaBackendAudio) << "PipeWire: unsupported audio format" << sampleRate << channels;
        Q_EMIT errorOccurred(i18n("PipeWire: unsupported audio format (%1 Hz, %2 channels)", sampleRate, channels));
        return;
    }
    setFormat(sampleRate, channels);
    resetSamplesWritten();
    // Counted in samples, not frames: stereo asks for 2 * 8192 = 16384.
    preAllocateCallbackBuffer(std::uint64_t(channels) * kMaxQuantumFrames);
    // Sized once per session, one entry per channel; applyGainControl() only refills it.
    m_channelVolumes.assign(std::size_t(channels), m_gain.load(std::memory_order_relaxed));
    m_serverMasterVolume = 1.0f;
    // Control reports are ignored until the new stream first runs; onStateChanged() sets this
    // then.
    m_controlsLive = false;

    // Before the loop thread runs, so that its reports read a settled value.
    ++m_session;
    // The old address belonged to the previous stream. Until onIoChanged() supplies a new one,
    // graphCycle() reports no cycle.
    m_position.store(nullptr, std::memory_order_relaxed);
    flushBeforeFirstCallback();
    // On failure createStream() has already released the device and raised errorOccurred.
    if (!createStream(sampleRate, channels))
        return;

    {
        LoopLock lock(m_connection.loop());
        applyGainControl();
    }
    m_paused = false;
    // Stored last with release order: a thread that reads true with acquire order also sees
    // everything set up above.
    m_open.store(true, std::memory_order_release);
    qCDebug(aurenMediaBackendAudio) << "PipeWire audio device opened";
}

// Goes through connection, format, loop thread and stream in that order. Each failure passes
// through failOpen() exactly once and ends the attempt.
bool PipeWireAudioSink::createStream(int sampleRate, int channels)
{
    switch (m_connection.prepare(clientProperties().release())) {
    case PipeWireConnection::Failure::Loop:
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to create thread loop";
        failOpen(i18n("PipeWire: failed to create thread loop"));
        return false;
    case PipeWireConnection::Failure::Context:
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to create stream";
        failOpen(i18n("PipeWire: failed to create stream"));
        return false;
    case PipeWireConnection::Failure::Server: {
        // Saved first, because logging and translating may change errno. It is negated below since
        // spa_strerror() is given negative codes throughout.
        const int error = errno;
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to connect stream:" << -error << spa_strerror(-error);
        failOpen(i18n("PipeWire: failed to connect stream"));
        return false;
    }
    case PipeWireConnection::Failure::None:
        break;
    }

    // The format pod is built inside this array and `format` points into it, so the stream has to
    // be connected before this function returns.
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, podBuffer, sizeof(podBuffer));
    spa_audio_info_raw info{};
    // renderBuffer() copies its float samples into the buffers unconverted, so this has to stay
    // the interleaved float format.
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = std::uint32_t(sampleRate);
    info.channels = std::uint32_t(channels);
    PipeWire::setDecoderPositions(info, channels);
    const spa_pod *format = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    if (!format) {
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to build audio format pod";
        failOpen(i18n("PipeWire: failed to build audio format"));
        return false;
    }

    // The data thread runs first: a stream that processes in realtime is
    // added to it while it connects.
    const int result = m_connection.start();
    if (result != 0) {
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to start thread loop:" << result << spa_strerror(result);
        failOpen(i18n("PipeWire: failed to start thread loop"));
        return false;
    }
    // connectStream() only returns the error text. failOpen() stops the loop, and stopping it with
    // the lock held would deadlock with the loop thread, so that waits until the lock is gone.
    QString failure;
    {
        LoopLock lock(m_connection.loop());
        failure = connectStream(format);
    }
    if (!failure.isEmpty()) {
        failOpen(failure);
        return false;
    }
    return true;
}

// Expects the loop lock held. Returns an empty string on success, otherwise the translated error.
// A stream that was created but failed to connect stays in m_stream for failOpen() to release.
QString PipeWireAudioSink::connectStream(const spa_pod *format)
{
    auto properties = streamProperties();
    if (properties)
        pw_properties_set(properties.get(), PW_KEY_MEDIA_NAME, resolvedStreamName().toUtf8().constData());
    const QByteArray application = defaultStreamName().toUtf8();
    // The stream takes the properties even when it fails.
    m_stream.reset(properties ? pw_stream_new(m_connection.core(), application.constData(), properties.release())
                              : nullptr);
    if (!m_stream) {
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to create stream";
        return i18n("PipeWire: failed to create stream");
    }
    // Added before connecting, so that the state and area changes of the connection itself are not
    // missed.
    pw_stream_add_listener(m_stream.get(), &m_streamListener, &kStreamEvents, this);

    // The stream may process as soon as it is connected; everything the
    // callback reads is in place from here.
    admitRender();
    // RT_PROCESS has the process callback run on the data thread, MAP_BUFFERS makes the buffers'
    // memory directly writable for renderBuffer(), and AUTOCONNECT has the stream linked to an
    // output without further calls.
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                       | PW_STREAM_FLAG_RT_PROCESS);
    const int result = pw_stream_connect(m_stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, &format, 1);
    if (result != 0) {
        qCCritical(aurenMediaBackendAudio) << "PipeWire: failed to connect stream:" << result << spa_strerror(result);
        return i18n("PipeWire: failed to connect stream");
    }
    return {};
}

// Serves every stage of a failed open, with or without a stream. The device is released before the
// signal, so a receiver finds the sink already torn down.
void PipeWireAudioSink::failOpen(const QString &message)
{
    releaseDevice();
    Q_EMIT errorOccurred(message);
}

void PipeWireAudioSink::close()
{
    qCDebug(aurenMediaBackendAudio) << "PipeWire close()";
    m_open.store(false, std::memory_order_release);
    m_paused = false;
    releaseDevice();
    qCDebug(aurenMediaBackendAudio) << "PipeWire close() complete";
}

void PipeWireAudioSink::releaseDevice()
{
    // Counterpart of admitRender() in connectStream(). If a callback is still inside, destroying
    // the stream would take memory away from under it, so stream and connection are let go without
    // being destroyed.
    if (!quiesceRender()) {
        // A process callback is still using the stream and the threads.
        static_cast<void>(m_stream.release());
        m_connection.abandon();
        return;
    }
    // The stream is destroyed under the lock, so the loop thread cannot be handling its events
    // meanwhile. The lock ends with this block because stop() has to wait for the loop thread,
    // which needs the lock to finish.
    if (m_stream) {
        LoopLock lock(m_connection.loop());
        pw_stream_set_active(m_stream.get(), false);
        pw_stream_disconnect(m_stream.get());
        m_stream.reset();
    }
    m_connection.stop();
}

void PipeWireAudioSink::pause()
{
    m_paused = true;
    if (m_stream) {
        // Deactivating leaves the stream connected, so resume() only has to activate it again.
        LoopLock lock(m_connection.loop());
        pw_stream_set_active(m_stream.get(), false);
    }
}

void PipeWireAudioSink::resume()
{
    m_paused = false;
    if (m_stream) {
        LoopLock lock(m_connection.loop());
        pw_stream_set_active(m_stream.get(), true);
    }
}

void PipeWireAudioSink::setGain(float linearGain)
{
    // Stored even without a stream: the next open() starts from it. Storing before pushing also
    // lets onControlInfo() recognise the server's echo, since a gain of 0.5 coming back as 0.5
    // differs by less than kVolumeEpsilon.
    m_gain.store(linearGain, std::memory_order_relaxed);
    if (!m_stream || !isDeviceOpen())
        return;
    LoopLock lock(m_connection.loop());
    applyGainControl();
}

void PipeWireAudioSink::setMuted(bool muted)
{
    // Kept while the device is closed as well; onStateChanged() applies it once the next stream
    // runs.
    m_deviceMuted.store(muted, std::memory_order_relaxed);
    if (m_stream && isDeviceOpen()) {
        LoopLock lock(m_connection.loop());
        applyMuteControl();
    }
    AudioSink::setMuted(muted);
}

// Expects the loop lock held and a stream present. All channels get the same gain, so 0.5 on
// stereo sends {0.5, 0.5} and replaces any balance set on the server. The final 0 ends the
// variable argument list.
void PipeWireAudioSink::applyGainControl()
{
    std::fill(m_channelVolumes.begin(), m_channelVolumes.end(), m_gain.load(std::memory_order_relaxed));
    pw_stream_set_control(m_stream.get(), SPA_PROP_channelVolumes, std::uint32_t(m_channelVolumes.size()),
                          m_channelVolumes.data(), 0);
}

void PipeWireAudioSink::applyMuteControl()
{
    // Controls carry floats, so mute travels as 1 or 0; onControlInfo() reads it back with a
    // threshold of 0.5.
    float value = m_deviceMuted.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    pw_stream_set_control(m_stream.get(), SPA_PROP_mute, 1, &value, 0);
}

void PipeWireAudioSink::setStreamName(const QString &name)
{
    // The base class keeps the name, so a sink that is closed now uses it in its next
    // connectStream().
    AudioSink::setStreamName(name);
    if (!m_stream || !isDeviceOpen())
        return;
    // The dictionary stores only pointers, so this array has to live until the update is done.
    // Properties not listed in it stay as they are.
    const QByteArray mediaName = resolvedStreamName().toUtf8();
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_NAME, mediaName.constData());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    {
        LoopLock lock(m_connection.loop());
        pw_stream_update_properties(m_stream.get(), &dict);
    }
    qCDebug(aurenMediaBackendAudio) << "PipeWire: setStreamName() updated media.name to:" << resolvedStreamName();
}

void PipeWireAudioSink::clearStream()
{
    if (m_stream) {
        LoopLock lock(m_connection.loop());
        // With false the queued sound is dropped at once; renderBuffer() passes true to have it
        // played out first.
        pw_stream_flush(m_stream.get(), false);
    }
}

std::int64_t PipeWireAudioSink::deviceQueuedSamples() const
{
    if (!m_stream)
        return 0;
    pw_time time{};
    if (pw_stream_get_time_n(m_stream.get(), &time, sizeof(time)) != 0)
        return 0;
    // `queued` adds up the sizes renderBuffer() gives its buffers, which are bytes: 16384 bytes
    // are 4096 samples over all channels.
    return std::int64_t(time.queued / kBytesPerSample);
}

// Returns -1 when the level is unknown, as distinct from 0 for nothing queued. 16384 bytes of
// stereo are 16384 / 8 = 2048 frames.
std::int32_t PipeWireAudioSink::audioBufferFrames() const
{
    if (!m_stream || channels() < 1)
        return -1;
    pw_time time{};
    if (pw_stream_get_time_n(m_stream.get(), &time, sizeof(time)) != 0)
        return -1;
    return std::int32_t(time.queued / (std::uint64_t(channels()) * kBytesPerSample));
}

std::optional<std::chrono::microseconds> PipeWireAudioSink::audioBufferDuration() const
{
    const std::int32_t frames = audioBufferFrames();
    if (frames < 0 || sampleRate() == 0)
        return std::nullopt;
    // 2048 frames at 48000 Hz give 42666 microseconds. The product is formed in 64 bits, as 4096
    // frames would already exceed a 32-bit int.
    return std::chrono::microseconds(std::int64_t(frames) * 1'000'000 / sampleRate());
}

void PipeWireAudioSink::onProcess(void *data)
{
    auto *self = static_cast<PipeWireAudioSink *>(data);
    // A callback that is not admitted leaves the stream untouched. The scope spans the whole
    // rendering, which is what quiesceRender() depends on during teardown.
    if (const RenderScope scope(*self); scope)
        self->renderBuffer();
}

void PipeWireAudioSink::onIoChanged(void *data, std::uint32_t id, void *area, std::uint32_t size)
{
    if (id != SPA_IO_Position)
        return;
    auto *self = static_cast<PipeWireAudioSink *>(data);
    // A null area means it was taken away, and one too small for the structure is treated the
    // same, so graphCycle() never reads past it.
    auto *position = area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position *>(area) : nullptr;
    self->m_position.store(position, std::memory_order_release);
}

std::optional<PipeWireCycle> PipeWireAudioSink::graphCycle() const
{
    const spa_io_position *position = m_position.load(std::memory_order_acquire);
    if (!position)
        return std::nullopt;
    // Copies the fields out, so the caller works with one set of values. A duration of 1024 at
    // rate 1/48000 is a cycle of about 21 ms.
    return PipeWireCycle{position->clock.duration, position->clock.rate.num, position->clock.rate.denom};
}

// Data thread only: no locks, no allocation, at most one time query.
void PipeWireAudioSink::renderBuffer()
{
    // Set up from inside the callback because both calls act on the thread that makes them. The
    // name fits the 15 characters Linux allows.
    if (!t_dataThreadNamed) {
        pthread_setname_np(pthread_self(), "auren-pw-cb");
        raiseToRealtime();
        t_dataThreadNamed = true;
    }
    pw_stream *stream = m_stream.get();
    // Null when the stream has no free buffer; then there is nothing to hand back either.
    pw_buffer *buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_buffer *spaBuffer = buffer->buffer;
    // Even an unusable buffer is queued again: one that is dequeued and kept would be lost to the
    // stream.
    if (spaBuffer->n_datas < 1 || !spaBuffer->datas[0].data) {
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    spa_data &plane = spaBuffer->datas[0];
    const std::uint64_t channelCount = std::uint64_t(channels());
    const std::uint64_t stride = channelCount * kBytesPerSample;
    // Whole frames that fit: 65536 bytes of stereo hold 65536 / 8 = 8192.
    const std::uint64_t capacity = plane.maxsize / stride;
    const std::optional<PipeWireCycle> cycle = graphCycle();
    // The copy and fill below do no bounds check of their own; they rely on this count staying
    // within `capacity`.
    const std::uint64_t frames =
        pipeWireBufferFrames(buffer->requested, capacity, cycle ? &*cycle : nullptr, std::uint64_t(sampleRate()));

    // Hands the buffer back with no sound in it, so that it stays in circulation.
    const auto queueEmpty = [&] {
        plane.chunk->offset = 0;
        plane.chunk->size = 0;
        plane.chunk->flags = SPA_CHUNK_FLAG_EMPTY;
        buffer->size = 0;
        pw_stream_queue_buffer(stream, buffer);
    };
    if (frames == 0) {
        queueEmpty();
        return;
    }

    const std::uint64_t samples = frames * channelCount;
    std::int64_t delayUs = 0;
    pw_time time{};
    // The delay counts in units of `rate`: 1024 at 1/48000 is 21333 microseconds. Without a usable
    // answer it stays 0, as if the samples were heard at once.
    if (pw_stream_get_time_n(stream, &time, sizeof(time)) == 0 && time.rate.denom != 0)
        delayUs = time.delay * std::int64_t(time.rate.num) * 1'000'000 / std::int64_t(time.rate.denom);
    const std::span<const float> rendered =
        processAudioCallback(samples, steadyNow() + std::chrono::microseconds(delayUs));

    // The claim is tried only when nothing was rendered. If it succeeds, the flush plays out what
    // is queued and leads to onDrained(); if not, the code below sends silence and the stream runs
    // on.
    if (rendered.empty() && tryClaimDrained()) {
        queueEmpty();
        pw_stream_flush(stream, true);
        return;
    }
    auto *out = static_cast<float *>(plane.data);
    std::copy(rendered.begin(), rendered.end(), out);
    // Reused memory still holds older sound, so the part not rendered is zeroed: with 2048 samples
    // asked for and 1500 rendered, 548 zeros follow.
    std::fill(out + rendered.size(), out + samples, 0.0f);
    plane.chunk->offset = 0;
    plane.chunk->stride = std::int32_t(stride);
    plane.chunk->size = std::uint32_t(samples * kBytesPerSample);
    // A silent buffer keeps its full size, so it still fills its share of the cycle; the flag only
    // tells the graph that it holds no sound.
    plane.chunk->flags = rendered.empty() ? SPA_CHUNK_FLAG_EMPTY : 0;
    buffer->size = samples * kBytesPerSample;
    pw_stream_queue_buffer(stream, buffer);
}

void PipeWireAudioSink::onDrained(void *data)
{
    auto *self = static_cast<PipeWireAudioSink *>(data);
    // Raised directly on the calling thread, not queued like the volume and failure reports, and
    // only when takeDrainedEmission() grants it.
    if (self->takeDrainedEmission())
        Q_EMIT self->drained();
}

// The stream reports a lost server or a failed negotiation only through its
// state; without this the sink would stay "open" and silent forever.
void PipeWireAudioSink::onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error)
{
    auto *self = static_cast<PipeWireAudioSink *>(data);
    qCDebug(aurenMediaBackendAudio) << "PipeWire stream state:" << pw_stream_state_as_string(old) << "->"
                                    << pw_stream_state_as_string(state) << (error ? error : "");
    if (state == PW_STREAM_STATE_STREAMING && !self->m_controlsLive) {
        // Until the stream first runs, its controls come and go with the
        // format negotiation and the port set-up, which also reset them to
        // full volume, unmuted; what the sink set before is lost. From here
        // on they hold, so the sink's state goes in now and any later report
        // that differs is a change made on the server.
        self->m_controlsLive = true;
        // No LoopLock here: the loop thread already holds its lock while it delivers events.
        self->applyGainControl();
        self->applyMuteControl();
        return;
    }
    // A normal close also ends in the unconnected state. Its report is dropped later, in
    // reportStreamFailure().
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED)
        return;
    // Copied, because the error text need not outlive this callback.
    const QString detail = QString::fromUtf8(error ? error : pw_stream_state_as_string(state));
    const quint64 session = self->m_session;
    // Queued because handling the failure closes the sink, which stops the loop thread, and that
    // thread cannot wait for itself to end.
    QMetaObject::invokeMethod(self, [self, session, detail] { self->reportStreamFailure(session, detail); },
                              Qt::QueuedConnection);
}

void PipeWireAudioSink::reportStreamFailure(quint64 session, const QString &detail)
{
    // A report may arrive after its stream is gone: one queued in session 3 is ignored once the
    // sink has reopened as session 4.
    if (session != m_session || !isDeviceOpen())
        return;
    qCCritical(aurenMediaBackendAudio) << "PipeWire: stream failed:" << detail;
    close();
    Q_EMIT errorOccurred(i18n("PipeWire: the audio stream failed: %1", detail));
}

void PipeWireAudioSink::onControlInfo(void *data, std::uint32_t id, const pw_stream_control *control)
{
    // Both branches below need at least one value: mute reads the first, and the volume average
    // divides by the count.
    if (!control || control->n_values == 0)
        return;
    auto *self = static_cast<PipeWireAudioSink *>(data);
    qCDebug(aurenMediaBackendAudio) << "PipeWire control_info id:" << id;
    if (!self->m_controlsLive)
        return;
    if (id == SPA_PROP_mute) {
        const bool muted = control->values[0] >= 0.5f;
        // An equal value is the echo of the sink's own setMuted(), or a change that
        // onParamChanged() has already taken.
        if (muted == self->m_deviceMuted.load(std::memory_order_relaxed))
            return;
        self->m_deviceMuted.store(muted, std::memory_order_relaxed);
        qCDebug(aurenMediaBackendAudio) << "PipeWire external mute change via control_info, muted:"
                                        << (muted ? "true" : "false");
        QMetaObject::invokeMethod(self, [self, muted] { self->setMuted(muted); }, Qt::QueuedConnection);
    } else if (id == SPA_PROP_channelVolumes) {
        // The sink has a single gain, so channels set apart on the server are averaged: 0.4 and
        // 0.6 give 0.5.
        const float average = std::accumulate(control->values, control->values + control->n_values, 0.0f)
                              / float(control->n_values);
        if (std::fabs(average - self->m_gain.load(std::memory_order_relaxed)) < kVolumeEpsilon)
            return;
        // Stored here rather than in the queued call, so that a repeated report is recognised
        // before that call has run.
        self->m_gain.store(average, std::memory_order_relaxed);
        qCDebug(aurenMediaBackendAudio) << "PipeWire external volume change via control_info, avgGain:" << average;
        QMetaObject::invokeMethod(self, [self, average] { self->onExternalVolumeChanged(average); },
                                  Qt::QueuedConnection);
    }
}

void PipeWireAudioSink::onParamChanged(void *data, std::uint32_t id, const spa_pod *param)
{
    auto *self = static_cast<PipeWireAudioSink *>(data);
    qCDebug(aurenMediaBackendAudio) << "PipeWire param_changed id:" << id;
    if (id != SPA_PARAM_Props || !param || !spa_pod_is_object(param) || !self->m_controlsLive)
        return;
    const auto *object = reinterpret_cast<const spa_pod_object *>(param);
    const spa_pod_prop *prop;
    // One object can carry volume and mute together, so the loop goes on after each property; a
    // value of the wrong type is skipped.
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        if (prop->key == SPA_PROP_volume) {
            float volume = 0.0f;
            if (spa_pod_get_float(&prop->value, &volume) != 0)
                continue;
            qCDebug(aurenMediaBackendAudio) << "PipeWire param_changed SPA_PROP_volume:" << volume;
            // Every Props change, our own channel volumes included, repeats
            // the stream's master volume; only a new value is news.
            if (std::fabs(volume - self->m_serverMasterVolume) < kVolumeEpsilon)
                continue;
            // Tracked apart from m_gain: this is the stream's master volume, while the sink sets
            // the channel volumes.
            self->m_serverMasterVolume = volume;
            QMetaObject::invokeMethod(self, [self, volume] { self->onExternalVolumeChanged(volume); },
                                      Qt::QueuedConnection);
        } else if (prop->key == SPA_PROP_mute) {
            bool muted = false;
            if (spa_pod_get_bool(&prop->value, &muted) != 0)
                continue;
            qCDebug(aurenMediaBackendAudio) << "PipeWire param_changed SPA_PROP_mute:" << (muted ? "true" : "false");
            // Compares and stores in one step, so a mute change that also arrives through
            // onControlInfo() is passed on only once.
            if (self->m_deviceMuted.exchange(muted, std::memory_order_relaxed) == muted)
                continue;
            QMetaObject::invokeMethod(self, [self, muted] { self->setMuted(muted); }, Qt::QueuedConnection);
        }
    }
}

} // namespace AurenMediaBackend
