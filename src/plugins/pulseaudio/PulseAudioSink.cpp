#include "PulseAudioSink.h"

#include "PulseAudioChannelMap.h"

#include "framework/I18n.h"

#include <QMetaObject>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace AurenMediaBackend {

using namespace PulseAudio;
using namespace std::chrono;

namespace {

constexpr int kOpenAttempts = 3;
constexpr milliseconds kRetryStep{50};
constexpr milliseconds kProbeTimeout{500};
// Bounds each wait for the server in open(). Without it a server that accepts
// the connection and never completes the handshake holds open() until the
// library's own 30 s reply timeout, on every attempt.
constexpr milliseconds kServerTimeout{2000};
constexpr std::uint32_t kFragmentBytes = 4096;
// A stream starts on a short buffer, so that its first sample is heard soon
// after it is written (the server sets the sink's latency from the target),
// and moves to the steady one once it plays: a short buffer all along would
// wake this process several times as often.
constexpr std::chrono::milliseconds kStartTarget{40};
constexpr std::chrono::milliseconds kSteadyTarget{200};
constexpr std::chrono::milliseconds kStartPhase{250};
// How often a new stream looks for its first audio, and for how long it
// waits for a whole request's worth before it starts with what there is
// (and looks less often: a source that has stalled).
constexpr std::chrono::milliseconds kStartPoll{2};
constexpr std::chrono::milliseconds kStartPatience{200};
constexpr std::chrono::milliseconds kStalledStartPoll{20};
constexpr const char *kRole = "music";
constexpr int kMaxChannels = PA_CHANNELS_MAX;

bool contextConnecting(pa_context *context)
{
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_CONNECTING || state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME;
}

// application.name, media.role and, when known, icon name and id: what the
// context and the stream both carry.
ProplistPtr applicationProperties()
{
    ProplistPtr list(pa_proplist_new());
    if (!list)
        return list;
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_NAME, AudioSink::defaultStreamName().toUtf8().constData());
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_ROLE, kRole);
    const QByteArray icon = AudioSink::applicationIconName().toUtf8();
    if (!icon.isEmpty()) {
        pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ICON_NAME, icon.constData());
        pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ID, icon.constData());
    }
    return list;
}

pa_cvolume uniformVolume(int channels, float linearGain)
{
    pa_cvolume volume;
    pa_cvolume_set(&volume, static_cast<unsigned>(channels), pa_sw_volume_from_linear(linearGain));
    return volume;
}

// The stream's buffering: the given target, server-chosen maximum, and the
// given pre-buffer in bytes.
pa_buffer_attr bufferAttributes(const pa_sample_spec &spec, std::uint32_t prebuf,
                                std::chrono::milliseconds target = kSteadyTarget)
{
    const auto bytesPerSecond = static_cast<std::uint32_t>(pa_bytes_per_second(&spec));
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = static_cast<std::uint32_t>(std::uint64_t(bytesPerSecond) * std::uint64_t(target.count()) / 1000);
    attributes.prebuf = prebuf;
    attributes.minreq = kFragmentBytes;
    attributes.fragsize = kFragmentBytes;
    return attributes;
}

} // namespace

PulseAudioSink::PulseAudioSink(QObject *parent)
    : AudioSink(parent)
{
    qCDebug(aurenMediaBackendAudio) << "PulseAudio audio sink created";
}

PulseAudioSink::~PulseAudioSink()
{
    close();
}

// The probe makes the connection open() would make and keeps it: the chosen
// sink opens right after, and a second handshake with the server was a
// tenth of the time from launch to the first sound.
bool PulseAudioSink::probe()
{
    qCDebug(aurenMediaBackendAudio) << "PulseAudio probe() checking daemon connectivity";
    if (contextReady())
        return true;
    const Attempt result = connectContext(Connect::Probe);
    if (!result.error.isEmpty())
        tearDown();
    return result.error.isEmpty();
}

