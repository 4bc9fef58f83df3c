#pragma once

#include "decoding/FormatReady.h"
#include "decoding/SampleBufferPool.h"

#include <QString>

#include <cstdint>
#include <span>
#include <variant>

namespace AurenMediaBackend {

// The samples one decoded frame produced: interleaved floats, all channels.
struct DecodedChunk
{
    const float *data = nullptr;
    std::uint64_t sampleCount = 0; // floats, i.e. sample frames x channels
    int sampleRate = 0;
    int channels = 0;
    SampleBufferPool::Handle buffer; // owns the memory behind data
    // Non-zero: the first chunk decoded from the bytes after this stream marker.
    std::uint64_t marker = 0;

    std::span<const float> samples() const { return {data, static_cast<std::size_t>(sampleCount)}; }
};

// A fatal problem met while decoding; message is translated.
struct DecodeError
{
    QString message;
};

// The source is exhausted and every buffered tail has been delivered.
struct DecodeEof
{
};

// What Decoder::decodeLoop yields. FormatReady is reserved: the decoder
// reports its format through InitResult and never yields it.
using DecodeEvent = std::variant<FormatReady, DecodedChunk, DecodeError, DecodeEof>;

} // namespace AurenMediaBackend
