#include "AudioSink.h"

#include "Futex.h"
#include "MarkerRelay.h"
#include "framework/GuiApplication.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace AurenMediaBackend;

namespace {
constexpr std::uint64_t kAllOnes = ~std::uint64_t(0);
constexpr float kFullGainVolume = 0.99f;

// Compare-and-swap loop: replaces `word` with next(old) until the swap
// holds, or gives up when next() declines.
// The sink whose render callback this thread is in, if any: close() from
// inside that callback must not wait for the callback to leave.
thread_local const AudioSink *t_renderingSink = nullptr;

template<typename Next>
void updateWord(std::atomic<std::uint64_t> &word, Next next)
{
    std::uint64_t old = word.load(std::memory_order_acquire);
    while (const std::optional<std::uint64_t> replacement = next(old)) {
        if (word.compare_exchange_weak(old, *replacement, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}
} // namespace

AudioSink::AudioSink(QObject *parent)
    : QObject(parent)
    , m_markers(new MarkerRelay(this))
{
    connect(m_markers, &MarkerRelay::reached, this, &AudioSink::markerReached);
}

AudioSink::~AudioSink() = default;

std::optional<std::chrono::microseconds> AudioSink::audioBufferDuration() const
{
    return std::nullopt;
}

std::int32_t AudioSink::audioBufferFrames() const
{
    return -1;
}

void AudioSink::setAudioPipe(Pipe<float> *pipe)
{
    m_audioPipe.store(pipe, std::memory_order_release);
}

Pipe<float> *AudioSink::audioPipe() const
{
    return m_audioPipe.load(std::memory_order_acquire);
}

void AudioSink::setFftPipe(Pipe<PcmBlock> *pipe)
{
    m_fftPipe.store(pipe, std::memory_order_seq_cst);
    // A tee makes the sequence odd before it loads the pointer, so one that
    // starts after this load picks up the new pipe. Only the tee under way
    // now (odd) may hold the old one; once the sequence moves on it is done
    // with it and the caller may destroy the old pipe.
    const std::uint32_t seen = m_teeSequence.load(std::memory_order_seq_cst);
    if (seen % 2 != 0)
        m_teeSequence.wait(seen, std::memory_order_seq_cst);
}

Pipe<PcmBlock> *AudioSink::fftPipe() const
{
    return m_fftPipe.load(std::memory_order_acquire);
}

bool AudioSink::isSupportedFormat(int sampleRate, int channels)
{
    return sampleRate >= 1 && sampleRate <= kMaxSupportedSampleRate && channels >= 1 && channels <= kMaxSupportedChannels;
}

bool AudioSink::setFormat(int sampleRate, int channels)
{
    if (!isSupportedFormat(sampleRate, channels)) {
        // A backend that forgot its own check must not go on to size its
        // buffers from these numbers, nor play the old format's buffer.
        qCCritical(aurenMediaBackendAudio) << "setFormat() refused unsupported format" << sampleRate << channels;
        Q_ASSERT(!(m_renderGate.load(std::memory_order_relaxed) & kRenderAdmitted));
        m_sampleRate = 0;
        m_channels = 0;
        std::vector<float>().swap(m_callbackBuffer);
        return false;
    }
    Q_ASSERT(!(m_renderGate.load(std::memory_order_relaxed) & kRenderAdmitted));
    m_sampleRate = sampleRate;
    m_channels = channels;
    return true;
}

bool AudioSink::hasFormat(int sampleRate, int channels) const
{
    return m_sampleRate == sampleRate && m_channels == channels;
}

void AudioSink::preAllocateCallbackBuffer(std::uint64_t n)
{
    if (m_channels == 0)
        return;
    Q_ASSERT(!(m_renderGate.load(std::memory_order_relaxed) & kRenderAdmitted));
    m_callbackBuffer.resize(n);
}

void AudioSink::flushBeforeFirstCallback()
{
    static_cast<void>(flushUnlessCopying());
}

void AudioSink::admitRender()
{
    // Release: the format and buffer written before are seen by every
    // callback whose entry reads this.
    m_renderGate.fetch_or(kRenderAdmitted, std::memory_order_release);
}

bool AudioSink::quiesceRender()
{
    m_renderGate.fetch_and(~kRenderAdmitted, std::memory_order_acq_rel);
    // A callback closing its own sink would otherwise wait out the whole
    // bound for itself.
    const bool fromOwnCallback = t_renderingSink == this;
    const std::uint32_t ownScopes = fromOwnCallback ? 1 : 0;
    const auto deadline = std::chrono::steady_clock::now() + kRenderQuiesceTimeout;
    if (!Futex::waitUntil(m_renderGate, deadline, [ownScopes](std::uint32_t gate) { return gate == ownScopes; })) {
        qCCritical(aurenMediaBackendAudio) << "close(): render callbacks did not quiesce within"
                                           << kRenderQuiesceTimeout.count() << "ms, keeping the device they use";
        return false;
    }
    if (!fromOwnCallback)
        return true;
    qCDebug(aurenMediaBackendAudio) << "close() called from inside a render callback of this sink:"
                                    << "not waiting for it, keeping the device it still uses";
    return false;
}

bool AudioSink::enterRender(const AudioSink **outer)
{
    // Acquire: pairs with admitRender() (format, buffer) and with the main
    // thread's writes before it.
    if (!(m_renderGate.fetch_add(1, std::memory_order_acquire) & kRenderAdmitted)) {
        exitRenderGate();
        return false;
    }
    *outer = std::exchange(t_renderingSink, this);
    return true;
}

void AudioSink::leaveRender(const AudioSink *outer)
{
    t_renderingSink = outer;
    exitRenderGate();
}

void AudioSink::exitRenderGate()
{
    // Release: everything this callback did happens before quiesceRender()
    // sees the gate empty. Only a shut gate has anyone to wake: at its last
    // leaver, or at the last but one while a callback closes its own sink.
    if (m_renderGate.fetch_sub(1, std::memory_order_release) <= 2)
        Futex::wakeAll(m_renderGate);
}

std::chrono::microseconds AudioSink::steadyNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

float AudioSink::volumeToGain(float volume)
{
    // Written so that NaN lands on silence.
    if (!(volume > kVolumeEpsilon))
        return 0.0f;
    if (volume >= kFullGainVolume)
        return 1.0f;
    return std::log(1.0f - volume) / kLnHundredth;
}

float AudioSink::gainToVolume(float gain)
{
    if (!(gain > 0.0f))
        return 0.0f;
    if (gain >= 1.0f)
        return 1.0f;
    return std::clamp(1.0f - std::exp(kLnHundredth * gain), 0.0f, 1.0f);
}

void AudioSink::setVolume(float volume)
{
    if (std::isnan(volume))
        return;
    applyVolume(std::clamp(volume, 0.0f, 1.0f));
}

void AudioSink::onExternalVolumeChanged(float linearGain)
{
    if (std::isnan(linearGain))
        return;
    applyVolume(gainToVolume(linearGain));
}

void AudioSink::applyVolume(float volume)
{
    if (std::abs(m_volume - volume) < kVolumeEpsilon)
        return;
    m_volume = volume;
    setGain(m_muted ? 0.0f : volumeToGain(volume));
    Q_EMIT volumeChanged();
}

void AudioSink::setMuted(bool muted)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    setGain(muted ? 0.0f : volumeToGain(m_volume));
    Q_EMIT mutedChanged(m_muted);
}

void AudioSink::setStreamName(const QString &name)
{
    m_streamName = name;
}

QString AudioSink::defaultStreamName()
{
    const QString name = GuiApplication::displayName();
    return name.isEmpty() ? QStringLiteral("AurenMediaBackend") : name;
}

QString AudioSink::resolvedStreamName() const
{
    return m_streamName.isEmpty() ? defaultStreamName() : m_streamName;
}

QString AudioSink::applicationIconName()
{
    const QString desktopFile = GuiApplication::desktopFileName();
    return desktopFile.isEmpty() ? GuiApplication::windowIconName() : desktopFile;
}

std::span<const float> AudioSink::processAudioCallback(std::uint64_t samples, std::chrono::microseconds timestamp)
{
    // The queue still holds what the flush is to drop: nothing of it plays.
    if (!flushUnlessCopying())
        return {};
    if (m_positionResetPending.exchange(false, std::memory_order_acq_rel))
        m_samplesWritten.store(0, std::memory_order_release);

    Pipe<float> *pipe = m_audioPipe.load(std::memory_order_acquire);
    if (!pipe)
        return {};

    std::uint64_t n = samples;
    if (advanceBoundaries(false, &n) == 2)
        return {};
    if (m_callbackBuffer.size() < n)
        m_callbackBuffer.resize(n);

    const std::uint64_t k = readLevelled(*pipe, std::span<float>(m_callbackBuffer.data(), n));
    if (k == 0) {
        // Once the end of the stream is known and reached the queue has
        // simply run out; that is no underrun.
        const bool ranOut = endOfStreamState() != EndOfStreamState::None
            && m_samplesConsumed.load(std::memory_order_relaxed) >= m_endOfStreamTarget.load(std::memory_order_acquire);
        if (n > 0 && !ranOut)
            m_underrunCount.fetch_add(1, std::memory_order_relaxed);
        return {};
    }

    const std::uint64_t consumed = m_samplesConsumed.fetch_add(k, std::memory_order_acq_rel) + k;
    m_markers->advance(streamGeneration(), consumed);
    if (advanceBoundaries(true, nullptr) != 1)
        m_samplesWritten.fetch_add(std::int64_t(k), std::memory_order_acq_rel);

    const std::span<const float> out(m_callbackBuffer.data(), k);
    teeToFftPipe(out, timestamp);
    return out;
}

void AudioSink::teeToFftPipe(std::span<const float> samples, std::chrono::microseconds timestamp)
{
    m_teeSequence.fetch_add(1, std::memory_order_seq_cst);
    if (Pipe<PcmBlock> *pipe = m_fftPipe.load(std::memory_order_seq_cst)) {
        const std::uint64_t needed = (samples.size() + PcmBlock::kMaxSamples - 1) / PcmBlock::kMaxSamples;
        Pipe<PcmBlock>::Producer producer = pipe->producer();
        const Pipe<PcmBlock>::Regions regions = producer.beginWrite(needed);
        std::size_t offset = 0;
        for (const std::span<PcmBlock> run : {regions.first, regions.second}) {
            for (PcmBlock &block : run) {
                const std::size_t count = std::min(PcmBlock::kMaxSamples, samples.size() - offset);
                std::copy_n(samples.data() + offset, count, block.samples.data());
                block.count = count;
                block.timestamp = timestamp.count();
                offset += count;
            }
        }
        if (regions.size())
            producer.commitWrite(regions.size());
    }
    m_teeSequence.fetch_add(1, std::memory_order_release);
    m_teeSequence.notify_all(); // a system call only while setFftPipe() waits
}

std::int32_t AudioSink::advanceBoundaries(bool afterRead, std::uint64_t *maxSamples)
{
    std::int32_t result = 0;
    std::uint64_t read = m_ringReadIndex.load(std::memory_order_relaxed);
    while (read != m_ringWriteIndex.load(std::memory_order_acquire)) {
        // Copied out: once the read index moves the decode thread may reuse the slot.
        const TrackBoundary entry = m_boundaryRing[read % kBoundaryRingSize];
        if (entry.generation != streamGeneration()) {
            m_ringReadIndex.store(++read, std::memory_order_release);
            continue;
        }
        const std::uint64_t consumed = m_samplesConsumed.load(std::memory_order_relaxed);
        const bool sameFormat = entry.sampleRate == m_sampleRate && entry.channels == m_channels;
        if (entry.position > consumed) {
            if (!afterRead && maxSamples)
                limitToFormatChange(read, consumed, maxSamples);
            break;
        }
        if (!sameFormat) {
            if (afterRead)
                break;
            result = 2;
            if (!m_formatChangePending.exchange(true, std::memory_order_acq_rel)) {
                QMetaObject::invokeMethod(
                    this, [this, rate = entry.sampleRate, channels = entry.channels] {
                        Q_EMIT formatChangeRequired(rate, channels);
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        m_ringReadIndex.store(++read, std::memory_order_release);
        beginTrackGain(entry.gain);
        m_formatChangePending.store(false, std::memory_order_release);
        m_positionOffset.store(0, std::memory_order_release);
        m_samplesWritten.store(afterRead ? std::int64_t(consumed - entry.position) : 0, std::memory_order_release);
        if (afterRead)
            result = 1;
        QMetaObject::invokeMethod(
            this, [this, trackId = entry.trackId, duration = entry.duration] { Q_EMIT trackStarted(trackId, duration); },
            Qt::QueuedConnection);
    }
    return result;
}

void AudioSink::limitToFormatChange(std::uint64_t read, std::uint64_t consumed, std::uint64_t *maxSamples) const
{
    // Not only the next boundary: a short track of the device's format may
    // come first, and the read must still stop where the format changes.
    const std::uint64_t generation = streamGeneration();
    for (const std::uint64_t write = m_ringWriteIndex.load(std::memory_order_acquire); read != write; ++read) {
        const TrackBoundary &entry = m_boundaryRing[read % kBoundaryRingSize];
        if (entry.generation != generation || (entry.sampleRate == m_sampleRate && entry.channels == m_channels))
            continue;
        *maxSamples = std::min(*maxSamples, entry.position - consumed);
        return;
    }
}

bool AudioSink::endOfStreamPending() const
{
    return endOfStreamState() == EndOfStreamState::Armed
        && m_samplesConsumed.load(std::memory_order_relaxed) >= m_endOfStreamTarget.load(std::memory_order_acquire);
}

bool AudioSink::tryClaimDrained()
{
    if (!endOfStreamPending())
        return false;
    std::uint8_t expected = std::uint8_t(EndOfStreamState::Armed);
    return m_endOfStreamState.compare_exchange_strong(expected, std::uint8_t(EndOfStreamState::Claimed),
                                                      std::memory_order_acq_rel);
}

bool AudioSink::takeDrainedEmission()
{
    std::uint8_t expected = std::uint8_t(EndOfStreamState::Claimed);
    return m_endOfStreamState.compare_exchange_strong(expected, std::uint8_t(EndOfStreamState::Emitted),
                                                      std::memory_order_acq_rel);
}

std::uint64_t AudioSink::pushSamples(std::span<const float> samples, std::uint64_t generation,
                                     const std::stop_token &stop)
{
    Pipe<float> *pipe = m_audioPipe.load(std::memory_order_acquire);
    if (!pipe)
        return 0;
    Pipe<float>::Producer producer = pipe->producer();
    std::uint64_t written = 0;
    while (written < samples.size() && !stop.stop_requested() && beginCopy(generation)) {
        written += producer.writeAvailable(samples.subspan(written));
        // Release: a flush that sees the flag down also sees the copy.
        m_copyInFlight.store(false, std::memory_order_seq_cst);
        if (written < samples.size())
            producer.waitForSpace(stop);
    }
    samplesProduced(generation, written);
    return written;
}

// The flag goes up before the flush request is looked at, and a flush looks
// at the flag after its request was made (all sequentially consistent):
// either this copy sees the request and does not start, or the flush sees
// the copy and waits for its end. The generation moves on before the flush
// withdraws its request, so a copy that sees neither is of the current one.
bool AudioSink::beginCopy(std::uint64_t generation)
{
    m_copyInFlight.store(true, std::memory_order_seq_cst);
    if (!m_flushPending.load(std::memory_order_seq_cst) && streamGeneration() == generation)
        return true;
    m_copyInFlight.store(false, std::memory_order_seq_cst);
    return false;
}

bool AudioSink::flushUnlessCopying()
{
    if (!m_flushPending.load(std::memory_order_seq_cst))
        return true;
    if (m_copyInFlight.load(std::memory_order_seq_cst))
        return false;
    performStreamFlush();
    return true;
}

void AudioSink::samplesProduced(std::uint64_t generation, std::uint64_t count)
{
    if (count == 0)
        return;
    updateWord(m_producedPosition, [generation, count](std::uint64_t old) -> std::optional<std::uint64_t> {
        if ((old >> kCountBits) != generation)
            return std::nullopt; // flushed meanwhile: these samples are gone
        return (old & ~kCountMask) | (((old & kCountMask) + count) & kCountMask);
    });
}

bool AudioSink::boundaryTrackStart(std::uint32_t trackId, std::int32_t sampleRate, std::int32_t channels,
                                   std::optional<std::chrono::milliseconds> duration, std::uint64_t generation,
                                   const TrackGain &gain)
{
    const std::uint64_t produced = m_producedPosition.load(std::memory_order_acquire) & kCountMask;
    const std::uint64_t write = m_ringWriteIndex.load(std::memory_order_relaxed);
    const std::uint64_t read = m_ringReadIndex.load(std::memory_order_acquire);
    if (write - read > kBoundaryRingSize - 1) {
        qCWarning(aurenMediaBackendAudio) << "boundary ring full; dropping track boundary (seek/flush the stream first)";
        return false;
    }
    m_boundaryRing[write % kBoundaryRingSize] =
        TrackBoundary{generation, produced, trackId, sampleRate, channels, duration, gain};
    m_ringWriteIndex.store(write + 1, std::memory_order_release);
    return true;
}

bool AudioSink::placeMarker(std::uint64_t marker, std::uint64_t generation)
{
    const std::uint64_t produced = m_producedPosition.load(std::memory_order_acquire) & kCountMask;
    if (m_markers->place(marker, generation, produced))
        return true;
    qCDebug(aurenMediaBackendAudio) << "marker ring full; stream marker" << marker << "will not be reported";
    return false;
}

bool AudioSink::boundaryEndOfStream()
{
    if (endOfStreamState() != EndOfStreamState::None)
        return false;
    m_endOfStreamTarget.store(samplesProducedCount(), std::memory_order_release);
    std::uint8_t expected = std::uint8_t(EndOfStreamState::None);
    return m_endOfStreamState.compare_exchange_strong(expected, std::uint8_t(EndOfStreamState::Armed),
                                                      std::memory_order_acq_rel);
}

bool AudioSink::retractEndOfStream()
{
    std::uint8_t expected = std::uint8_t(EndOfStreamState::Armed);
    return m_endOfStreamState.compare_exchange_strong(expected, std::uint8_t(EndOfStreamState::None),
                                                      std::memory_order_acq_rel);
}

void AudioSink::closeForFormatChange()
{
    m_closingForFormatChange = true;
    close();
    m_closingForFormatChange = false;
}

void AudioSink::setQueueReady(bool ready)
{
    publishQueueReady(ready);
}

// The count moves on after the flag, so a waiter that read the old count
// before the flag either sees the new flag or sleeps on a word that no
// longer matches; the kernel compares it before sleeping.
void AudioSink::publishQueueReady(bool ready)
{
    m_queueReady.store(ready, std::memory_order_release);
    wakeQueueWaiters();
}

void AudioSink::wakeQueueWaiters()
{
    m_queueReadyChanges.fetch_add(1, std::memory_order_release);
    Futex::wakeAll(m_queueReadyChanges);
}

void AudioSink::waitForQueueReadyChange(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const
{
    Futex::waitWhileEquals(m_queueReadyChanges, seen, deadline);
}

void AudioSink::setPositionOffset(std::chrono::milliseconds offset, PositionResetMode mode)
{
    Q_UNUSED(mode) // a seek and a new source need the same work here
    m_positionOffset.store(offset.count(), std::memory_order_release);
    // Also wakes a decode thread waiting for the queue, to find a seek
    // that the player has just passed to the decoder.
    publishQueueReady(false);
    // No callback will come to do the flush while paused: close (the player
    // reopens on the next play) and flush here, unless a copy runs; then the
    // first callback after the reopening does it.
    const bool paused = isPaused();
    if (paused)
        close();
    m_positionResetPending.store(true, std::memory_order_release);
    m_flushPending.store(true, std::memory_order_seq_cst);
    if (paused && flushUnlessCopying())
        m_positionResetPending.store(false, std::memory_order_release);
}

void AudioSink::processStreamFlush()
{
    performStreamFlush();
}

void AudioSink::performStreamFlush()
{
    updateWord(m_producedPosition, [](std::uint64_t old) -> std::optional<std::uint64_t> {
        const std::uint64_t generation = ((old >> kCountBits) + 1) & kGenerationMask;
        return (generation == 0 ? 1 : generation) << kCountBits;
    });

    if (Pipe<float> *pipe = m_audioPipe.load(std::memory_order_acquire))
        pipe->consumer().drain();
    m_samplesWritten.store(0, std::memory_order_release);
    m_samplesConsumed.store(0, std::memory_order_release);
    while (m_ringReadIndex.load(std::memory_order_acquire) != m_ringWriteIndex.load(std::memory_order_acquire))
        m_ringReadIndex.fetch_add(1, std::memory_order_acq_rel);
    m_markers->dropPending();
    m_endOfStreamState.store(std::uint8_t(EndOfStreamState::None), std::memory_order_release);
    m_endOfStreamTarget.store(kAllOnes, std::memory_order_release);
    m_formatChangePending.store(false, std::memory_order_release);
    // After the generation moved on (see beginCopy), before the queue is
    // ready: a write of the new generation must not find the flush pending.
    m_flushPending.store(false, std::memory_order_seq_cst);
    // Last: this is what lets the decode thread resume pushing.
    publishQueueReady(true);
}

std::chrono::milliseconds AudioSink::position() const
{
    const std::int64_t offset = m_positionOffset.load(std::memory_order_acquire);
    if (m_channels < 1 || m_sampleRate < 1 || m_positionResetPending.load(std::memory_order_acquire))
        return std::chrono::milliseconds(offset);
    const std::int64_t written = m_samplesWritten.load(std::memory_order_acquire);
    const std::int64_t queued = deviceQueuedSamples();
    const std::int64_t played = queued <= 0 ? written : std::max<std::int64_t>(written - queued, 0);
    return std::chrono::milliseconds(offset + (played / m_channels) * 1000 / m_sampleRate);
}

void AudioSink::resetPositionTracking()
{
    m_samplesWritten.store(0, std::memory_order_release);
    m_positionOffset.store(0, std::memory_order_release);
}

void AudioSink::resetSamplesWritten()
{
    m_samplesWritten.store(0, std::memory_order_release);
}

