// AudioSink, loudness levelling: the settings the main thread sets, the tags
// the decode thread announces for each generation and carries with each
// track boundary, and the render thread's copy out of the queue, which
// multiplies each sample by its track's factor on the way.

#include "AudioSink.h"

#include <algorithm>
#include <cstring>

using namespace AurenMediaBackend;

namespace {

// One pass from the queue into the callback buffer: levelling costs no more
// than the copy it replaces. Fixed-length blocks, so that the compiler turns
// each into vector operations at the default optimisation level; on x86-64
// a second version for AVX2 is chosen when the library is loaded, as the
// baseline's 4-wide operations take twice the time of the copy. Not under
// ThreadSanitizer: the loader runs the chooser before the sanitizer's
// runtime is up, and the instrumented chooser crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void copyScaled(std::span<const float> from, float *__restrict to, float factor)
{
    if (factor == 1.0f) {
        std::memcpy(to, from.data(), from.size_bytes());
        return;
    }
    constexpr std::size_t kBlock = 32;
    const float *__restrict source = from.data(); // the queue's slots never overlap the callback buffer
    const std::size_t size = from.size();
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        for (std::size_t j = 0; j < kBlock; ++j)
            to[i + j] = source[i + j] * factor;
    }
    for (; i < size; ++i)
        to[i] = source[i] * factor;
}

// Output range [begin, end) of a read, taken from the ring's one or two runs.
void copyRange(const Pipe<float>::Regions &regions, std::size_t begin, std::size_t end, float *out, float factor)
{
    const std::size_t split = regions.first.size();
    if (begin < split)
        copyScaled(regions.first.subspan(begin, std::min(end, split) - begin), out + begin, factor);
    if (end > split) {
        const std::size_t from = std::max(begin, split);
        copyScaled(regions.second.subspan(from - split, end - from), out + from, factor);
    }
}

} // namespace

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

// The render thread reads the tags only after it has found samples of this
// generation in the queue, which this thread pushed after the store, and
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

std::uint64_t AudioSink::readLevelled(Pipe<float> &pipe, std::span<float> out)
{
    Pipe<float>::Consumer consumer = pipe.consumer();
    const ReplayGainSettings settings = replayGain();
    if (settings.mode == ReplayGainSettings::Mode::Off)
        return consumer.read(out);
    const Pipe<float>::Regions regions = consumer.beginRead(out.size());
    const std::size_t count = regions.size();
    if (count == 0)
        return 0;

    // The samples found are of the current generation, so are its tags.
    const std::uint64_t generation = streamGeneration();
    if (m_heardGainGeneration != generation) {
        const bool announced = m_announcedGainGeneration.load(std::memory_order_acquire) == generation;
        beginTrackGain(announced ? m_announcedGain : TrackGain{});
    }
    // Boundaries among these samples are crossed only after the read, so
    // they are still in the ring; one of another format ends the read before
    // it and is not among them.
    const std::uint64_t first = m_samplesConsumed.load(std::memory_order_relaxed);
    TrackGain gain = m_heardGain;
    std::size_t done = 0;
    const std::uint64_t write = m_ringWriteIndex.load(std::memory_order_acquire);
    for (std::uint64_t read = m_ringReadIndex.load(std::memory_order_relaxed); read != write; ++read) {
        const TrackBoundary &entry = m_boundaryRing[read % kBoundaryRingSize];
        if (entry.generation != generation)
            continue;
        if (entry.position >= first + count)
            break;
        const std::size_t start = std::size_t(std::max(entry.position, first) - first);
        copyRange(regions, done, start, out.data(), settings.factor(gain));
        done = start;
        gain = entry.gain;
    }
    copyRange(regions, done, count, out.data(), settings.factor(gain));
    consumer.commitRead(count);
    return count;
}