void PulseAudioSink::open(int sampleRate, int channels)
{
    qCDebug(aurenMediaBackendAudio) << "PulseAudio open" << sampleRate << channels;
    if (m_open) {
        qCDebug(aurenMediaBackendAudio) << "open() called while already open closing old session";
        close();
    }
    // Refused before connecting: the server would turn these down anyway,
    // and the library asserts on channel counts outside 1..kMaxChannels.
    // The messages stay the ones these formats have always produced.
    if (channels < 1 || channels > kMaxChannels) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: failed to init channel map for" << channels << "channels";
        Q_EMIT errorOccurred(i18n("PulseAudio: failed to init channel map"));
        return;
    }
    if (!isSupportedFormat(sampleRate, channels) || sampleRate > int(PA_RATE_MAX)) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: unsupported sample rate" << sampleRate;
        Q_EMIT errorOccurred(i18n("PulseAudio: failed to create stream"));
        return;
    }
    setFormat(sampleRate, channels);
    resetSamplesWritten();
    m_openedRate = sampleRate;
    m_openedChannels = channels;
    preAllocateCallbackBuffer(std::uint64_t(sampleRate) * std::uint64_t(channels));

    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if (attempt > 1) {
            const milliseconds delay = kRetryStep * (attempt - 1);
            qCWarning(aurenMediaBackendAudio) << "PulseAudio: stream setup failed, retrying in" << delay.count()
                                              << "ms (attempt" << attempt << "of" << kOpenAttempts << ")";
            std::this_thread::sleep_for(delay);
        }
        Attempt result = contextReady() ? Attempt{} : connectContext(Connect::Open);
        if (result.error.isEmpty())
            result = createStream(sampleRate, channels);
        if (result.error.isEmpty()) {
            m_paused = false;
            qCDebug(aurenMediaBackendAudio) << "PulseAudio stream opened, sink_input_index:"
                                            << m_handles.sinkInputIndex;
            return;
        }
        m_open = false;
        releaseDevice();
        if (!result.retryable || attempt == kOpenAttempts) {
            Q_EMIT errorOccurred(result.error);
            return;
        }
    }
}

