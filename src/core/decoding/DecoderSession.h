#pragma once

#include "decoding/Decoder.h"
#include "decoding/DecoderHandles.h"
#include "decoding/SampleBufferPool.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace AurenMediaBackend {

// FFmpeg state of one open source. Touched only by the thread that
// initializes the decoder, then by the decode thread.
//
// Members are destroyed in reverse order: the pool reference, frame, packet,
// converter, codec context, demuxer context, and the custom I/O context last
// (the demuxer may still refer to it while it closes).
struct Decoder::DecodeSession
{
    DecoderHandles::AvioPtr avio; // none when FFmpeg does the I/O itself
    DecoderHandles::InputFormatPtr format;
    DecoderHandles::CodecContextPtr codecContext;
    DecoderHandles::ResamplerPtr resampler;
    const AVCodec *codec = nullptr;
    AVStream *stream = nullptr;
    int streamIndex = -1;
    int sampleRate = 0;
    int channels = 0;
    // What the converter was set up for; frames of another shape are not fed to it.
    AVSampleFormat inputFormat = AV_SAMPLE_FMT_NONE;
    DecoderHandles::PacketPtr packet; // reused for every read
    DecoderHandles::FramePtr frame;   // reused for every decoded frame
    bool firstFrame = true;
    bool shapeWarningGiven = false;
    int packetCount = 0;
    int frameCount = 0;
    int readErrorCount = 0; // consecutive failed reads
    // Where the last decoded frame ends, in sample frames from the start of
    // the track; -1 while nothing was decoded since the open or a seek.
    std::int64_t decodedEnd = -1;
    std::chrono::steady_clock::time_point lastReadSuccess = std::chrono::steady_clock::now();
    std::shared_ptr<SampleBufferPool> bufferPool = SampleBufferPool::create();
};

} // namespace AurenMediaBackend
