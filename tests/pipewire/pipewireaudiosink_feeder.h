#pragma once

#include "AudioSink.h"
#include "Pipe.h"

#include <atomic>
#include <span>
#include <thread>
#include <vector>

// Stands in for the decode thread: pushes a signal into the float pipe the way
// the player does (wait for the queue to be ready, push, report the count with
// the generation of the push) and arms the end of the stream after the last
// sample. Stops and joins on destruction.
class SignalFeeder
{
public:
    SignalFeeder(AudioSink *sink, AurenMediaBackend::Pipe<float> *pipe,
                 std::vector<float> signal);

    void start();
    // Every sample pushed and the end armed.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    const std::vector<float> &signal() const { return m_signal; }

private:
    void run(const std::stop_token &stop);

    AudioSink *m_sink;
    AurenMediaBackend::Pipe<float> *m_pipe;
    const std::vector<float> m_signal;
    std::atomic<bool> m_finished{false};
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

namespace TestSignal {
// Deterministic noise in [-0.5, 0.5] that never holds a zero sample, so that
// silence around it in a recording is unambiguous.
std::vector<float> noise(int frames, int channels, unsigned noiseKey);
// Two sines (997 Hz and 3 Hz), the same on every channel.
std::vector<float> tones(int frames, int channels, int sampleRate);
}