// A failed probe is an ordinary answer (no server here), so it only says so
// at debug level; a failed open is an error.
PulseAudioSink::Attempt PulseAudioSink::connectContext(Connect how)
{
    const bool probing = how == Connect::Probe;
    const auto failure = [probing](const char *detail) {
        if (probing)
            qCDebug(aurenMediaBackendAudio) << "PulseAudio probe()" << detail;
        else
            qCCritical(aurenMediaBackendAudio) << "PulseAudio:" << detail;
    };
    m_handles.mainloop.reset(pa_threaded_mainloop_new());
    if (!m_handles.mainloop) {
        failure("pa_threaded_mainloop_new failed");
        return {i18n("PulseAudio: failed to create mainloop")};
    }
    pa_threaded_mainloop *loop = m_handles.mainloop.get();
    pa_threaded_mainloop_set_name(loop, "auren-pa");
    if (pa_threaded_mainloop_start(loop) < 0) {
        failure("pa_threaded_mainloop_start failed");
        return {i18n("PulseAudio: failed to start mainloop")};
    }
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
    if (!api) {
        failure("pa_threaded_mainloop_get_api returned null");
        return {i18n("PulseAudio: failed to get mainloop API")};
    }

    const MainloopLock lock(loop);
    const ProplistPtr properties = applicationProperties();
    m_handles.context.reset(
        pa_context_new_with_proplist(api, defaultStreamName().toUtf8().constData(), properties.get()));
    pa_context *context = m_handles.context.get();
    if (!context) {
        failure("pa_context_new_with_proplist failed");
        return {i18n("PulseAudio: failed to create context")};
    }
    pa_context_set_state_callback(context, onContextState, loop);
    // A probe asks whether a server runs; it does not start one.
    if (pa_context_connect(context, nullptr, probing ? PA_CONTEXT_NOAUTOSPAWN : PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        failure("pa_context_connect failed");
        return {i18n("PulseAudio: failed to connect context")};
    }
    if (!waitWhile(loop, context, probing ? kProbeTimeout : kServerTimeout,
                   [context] { return contextConnecting(context); })
        && probing)
        qCDebug(aurenMediaBackendAudio) << "PulseAudio probe() timed out waiting for context";
    const pa_context_state_t state = pa_context_get_state(context);
    if (state != PA_CONTEXT_READY) {
        if (probing)
            qCDebug(aurenMediaBackendAudio) << "PulseAudio probe() daemon unreachable";
        else
            qCCritical(aurenMediaBackendAudio) << "PulseAudio: context did not become ready, state:" << int(state)
                                               << "error:" << lastError(context);
        return {i18n("PulseAudio: context not ready"), true};
    }
    pa_context_set_subscribe_callback(context, onSubscription, this);
    const OperationPtr subscribe(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    if (!subscribe)
        qCWarning(aurenMediaBackendAudio) << "PulseAudio: pa_context_subscribe failed";
    qCDebug(aurenMediaBackendAudio) << (probing ? "PulseAudio probe() daemon reachable" : "PulseAudio connected");
    return {};
}

PulseAudioSink::Attempt PulseAudioSink::createStream(int sampleRate, int channels)
{
    pa_threaded_mainloop *loop = m_handles.mainloop.get();
    pa_context *context = m_handles.context.get();
    const MainloopLock lock(loop);
    ++m_session;

    pa_channel_map map;
    if (!decoderChannelMap(&map, channels)) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: failed to init channel map for" << channels << "channels";
        return {i18n("PulseAudio: failed to init channel map")};
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate),
                              static_cast<std::uint8_t>(channels)};
    const ProplistPtr properties = applicationProperties();
    if (!properties) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: pa_proplist_new failed";
        return {i18n("PulseAudio: failed to create stream proplist")};
    }
    const QByteArray name = resolvedStreamName().toUtf8();
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, name.constData());
    m_handles.stream.reset(pa_stream_new_with_proplist(context, name.constData(), &spec, &map, properties.get()));
    pa_stream *stream = m_handles.stream.get();
    if (!stream) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: pa_stream_new_with_proplist failed:" << lastError(context);
        return {i18n("PulseAudio: failed to create stream")};
    }
    pa_stream_set_state_callback(stream, onStreamState, this);
    pa_stream_set_write_callback(stream, onWrite, this);
    pa_stream_set_underflow_callback(stream, onUnderflow, this);

    const pa_buffer_attr attributes = bufferAttributes(spec, 0, kStartTarget);
    // Corked until audio is written (see beginPlaying). A stream opened while
    // muted starts muted on the server too, or the first sink-input report
    // would read as an external unmute.
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED
                                         | (m_deviceMuted ? PA_STREAM_START_MUTED : 0));
    const pa_cvolume volume = uniformVolume(channels, m_gain);
    // The first write request arrives with the stream's readiness, while this
    // thread still waits below, so the callback must already be let through.
    holdStart();
    m_steady = false;
    m_open = true;
    admitRender();
    if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, &volume, nullptr) < 0) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: pa_stream_connect_playback failed:" << lastError(context);
        return {i18n("PulseAudio: failed to connect stream")};
    }
    waitWhile(loop, context, kServerTimeout, [stream] { return pa_stream_get_state(stream) == PA_STREAM_CREATING; });
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_READY) {
        qCCritical(aurenMediaBackendAudio) << "PulseAudio: stream did not become ready, state:" << int(state)
                                           << "context state:" << int(pa_context_get_state(context))
                                           << "error:" << lastError(context);
        return {i18n("PulseAudio: stream not ready"), true};
    }
    m_handles.sinkInputIndex = pa_stream_get_index(stream);
    // The previous format's stream may have played out before this one
    // existed: then this one starts as soon as it holds audio.
    if (m_handles.retiring)
        checkRetired();
    return {};
}

void PulseAudioSink::close()
{
    qCDebug(aurenMediaBackendAudio) << "PulseAudio close()";
    const bool playOut = isClosingForFormatChange() && m_open && !m_paused;
    m_open = false;
    m_paused = false;
    releaseDevice(playOut);
    qCDebug(aurenMediaBackendAudio) << "PulseAudio close() complete";
}

void PulseAudioSink::releaseDevice(bool playOut)
{
    if (quiesceRender()) {
        if (playOut && m_handles.stream)
            retireStream();
        else
            tearDown();
        return;
    }
    // A write callback is still using the stream and the loop.
    static_cast<void>(m_handles.startCheck.release());
    static_cast<void>(m_handles.steadyCheck.release());
    static_cast<void>(m_handles.retiredCheck.release());
    static_cast<void>(m_handles.retiring.release());
    static_cast<void>(m_handles.playedOutCheck.release());
    static_cast<void>(m_handles.stream.release());
    static_cast<void>(m_handles.context.release());
    static_cast<void>(m_handles.mainloop.release());
}

