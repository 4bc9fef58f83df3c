// AudioSink, loudness levelling: the settings the main thread sets, the tags
// the decode thread announces for each generation and carries with each
// track boundary, and the render thread's multiplication of what it hands out.

#include "AudioSink.h"

#include <algorithm>

namespace {

// Fixed-length blocks, so that the compiler turns each into vector
// multiplications at the default optimisation level; the tail is short.
void scale(std::span<float> samples, float factor)
{
    if (factor == 1.0f)
        return;
    constexpr std::size_t kBlock = 16;
    float *data = samples.data();
    const std::size_t size = samples.size();
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        for (std::size_t j = 0; j < kBlock; ++j)
            data[i + j] *= factor;
    }
    for (; i < size; ++i)
        data[i] *= factor;
}

} // namespace

using namespace AurenMediaBackend;

void AudioSink::setReplayGain(const ReplayGainSettings &settings)
{
    m_gainPreampDb.store(settings.preampDb, std::memory_order_relaxed);
    m_gainPreventClipping.store(settings.preventClipping, std::memory_order_relaxed);
    m_gainFallbackDb.store(settings.fallbackDb, std::memory_order_relaxed);
    m_gainMode.store(std::uint8_t(settings.mode), std::memory_order_relaxed);
}

ReplayGainSettings AudioSink::replayGain() const
{
    ReplayGainSettings settings;
    settings.mode = ReplayGainSettings::Mode(m_gainMode.load(std::memory_order_relaxed));
    settings.preampDb = m_gainPreampDb.load(std::memory_order_relaxed);
    settings.preventClipping = m_gainPreventClipping.load(std::memory_order_relaxed);
    settings.fallbackDb = m_gainFallbackDb.load(std::memory_order_relaxed);
    return settings;
}

// The render thread reads the tags only after it has taken samples of this
// generation out of the queue, which this thread pushed after the store, and
// this thread writes again only for a later generation, which a flush after
// that read starts: the plain record is never read and written at once.
void AudioSink::announceTrackGain(const TrackGain &gain, std::uint64_t generation)
{
    m_announcedGain = gain;
    m_announcedGainGeneration.store(generation, std::memory_order_release);
}

void AudioSink::beginTrackGain(const TrackGain &gain)
{
    m_heardGain = gain;
    m_heardGainGeneration = streamGeneration();
}

void AudioSink::applyReplayGain(std::span<float> samples, std::uint64_t first)
{
    const std::uint64_t generation = streamGeneration();
    if (m_heardGainGeneration != generation) {
        const bool announced = m_announcedGainGeneration.load(std::memory_order_acquire) == generation;
        beginTrackGain(announced ? m_announcedGain : TrackGain{});
    }
    const ReplayGainSettings settings = replayGain();
    if (settings.mode == ReplayGainSettings::Mode::Off)
        return;

    // Boundaries among these samples are crossed only after this, so they
    // are still in the ring; a boundary of another format ends the read
    // before it and is not among them.
    TrackGain gain = m_heardGain;
    std::size_t done = 0;
    const std::uint64_t end = first + samples.size();
    const std::uint64_t write = m_ringWriteIndex.load(std::memory_order_acquire);
    for (std::uint64_t read = m_ringReadIndex.load(std::memory_order_relaxed); read != write; ++read) {
        const TrackBoundary &entry = m_boundaryRing[read % kBoundaryRingSize];
        if (entry.generation != generation)
            continue;
        if (entry.position >= end)
            break;
        const std::size_t start = std::size_t(std::max(entry.position, first) - first);
        scale(samples.subspan(done, start - done), settings.factor(gain));
        done = start;
        gain = entry.gain;
    }
    scale(samples.subspan(done), settings.factor(gain));
}
