/*
 * Carries the result of one session start from any thread to a coroutine waiting for it.
 * setResult(), cancel() and the destructor compete for m_completed, and the winner alone calls
 * complete(), which stores the result, publishes it through m_ready and emits finished(). The
 * Awaiter turns that signal into a queued call that copies the result into a shared ResumeState
 * and resumes the coroutine.
 */
#include "decoding/Completion.h"

#include "framework/I18n.h"
#include "framework/Logging.h"

namespace AurenMediaBackend {

Completion::Completion() = default;

Completion::~Completion()
{
    // The QObject base is still whole here, so finished() reaches its connections; a queued call
    // carries its own copy of the result and outlives this object.
    if (m_completed.exchange(true, std::memory_order_acq_rel))
        return;
    qCDebug(lcAurenDecode) << "Completion::~Completion() resuming suspended awaiter with cancelled result, this:"
                           << static_cast<const void *>(this);
    InitResult cancelled;
    cancelled.cancelled = true;
    cancelled.errorMessage = i18n("Completion destroyed");
    complete(cancelled);
}

bool Completion::isReady() const
{
    return m_ready.load(std::memory_order_acquire);
}

InitResult Completion::result() const
{
    return isReady() ? *m_result : InitResult{};
}

bool Completion::setResult(const InitResult &result)
{
    if (m_completed.exchange(true, std::memory_order_acq_rel)) {
        qCDebug(lcAurenDecode) << "Completion::setResult() already completed, skipping, this:"
                               << static_cast<const void *>(this);
        return false;
    }
    qCDebug(lcAurenDecode) << "Completion::setResult() emitting finished, this:" << static_cast<const void *>(this)
                           << "success:" << result.success;
    return complete(result);
}

bool Completion::cancel(const QString &reason)
{
    if (m_completed.exchange(true, std::memory_order_acq_rel)) {
        qCDebug(lcAurenDecode) << "Completion::cancel() already completed, skipping, this:"
                               << static_cast<const void *>(this);
        return false;
    }
    qCDebug(lcAurenDecode) << "Completion::cancel() emitting finished, this:" << static_cast<const void *>(this)
                           << "reason:" << reason;
    InitResult cancelled;
    cancelled.cancelled = true;
    cancelled.errorMessage = reason;
    return complete(cancelled);
}

bool Completion::complete(const InitResult &result)
{
    m_result = result;
    // Set after m_result and before the signal: a reader that sees true also sees the result, and
    // an awaiter that connects too late for the signal finds isReady() true.
    m_ready.store(true, std::memory_order_release);
    Q_EMIT finished(result);
    return true;
}

// Shared by the awaiter and the queued call, because resuming may end the coroutine and destroy
// the awaiter in its frame while the call still runs.
struct Completion::Awaiter::ResumeState
{
    std::coroutine_handle<> awaiting;
    std::atomic<bool> resumed{false};
    InitResult result; // written and read on the awaiting thread
};

Completion::Awaiter::Awaiter(std::shared_ptr<Completion> completion, QObject *context)
    : m_completion(std::move(completion))
    , m_context(context)
{
}

bool Completion::Awaiter::await_ready() const
{
    return m_completion->isReady();
}

bool Completion::Awaiter::await_suspend(std::coroutine_handle<> awaiting)
{
    m_state = std::make_shared<ResumeState>();
    m_state->awaiting = awaiting;

    // The receiver lives on the awaiting thread and outlives the completion;
    // one of its own deletes itself (later, never inside its own event) once
    // used.
    QObject *const ownReceiver = m_context ? nullptr : new QObject;
    QObject *const receiver = m_context ? m_context : ownReceiver;
    const auto connection = QObject::connect(
        m_completion.get(), &Completion::finished, receiver,
        [state = m_state, ownReceiver](const InitResult &result) {
            if (ownReceiver)
                ownReceiver->deleteLater();
            if (state->resumed.exchange(true))
                return;
            state->result = result;
            state->awaiting.resume();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));

    if (m_completion->isReady()) {
        // Finished between await_ready() and the connection: resume at once.
        m_state->resumed = true;
        // The call may already be posted; it then finds resumed set and does not resume a second
        // time.
        QObject::disconnect(connection);
        if (ownReceiver)
            ownReceiver->deleteLater();
        m_state.reset();
        return false;
    }
    // This may destroy the completion, whose cancelled result is then posted like any other.
    m_completion.reset();
    return true;
}

InitResult Completion::Awaiter::await_resume()
{
    // A completion still held means the coroutine did not stay suspended and m_state may be null;
    // otherwise the queued call has filled m_state.
    return m_completion ? m_completion->result() : m_state->result;
}

} // namespace AurenMediaBackend