void PulseAudioSink::tearDown()
{
    if (m_handles.mainloop) {
        const MainloopLock lock(m_handles.mainloop.get());
        m_handles.retiredCheck.reset();
        m_handles.retiring.reset();
        m_handles.playedOutCheck.reset();
        m_handles.startCheck.reset();
        m_handles.steadyCheck.reset();
        m_handles.stream.reset();
        m_handles.context.reset();
        m_handles.sinkInputIndex = PA_INVALID_INDEX;
        m_infoQueries = {};
    }
    m_handles.mainloop.reset(); // stops the loop thread, then frees it
}

bool PulseAudioSink::contextReady() const
{
    if (!m_handles.mainloop || !m_handles.context)
        return false;
    const MainloopLock lock(m_handles.mainloop.get());
    return pa_context_get_state(m_handles.context.get()) == PA_CONTEXT_READY;
}

// A format change: the server still holds the end of the previous track.
// Dropping the stream would cut it off, and on a null sink with rewinds the
// moment without a stream sends the sink back to rendering seconds ahead,
// which the next stream then waits out in silence. So the stream stays, with
// no more callbacks into the sink, until it has played out and the next
// open()'s stream has started (beginPlaying); the connection stays too.
void PulseAudioSink::retireStream()
{
    const MainloopLock lock(m_handles.mainloop.get());
    pa_stream *stream = m_handles.stream.get();
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    m_handles.playedOutCheck.reset();
    m_handles.retiredCheck.reset();
    m_handles.startCheck.reset();
    m_handles.steadyCheck.reset();
    m_handles.sinkInputIndex = PA_INVALID_INDEX;
    m_retiredAt = 0;
    m_retiredPlayedOut = false;
    // A stream that never started has nothing to play out, and an earlier
    // retiring one, if any, keeps the sink busy meanwhile.
    if (m_startHeld) {
        m_handles.stream.reset();
        return;
    }
    m_handles.retiring = std::move(m_handles.stream);
    // Interpolated timing can run ahead of a stream the server stalled, to
    // a latency below zero: the first estimate comes from fresh timing.
    const OperationPtr update(pa_stream_update_timing_info(m_handles.retiring.get(), onRetiredTiming, this));
}

void PulseAudioSink::onRetiredTiming(pa_stream *, int, void *userdata)
{
    static_cast<PulseAudioSink *>(userdata)->checkRetired();
}

// Loop lock held: on the loop thread, or from retireStream().
void PulseAudioSink::checkRetired()
{
    pa_stream *old = m_handles.retiring.get();
    if (!old || pa_stream_is_corked(old) == 1)
        return;
    const pa_usec_t now = pa_rtclock_now();
    if (!m_retiredPlayedOut && !playedOut(old, now, m_retiredAt)) {
        scheduleCheck(m_handles.retiredCheck, m_retiredAt, onRetiredCheck);
        return;
    }
    m_retiredPlayedOut = true;
    beginPlaying();
}

// Uncorked before the old stream goes, and the old one kept until then even
// when it played out long before: a sink left without a running stream of
// ours for a moment goes idle, and a null sink with rewinds then renders two
// seconds ahead, which the new stream would wait out in silence (it can take
// back only what its own short latency allows).
void PulseAudioSink::beginPlaying()
{
    pa_stream *stream = m_handles.stream.get();
    if (!stream || !m_startHeld || !m_startWritten || (m_handles.retiring && !m_retiredPlayedOut))
        return;
    m_startHeld = false;
    m_handles.startCheck.reset();
    if (!m_paused)
        const OperationPtr uncork(pa_stream_cork(stream, 0, nullptr, nullptr));
    m_handles.retiredCheck.reset();
    m_handles.retiring.reset();
    const std::uint64_t now = pa_rtclock_now();
    if (!m_steady)
        scheduleCheck(m_handles.steadyCheck, now + std::uint64_t(duration_cast<microseconds>(kStartPhase).count()),
                      onSteadyCheck);
    // A track that ended before it started (an empty one) drains from here.
    if (!m_paused && endOfStreamState() == EndOfStreamState::Claimed) {
        m_playedOutAt = 0;
        scheduleCheck(m_handles.playedOutCheck, now, onPlayedOutCheck);
    }
}

void PulseAudioSink::holdStart()
{
    m_startHeld = true;
    m_startWritten = false;
    m_startPatience = pa_rtclock_now() + std::uint64_t(duration_cast<microseconds>(kStartPatience).count());
}

