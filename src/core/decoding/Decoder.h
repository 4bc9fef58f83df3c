#pragma once

#include "aurenmediabackend_export.h"
#include "decoding/DecodeGenerator.h"
#include "decoding/InitResult.h"

#include <QByteArray>
#include "TrackGain.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <type_traits>

struct AVFrame;
struct AVInputFormat;
struct AVPacket;

namespace AurenMediaBackend {

// Turns one media source into interleaved 32-bit float PCM at the source's
// own sample rate and channel layout.
//
// The source is either a path/URL that FFmpeg opens itself, or a byte source
// reached through a read callable (and optionally a seek callable) behind a
// custom FFmpeg I/O context.
//
// Threads: initialize() runs on the decode thread (or the pre-warm thread for
// a gapless next track); decodeLoop() is consumed on the decode thread; only
// requestSeek() and hasFatalError() may be called from another thread.
// streamError is emitted on the decode thread.
class AUREN_EXPORT Decoder : public QObject
{
    Q_OBJECT

public:
    enum class SeekWhence : int { Set = 0, Current = 1, End = 2 }; // SEEK_SET, SEEK_CUR, SEEK_END

    // Move-only byte-source read: fill the span, return the byte count (> 0),
    // 0 at the end of the source, a negative value on failure or stop. A
    // source with stream markers (Stream::lastReadMarker) takes a second
    // argument and sets it to the marker the bytes begin with.
    class ReadFunction
    {
    public:
        ReadFunction() = default;
        template<typename F>
            requires(!std::is_same_v<std::remove_cvref_t<F>, ReadFunction>
                     && (std::is_invocable_r_v<int, F &, std::span<char>>
                         || std::is_invocable_r_v<int, F &, std::span<char>, std::uint64_t &>))
        ReadFunction(F f) : impl(std::make_unique<Impl<F>>(std::move(f)))
        {
        }
        explicit operator bool() const { return impl != nullptr; }
        int operator()(std::span<char> bytes)
        {
            std::uint64_t marker = 0;
            return impl->call(bytes, marker);
        }
        int operator()(std::span<char> bytes, std::uint64_t &marker) { return impl->call(bytes, marker); }

    private:
        struct Base
        {
            virtual ~Base() = default;
            virtual int call(std::span<char> bytes, std::uint64_t &marker) = 0;
        };
        template<typename F>
        struct Impl final : Base
        {
            explicit Impl(F fn) : f(std::move(fn)) {}
            int call(std::span<char> bytes, std::uint64_t &marker) override
            {
                if constexpr (std::is_invocable_r_v<int, F &, std::span<char>, std::uint64_t &>)
                    return f(bytes, marker);
                else
                    return f(bytes);
            }
            F f;
        };
        std::unique_ptr<Base> impl;
    };

    // Byte-source seek: the new absolute position, or a negative value.
    using SeekFunction = std::function<std::int64_t(std::int64_t offset, SeekWhence whence)>;
    // The media type the byte source declared (Stream::mediaType), asked on
    // the initializing thread once the first bytes have arrived.
    using MediaTypeFunction = std::function<QByteArray()>;
    // A byte source that seeks by time (Stream::seekTime): restarts it at or
    // before the target (ms into the medium) and answers where the restarted
    // bytes begin, or a negative value when it cannot. Called on the decode
    // thread.
    using TimeSeekFunction = std::function<std::int64_t(std::int64_t ms)>;
    // Asked on the decode thread when a read answered the end: whether a
    // new part of the medium follows (Stream::nextPartFollows).
    using PartFunction = std::function<bool()>;

    // What the read step does about a failed av_read_frame.
    enum class ReadFailureAction {
        RetryAfterPause,  // EAGAIN: wait kEagainPause, read again
        RetryAtOnce,      // early in a burst of failures: read again, debug note only
        RetryWithWarning, // a recoverable code past the quiet attempts
        GiveUp,           // fatal
    };

    static constexpr int kIoBufferSize = 65536;
    static constexpr int kQuietAttempts = 3;   // failures retried at once while the last good read is recent
    static constexpr int kMaxReadAttempts = 10; // a recoverable code is fatal on this consecutive failure
    static constexpr std::chrono::seconds kQuietWindow{5};
    static constexpr std::chrono::milliseconds kEagainPause{10};

    // No I/O happens here. Stream sources pass read/seek callables, their
    // size (or -1) and an empty path; local sources pass no callables, -1 and
    // a path or fully encoded URL.
    Decoder(ReadFunction readFunction, SeekFunction seekFunction, std::int64_t sourceSize,
            const QString &sourcePath, QObject *parent = nullptr);
    ~Decoder() override;

