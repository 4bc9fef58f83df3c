#include "decoding/Decoder.h"

#include "decoding/DecoderLog.h"
#include "decoding/DecoderSession.h"
#include "decoding/DecoderTags.h"
#include "decoding/FfmpegLog.h"
#include "decoding/MediaTypeFormat.h"
#include "decoding/ReplayGainTags.h"
#include "framework/I18n.h"
#include "framework/Logging.h"

#include <QFile>
#include <QtGlobal>

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace AurenMediaBackend {

namespace {

// Codecs that can decode several frames at once (FLAC among them) get a few
// threads: decoding then keeps well ahead of playback and of the ffmpeg tool,
// at the cost of a few frames held inside the codec, which come out when it
// is flushed at the end.
constexpr unsigned kMaxCodecThreads = 4;

// A converter to interleaved float at the output's rate; null (with the
// reason logged) when it cannot be set up.
// A converter to interleaved float at `outputRate`; null (the reason logged)
// when it cannot be set up. FFmpeg 5.1 takes the layouts by non-const
// pointer; it only reads them.
SwrContext *makeResampler(AVChannelLayout &output, int outputRate, AVChannelLayout &input, AVSampleFormat inputFormat,
                          int inputRate)
{
    SwrContext *resampler = nullptr;
    int ret = swr_alloc_set_opts2(&resampler, &output, AV_SAMPLE_FMT_FLT, outputRate, &input, inputFormat, inputRate, 0,
                                  nullptr);
    if (ret >= 0 && resampler)
        ret = swr_init(resampler);
    if (ret < 0 || !resampler) {
        qCDebug(lcAurenDecoder) << "resampler setup failed:" << ret << "(" << Decoder::avErrorString(ret) << ")";
        swr_free(&resampler);
        return nullptr;
    }
    return resampler;
}

} // namespace

Decoder::Decoder(ReadFunction readFn, SeekFunction seekFn, std::int64_t size, const QString &path, QObject *parent)
    : QObject(parent)
    , readFunction(std::move(readFn))
    , seekFunction(std::move(seekFn))
    , sourceSize(size)
    , sourcePath(path)
{
}

Decoder::~Decoder() = default;

void Decoder::setMediaTypeFunction(MediaTypeFunction function)
{
    mediaTypeFunction = std::move(function);
}

void Decoder::setPartFunction(PartFunction function)
{
    partFunction = std::move(function);
}

void Decoder::setTimeSeekFunction(TimeSeekFunction function)
{
    timeSeekFunction = std::move(function);
}

InitResult Decoder::initialize()
{
    if (initialized())
        return successResult();

    FfmpegLog::install();
    session = std::make_unique<DecodeSession>(); // no read errors yet, last good read: now

    if (!initializeAvio())
        return failure(i18n("Failed to initialize media input"));
    if (const int ret = openContainer(); ret < 0) {
        // i18n: %1 is FFmpeg's reason, such as "No such file or directory"
        return failure(i18n("Failed to open media container: %1", avErrorString(ret)));
    }
    if (avformat_find_stream_info(session->format.get(), nullptr) < 0 || !findAudioStream()) {
        fatalError.store(true, std::memory_order_release);
        return failure(i18n("No supported audio stream found"));
    }
    session->metaData = DecoderTags::read(*session->format, *session->stream);
    session->trackGain = ReplayGainTags::read(*session->format, *session->stream);
    if (!setupCodec())
        return failure(i18n("Audio codec setup failed"));
    if (!setupResampler())
        return failure(i18n("Audio resampler setup failed"));
    if (!allocatePacketAndFrame())
        return failure(i18n("Failed to allocate decoder resources"));

    qCDebug(lcAurenDecoder) << "initialize sr=" << session->sampleRate << "ch=" << session->channels;
    return successResult();
}

const TrackGain &Decoder::trackGain() const
{
    return session->trackGain;
}

// The last set-up step leaves the packet in place only when all succeeded.
bool Decoder::initialized() const
{
    return session && session->packet;
}

InitResult Decoder::successResult() const
{
    InitResult result;
    result.success = true;
    result.sampleRate = session->sampleRate;
    result.channels = session->channels;
    const std::int64_t duration = session->format->duration;
    if (duration != AV_NOPTS_VALUE)
        result.duration = std::chrono::milliseconds(duration / 1000);
    result.metaData = session->metaData;
    return result;
}

InitResult Decoder::failure(const QString &message)
{
    InitResult result;
    result.errorMessage = message;
    return result;
}

bool Decoder::initializeAvio()
{
    if (!readFunction || !sourcePath.isEmpty())
        return true;

    auto *buffer = static_cast<std::uint8_t *>(av_malloc(kIoBufferSize));
    if (!buffer) {
        qCWarning(lcAurenDecoder) << "Failed to allocate AVIOContext buffer";
        return false;
    }
    session->avio.reset();
    AVIOContext *io = avio_alloc_context(buffer, kIoBufferSize, 0, this, &Decoder::readAdapter, nullptr,
                                         seekFunction ? &Decoder::seekAdapter : nullptr);
    if (!io) {
        av_free(buffer);
        fatalError.store(true, std::memory_order_release);
        return false;
    }
    session->avio.reset(io);
    // FFmpeg presumes any context with a seek function seekable; a source
    // of unknown size is not, and scanning seeks on it would eat its data.
    io->seekable = seekFunction && sourceSize > 0 ? AVIO_SEEKABLE_NORMAL : 0;
    return true;
}

// 0, or FFmpeg's negative error code, whose text tells the user why.
int Decoder::openContainer()
{
    if (qEnvironmentVariableIsSet("AUREN_TEST_SLOW_OPEN")) {
        qCWarning(lcAurenDecoder) << "AUREN_TEST_SLOW_OPEN is set, sleeping 1000ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }

    AVFormatContext *format = nullptr;
    int ret = 0;
    if (session->avio) {
        format = avformat_alloc_context();
        if (!format)
            return AVERROR(ENOMEM);
        format->pb = session->avio.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        ret = avformat_open_input(&format, "", declaredInputFormat(), nullptr);
    } else {
        // Probing runs every demuxer's check over the first bytes, and their
        // code then stays resident (2 MB here): a file whose name and
        // signature agree opens with that demuxer.
        const char *named = MediaTypeFormat::demuxerForFile(sourcePath, localFileHead());
        qCDebug(lcAurenDecoder) << "local file opens with" << (named ? named : "probing");
        ret = avformat_open_input(&format, sourcePath.toUtf8().constData(),
                                  named ? av_find_input_format(named) : nullptr, nullptr);
    }
    if (ret < 0) {
        // avformat_open_input has freed the context on failure.
        qCDebug(lcAurenDecoder) << "avformat_open_input failed:" << ret << "(" << avErrorString(ret) << ")";
        fatalError.store(true, std::memory_order_release);
        return ret;
    }
    session->format.reset(format);
    return 0;
}

// The head of the format inside a local file (after an ID3v2 tag), or
// nothing when the path is no readable file.
QByteArray Decoder::localFileHead() const
{
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray head = file.read(MediaTypeFormat::kFileHeadSize);
    if (const qint64 tag = MediaTypeFormat::id3v2TagSize(head); tag > 0)
        head = file.seek(tag) ? file.read(MediaTypeFormat::kFileHeadSize) : QByteArray();
    return head;
}

const AVInputFormat *Decoder::declaredInputFormat()
{
    if (!mediaTypeFunction)
        return nullptr;
    // A source declares its type before its first byte (an HTTP head comes
    // before the body): wait for that byte, then step back inside the I/O
    // buffer, which asks nothing of the source.
    AVIOContext *io = session->avio.get();
    std::uint8_t first = 0;
    if (avio_read(io, &first, 1) != 1 || avio_seek(io, 0, SEEK_SET) != 0)
        return nullptr;
    const QByteArray type = mediaTypeFunction();
    const char *name = MediaTypeFormat::demuxerFor(type);
    qCDebug(lcAurenDecoder) << "declared media type" << type << "opens with" << (name ? name : "probing");
    const AVInputFormat *declared = name ? av_find_input_format(name) : nullptr;
    if (!declared)
        return nullptr;
    // Stations do name the wrong type (audio/mpeg for AAC, for one), and a
    // demuxer given foreign bytes may read on for ever looking for its sync:
    // when the bytes at hand plainly say otherwise, they decide.
    const int available = int(io->buf_end - io->buffer);
    std::vector<std::uint8_t> bytes(std::size_t(available) + AVPROBE_PADDING_SIZE, 0);
    std::memcpy(bytes.data(), io->buffer, std::size_t(available));
    AVProbeData probe{"", bytes.data(), available, nullptr};
    int score = 0;
    const AVInputFormat *seen = av_probe_input_format3(&probe, 1, &score);
    if (seen && seen != declared && score >= AVPROBE_SCORE_RETRY) {
        qCDebug(lcAurenDecoder) << "the bytes look like" << seen->name << "(score" << score << "), probing";
        return nullptr;
    }
    return declared;
}

bool Decoder::findAudioStream()
{
    AVFormatContext *format = session->format.get();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream *stream = format->streams[i];
        // Without a known rate there is nothing to set the converter up for.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || stream->codecpar->sample_rate <= 0)
            continue;
        if (const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id)) {
            session->codec = codec;
            session->stream = stream;
            session->streamIndex = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool Decoder::setupCodec()
{
    DecoderHandles::CodecContextPtr context(avcodec_alloc_context3(session->codec));
    if (!context || avcodec_parameters_to_context(context.get(), session->stream->codecpar) < 0) {
        fatalError.store(true, std::memory_order_release);
        return false;
    }
    context->pkt_timebase = session->stream->time_base;
    context->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCodecThreads));
    context->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(context.get(), session->codec, nullptr) < 0) {
        fatalError.store(true, std::memory_order_release);
        return false;
    }
    session->sampleRate = context->sample_rate;
    session->channels = context->ch_layout.nb_channels;
    session->codecContext = std::move(context);
    return true;
}