// Audio at hand for the whole request, or the end of the track, or whatever
// a slow source has queued once it has had its time: a start on less would
// run dry at once and be padded with silence.
bool PulseAudioSink::startDataReady(std::uint64_t samples)
{
    // The flush of a new source or a seek is the render side's to do; a
    // call for nothing does it, and the decoder can then fill the queue.
    if (isFlushPending())
        static_cast<void>(processAudioCallback(0, steadyNow()));
    // Still pending while a copy into the queue runs: what it holds is stale.
    if (isFlushPending())
        return false;
    if (endOfStreamState() != EndOfStreamState::None)
        return true;
    const std::uint64_t queued = queuedSamples();
    return queued >= samples || (queued > 0 && pa_rtclock_now() >= m_startPatience);
}

std::uint64_t PulseAudioSink::queuedSamples() const
{
    Pipe<float> *pipe = audioPipe();
    return pipe ? pipe->consumer().ready() : 0;
}

void PulseAudioSink::pollStart()
{
    const std::uint64_t now = pa_rtclock_now();
    const milliseconds interval = now < m_startPatience ? kStartPoll : kStalledStartPoll;
    scheduleCheck(m_handles.startCheck, now + std::uint64_t(duration_cast<microseconds>(interval).count()),
                  onStartCheck);
}

void PulseAudioSink::onStartCheck(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    pa_stream *stream = self->m_handles.stream.get();
    if (!stream)
        return;
    const size_t writable = pa_stream_writable_size(stream);
    if (writable == 0 || writable == size_t(-1)) {
        if (self->m_startWritten)
            self->beginPlaying();
        else
            self->pollStart();
        return;
    }
    self->write(stream, writable);
}

void PulseAudioSink::onRetiredCheck(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    static_cast<PulseAudioSink *>(userdata)->checkRetired();
}

bool PulseAudioSink::streamUsable() const
{
    return m_handles.mainloop && m_handles.stream && m_open;
}

void PulseAudioSink::pause()
{
    if (!m_handles.mainloop || !m_handles.stream) {
        m_paused = true;
        return;
    }
    const MainloopLock lock(m_handles.mainloop.get());
    m_paused = true;
    const OperationPtr cork(pa_stream_cork(m_handles.stream.get(), 1, nullptr, nullptr));
    if (m_handles.retiring)
        const OperationPtr corkOld(pa_stream_cork(m_handles.retiring.get(), 1, nullptr, nullptr));
}

void PulseAudioSink::resume()
{
    if (!m_handles.mainloop || !m_handles.stream) {
        m_paused = false;
        return;
    }
    const MainloopLock lock(m_handles.mainloop.get());
    m_paused = false;
    if (m_handles.retiring) {
        // The new stream follows once the old one has played out.
        const OperationPtr uncorkOld(pa_stream_cork(m_handles.retiring.get(), 0, nullptr, nullptr));
        m_retiredAt = 0;
        scheduleCheck(m_handles.retiredCheck, pa_rtclock_now(), onRetiredCheck);
        return;
    }
    // A stream still waiting for its first audio starts when it has some.
    if (m_startHeld)
        return;
    const OperationPtr uncork(pa_stream_cork(m_handles.stream.get(), 0, nullptr, nullptr));
    // Checked on the loop thread, where drained() is emitted.
    m_playedOutAt = 0;
    if (endOfStreamState() == EndOfStreamState::Claimed)
        scheduleCheck(m_handles.playedOutCheck, pa_rtclock_now(), onPlayedOutCheck);
}

// The remembered value changes under the loop lock together with the query
// bookkeeping, so that a reply being handled meanwhile cannot compare an old
// server state with the new value and take the difference for a mixer's.
void PulseAudioSink::setGain(float linearGain)
{
    if (!streamUsable()) {
        m_gain = linearGain;
        return;
    }
    const MainloopLock lock(m_handles.mainloop.get());
    m_gain = linearGain;
    const pa_cvolume volume = uniformVolume(m_openedChannels, linearGain);
    const OperationPtr set(pa_context_set_sink_input_volume(m_handles.context.get(), m_handles.sinkInputIndex,
                                                            &volume, nullptr, nullptr));
    ownChangeIssued();
}

void PulseAudioSink::setMuted(bool muted)
{
    if (m_handles.mainloop && m_handles.context && m_open) {
        const MainloopLock lock(m_handles.mainloop.get());
        m_deviceMuted = muted;
        const OperationPtr set(pa_context_set_sink_input_mute(m_handles.context.get(), m_handles.sinkInputIndex,
                                                              muted ? 1 : 0, nullptr, nullptr));
        ownChangeIssued();
    } else {
        m_deviceMuted = muted;
    }
    // The base applies the gain, which takes the loop lock itself.
    AudioSink::setMuted(muted);
}

