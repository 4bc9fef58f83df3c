#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>

// Owning handles for the FFmpeg objects a decoder holds.
namespace AurenMediaBackend::DecoderHandles {

struct AvioDeleter
{
    // FFmpeg may have swapped the buffer allocated with the context for one
    // of its own, so free whichever it holds now, after the context.
    void operator()(AVIOContext *io) const
    {
        std::uint8_t *buffer = io->buffer;
        avio_context_free(&io);
        av_free(buffer);
    }
};

struct InputFormatDeleter
{
    void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};

struct CodecContextDeleter
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};

struct ResamplerDeleter
{
    void operator()(SwrContext *resampler) const { swr_free(&resampler); }
};

struct PacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

struct FrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

using AvioPtr = std::unique_ptr<AVIOContext, AvioDeleter>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

} // namespace AurenMediaBackend::DecoderHandles
