#include "decoding/Decoder.h"

#include "decoding/DecoderLog.h"
#include "decoding/DecoderSession.h"
#include "framework/I18n.h"
#include "framework/Logging.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

namespace AurenMediaBackend {

DecodeGenerator Decoder::decodeLoop(std::stop_token stop)
{
    if (!initialized()) {
        DecodeError error{i18n("Decoder not initialized")};
        co_yield error;
        co_return;
    }
    DecodeSession &s = *session;
    // Frames decoded before a pending seek belong to the old position: they
    // are dropped, and the next read step applies the seek. A seek that
    // arrives while the end-of-file tails come out (the whole rest of a short
    // track may be decoded ahead) sends decoding back to its target.
    for (;;) {
        while (!stop.stop_requested()) {
            if (!readAndProcessPacket(stop) || stop.stop_requested())
                break;
            while (std::optional<DecodedChunk> chunk = drainDecoderFrames()) {
                if (seekRequested())
                    break;
                if (s.firstFrame) {
                    qCDebug(lcAurenDecoder) << "first frame" << chunk->sampleCount << "samples";
                    s.firstFrame = false;
                }
                co_yield std::move(*chunk);
            }
        }

        // Without a working converter (its re-initialisation failed) no tail can be converted.
        if (!s.resampler)
            break;
        flushDecoder();
        while (std::optional<DecodedChunk> chunk = drainDecoderFrames()) {
            if (seekRequested())
                break;
            co_yield std::move(*chunk);
        }
        if (!seekRequested()) {
            if (std::optional<DecodedChunk> tail = flushResampler(); tail && !seekRequested())
                co_yield std::move(*tail);
        }
        if (!seekRequested() && !stop.stop_requested() && !hasFatalError() && partFunction && partFunction()) {
            if (!openNextPart())
                break;
            continue;
        }
        if (!seekRequested() || stop.stop_requested() || hasFatalError())
            break;
        qCDebug(lcAurenDecoder) << "seek request during the end-of-file tails, decoding on";
    }
    constexpr DecodeEof eof;
    co_yield eof;
    qCDebug(lcAurenDecoder) << "decodeLoop finished total packets=" << s.packetCount << "total frames=" << s.frameCount;
}

bool Decoder::readAndProcessPacket(const std::stop_token &stop)
{
    DecodeSession &s = *session;
    if (seekPending.exchange(false, std::memory_order_acquire) && !applyPendingSeek())
        return false;

    AVPacket *packet = s.packet.get();
    int ret = av_read_frame(s.format.get(), packet);
    if (ret >= 0) {
        s.readErrorCount = 0;
        s.lastReadSuccess = std::chrono::steady_clock::now();
        ++s.packetCount;
        if (packet->stream_index == s.streamIndex) {
            noteMarkersReached(*packet);
            if (avcodec_send_packet(s.codecContext.get(), packet) < 0)
                avcodec_flush_buffers(s.codecContext.get());
        }
        av_packet_unref(packet);
        return true;
    }

    if (ret == AVERROR_EOF) {
        const AVIOContext *io = s.avio.get();
        if (!io || io->error >= 0 || io->error == AVERROR(EAGAIN)) {
            qCDebug(lcAurenDecoder) << "EOF reached after" << s.packetCount << "packets," << s.frameCount << "frames";
            return false;
        }
        ret = io->error;
    }
    av_packet_unref(packet);

    // A source being stopped answers reads with failures; that is the stop, not a broken source.
    if (stop.stop_requested())
        return false;

    const int attempt = ++s.readErrorCount;
    switch (readFailureAction(ret, attempt, std::chrono::steady_clock::now() - s.lastReadSuccess)) {
    case ReadFailureAction::RetryAfterPause:
        qCDebug(lcAurenDecoder) << "av_read_frame EAGAIN, attempt " << attempt;
        std::this_thread::sleep_for(kEagainPause);
        break;
    case ReadFailureAction::RetryAtOnce:
        qCDebug(lcAurenDecoder) << "av_read_frame transient error" << ret << "(" << avErrorString(ret) << "), attempt "
                                << attempt;
        break;
    case ReadFailureAction::RetryWithWarning:
        qCWarning(lcAurenDecoder) << "av_read_frame error" << ret << "(" << avErrorString(ret) << "), attempt "
                                  << attempt << "/" << kMaxReadAttempts;
        break;
    case ReadFailureAction::GiveUp: {
        const QString message = i18n("Read error after %1 attempts: %2", attempt, avErrorString(ret));
        qCWarning(lcAurenDecoder).noquote() << message;
        failDuringDecode(message);
        return false;
    }
    }

    // FFmpeg's I/O context remembers a failed read as the end of input and
    // would answer every later read from that memory; clear it so the retry
    // really asks the source again.
    if (AVIOContext *io = s.format->pb) {
        io->eof_reached = 0;
        io->error = 0;
    }
    return true;
}

void Decoder::noteRead(int bytes, std::uint64_t marker)
{
    DecodeSession &s = *session;
    if (marker != 0) {
        if (s.markerCount == s.markers.size()) {
            qCDebug(lcAurenDecoder) << "stream marker" << s.markers.front().marker << "dropped, too many pending";
            std::shift_left(s.markers.begin(), s.markers.end(), 1);
            --s.markerCount;
        }
        s.markers[s.markerCount++] = {s.ioPosition, marker};
    }
    s.ioPosition += bytes;
}

// A packet that starts at or after a marked byte is the first decoded from
// the bytes that followed the mark. Of several marks it has passed, the last
// one counts: the others marked audio shorter than one packet.
void Decoder::noteMarkersReached(const AVPacket &packet)
{
    DecodeSession &s = *session;
    if (packet.pos < 0)
        return;
    // Demuxers that cut packets out of larger reads (a parser behind them,
    // Ogg pages) give several packets the position of the read or page they
    // began in. Packets follow each other, so one starts no earlier than the
    // last one ended: never before its real start, so a mark is not early.
    const std::int64_t packetPosition = std::max(packet.pos, s.nextPacketStart);
    s.nextPacketStart = packetPosition + packet.size;
    std::size_t reached = 0;
    while (reached < s.markerCount && s.markers[reached].offset <= packetPosition)
        ++reached;
    if (reached == 0)
        return;
    s.reachedMarker = s.markers[reached - 1].marker;
    std::shift_left(s.markers.begin(), s.markers.begin() + std::ptrdiff_t(s.markerCount), std::ptrdiff_t(reached));
    s.markerCount -= reached;
}

void Decoder::forgetMarkers()
{
    session->markerCount = 0;
    session->reachedMarker = 0;
    session->nextPacketStart = 0;
}

bool Decoder::applyPendingSeek()
{
    DecodeSession &s = *session;
    const std::int64_t target = seekTarget.load(std::memory_order_relaxed);
    qCDebug(lcAurenDecoder) << "processing seek request to" << DecoderLogMs{target} << "at packet" << s.packetCount;
    // A source that seeks by time does it better than a search in bytes it
    // cannot address; one that declines is sought in the container.
    if (const std::int64_t restart = timeSeekFunction ? timeSeekFunction(target) : -1; restart >= 0)
        return restartAt(restart, target);

    // Positions count from the start of the track, the stream's clock from its own start time.
    std::int64_t timestamp = av_rescale_q(target, AVRational{1, 1000}, s.stream->time_base);
    if (s.stream->start_time != AV_NOPTS_VALUE)
        timestamp += s.stream->start_time;
    int ret = av_seek_frame(s.format.get(), s.streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    const AVIOContext *io = s.format->pb;
    if (ret < 0 && io && (io->seekable & AVIO_SEEKABLE_NORMAL)) {
        // FFmpeg's timestamp search can fail near the end of a file (FLAC:
        // "read_timestamp() failed in the middle" for a target in the last
        // frames once they have been read). The demuxer indexes the frames
        // it has read: when they reach past the target, or to the end, the
        // indexed frame at or before it is a byte position to go to.
        const int entry = av_index_search_timestamp(s.stream, timestamp, AVSEEK_FLAG_BACKWARD);
        const bool covered = entry >= 0
            && (entry + 1 < avformat_index_get_entries_count(s.stream) || avio_feof(s.format->pb));
        if (const AVIndexEntry *indexed = covered ? avformat_index_get_entry(s.stream, entry) : nullptr) {
            qCDebug(lcAurenDecoder) << "timestamp search failed:" << ret << "(" << avErrorString(ret)
                                    << "), seeking to the indexed frame at byte" << indexed->pos;
            ret = av_seek_frame(s.format.get(), s.streamIndex, indexed->pos, AVSEEK_FLAG_BYTE);
        }
    }
    if (ret < 0) {
        qCWarning(lcAurenDecoder) << "seek to" << DecoderLogMs{target} << "failed:" << ret << "(" << avErrorString(ret)
                                  << "), continuing from current position";
        return true;
    }

    return resetAfterSeek();
}

bool Decoder::resetAfterSeek()
{
    DecodeSession &s = *session;
    avcodec_flush_buffers(s.codecContext.get());
    s.decodedEnd = -1;
    forgetMarkers();
    const int reinit = swr_init(s.resampler.get());
    if (reinit < 0) {
        qCWarning(lcAurenDecoder) << "swr_init failed after seek:" << reinit << "(" << avErrorString(reinit) << ")";
        s.resampler.reset(); // a failed swr_init leaves a context that crashes when used
        failDuringDecode(i18n("Resampler reinitialization failed after seek"));
        return false;
    }
    return true;
}

bool Decoder::restartAt(std::int64_t restart, std::int64_t target)
{
    DecodeSession &s = *session;
    qCDebug(lcAurenDecoder) << "the source restarted at" << DecoderLogMs{restart};
    // What the old context holds (its buffer, its demuxer's state) belongs
    // to the bytes before the restart; an fMP4 source starts over with its
    // init segment, which only a new open reads.
    if (!reopenContainer())
        return false;
    s.containerOrigin = av_rescale(restart, s.sampleRate, 1000);
    s.dropUntil = av_rescale(target, s.sampleRate, 1000);
    return resetAfterSeek();
}

// The context decodes the chosen stream as it is: the same codec, rate and
// channels, and the same configuration (an fMP4 init segment's, say).
bool Decoder::codecContextFits() const
{
    const AVCodecParameters &wanted = *session->stream->codecpar;
    const AVCodecContext &context = *session->codecContext;
    return wanted.codec_id == context.codec_id && wanted.sample_rate == context.sample_rate
        && wanted.ch_layout.nb_channels == context.ch_layout.nb_channels && wanted.extradata_size == context.extradata_size
        && (wanted.extradata_size == 0 || std::memcmp(wanted.extradata, context.extradata, std::size_t(wanted.extradata_size)) == 0);
}

// Positions run on from the part before: the next part's timestamps count
// from its own start.
bool Decoder::openNextPart()
{
    DecodeSession &s = *session;
    const std::int64_t reached = s.decodedEnd;
    qCDebug(lcAurenDecoder) << "the source goes on with its next part at frame" << reached;
    if (!reopenContainer())
        return false;
    s.containerOrigin = std::max<std::int64_t>(reached, 0);
    s.dropUntil = -1;
    return resetAfterSeek();
}

// Audio of other codec parameters gets a codec context of its own; what it
// decodes is converted to the format the source began with
// (frameMatchesConverter).
bool Decoder::reopenContainer()
{
    DecodeSession &s = *session;
    s.format.reset();
    s.ioPosition = 0;
    if (!initializeAvio()) {
        failDuringDecode(i18n("Failed to initialize media input"));
        return false;
    }
    if (const int ret = openContainer(); ret < 0) {
        failDuringDecode(i18n("Failed to open media container: %1", avErrorString(ret)));
        return false;
    }
    if (avformat_find_stream_info(s.format.get(), nullptr) < 0 || !findAudioStream()) {
        failDuringDecode(i18n("No supported audio stream found"));
        return false;
    }
    if (codecContextFits())
        return true;
    qCDebug(lcAurenDecoder) << "the source goes on in" << avcodec_get_name(s.codec->id) << "at sr="
                            << s.stream->codecpar->sample_rate;
    const int rate = s.sampleRate;
    const int channels = s.channels;
    if (!setupCodec()) {
        failDuringDecode(i18n("Audio codec setup failed"));
        return false;
    }
    s.sampleRate = rate;
    s.channels = channels;
    return true;
}

// False when the whole chunk lies before the target.
bool Decoder::dropBeforeSeekTarget(DecodedChunk &chunk, const AVFrame &frame)
{
    DecodeSession &s = *session;
    if (s.dropUntil < 0)
        return true;
    // Without timestamps there is nothing to place the target by.
    if (s.decodedEnd < 0) {
        s.dropUntil = -1;
        return true;
    }
    if (s.decodedEnd <= s.dropUntil)
        return false;
    const std::int64_t frameStart = s.decodedEnd - outputFrames(frame);
    if (frameStart < s.dropUntil) {
        const auto skipped = std::uint64_t(s.dropUntil - frameStart) * std::uint64_t(s.channels);
        chunk.data += skipped;
        chunk.sampleCount -= std::min(skipped, chunk.sampleCount);
    }
    s.dropUntil = -1;
    return chunk.sampleCount > 0;
}

Decoder::ReadFailureAction Decoder::readFailureAction(int code, int attempt,
                                                      std::chrono::steady_clock::duration sinceLastSuccess)
{
    if (code == AVERROR(EAGAIN))
        return ReadFailureAction::RetryAfterPause;
    if (sinceLastSuccess < kQuietWindow && attempt <= kQuietAttempts)
        return ReadFailureAction::RetryAtOnce;
    if (isRecoverableReadError(code) && attempt < kMaxReadAttempts)
        return ReadFailureAction::RetryWithWarning;
    return ReadFailureAction::GiveUp;
}

bool Decoder::isRecoverableReadError(int code)
{
    return code == AVERROR(EINTR) || code == AVERROR(EAGAIN) || code == AVERROR(ETIMEDOUT)
        || code == AVERROR(ECONNREFUSED);
}

void Decoder::failDuringDecode(const QString &message)
{
    fatalError.store(true, std::memory_order_release);
    Q_EMIT streamError(message);
}

std::optional<DecodedChunk> Decoder::drainDecoderFrames()
{
    DecodeSession &s = *session;
    AVFrame *frame = s.frame.get();
    while (avcodec_receive_frame(s.codecContext.get(), frame) >= 0) {
        std::optional<DecodedChunk> chunk;
        if (frame->nb_samples > 0 && frameMatchesConverter(*frame)) {
            const std::int64_t capacity = av_rescale_rnd(swr_get_delay(s.resampler.get(), s.inputRate) + frame->nb_samples,
                                                         s.sampleRate, s.inputRate, AV_ROUND_UP);
            if (capacity > 0 && capacity <= INT_MAX)
                chunk = resampleInto(const_cast<const std::uint8_t **>(frame->extended_data), frame->nb_samples,
                                     static_cast<int>(capacity));
        }
        if (chunk) {
            noteDecodedEnd(*frame);
            if (dropBeforeSeekTarget(*chunk, *frame))
                chunk->marker = std::exchange(s.reachedMarker, 0);
            else
                chunk.reset(); // a marker reached stays for the first chunk kept
        }
        av_frame_unref(frame);
        if (chunk) {
            ++s.frameCount;
            return chunk;
        }
    }
    return std::nullopt;
}

// The frame's own timestamp places it; a frame without one follows the last.
void Decoder::noteDecodedEnd(const AVFrame &frame)
{
    DecodeSession &s = *session;
    const std::int64_t timestamp = frame.best_effort_timestamp;
    if (timestamp != AV_NOPTS_VALUE) {
        const std::int64_t start = s.stream->start_time != AV_NOPTS_VALUE ? s.stream->start_time : 0;
        s.decodedEnd = s.containerOrigin
            + av_rescale_q(timestamp - start, s.stream->time_base, AVRational{1, s.sampleRate});
    } else if (s.decodedEnd < 0) {
        return;
    }
    s.decodedEnd += outputFrames(frame);
}

std::int64_t Decoder::outputFrames(const AVFrame &frame) const
{
    return frame.sample_rate == session->sampleRate ? frame.nb_samples
                                                     : av_rescale(frame.nb_samples, session->sampleRate, frame.sample_rate);
}

std::optional<std::chrono::milliseconds> Decoder::decodedEnd() const
{
    if (!initialized() || session->decodedEnd < 0)
        return std::nullopt;
    return std::chrono::milliseconds(av_rescale(session->decodedEnd, 1000, session->sampleRate));
}

// The converter reads as many sample planes as it was set up for: a frame
// of another shape (a stream changing its format mid-way) sets it up again
// first, and is left out when that fails.
bool Decoder::frameMatchesConverter(const AVFrame &frame)
{
    DecodeSession &s = *session;
    if (frame.format == s.inputFormat && frame.ch_layout.nb_channels == s.inputChannels && frame.sample_rate == s.inputRate)
        return true;
    if (frame.sample_rate > 0 && followInputFormat(frame))
        return true;
    if (!s.shapeWarningGiven) {
        qCWarning(lcAurenDecoder) << "dropping decoded audio of another format: sr=" << frame.sample_rate
                                  << "ch=" << frame.ch_layout.nb_channels << "expected sr=" << s.sampleRate
                                  << "ch=" << s.channels;
        s.shapeWarningGiven = true;
    }
    return false;
}

void Decoder::flushDecoder()
{
    qCDebug(lcAurenDecoder) << "flushing decoder...";
    avcodec_send_packet(session->codecContext.get(), nullptr);
}

std::optional<DecodedChunk> Decoder::flushResampler()
{
    DecodeSession &s = *session;
    const std::int64_t delay = swr_get_delay(s.resampler.get(), s.sampleRate);
    if (delay < 1 || delay > INT_MAX)
        return std::nullopt;
    std::optional<DecodedChunk> chunk = resampleInto(nullptr, 0, static_cast<int>(delay));
    if (chunk)
        qCDebug(lcAurenDecoder) << "swr flush samplesDecoded" << chunk->sampleCount << "samples";
    return chunk;
}

std::optional<DecodedChunk> Decoder::resampleInto(const std::uint8_t **input, int inputCount, int capacity)
{
    DecodeSession &s = *session;
    SampleBufferPool::Handle buffer = s.bufferPool->acquire(std::size_t(capacity) * std::size_t(s.channels));
    auto *output = reinterpret_cast<std::uint8_t *>(buffer.data());
    const int converted = swr_convert(s.resampler.get(), &output, capacity, input, inputCount);
    if (converted < 0) {
        qCWarning(lcAurenDecoder) << "swr_convert failed";
        return std::nullopt;
    }
    const std::uint64_t sampleCount = std::uint64_t(converted) * std::uint64_t(s.channels);
    if (sampleCount < 1)
        return std::nullopt;
    const float *data = buffer.data();
    return DecodedChunk{data, sampleCount, s.sampleRate, s.channels, std::move(buffer)};
}

} // namespace AurenMediaBackend
