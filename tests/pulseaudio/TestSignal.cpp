/*
 * Generates a repeatable noise signal and checks a recording against it. The checks rest on the
 * noise having no zero sample: leading zeros are the time before playback, zeros inside are a gap,
 * and those after the end are silence. Positions count single floats, not frames, so for stereo
 * two of them make one frame.
 */
#include "TestSignal.h"

#include <algorithm>
#include <cstring>

namespace TestSignal {

std::vector<float> noise(std::size_t frames, int channels, std::uint32_t noiseKey)
{
    std::vector<float> out(frames * std::size_t(channels));
    // Equal keys give equal signals; key 0 starts from state 1. Unsigned arithmetic wraps, which
    // the generator relies on.
    std::uint32_t state = noiseKey * 2654435761U + 1U;
    for (float &sample : out) {
        state = state * 1664525U + 1013904223U;
        // 0.01 .. 0.5 in magnitude, sign from the top bit.
        const float magnitude = 0.01F + 0.49F * float(state >> 8 & 0xffff) / 65535.0F;
        sample = (state & 0x80000000U) ? -magnitude : magnitude;
    }
    return out;
}

std::ptrdiff_t firstSound(std::span<const float> recording)
{
    for (std::size_t i = 0; i < recording.size(); ++i) {
        // -0 compares equal to 0 and so counts as silence.
        if (recording[i] != 0.0F)
            return std::ptrdiff_t(i);
    }
    return -1;
}

QString compare(std::span<const float> recording, std::span<const float> expected)
{
    const std::ptrdiff_t start = firstSound(recording);
    if (start < 0)
        return QStringLiteral("the recording is silent");
    const std::size_t available = recording.size() - std::size_t(start);
    if (available < expected.size())
        return QStringLiteral("only %1 of %2 samples recorded").arg(available).arg(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compares bits, because == would accept -0 for 0.
        if (std::memcmp(&recording[std::size_t(start) + i], &expected[i], sizeof(float)) != 0) {
            // Say where the recording picks the signal up again, to tell a
            // gap (silence, then the next sample) from a loss or a repeat.
            auto from = recording.begin() + start + std::ptrdiff_t(i);
            // Up to 16 samples from the next sound on are looked up in the queued signal. For a
            // difference at sample 1000, "441 zeros and queued sample 1000" is a gap, "0 zeros and
            // queued sample 1200" a loss of 200 samples, and "0 zeros and queued sample 900" a
            // repeat of 100; -1 means the sound was never queued.
            const auto sound = std::find_if(from, recording.end(), [](float v) { return v != 0.0F; });
            const auto probe = std::min<std::ptrdiff_t>(16, recording.end() - sound);
            const auto found = std::search(expected.begin(), expected.end(), sound, sound + probe);
            return QStringLiteral("sample %1 differs: recorded %2, queued %3; then %4 zeros and queued sample %5")
                .arg(i)
                .arg(double(recording[std::size_t(start) + i]), 0, 'g', 9)
                .arg(double(expected[i]), 0, 'g', 9)
                .arg(sound - from)
                .arg(found == expected.end() ? -1 : found - expected.begin());
        }
    }
    for (std::size_t i = std::size_t(start) + expected.size(); i < recording.size(); ++i) {
        if (recording[i] != 0.0F)
            return QStringLiteral("sound %1 samples after the end").arg(i - std::size_t(start) - expected.size());
    }
    return {};
}

std::vector<float> sound(std::span<const float> recording)
{
    std::vector<float> out;
    for (float sample : recording) {
        if (sample != 0.0F)
            out.push_back(sample);
    }
    return out;
}

} // namespace TestSignal
