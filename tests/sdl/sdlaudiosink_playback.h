#pragma once

#include "AudioSink.h"
#include "Pipe.h"

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// Fixtures for playing a known signal through a sink and checking what came
// out of the device.
namespace SdlPlayback {

// What SDL's disk driver's file may hold back before it shows in the file's size.
constexpr std::size_t kStdioBuffer = 8192;

// Interleaved samples that are never zero and repeat only after 65521
// samples, so that silence inserted into the signal, a lost block or a
// repeated block shows up as a mismatch. `noiseKey` shifts the sequence so two
// signals differ.
std::vector<float> makeSignal(int frames, int channels, int noiseKey = 0);

// Empty when `recorded` is silence, then exactly `expected` (compared as
// floats, so -0.0 equals +0.0), then silence; otherwise what went wrong.
QString compareWithSilenceAround(const std::vector<float> &recorded, const std::vector<float> &expected);

// `recorded` without any zero sample (the signal has none, so this removes
// exactly the silence a pause or an underrun inserted).
std::vector<float> withoutSilence(const std::vector<float> &recorded);

// Empty when a and b hold the same values in the same order.
QString compareSamples(const std::vector<float> &a, const std::vector<float> &b, float tolerance = 0.0f);

// Plays the decode thread's part: pushes a signal into the sink's float pipe
// from its own thread, waiting while the sink's queue is not ready, reports
// each push with the generation it was made in and arms the end of the
// stream after the last sample.
class Feeder
{
public:
    explicit Feeder(AudioSink &sink);
    ~Feeder();
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    void start(std::vector<float> samples);
    // Requests the thread to stop and joins it; pushes already made stay.
    void stop();
    bool finished() const { return m_finished.load(); }
    // Everything is pushed, or the pipe has no room for another push: a
    // device opened now does not run short before the producer gets going.
    bool primed();

private:
    void run(std::stop_token stop);

    AudioSink &m_sink;
    AurenMediaBackend::Pipe<float> m_pipe;
    std::vector<float> m_samples; // owned by the thread while it runs
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;
};

} // namespace SdlPlayback
