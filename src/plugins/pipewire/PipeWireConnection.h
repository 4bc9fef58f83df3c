#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <memory>

namespace AurenMediaBackend {

// The sink's connection to the PipeWire server, kept from one stream to the
// next. A new context reads its configuration and loads its modules, which
// costs milliseconds that every start of the sound would otherwise wait for;
// the probe's connection is the first one.
//
// Its threads run while a stream does: start() starts the context's data
// thread and the thread loop "auren-pw", stop() stops both. A new context's
// data thread runs (idle) from prepare() to the first stop().
// Threads: the main thread makes every call; the loop thread (or the main
// thread, when it looks at the connection while the threads are stopped)
// marks the connection lost when the server goes.
class PipeWireConnection
{
public:
    enum class Failure { None, Loop, Context, Server };

    PipeWireConnection() = default;
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection &) = delete;
    PipeWireConnection &operator=(const PipeWireConnection &) = delete;

    // Threads stopped: a connection to the server, made anew when there is
    // none or the old one was lost. Takes `clientProperties`.
    Failure prepare(pw_properties *clientProperties);
    // Starts the data thread, then the loop thread; a PipeWire result code.
    int start();
    // After the streams are gone: waits (bounded) until the server has taken
    // in what was sent, so that no stream stays behind in its graph, then
    // stops both threads.
    void stop();
    // Lets go of everything without freeing it: a callback stuck on the data
    // thread still uses it. The next prepare() connects anew.
    void abandon();
    // Threads and connection go (the threads stop first).
    void disconnect();

    pw_thread_loop *loop() const { return m_loop.get(); }
    pw_core *core() const { return m_core.get(); }

private:
    struct ThreadLoopDeleter {
        void operator()(pw_thread_loop *loop) const { pw_thread_loop_destroy(loop); }
    };
    struct ContextDeleter {
        void operator()(pw_context *context) const { pw_context_destroy(context); }
    };
    struct CoreDeleter {
        void operator()(pw_core *core) const { pw_core_disconnect(core); }
    };

    // Threads stopped: sends what waits to be sent and dispatches what the
    // server sent meanwhile, a hang-up among it.
    void takeInEvents();
    bool syncWithServer();

    static void onCoreDone(void *data, std::uint32_t id, int seq);
    static void onCoreError(void *data, std::uint32_t id, int seq, int res, const char *message);
    static const pw_core_events kCoreEvents;

    // Released in this order: the core, the context, then the loop it runs on.
    std::unique_ptr<pw_thread_loop, ThreadLoopDeleter> m_loop;
    std::unique_ptr<pw_context, ContextDeleter> m_context;
    std::unique_ptr<pw_core, CoreDeleter> m_core;
    spa_hook m_coreListener{};
    bool m_running = false;         // main
    int m_pendingSync = -1;         // under the loop lock
    std::atomic<bool> m_lost{false}; // loop thread, or main while the threads are stopped
};

} // namespace AurenMediaBackend