void PulseAudioSink::setStreamName(const QString &name)
{
    AudioSink::setStreamName(name);
    if (!streamUsable())
        return;
    const MainloopLock lock(m_handles.mainloop.get());
    const ProplistPtr properties(pa_proplist_new());
    if (!properties)
        return;
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, resolvedStreamName().toUtf8().constData());
    const OperationPtr update(pa_stream_proplist_update(m_handles.stream.get(), PA_UPDATE_REPLACE, properties.get(),
                                                        nullptr, nullptr));
}

// A seek: what the stream held goes, and the stream waits corked for the
// audio at the new position as a new one does, rather than play the silence
// that would answer its requests until the decoder has refilled the queue.
void PulseAudioSink::clearStream()
{
    if (!m_handles.mainloop || !m_handles.stream)
        return;
    const MainloopLock lock(m_handles.mainloop.get());
    pa_stream *stream = m_handles.stream.get();
    const OperationPtr flush(pa_stream_flush(stream, nullptr, nullptr));
    if (m_startHeld || m_handles.retiring)
        return;
    const OperationPtr cork(pa_stream_cork(stream, 1, nullptr, nullptr));
    holdStart();
}

std::optional<std::uint64_t> PulseAudioSink::latencyUsec() const
{
    return latencyUsec(m_handles.stream.get());
}

std::optional<std::uint64_t> PulseAudioSink::latencyUsec(pa_stream *stream)
{
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative)
        return std::nullopt;
    return latency;
}

std::int64_t PulseAudioSink::deviceQueuedSamples() const
{
    if (!streamUsable() || m_openedRate <= 0 || m_openedChannels <= 0)
        return 0;
    const MainloopLock lock(m_handles.mainloop.get());
    const auto latency = static_cast<std::int64_t>(latencyUsec().value_or(0));
    return std::int64_t(m_openedChannels) * m_openedRate * latency / 1'000'000;
}

std::int32_t PulseAudioSink::audioBufferFrames() const
{
    if (!streamUsable() || m_openedRate <= 0)
        return -1;
    const MainloopLock lock(m_handles.mainloop.get());
    const std::optional<std::uint64_t> latency = latencyUsec();
    if (!latency)
        return -1;
    return static_cast<std::int32_t>(std::int64_t(m_openedRate) * std::int64_t(*latency) / 1'000'000);
}

std::optional<microseconds> PulseAudioSink::audioBufferDuration() const
{
    const std::int32_t frames = audioBufferFrames();
    if (frames <= 0 || m_openedRate <= 0)
        return std::nullopt;
    return microseconds(std::int64_t(frames) * 1'000'000 / m_openedRate);
}

bool PulseAudioSink::isDeviceOpen() const
{
    return m_open;
}

bool PulseAudioSink::isPaused() const
{
    return m_paused;
}

// ---- Loop thread ----------------------------------------------------------

void PulseAudioSink::onContextState(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

void PulseAudioSink::onStreamState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        self->streamLost(stream);
    pa_threaded_mainloop_signal(self->m_handles.mainloop.get(), 0);
}

// The server went away or dropped the stream while it played: nothing would
// ever ask for data again, so close on the main thread and tell the player.
void PulseAudioSink::streamLost(pa_stream *stream)
{
    if (!m_open)
        return;
    const std::uint32_t session = m_session;
    const QString reason = QString::fromUtf8(lastError(pa_stream_get_context(stream)));
    QMetaObject::invokeMethod(
        this,
        [this, session, reason] {
            if (session != m_session || !m_open)
                return;
            qCCritical(aurenMediaBackendAudio).noquote() << "PulseAudio: stream lost, error:" << reason;
            close();
            Q_EMIT errorOccurred(i18n("PulseAudio: connection to the server lost: %1", reason));
        },
        Qt::QueuedConnection);
}

