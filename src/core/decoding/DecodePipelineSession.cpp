#include "decoding/DecodePipelineSession.h"

#include "streams/BufferProgress.h"
#include "streams/Stream.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

namespace AurenMediaBackend {

namespace {

constexpr auto kSeekAnswerBound = std::chrono::seconds(2);

// The answer of a seek executed on the stream's thread. Shared, so that a
// posted seek that completes after its waiter gave up writes into live memory.
struct SeekAnswer
{
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<std::int64_t> position; // guarded by mutex
};

std::int64_t seekOnStreamThread(Stream &stream, std::int64_t offset, Decoder::SeekWhence whence)
{
    switch (whence) {
    case Decoder::SeekWhence::Set:
        return stream.seek(offset);
    case Decoder::SeekWhence::Current: {
        const std::int64_t position = stream.position();
        return position < 0 ? -1 : stream.seek(position + offset);
    }
    case Decoder::SeekWhence::End: {
        const std::int64_t size = stream.size();
        return size >= 1 ? stream.seek(size + offset) : -1;
    }
    }
    return -1;
}

// Called on the decode thread; the stream may only be touched on its own
// thread, which is the owner thread and may itself be blocked waiting for
// this session to stop, hence the bound and the stop token. The session
// outlives its decoder, so the stream outlives every call; the posted part
// runs only while the stream (its context) exists. -1 when no answer came.
template<typename Work>
std::int64_t askOnStreamThread(Stream *target, const std::stop_token &stop, Work work)
{
    auto answer = std::make_shared<SeekAnswer>();
    QMetaObject::invokeMethod(
        target,
        [answer, work = std::move(work)] {
            const std::int64_t position = work();
            {
                std::lock_guard lock(answer->mutex);
                answer->position = position;
            }
            answer->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->mutex);
    const auto deadline = std::chrono::steady_clock::now() + kSeekAnswerBound;
    answer->answered.wait_until(lock, stop, deadline, [&] { return answer->position.has_value(); });
    return answer->position.value_or(-1);
}

} // namespace

DecodePipeline::Session::Session(DecodePipeline *owner, std::shared_ptr<Stream> source, std::uint64_t id)
    : pipeline(owner)
    , stream(std::move(source))
    , serial(id)
{
}

DecodePipeline::Session::~Session()
{
    decoder.reset();
    if (!stream)
        return;
    QObject::disconnect(stream.get(), nullptr, pipeline, nullptr);
    if (pipeline->player)
        QObject::disconnect(stream.get(), nullptr, pipeline->player, nullptr);
    QObject::disconnect(stream->bufferProgress(), nullptr, pipeline, nullptr);
    if (QThread::currentThread() == stream->thread())
        stream->stop();
    else
        QMetaObject::invokeMethod(pipeline, [keep = stream] { keep->stop(); }, Qt::QueuedConnection);
}

Decoder::ReadFunction DecodePipeline::Session::makeReadFunction() const
{
    return [source = stream, stop = stopSource.get_token()](std::span<char> bytes, std::uint64_t &marker) {
        const int n = source->read(bytes, stop);
        marker = n > 0 ? source->lastReadMarker() : 0;
        return n;
    };
}

Decoder::SeekFunction DecodePipeline::Session::makeSeekFunction() const
{
    return [target = stream.get(), stop = stopSource.get_token()](std::int64_t offset,
                                                                  Decoder::SeekWhence whence) -> std::int64_t {
        return askOnStreamThread(target, stop, [target, offset, whence] {
            return seekOnStreamThread(*target, offset, whence);
        });
    };
}

Decoder::TimeSeekFunction DecodePipeline::Session::makeTimeSeekFunction() const
{
    return [target = stream.get(), stop = stopSource.get_token()](std::int64_t ms) -> std::int64_t {
        return askOnStreamThread(target, stop, [target, ms] { return target->seekTime(ms); });
    };
}

} // namespace AurenMediaBackend