bool Decoder::setupResampler()
{
    AVCodecContext *context = session->codecContext.get();
    AVChannelLayout output{};
    if (av_channel_layout_copy(&output, &context->ch_layout) >= 0)
        session->resampler.reset(
            makeResampler(output, session->sampleRate, context->ch_layout, context->sample_fmt, context->sample_rate));
    av_channel_layout_uninit(&output);
    if (!session->resampler) {
        fatalError.store(true, std::memory_order_release);
        return false;
    }
    session->inputFormat = context->sample_fmt;
    session->inputRate = context->sample_rate;
    session->inputChannels = context->ch_layout.nb_channels;
    return true;
}

// The output stays what the stream began with (the format the sink was
// opened for): only the converter's input follows the frames. Rare (an HLS
// stream after a discontinuity), so it may allocate.
bool Decoder::followInputFormat(const AVFrame &frame)
{
    DecodeSession &s = *session;
    AVChannelLayout output{};
    if (av_opt_get_chlayout(s.resampler.get(), "out_chlayout", 0, &output) < 0)
        return false;
    AVChannelLayout input{};
    SwrContext *resampler = av_channel_layout_copy(&input, &frame.ch_layout) < 0 ? nullptr
        : makeResampler(output, s.sampleRate, input, AVSampleFormat(frame.format), frame.sample_rate);
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    if (!resampler)
        return false;
    qCDebug(lcAurenDecoder) << "decoded audio changes format: sr=" << frame.sample_rate << "ch="
                            << frame.ch_layout.nb_channels << ", converted to sr=" << s.sampleRate << "ch=" << s.channels;
    s.resampler.reset(resampler);
    s.inputFormat = AVSampleFormat(frame.format);
    s.inputRate = frame.sample_rate;
    s.inputChannels = frame.ch_layout.nb_channels;
    return true;
}