// The sink's latency follows the target at once: a null sink, for one,
// renders the whole new latency ahead at its next wake-up. The stream is
// topped up to the steady target first, so that the server finds the audio
// there instead of running this stream dry (an underrun on a loaded machine).
void PulseAudioSink::moveToSteadyBuffer(pa_stream *stream)
{
    // A drain has raised the pre-buffer for its acknowledgement: leave it be.
    const EndOfStreamState end = endOfStreamState();
    if (end == EndOfStreamState::Claimed || end == EndOfStreamState::Emitted)
        return;
    m_steady = true;
    const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
    const pa_buffer_attr start = bufferAttributes(*spec, 0, kStartTarget);
    const pa_buffer_attr attributes = bufferAttributes(*spec, 0);
    const auto channels = static_cast<std::uint64_t>(m_openedChannels);
    const std::uint64_t queued = queuedSamples();
    std::uint64_t topUp = std::min<std::uint64_t>((attributes.tlength - start.tlength) / sizeof(float), queued);
    topUp -= topUp % channels;
    if (topUp > 0 && !isFlushPending())
        writeOut(stream, processAudioCallback(topUp, steadyNow() + microseconds(latencyUsec().value_or(0))));
    const OperationPtr steady(pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr));
    qCDebug(aurenMediaBackendAudio) << "PulseAudio: the stream moves to its steady buffer";
}

void PulseAudioSink::onSteadyCheck(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    // A stream corked again (a seek) moves once it plays: beginPlaying
    // schedules this anew.
    if (const RenderScope scope(*self); scope && self->m_handles.stream && !self->m_startHeld)
        self->moveToSteadyBuffer(self->m_handles.stream.get());
}

