#pragma once

#include "decoding/Decoder.h"
#include "decoding/DecoderHandles.h"
#include "decoding/SampleBufferPool.h"

#include <array>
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
    AurenMetaData metaData; // read once the audio stream is chosen
    TrackGain trackGain; // read once the stream is chosen
    // What the converter takes; a frame of another shape sets it up again.
    AVSampleFormat inputFormat = AV_SAMPLE_FMT_NONE;
    int inputRate = 0;
    int inputChannels = 0;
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
    // After a seek by time the container starts where the source restarted:
    // its timestamps count from there (sample frames into the track). The
    // audio before `dropUntil` (sample frames, -1 for none) is the part of
    // that restart before the target.
    std::int64_t containerOrigin = 0;
    std::int64_t dropUntil = -1;
    std::chrono::steady_clock::time_point lastReadSuccess = std::chrono::steady_clock::now();
    // Byte position, in the I/O context's terms, of the next byte the read
    // callable delivers; the stream markers read and not yet reached by a
    // packet, in byte order; the marker the next chunk carries; where the
    // last packet of the audio stream ended.
    struct StreamMarker
    {
        std::int64_t offset = 0;
        std::uint64_t marker = 0;
    };
    static constexpr std::size_t kMaxStreamMarkers = 16;
    std::int64_t ioPosition = 0;
    std::array<StreamMarker, kMaxStreamMarkers> markers{};
    std::size_t markerCount = 0;
    std::uint64_t reachedMarker = 0;
    std::int64_t nextPacketStart = 0;
    std::shared_ptr<SampleBufferPool> bufferPool = SampleBufferPool::create();
};

} // namespace AurenMediaBackend
