#pragma once

#include <QString>

#include <vector>

// The native float32 samples of a raw file (what ffmpeg's f32le output or a
// device's disk writer leaves), or an empty vector when it cannot be read.
std::vector<float> readRawFloats(const QString &path);
