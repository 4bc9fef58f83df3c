#include "decoding/Completion.h"
#include "decoding/DecodePipeline.h"
#include "decoding/DecodePipelineSession.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/Stream.h"

#include <variant>

namespace AurenMediaBackend {

namespace {

template<typename... Handlers>
struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};

} // namespace

DecodePipeline::NextAction DecodePipeline::nextAction() const
{
    switch (m_phase) {
    case Phase::Starting:
        return startsHeld ? NextAction::Wait : NextAction::RunSession;
    case Phase::Finished:
        if (next && next->second && next->second->format)
            return NextAction::PromoteNext;
        return next || finishedEmitted ? NextAction::Wait : NextAction::Finalize;
    default:
        return NextAction::Wait;
    }
}

void DecodePipeline::decodeThreadMain(std::stop_token stop)
{
    Lock lock(stateMutex);
    for (;;) {
        stateCondition.wait(lock, stop, [this] { return nextAction() != NextAction::Wait; });
        if (stop.stop_requested())
            return;
        switch (nextAction()) {
        case NextAction::RunSession:
            runCurrentSession(lock);
            break;
        case NextAction::PromoteNext:
            setLoopActive(true);
            promoteNext(lock);
            setLoopActive(false);
            break;
        case NextAction::Finalize:
            setLoopActive(true);
            finalizeSession(lock);
            setLoopActive(false);
            break;
        case NextAction::Wait:
            break;
        }
    }
}

void DecodePipeline::runCurrentSession(Lock &lock)
{
    setLoopActive(true);
    Session *session = current.get();
    Decoder *decoder = session ? session->decoder.get() : nullptr;
    std::shared_ptr<Completion> start = std::move(pendingStart);

    if (!decoder) {
        lock.unlock();
        qCDebug(lcAurenDecode) << "decode thread session retired before decodeLoop, treating as stopped";
        lock.lock();
        m_phase = Phase::Stopped;
    } else {
        m_phase = Phase::Running;
        seekDuringRun = false;
        const bool preInitialized = session->preInitialized;
        const std::optional<FormatReady> format = session->format;
        const std::stop_token stop = session->stopSource.get_token();
        lock.unlock();

        qCDebug(lcAurenDecode) << "decode thread running session, preInitialized=" << preInitialized;
        InitResult init = preInitialized ? makeSuccessResult(*format, false) : decoder->initialize();
        // Bytes joined from segments carry no duration of the whole: their playlist does.
        if (const auto known = init.success && session->stream ? session->stream->mediaDuration() : std::nullopt)
            init.duration = known;
        if (!preInitialized && start) {
            // A session stopped while it was opening must not be reported as
            // started: whoever stopped it has moved on.
            if (stop.stop_requested())
                start->cancel(i18n("Session stopped"));
            else
                start->setResult(init);
        }
        // The decoder fails only on this thread, so its flag is read here,
        // before stateMutex is taken again.
        bool failed = !init.success;
        // A promoted track's tags were taken, with its album's continuity, at
        // the hand-over.
        if (!failed && !preInitialized)
            decodingGain = decoder->trackGain();
        if (!failed) {
            decode(*decoder, stop);
            failed = decoder->hasFatalError();
        }
        lock.lock();
        // A seek that reached the decoder after its last look for one goes
        // with the ending loop: decode on, so the decoder applies it. (When
        // it had been applied, the loop just meets the end again.) Checked
        // under the lock that also retires the decoder, so a later seek
        // finds no decoder and the player decodes the source afresh.
        while (!failed && std::exchange(seekDuringRun, false) && !stop.stop_requested()) {
            lock.unlock();
            qCDebug(lcAurenDecode) << "decode thread seek arrived as the loop ended, decoding on";
            decode(*decoder, stop);
            failed = decoder->hasFatalError();
            lock.lock();
        }

        // A stopped session reports nothing: a failure that the stop itself
        // caused (an interrupted read) is not the source's fault, and the
        // player has moved on.
        const bool wasStopped = stop.stop_requested();
        const bool fatal = !wasStopped && failed;
        std::shared_ptr<Decoder> finished;
        const QUrl url = currentUrl;
        qCDebug(lcAurenDecode) << "decode thread loopInactive, wasStopped=" << wasStopped << " fatal=" << fatal;
        if (m_phase == Phase::Running)
            m_phase = wasStopped || fatal ? Phase::Stopped : Phase::Finished;
        if (fatal)
            finishedEmitted = true;
        BoundaryEvent end;
        end.duration = decoder->decodedEnd();
        finished = std::move(session->decoder);
        lock.unlock();
        finished.reset();

        if (fatal) {
            qCDebug(lcAurenDecode) << "decode thread fatal error, emitting sessionFinished for" << url;
            Q_EMIT sessionFinished(url, true);
        } else if (!wasStopped) {
            if (const auto callback = currentBoundaryCallback())
                (*callback)(end);
        } else {
            qCDebug(lcAurenDecode) << "decode thread session was stopped, no completion event";
        }
        lock.lock();
    }
    lock.unlock();
    start.reset(); // an untouched start is resumed cancelled as its completion goes
    lock.lock();
    setLoopActive(false);
}

void DecodePipeline::decode(Decoder &decoder, const std::stop_token &stop)
{
    qCDebug(lcAurenDecode) << "decode thread starting decodeLoop for decoder" << static_cast<const void *>(&decoder);
    DecodeGenerator events = decoder.decodeLoop(stop);
    decoding = &decoder;
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (stop.stop_requested()) {
            qCDebug(lcAurenDecode) << "decode thread stop requested during iteration";
            break;
        }
        std::visit(Overloaded{
                       [&](const DecodedChunk &chunk) {
                           const auto callback = currentSamplesCallback();
                           decodingMarker = chunk.marker;
                           if (callback && chunk.sampleCount > 0)
                               (*callback)(chunk.samples(), stop);
                           decodingMarker = 0;
                       },
                       [&](const DecodeError &error) {
                           qCDebug(lcAurenDecode) << "decode thread DecodeError:" << error.message;
                           Q_EMIT sessionError(error.message);
                       },
                       [](const DecodeEof &) { qCDebug(lcAurenDecode) << "decode thread DecodeEof received"; },
                       [](const FormatReady &) {
                           qCWarning(lcAurenDecode) << "decode thread unexpected FormatReady yielded";
                       },
                   },
                   *it);
    }
    decoding = nullptr;
    qCDebug(lcAurenDecode) << "decode thread decodeLoop finished";
}

void DecodePipeline::finalizeSession(Lock &lock)
{
    if (finishedEmitted)
        return;
    finishedEmitted = true;
    const QUrl url = currentUrl;
    lock.unlock();
    qCDebug(lcAurenDecode) << "decode thread finalizing track, emitting sessionFinished for" << url;
    Q_EMIT sessionFinished(url, false);
    lock.lock();
}

} // namespace AurenMediaBackend
