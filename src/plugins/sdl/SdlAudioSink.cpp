/*
 * Plays audio through an SDL stream bound to the default device. open() builds both in a local
 * record and publishes it in m_handles once it is complete, so a failed open leaves the sink
 * closed. From then on SDL's audio thread enters getCallback, and render() moves samples from
 * processAudioCallback() into the stream. close() must shut those callbacks out before it frees
 * the record, because render() uses it without a lock. At the end of the source, render() lets the
 * stream run dry and then has drained() emitted on the sink's thread.
 */
#include "SdlAudioSink.h"

#include "framework/I18n.h"
#include "framework/OrvikPluginFactory.h"

#include <QMetaObject>

#include <algorithm>

namespace AurenMediaBackend {

namespace {

using namespace std::chrono_literals;

// SDL streams carry at most eight channels.
constexpr int kMaxChannels = 8;
constexpr int kBytesPerSample = sizeof(float);

void logFromSdl(SdlAudio::LogPriority priority, const char *message)
{
    switch (priority) {
    case SdlAudio::LogPriority::Info:
        qCInfo(aurenMediaBackendAudio) << "SDL:" << message;
        break;
    case SdlAudio::LogPriority::Warn:
        qCWarning(aurenMediaBackendAudio) << "SDL:" << message;
        break;
    case SdlAudio::LogPriority::Error:
    case SdlAudio::LogPriority::Critical:
        qCCritical(aurenMediaBackendAudio) << "SDL:" << message;
        break;
    // Verbose and Debug both end up here.
    default:
        qCDebug(aurenMediaBackendAudio) << "SDL:" << message;
        break;
    }
}

} // namespace

SdlAudioSink::SdlAudioSink(QObject *parent)
    : AudioSink(parent)
{
    SdlAudio::setLogOutput(logFromSdl);
    SdlAudio::setHint("SDL_APP_NAME", defaultStreamName().toUtf8().constData());
    SdlAudio::setHint("SDL_AUDIO_DEVICE_STREAM_ROLE", "music");
    // The application does not enter through SDL's own main, so SDL must be told before
    // initialization that this is fine. The hints, too, are set ahead of initAudio() so that they
    // are in place when the audio subsystem starts.
    SdlAudio::setMainReady();
    const QByteArray iconName = applicationIconName().toUtf8();
    if (!iconName.isEmpty()) {
        SdlAudio::setHint("SDL_APP_ID", iconName.constData());
        SdlAudio::setHint("SDL_AUDIO_DEVICE_APP_ICON_NAME", iconName.constData());
    }
    m_sdlReady = SdlAudio::initAudio();
    if (!m_sdlReady) {
        const QString error = QString::fromUtf8(SdlAudio::error());
        qCCritical(aurenMediaBackendAudio) << "SDL_Init(SDL_INIT_AUDIO) failed:" << error;
        Q_EMIT errorOccurred(i18n("Could not start the SDL audio subsystem: %1", error));
    }
}

SdlAudioSink::~SdlAudioSink()
{
    // Stream and device have to go before the subsystem they belong to. Initialization is
    // reference-counted, so quitAudio() may only balance an initAudio() that succeeded.
    close();
    if (m_sdlReady)
        SdlAudio::quitAudio();
}

bool SdlAudioSink::probe()
{
    qCDebug(aurenMediaBackendAudio) << "SDL probe() SDL_Init already called in constructor";
    return true;
}

void SdlAudioSink::open(int sampleRate, int channels)
{
    qCDebug(aurenMediaBackendAudio) << "open" << sampleRate << channels;
    if (m_handles) {
        qCDebug(aurenMediaBackendAudio) << "open() called while already open closing old session";
        close();
    }
    if (!isSupportedFormat(sampleRate, channels) || channels > kMaxChannels) {
        qCCritical(aurenMediaBackendAudio) << "open() refused format" << sampleRate << channels;
        Q_EMIT errorOccurred(i18n("Unsupported audio format: %1 Hz, %2 channels", sampleRate, channels));
        return;
    }

    setFormat(sampleRate, channels);
    resetSamplesWritten();
    auto handles = std::make_unique<Handles>();
    // SDL reads this hint when a device is opened, so it has to be set before the device is
    // created.
    SdlAudio::setHint("SDL_AUDIO_DEVICE_STREAM_NAME", resolvedStreamName().toUtf8().constData());
    // One second of interleaved samples, for example 48000 * 2 = 96000 for stereo at 48 kHz.
    preAllocateCallbackBuffer(std::uint64_t(sampleRate) * std::uint64_t(channels));

    handles->stream.reset(SdlAudio::createAudioStream({sampleRate, channels}));
    if (!handles->stream)
        return failOpen("SDL_CreateAudioStream failed:", handles);
    handles->device.reset(SdlAudio::openDefaultPlaybackDevice());
    if (!handles->device)
        return failOpen("SDL_OpenAudioDevice failed:", handles);
    // Nothing is pulled before the handles are published below, so the
    // device starts with the first sample instead of a period of silence.
    SdlAudio::pauseAudioDevice(handles->device.get());
    if (!SdlAudio::bindAudioStream(handles->device.get(), handles->stream.get()))
        return failOpen("SDL_BindAudioStreams failed:", handles);
    SdlAudio::setAudioStreamGain(handles->stream.get(), m_gain);
    if (!SdlAudio::setAudioStreamGetCallback(handles->stream.get(), &SdlAudioSink::getCallback, this))
        return failOpen("SDL_SetAudioStreamGetCallback FAILED:", handles);
    // An unknown size (-1) becomes 0, so it adds nothing to the delay computed in render().
    handles->deviceBufferFrames = std::max(0, SdlAudio::audioDeviceBufferFrames(handles->device.get()));

    // render() dereferences m_handles unchecked, so the record is published before callbacks are
    // admitted, and they are admitted before the device starts to pull.
    m_handles = std::move(handles);
    admitRender();
    SdlAudio::resumeAudioDevice(m_handles->device.get());
    qCDebug(aurenMediaBackendAudio) << "SDL audio device opened";
}

void SdlAudioSink::failOpen(const char *what, std::unique_ptr<Handles> &handles)
{
    // Read before the release below, which may overwrite SDL's error.
    const QString error = QString::fromUtf8(SdlAudio::error());
    qCCritical(aurenMediaBackendAudio) << what << error;
    // Closes whatever part of the device and stream already exists; m_handles was never set, so
    // the sink stays closed.
    handles.reset();
    // SDL's reasons are English only: the sentence around them is ours.
    Q_EMIT errorOccurred(i18n("Could not open the SDL audio output: %1", error));
}

void SdlAudioSink::close()
{
    qCDebug(aurenMediaBackendAudio) << "close()";
    // On false the record is given up without being freed, since freeing it would pull the memory
    // from under that callback. Either way m_handles ends up null, and another close() finds
    // nothing to release.
    if (!quiesceRender()) {
        // A get-callback is still using the stream and the record.
        static_cast<void>(m_handles.release());
    } else if (m_handles) {
        SdlAudio::pauseAudioDevice(m_handles->device.get());
        m_handles.reset();
    }
    qCDebug(aurenMediaBackendAudio) << "close() complete";
}

void SdlAudioSink::pause()
{
    if (m_handles) {
        SdlAudio::pauseAudioDevice(m_handles->device.get());
        SdlAudio::setAudioStreamGain(m_handles->stream.get(), 0.0f);
    }
}

void SdlAudioSink::resume()
{
    if (m_handles) {
        // The gain that pause() set to zero is restored before the device runs again; the other
        // way round, the first samples could be played silent.
        SdlAudio::setAudioStreamGain(m_handles->stream.get(), m_gain);
        SdlAudio::resumeAudioDevice(m_handles->device.get());
    }
}

void SdlAudioSink::setGain(float linearGain)
{
    // Kept even without a device: open() and resume() apply it later.
    m_gain = linearGain;
    if (m_handles)
        SdlAudio::setAudioStreamGain(m_handles->stream.get(), linearGain);
}

std::int64_t SdlAudioSink::deviceQueuedSamples() const
{
    // Counts interleaved samples, not frames: 8192 queued bytes are 2048 samples, or 1024 stereo
    // frames. A failed query (-1) divides to 0.
    return m_handles ? SdlAudio::getAudioStreamQueued(m_handles->stream.get()) / kBytesPerSample : 0;
}

bool SdlAudioSink::isDeviceOpen() const
{
    return m_handles && m_handles->device && m_handles->stream;
}

bool SdlAudioSink::isPaused() const
{
    return m_handles && SdlAudio::audioDevicePaused(m_handles->device.get());
}

std::optional<std::chrono::microseconds> SdlAudioSink::audioBufferDuration() const
{
    const std::int32_t frames = audioBufferFrames();
    if (frames < 0 || sampleRate() <= 0)
        return std::nullopt;
    // 1024 frames at 48000 Hz give 21333 microseconds. The product needs 64 bits: 4096 frames
    // times 1000000 would already overflow 32.
    return std::chrono::microseconds(std::int64_t(frames) * 1000000 / sampleRate());
}

std::int32_t SdlAudioSink::audioBufferFrames() const
{
    return m_handles ? SdlAudio::audioDeviceBufferFrames(m_handles->device.get()) : -1;
}

void SdlAudioSink::setStreamName(const QString &name)
{
    AudioSink::setStreamName(name);
    if (name.isEmpty())
        SdlAudio::resetHint("SDL_AUDIO_DEVICE_STREAM_NAME");
    else
        SdlAudio::setHint("SDL_AUDIO_DEVICE_STREAM_NAME", name.toUtf8().constData());
}

void SdlAudioSink::clearStream()
{
    if (m_handles)
        SdlAudio::clearAudioStream(m_handles->stream.get());
}

void SdlAudioSink::getCallback(void *userData, SdlAudio::Stream *stream, int additionalBytes, int)
{
    auto *self = static_cast<SdlAudioSink *>(userData);
    // The scope must live until render() returns, as it marks the callback as inside for
    // quiesceRender(). If it is refused, nothing is put into the stream.
    if (const RenderScope scope(*self); scope)
        self->render(stream, additionalBytes);
}

void SdlAudioSink::render(SdlAudio::Stream *stream, int additionalBytes)
{
    const pthread_t self = pthread_self();
    // The name is set again only when SDL calls from another thread than last time; the record is
    // new for each open(), so that starts afresh too.
    if (!m_handles->namedThread || !pthread_equal(*m_handles->namedThread, self)) {
        pthread_setname_np(self, "auren-audio");
        m_handles->namedThread = self;
    }
    const int frameFloats = channels();
    const std::uint64_t floats = additionalBytes > 0 ? std::uint64_t(additionalBytes) / kBytesPerSample : 0;
    // Rounded down to whole frames so that channels never shift: 4100 bytes are 1025 floats, of
    // which a stereo stream asks for 1024. A request of zero or fewer bytes gives 0 and skips the
    // rest.
    const std::uint64_t samples = frameFloats > 0 ? floats - floats % std::uint64_t(frameFloats) : 0;
    if (samples > 0) {
        // New samples are heard after what the stream holds and one device buffer. With 4096 bytes
        // queued in stereo that is 512 frames, plus a buffer of 1024: 1536 frames, about 32 ms at
        // 48 kHz.
        const int queuedFrames = std::max(0, SdlAudio::getAudioStreamQueued(stream)) / (frameFloats * kBytesPerSample);
        const float delaySeconds = float(queuedFrames + m_handles->deviceBufferFrames) / float(sampleRate());
        const auto heardAt = steadyNow() + std::chrono::microseconds(std::int64_t(delaySeconds * 1e6f));

        const std::span<const float> out = processAudioCallback(samples, heardAt);
        if (!out.empty()) {
            SdlAudio::putAudioStreamData(stream, out.data(), int(out.size()) * kBytesPerSample);
        } else {
            bool streamHoldsData = false;
            if (endOfStreamPending()) {
                // Flushing releases the samples the converter holds back while it waits for more
                // input. While any remain, the drain is left to a later callback that finds the
                // stream empty.
                SdlAudio::flushAudioStream(stream);
                streamHoldsData = SdlAudio::getAudioStreamQueued(stream) > 0
                    || SdlAudio::getAudioStreamAvailable(stream) > 0;
            }
            if (!streamHoldsData) {
                // No data and no drain to claim means the source fell behind.
                if (tryClaimDrained())
                    postDrained();
                else
                    qCDebug(aurenMediaBackendAudio) << "STARVATION additional=" << additionalBytes
                                                    << "floatsNeeded=" << samples;
            }
        }
    }
}

// Called on SDL's audio thread. The queued call runs on the sink's thread, where a slot may close
// the sink without waiting for the callback it came from; if the sink is destroyed first, Qt
// discards the call.
void SdlAudioSink::postDrained()
{
    // The stream has run dry: everything decoded has gone to the device.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Asked at delivery, not when queued, so the signal depends on the sink's state at
            // that later moment.
            if (takeDrainedEmission()) {
                qCDebug(aurenMediaBackendAudio) << "drain complete, all decoded audio played out";
                Q_EMIT drained();
            }
        },
        Qt::QueuedConnection);
}

} // namespace AurenMediaBackend

// Makes the sink loadable as a plugin, with its metadata in aurensdlaudiosink.json.
ORVIK_PLUGIN_FACTORY_WITH_JSON(aurensdlaudiosink_factory, "aurensdlaudiosink.json",
                               registerPlugin<AurenMediaBackend::SdlAudioSink>();)

#include "SdlAudioSink.moc"