bool Decoder::allocatePacketAndFrame()
{
    session->packet.reset(av_packet_alloc());
    session->frame.reset(av_frame_alloc());
    if (!session->packet || !session->frame) {
        session->packet.reset();
        fatalError.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void Decoder::requestSeek(std::chrono::milliseconds target)
{
    seekTarget.store(std::max<std::int64_t>(0, target.count()), std::memory_order_relaxed);
    // Sequentially consistent: the player's seek pairs this store with its
    // look at whether a copy of the old position is in flight.
    seekPending.store(true);
}

int Decoder::readAdapter(void *opaque, std::uint8_t *buffer, int size)
{
    auto *self = static_cast<Decoder *>(opaque);
    std::uint64_t marker = 0;
    const int n = self->readFunction(std::span<char>(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(size)),
                                     marker);
    if (n > 0)
        self->noteRead(n, marker);
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    return n;
}

std::int64_t Decoder::seekAdapter(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<Decoder *>(opaque);
    if (!self->seekFunction)
        return AVERROR(ENOSYS);
    if (whence & AVSEEK_SIZE)
        return self->sourceSize > 0 ? self->sourceSize : AVERROR(ENOSYS);
    whence &= 0xf; // drops AVSEEK_FORCE
    if (whence > 2)
        return AVERROR(ENOSYS);
    const std::int64_t position = self->seekFunction(offset, static_cast<SeekWhence>(whence));
    if (position < 0)
        return AVERROR(ENOSYS);
    self->session->ioPosition = position;
    self->forgetMarkers(); // they were placed in the bytes before the jump
    return position;
}

QString Decoder::avErrorString(int code)
{
    char text[64];
    if (av_strerror(code, text, sizeof text) < 0)
        return QStringLiteral("Unknown FFmpeg error ") + QString::number(code);
    return QString::fromUtf8(text);
}

} // namespace AurenMediaBackend
