#pragma once

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

// Known signals and the comparison of a monitor recording with them.
namespace TestSignal {

// Deterministic noise, never 0 and never -0: the first non-zero sample of a
// recording is the signal's first sample, and silence cannot pass for it.
std::vector<float> noise(std::size_t frames, int channels, std::uint32_t noiseKey);

// Index of the first non-zero float, or -1.
std::ptrdiff_t firstSound(std::span<const float> recording);

// Empty when `recording` holds `expected` bit for bit from its first non-zero
// sample on and only zeros after it (no gap, no repeat); otherwise what differs.
QString compare(std::span<const float> recording, std::span<const float> expected);

// The non-zero floats of a recording, in order (a pause inserts silence only).
std::vector<float> sound(std::span<const float> recording);

} // namespace TestSignal
