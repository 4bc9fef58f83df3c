#include "PipeWireConnection.h"

#include <cerrno>
#include <cstdint>

namespace AurenMediaBackend {

namespace {

// How long stop() waits for the server to answer; as long as the wait for
// callbacks in close().
constexpr std::int64_t kSyncTimeoutNs = 500'000'000;

struct PropertiesDeleter {
    void operator()(pw_properties *properties) const { pw_properties_free(properties); }
};

} // namespace

const pw_core_events PipeWireConnection::kCoreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .info = nullptr,
    .done = &PipeWireConnection::onCoreDone,
    .ping = nullptr,
    .error = &PipeWireConnection::onCoreError,
    .remove_id = nullptr,
    .bound_id = nullptr,
    .add_mem = nullptr,
    .remove_mem = nullptr,
};

PipeWireConnection::~PipeWireConnection()
{
    disconnect();
}

PipeWireConnection::Failure PipeWireConnection::prepare(pw_properties *clientProperties)
{
    std::unique_ptr<pw_properties, PropertiesDeleter> properties(clientProperties);
    if (m_running)
        return Failure::None;
    if (m_core) {
        takeInEvents();
        if (!m_lost.load(std::memory_order_acquire))
            return Failure::None;
        disconnect();
    }
    m_lost.store(false, std::memory_order_release);
    m_loop.reset(pw_thread_loop_new("auren-pw", nullptr));
    if (!m_loop)
        return Failure::Loop;
    m_context.reset(pw_context_new(pw_thread_loop_get_loop(m_loop.get()), nullptr, 0));
    if (!m_context) {
        disconnect();
        return Failure::Context;
    }
    // The context starts its data thread at once. It is left to idle until
    // the first stream ends: stopped a moment after its start, the thread
    // can miss the stop request and the join waits for ever.
    m_core.reset(pw_context_connect(m_context.get(), properties.release(), 0));
    if (!m_core) {
        const int error = errno;
        disconnect();
        errno = error;
        return Failure::Server;
    }
    pw_core_add_listener(m_core.get(), &m_coreListener, &kCoreEvents, this);
    // Sends the greeting and the client's properties now, so that the
    // server shows who is connected while no stream runs.
    takeInEvents();
    return Failure::None;
}

int PipeWireConnection::start()
{
    int result = pw_data_loop_start(pw_context_get_data_loop(m_context.get()));
    if (result == 0)
        result = pw_thread_loop_start(m_loop.get());
    if (result != 0)
        pw_data_loop_stop(pw_context_get_data_loop(m_context.get()));
    m_running = result == 0;
    return result;
}

void PipeWireConnection::stop()
{
    if (!m_running)
        return;
    if (!syncWithServer())
        m_lost.store(true, std::memory_order_release);
    pw_thread_loop_stop(m_loop.get());
    pw_data_loop_stop(pw_context_get_data_loop(m_context.get()));
    m_running = false;
}

void PipeWireConnection::abandon()
{
    if (m_core) {
        pw_thread_loop_lock(m_loop.get());
        spa_hook_remove(&m_coreListener);
        pw_thread_loop_unlock(m_loop.get());
        m_coreListener = {};
    }
    static_cast<void>(m_core.release());
    static_cast<void>(m_context.release());
    static_cast<void>(m_loop.release());
    m_running = false;
}

void PipeWireConnection::disconnect()
{
    if (m_core) {
        spa_hook_remove(&m_coreListener);
        m_coreListener = {};
    }
    m_core.reset();
    m_context.reset();
    m_loop.reset();
    m_running = false;
}

void PipeWireConnection::takeInEvents()
{
    // As the loop thread iterates: with the lock, which the loop's hooks
    // let go of only while it polls.
    pw_loop *loop = pw_thread_loop_get_loop(m_loop.get());
    pw_thread_loop_lock(m_loop.get());
    pw_loop_enter(loop);
    static_cast<void>(pw_loop_iterate(loop, 0));
    pw_loop_leave(loop);
    pw_thread_loop_unlock(m_loop.get());
}

bool PipeWireConnection::syncWithServer()
{
    pw_thread_loop_lock(m_loop.get());
    timespec deadline{};
    pw_thread_loop_get_time(m_loop.get(), &deadline, kSyncTimeoutNs);
    m_pendingSync = m_lost.load(std::memory_order_acquire) ? -1 : pw_core_sync(m_core.get(), PW_ID_CORE, 0);
    while (m_pendingSync >= 0 && !m_lost.load(std::memory_order_acquire)) {
        if (pw_thread_loop_timed_wait_full(m_loop.get(), &deadline) != 0)
            break;
    }
    const bool answered = m_pendingSync < 0 && !m_lost.load(std::memory_order_acquire);
    m_pendingSync = -1;
    pw_thread_loop_unlock(m_loop.get());
    return answered;
}

void PipeWireConnection::onCoreDone(void *data, std::uint32_t id, int seq)
{
    auto *self = static_cast<PipeWireConnection *>(data);
    if (id != PW_ID_CORE || seq != self->m_pendingSync)
        return;
    self->m_pendingSync = -1;
    pw_thread_loop_signal(self->m_loop.get(), false);
}

// A hang-up of the server comes as this error on the core; streams on the
// connection learn of it from their own listeners.
void PipeWireConnection::onCoreError(void *data, std::uint32_t id, int, int res, const char *)
{
    auto *self = static_cast<PipeWireConnection *>(data);
    if (id != PW_ID_CORE || res != -EPIPE)
        return;
    self->m_lost.store(true, std::memory_order_release);
    pw_thread_loop_signal(self->m_loop.get(), false);
}

} // namespace AurenMediaBackend
