/*
 * Plays a prepared float signal into a sink's pipe from its own thread, and makes the signals to
 * play. start() launches run(), which pushes chunks until the signal is used up or a stop is
 * requested. The signal is fixed at construction, so other threads may read it meanwhile;
 * completion is passed on through an atomic flag.
 */
#include "pipewireaudiosink_feeder.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

using namespace AurenMediaBackend;

SignalFeeder::SignalFeeder(AudioSink *sink, Pipe<float> *pipe, std::vector<float> signal)
    : m_sink(sink)
    , m_pipe(pipe)
    , m_signal(std::move(signal))
{
}

void SignalFeeder::start()
{
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void SignalFeeder::run(const std::stop_token &stop)
{
    constexpr std::size_t kChunk = 4096;
    auto producer = m_pipe->producer();
    std::size_t offset = 0;
    while (offset < m_signal.size() && !stop.stop_requested()) {
        while (!m_sink->isQueueReady() && !stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Taken before the push, so the count is reported under the generation the push began in,
        // even if that changes meanwhile.
        const std::uint64_t generation = m_sink->streamGeneration();
        const std::size_t n = std::min(kChunk, m_signal.size() - offset);
        const std::uint64_t written = producer.write(std::span<const float>(m_signal).subspan(offset, n), stop);
        m_sink->samplesProduced(generation, written);
        // Advances by what was accepted, not by n, so a short write resumes at the first sample
        // not yet pushed.
        offset += written;
    }
    // A stop midway leaves offset short and arms nothing; an empty signal arms the end at once.
    if (offset == m_signal.size()) {
        m_sink->boundaryEndOfStream();
        m_finished.store(true, std::memory_order_release);
    }
}

std::vector<float> TestSignal::noise(int frames, int channels, unsigned noiseKey)
{
    std::mt19937 generator(noiseKey);
    std::uniform_real_distribution<float> magnitude(0.001f, 0.5f);
    std::bernoulli_distribution negative(0.5);
    std::vector<float> samples(std::size_t(frames) * std::size_t(channels));
    for (float &s : samples)
        s = negative(generator) ? -magnitude(generator) : magnitude(generator);
    return samples;
}

std::vector<float> TestSignal::tones(int frames, int channels, int sampleRate)
{
    std::vector<float> samples(std::size_t(frames) * std::size_t(channels));
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / sampleRate;
        // Each sine peaks at 0.25, so the sum stays within 0.5. Recording::toneFitResidual fits
        // these same two frequencies; change them together.
        const auto value = float(0.25 * std::sin(2 * std::numbers::pi * 997 * t)
                                 + 0.25 * std::sin(2 * std::numbers::pi * 3 * t));
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = value;
    }
    return samples;
}