void PulseAudioSink::writeOut(pa_stream *stream, std::span<const float> samples)
{
    if (samples.empty())
        return;
    if (pa_stream_write(stream, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        qCCritical(aurenMediaBackendAudio) << "PulseAudio pa_stream_write failed:"
                                           << lastError(pa_stream_get_context(stream));
}

void PulseAudioSink::onWrite(pa_stream *stream, size_t bytes, void *userdata)
{
    static_cast<PulseAudioSink *>(userdata)->write(stream, bytes);
}

void PulseAudioSink::write(pa_stream *stream, size_t bytes)
{
    const RenderScope scope(*this);
    if (!scope || bytes == 0)
        return;
    const auto channels = static_cast<std::uint64_t>(m_openedChannels);
    std::uint64_t samples = bytes / sizeof(float);
    samples -= samples % channels;
    if (samples == 0)
        return;
    // A new stream plays nothing until it has audio: silence written now
    // would be heard ahead of the track's first sample. Looked at again soon.
    if (m_startHeld && !startDataReady(samples)) {
        pollStart();
        return;
    }

    const auto latency = microseconds(latencyUsec().value_or(0));
    const std::int32_t underrunsBefore = underrunCount();
    const std::span<const float> out = processAudioCallback(samples, steadyNow() + latency);
    if (!out.empty()) {
        writeOut(stream, out);
        m_startWritten = true;
        beginPlaying();
        return;
    }
    if (tryClaimDrained()) {
        m_startWritten = true;
        beginPlaying();
        startDrain(stream);
        return;
    }
    // A corked stream gets no further requests: it looks again itself.
    if (m_startHeld) {
        pollStart();
        return;
    }
    if (endOfStreamState() != EndOfStreamState::None)
        return; // the end is armed but not reached yet, or the drain runs
    // Nothing and no underrun counted: the stream has reached a track whose
    // format needs the device reopened. Silence here would be heard between
    // the two tracks.
    if (underrunCount() == underrunsBefore)
        return;
    // A plain underrun: keep the stream running on silence. Grows only when a
    // larger request than ever before arrives.
    thread_local std::vector<float> silence;
    if (silence.size() < samples)
        silence.resize(samples);
    writeOut(stream, std::span<const float>(silence.data(), samples));
}

// Without pre-buffering the server never sees this stream run dry: it goes on
// handing the sink silence from the empty queue, and on a sink that can rewind
// a drain asked for while data is still queued is then never acknowledged (the
// library gives up after its 30 s reply timeout). A pre-buffer of one frame
// turns the empty queue into an underrun, which completes the drain; the drain
// itself lifts the pre-buffer for what is still queued, so the tail plays.
void PulseAudioSink::startDrain(pa_stream *stream)
{
    const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
    const pa_buffer_attr attributes = bufferAttributes(*spec, static_cast<std::uint32_t>(pa_frame_size(spec)));
    const OperationPtr prebuffer(pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr));
    const OperationPtr drain(pa_stream_drain(stream, onDrained, this));
    if (!drain)
        qCWarning(aurenMediaBackendAudio) << "PulseAudio pa_stream_drain failed:"
                                          << lastError(pa_stream_get_context(stream));
    m_playedOutAt = 0;
    checkPlayedOut();
}

// The server acknowledges a drain at its sink's first wake-up after the stream
// ran dry, which on a sink that renders ahead comes up to a couple of hundred
// milliseconds after the last sample was heard. So the end is reported when
// the stream's own timing says the last sample has been played, checked again
// as the latency runs down; the acknowledgement only brings a check forward.
// Once the server reports the stream as not playing (it ran dry) its latency
// stops moving, and the last estimate taken while it played stands. Corked,
// nothing plays: resume() starts the checks again. Loop thread only.
void PulseAudioSink::checkPlayedOut()
{
    pa_stream *stream = m_handles.stream.get();
    if (!stream || endOfStreamState() != EndOfStreamState::Claimed || pa_stream_is_corked(stream) == 1)
        return;
    if (!playedOut(stream, pa_rtclock_now(), m_playedOutAt)) {
        scheduleCheck(m_handles.playedOutCheck, m_playedOutAt, onPlayedOutCheck);
        return;
    }
    if (takeDrainedEmission())
        Q_EMIT drained();
}

bool PulseAudioSink::playedOut(pa_stream *stream, std::uint64_t now, std::uint64_t &estimate) const
{
    const pa_timing_info *timing = pa_stream_get_timing_info(stream);
    if (estimate == 0 || (timing && timing->playing))
        estimate = now + latencyUsec(stream).value_or(0);
    return now >= estimate;
}

void PulseAudioSink::scheduleCheck(TimeEventPtr &timer, std::uint64_t at, pa_time_event_cb_t callback)
{
    pa_context *context = m_handles.context.get();
    if (timer) {
        pa_context_rttime_restart(context, timer.get(), at);
        return;
    }
    timer = TimeEventPtr(pa_context_rttime_new(context, at, callback, this),
                         TimeEventDeleter{pa_threaded_mainloop_get_api(m_handles.mainloop.get())});
}

void PulseAudioSink::onPlayedOutCheck(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    if (const RenderScope scope(*self); scope)
        self->checkPlayedOut();
}

void PulseAudioSink::onUnderflow(pa_stream *, void *)
{
    qCDebug(aurenMediaBackendAudio) << "PulseAudio underflow detected";
}

void PulseAudioSink::onDrained(pa_stream *, int success, void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    if (!success)
        qCWarning(aurenMediaBackendAudio) << "PulseAudio stream drain failed";
    if (const RenderScope scope(*self); scope)
        self->checkPlayedOut();
}

void PulseAudioSink::onSubscription(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index,
                                    void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT
        || (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE
        || index != self->m_handles.sinkInputIndex)
        return;
    qCDebug(aurenMediaBackendAudio) << "PulseAudio sink_input" << index << "changed, fetching info";
    const OperationPtr query(pa_context_get_sink_input_info(context, index, onSinkInputInfo, self));
    if (query)
        ++self->m_infoQueries.sent;
}

void PulseAudioSink::onSinkInputInfo(pa_context *, const pa_sink_input_info *info, int eol, void *userdata)
{
    auto *self = static_cast<PulseAudioSink *>(userdata);
    InfoQueries &queries = self->m_infoQueries;
    const std::uint64_t query = queries.answered + 1;
    if (eol != 0) {
        queries.answered = query;
        return;
    }
    if (!info || query <= queries.staleThrough)
        return;
    if (info->has_volume) {
        const auto linear = static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume)));
        if (std::abs(linear - self->m_gain.load()) >= kVolumeEpsilon) {
            self->m_gain = linear;
            qCDebug(aurenMediaBackendAudio) << "PulseAudio external volume change, linearGain:" << linear;
            QMetaObject::invokeMethod(self, [self, linear] { self->onExternalVolumeChanged(linear); },
                                      Qt::QueuedConnection);
        }
    }
    const bool muted = info->mute != 0;
    if (muted != self->m_deviceMuted.load()) {
        self->m_deviceMuted = muted;
        qCDebug(aurenMediaBackendAudio) << "PulseAudio external mute change, muted:" << (muted ? "true" : "false");
        QMetaObject::invokeMethod(self, [self, muted] { self->setMuted(muted); }, Qt::QueuedConnection);
    }
}

} // namespace AurenMediaBackend
