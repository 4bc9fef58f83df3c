#pragma once

#include "aurenmediabackend_export.h"
#include "decoding/InitResult.h"

#include <QObject>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>

namespace AurenMediaBackend {

// One-shot result of a session start. Created shared on the owner thread;
// the pipeline and the decode thread hold it while the start is pending, the
// awaiting coroutine does not (so that dropping every holder still resumes
// it, cancelled with "Completion destroyed").
//
// Threads: setResult() and cancel() may be called from any thread; the first
// of setResult(), cancel() and destruction wins and emits finished() once.
// isReady()/result() may be read from any thread once ready.
class AUREN_EXPORT Completion : public QObject
{
    Q_OBJECT

public:
    Completion();
    ~Completion() override;

    bool isReady() const;
    // Only meaningful once isReady().
    InitResult result() const;

    // False (and nothing happens) when already completed.
    bool setResult(const InitResult &result);
    bool cancel(const QString &reason);

    // co_await Completion::Awaiter(std::move(completion)) yields the result
    // on the awaiting thread, exactly once. The awaiter keeps the completion
    // alive only until it is registered; the resume is always delivered
    // through the awaiting thread's event loop, never from inside the call
    // (or destructor) that completed it.
    //
    // The resume is posted to `context` when one is given: an object on the
    // awaiting thread that outlives the await. Its owner can then deliver
    // the resumes still queued at once, with
    // QCoreApplication::sendPostedEvents(context, QEvent::MetaCall), when no
    // event-loop turn will follow (a teardown); otherwise a posted resume
    // that never runs leaks the suspended coroutine frames. Without one each
    // await posts to a receiver of its own.
    class AUREN_EXPORT Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<Completion> completion, QObject *context = nullptr);

        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> awaiting);
        InitResult await_resume();

    private:
        struct ResumeState;
        std::shared_ptr<Completion> m_completion; // released once registered
        QObject *m_context;
        std::shared_ptr<ResumeState> m_state;
    };

Q_SIGNALS:
    void finished(const AurenMediaBackend::InitResult &result);

private:
    bool complete(const InitResult &result);

    std::atomic<bool> m_completed{false}; // claimed by the first setResult/cancel/destruction
    std::atomic<bool> m_ready{false};     // m_result is written before this is set (release)
    std::optional<InitResult> m_result;
};

} // namespace AurenMediaBackend
