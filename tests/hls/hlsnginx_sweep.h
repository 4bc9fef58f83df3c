#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The test sources play sin(2 pi (kSweepStart t + kSweepRate t^2 / 2)): the
// frequency says where in the source a stretch of audio comes from. For each
// 100 ms window, the source time its frequency gives minus the time it was
// heard at stays constant while playback is continuous; a gap makes it jump
// forward by the audio lost, a repeat backward.
inline constexpr double kSweepStart = 200;  // Hz
inline constexpr double kSweepRate = 20;    // Hz per second
inline constexpr const char *kSweepSource = "aevalsrc=sin(2*PI*(200*t+10*t*t)):s=48000:d=600";

struct SweepJumps
{
    // Seconds, signed: the largest jump across a window, so that a jump in
    // the middle of one is seen whole.
    double largest = 0;
    double largestAt = 0; // seconds into the decoded audio
    int windows = 0;
    int silent = 0; // windows without the tone
};

// Where in the source the tone of samples[from, from + window) comes from
// and where in the samples it sits, both in seconds; NAN for no tone.
struct SweepWindow
{
    double sourceTime = NAN;
    double heardAt = NAN;
};

inline SweepWindow sweepWindow(const std::vector<float> &samples, std::size_t from, std::size_t window, int sampleRate)
{
    double first = -1, final = -1;
    int crossings = 0;
    double peak = 0;
    for (std::size_t i = from + 1; i < from + window; ++i) {
        peak = std::max(peak, double(std::fabs(samples[i])));
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0)
                first = at;
            final = at;
            ++crossings;
        }
    }
    if (peak < 0.3 || crossings < 3)
        return {};
    const double frequency = (crossings - 1) * sampleRate / (final - first);
    return {(frequency - kSweepStart) / kSweepRate, (first + final) / 2 / sampleRate};
}

inline SweepJumps sweepJumps(const std::vector<float> &samples, int sampleRate = 48000)
{
    const std::size_t window = std::size_t(sampleRate) / 10;
    // The first half second holds the encoder's priming.
    std::size_t from = std::size_t(sampleRate) / 2;
    SweepJumps result;
    double previous = NAN; // offset two windows back
    double last = NAN;     // offset one window back
    for (; from + window <= samples.size(); from += window) {
        ++result.windows;
        const SweepWindow heard = sweepWindow(samples, from, window, sampleRate);
        if (std::isnan(heard.sourceTime)) {
            ++result.silent;
            previous = last = NAN;
            continue;
        }
        const double offset = heard.sourceTime - heard.heardAt;
        if (!std::isnan(previous) && std::fabs(offset - previous) > std::fabs(result.largest)) {
            result.largest = offset - previous;
            result.largestAt = heard.heardAt;
        }
        previous = last;
        last = offset;
    }
    return result;
}
