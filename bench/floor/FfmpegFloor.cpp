// auren-ffmpeg-floor FILE: opens FILE, decodes its first audio frame,
// converts it to interleaved float and exits (0 on success). Nothing but
// FFmpeg is linked, so the time from exec to exit is the floor for a player
// built on these libraries.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <memory>

namespace {

// Opens and probes the file, picks an audio stream, sets up decoder and resampler, then reads
// packets until one yields a frame, whose conversion decides the exit code. Each FFmpeg object
// passes to a unique_ptr with one of these deleters, so the early returns in main release what has
// been built so far. FFmpeg's free functions take the address of a pointer and null it, which is
// why the deleters hand over the address of their own parameter.
struct FormatDeleter {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ResamplerDeleter {
    void operator()(SwrContext *context) const { swr_free(&context); }
};

// Returns 1 so that main can report and leave in one statement; the number is printed too, since
// av_strerror has only a generic text for codes it doesn't know.
int fail(const char *what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::fprintf(stderr, "%s: %s (%d)\n", what, text, code);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    // Null asks avformat_open_input to allocate the context. It frees that itself on failure, so
    // ownership is taken only after success.
    AVFormatContext *opened = nullptr;
    if (const int rc = avformat_open_input(&opened, argv[1], nullptr, nullptr); rc < 0)
        return fail("open", rc);
    const std::unique_ptr<AVFormatContext, FormatDeleter> format(opened);
    // As every player does: without it a FLAC stream has no decoder
    // parameters yet and av_find_best_stream finds none.
    if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0)
        return fail("stream info", rc);
    const AVCodec *codec = nullptr;
    // Also stores the matching decoder in codec; the result is negative if there is no audio
    // stream or no decoder for it.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0)
        return fail("stream", index);
    const std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), format->streams[index]->codecpar);
    if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0)
        return fail("codec", rc);

    SwrContext *allocated = nullptr;
    // Comes after avcodec_open2, which may be what settles the sample format. Layout and rate are
    // the same on both sides, so only the format changes and the frame count stays as it is.
    if (const int rc = swr_alloc_set_opts2(&allocated, &decoder->ch_layout, AV_SAMPLE_FMT_FLT, decoder->sample_rate,
                                           &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        rc < 0)
        return fail("resampler", rc);
    const std::unique_ptr<SwrContext, ResamplerDeleter> resampler(allocated);
    if (const int rc = swr_init(resampler.get()); rc < 0)
        return fail("resampler", rc);

    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        const bool ours = packet->stream_index == index;
        if (ours)
            avcodec_send_packet(decoder.get(), packet.get());
        // Every packet read holds a reference, those of other streams included; the decoder keeps
        // its own to what it was sent.
        av_packet_unref(packet.get());
        if (!ours || avcodec_receive_frame(decoder.get(), frame.get()) < 0)
            continue;
        const int channels = decoder->ch_layout.nb_channels;
        // Interleaved, so one buffer holds all channels: 1024 frames of stereo need 2048 floats.
        auto samples = std::make_unique<float[]>(std::size_t(frame->nb_samples) * std::size_t(channels));
        // swr_convert expects an array of plane pointers; packed output has a single plane, so the
        // address of one pointer will do.
        auto *out = reinterpret_cast<uint8_t *>(samples.get());
        const int converted = swr_convert(resampler.get(), &out, frame->nb_samples,
                                          const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        std::printf("%d frames\n", converted);
        return converted > 0 ? 0 : 1;
    }
    std::fprintf(stderr, "no audio frame\n");
    return 1;
}