    // Before initialize(): a byte source that declares its media type is
    // opened with the demuxer for that type, without probing.
    void setMediaTypeFunction(MediaTypeFunction function);
    // Before initialize(): seeks first ask the source to restart by time;
    // when it does, the container is opened again over the new bytes and
    // what decodes before the target is dropped. When it declines, the seek
    // goes on inside the container.
    void setTimeSeekFunction(TimeSeekFunction function);
    // Before initialize(): at the end of the bytes, a source whose next part
    // follows has its container opened again over that part, with a codec of
    // its own when it carries other audio, converted to the format the
    // source began with.
    void setPartFunction(PartFunction function);

    // Opens the container, picks the first decodable audio stream and sets up
    // codec and converter. A second call after success answers the same
    // format and does nothing else.
    InitResult initialize();

    // Lazy generator of DecodedChunk events, then DecodeEof (or one
    // DecodeError without a session). Dropping it ends decoding at once.
    // A chunk carries a stream marker when it is the first decoded from a
    // packet that starts at or after the marked byte.
    // Once a seek is requested, no chunk decoded before it is yielded, also
    // while the end-of-file tails come out: decoding goes on from the target.
    DecodeGenerator decodeLoop(std::stop_token stop);

    // Any thread. Negative targets become 0; a later request before the
    // decode thread acts replaces the earlier one.
    void requestSeek(std::chrono::milliseconds target);
    // Any thread. A seek is requested and the decode thread has not yet
    // applied it; a chunk yielded before the request stays old while this holds.
    bool seekRequested() const { return seekPending.load(); }

    // Decode thread, once decodeLoop has ended: where the decoded audio
    // ended, as a position in the track. A header's length can be wrong (a
    // cut file promises more than it holds); this is what there was. None
    // when nothing was decoded since the open or the last seek.
    std::optional<std::chrono::milliseconds> decodedEnd() const;

    // After a successful initialize(), on the thread that made it or the
    // decode thread: the loudness tags of the source.
    const TrackGain &trackGain() const;

    // Any thread. True once any fatal error happened; never reset.
    bool hasFatalError() const { return fatalError.load(std::memory_order_acquire); }

    // The retry policy for a failed read: code is the FFmpeg error, attempt
    // the count of consecutive failures including this one, sinceLastSuccess
    // the time since the last good read.
    static ReadFailureAction readFailureAction(int code, int attempt,
                                               std::chrono::steady_clock::duration sinceLastSuccess);
    static bool isRecoverableReadError(int code);
    static QString avErrorString(int code);

Q_SIGNALS:
    // A fatal error during decoding (translated message).
    void streamError(const QString &message);

private:
    struct DecodeSession;

    bool initializeAvio();
    int openContainer();
    const AVInputFormat *declaredInputFormat();
    QByteArray localFileHead() const;
    bool findAudioStream();
    bool setupCodec();
    bool setupResampler();
    bool allocatePacketAndFrame();
    bool readAndProcessPacket(const std::stop_token &stop);
    void noteRead(int bytes, std::uint64_t marker);
    void noteMarkersReached(const AVPacket &packet);
    void forgetMarkers();
    bool applyPendingSeek();
    bool restartAt(std::int64_t restart, std::int64_t target);
    bool reopenContainer();
    bool openNextPart();
    bool codecContextFits() const;
    bool resetAfterSeek();
    bool dropBeforeSeekTarget(DecodedChunk &chunk, const AVFrame &frame);
    bool frameMatchesConverter(const AVFrame &frame);
    bool followInputFormat(const AVFrame &frame);
    // The frame's length at the output's rate.
    std::int64_t outputFrames(const AVFrame &frame) const;
    void noteDecodedEnd(const AVFrame &frame);
    std::optional<DecodedChunk> drainDecoderFrames();
    void flushDecoder();
    std::optional<DecodedChunk> flushResampler();
    std::optional<DecodedChunk> resampleInto(const std::uint8_t **input, int inputCount, int capacity);
    bool initialized() const;
    InitResult successResult() const;
    static InitResult failure(const QString &message);
    void failDuringDecode(const QString &message);

    static int readAdapter(void *opaque, std::uint8_t *buffer, int size);
    static std::int64_t seekAdapter(void *opaque, std::int64_t offset, int whence);

    // Immutable after construction (readFunction is only called on the thread running FFmpeg I/O).
    ReadFunction readFunction;
    const SeekFunction seekFunction;
    MediaTypeFunction mediaTypeFunction; // set before initialize()
    TimeSeekFunction timeSeekFunction;   // set before initialize()
    PartFunction partFunction;           // set before initialize()
    const std::int64_t sourceSize;
    const QString sourcePath;

    // Written by requestSeek (any thread): target first, then the flag (sequentially consistent).
    std::atomic<bool> seekPending{false};
    std::atomic<std::int64_t> seekTarget{0}; // milliseconds

    std::unique_ptr<DecodeSession> session; // initializing thread, then the decode thread
    std::atomic<bool> fatalError{false};    // written by the decoding thread, read anywhere
};

} // namespace AurenMediaBackend
