// The render callback allocates nothing and takes no lock beyond the pipes'
// instant signalling. This executable interposes the allocator and
// pthread_mutex_lock and counts the calls made on the render thread while
// it runs thousands of callbacks against a producer and a spectrum reader.
#include "AudioSink.h"
#include "TestAudioSink.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AUREN_COUNTING_HOOKS 0 // the sanitizer owns the allocator
#else
#define AUREN_COUNTING_HOOKS 1
#endif

namespace {
// Each thread has its own flag, so allocations and locks of the producer, the spectrum reader and
// the test framework stay out of the totals.
thread_local bool t_counting = false;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_locks{0};
} // namespace

#if AUREN_COUNTING_HOOKS
namespace {
// Runs inside malloc itself, so it must not allocate or lock; a flag test and a relaxed add do
// neither.
void countAllocation()
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
// glibc's own entry points. The hooks forward to these because a call to malloc here would come
// straight back into the hook.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

void *malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

// Reports failure through its return value: a null result becomes ENOMEM, anything else 0.
int posix_memalign(void **out, size_t alignment, size_t size)
{
    countAllocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}

int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    using LockFunction = int (*)(pthread_mutex_t *);
    // Caches the next pthread_mutex_lock in link order. Threads that race on the first call look
    // up and store the same pointer, so relaxed ordering is enough, and the constant initialiser
    // needs no guard.
    static std::atomic<LockFunction> real{nullptr};
    LockFunction function = real.load(std::memory_order_relaxed);
    if (!function) {
        function = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(function, std::memory_order_relaxed);
    }
    if (t_counting)
        g_locks.fetch_add(1, std::memory_order_relaxed);
    return function(mutex);
}
}
#endif

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

class TestAudioSinkRealtime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void counters_seeAllocationsAndLocks();
    void renderCallback_allocatesNothing_locksOnlyToSignalPipes();
};

// Runs before each test, so under a sanitizer both tests are skipped rather than judged on
// counters that stay at zero.
void TestAudioSinkRealtime::init()
{
    if (!AUREN_COUNTING_HOOKS)
        QSKIP("allocation hooks are unavailable under a sanitizer");
}

void TestAudioSinkRealtime::counters_seeAllocationsAndLocks()
{
    // Without this the main test could pass because nothing is counted.
    std::mutex mutex;
    g_allocations = 0;
    g_locks = 0;
    t_counting = true;
    // 64 bytes need heap storage, and even an uncontended lock goes through pthread_mutex_lock, so
    // each counter must reach at least 1.
    const QByteArray allocated(64, 'x');
    mutex.lock();
    mutex.unlock();
    // Counting ends before the checks, so that whatever QVERIFY does itself is not included.
    t_counting = false;
    QVERIFY(allocated.size() == 64);
    QVERIFY(g_allocations >= 1);
    QVERIFY(g_locks >= 1);
}

void TestAudioSinkRealtime::renderCallback_allocatesNothing_locksOnlyToSignalPipes()
{
    constexpr int kCallbacks = 5000;
    constexpr std::uint64_t kRequest = 512;

    Pipe<float> pipe(65536);
    Pipe<PcmBlock> blocks(256);
    TestAudioSink sink;
    sink.setAudioPipe(&pipe);
    sink.setFftPipe(&blocks);
    sink.open(48000, 2);

    std::jthread producer([&sink, &pipe](std::stop_token stop) {
        const std::vector<float> chunk(1024, 0.25f);
        while (!stop.stop_requested()) {
            const std::uint64_t generation = sink.streamGeneration();
            sink.samplesProduced(generation, pipe.producer().write(chunk, stop));
        }
    });
    // Keeps taking blocks so that the tee finds room; it commits exactly the size of the span it
    // was handed, which may be less than 256.
    std::jthread spectrum([&blocks](std::stop_token stop) {
        Pipe<PcmBlock>::Consumer consumer = blocks.consumer();
        while (!stop.stop_requested()) {
            if (consumer.waitFor(1, stop))
                consumer.commitRead(consumer.beginRead(256).size());
        }
    });

    // Start with a full queue so that the counted run covers reads, tees and
    // underruns alike.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pipe.producer().available() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    QCOMPARE(pipe.producer().available(), 0u);

    int nonEmpty = 0;
    std::uint64_t allocations = 0;
    std::uint64_t locks = 0;
    // This thread resets, raises and copies the counters itself. No other thread has its flag set,
    // so the copies cover the 5000 callbacks and nothing else.
    std::thread render([&] {
        sink.processAudioCallback(kRequest, 0us); // first touch outside the count
        g_allocations = 0;
        g_locks = 0;
        t_counting = true;
        for (int i = 0; i < kCallbacks; ++i) {
            if (!sink.processAudioCallback(kRequest, std::chrono::microseconds(i)).empty())
                ++nonEmpty;
        }
        t_counting = false;
        allocations = g_allocations;
        locks = g_locks;
    });
    render.join();
    // Both threads may be waiting on a pipe; the stop token ends those waits. As they are declared
    // after the pipes and the sink, they are joined before either is destroyed.
    producer.request_stop();
    spectrum.request_stop();

    QCOMPARE(allocations, 0u);
    // The allowance is two locks per callback that returned samples; callbacks that came back
    // empty add nothing to it.
    QVERIFY2(locks <= 2u * std::uint64_t(nonEmpty), qPrintable(QStringLiteral("%1 locks in %2 callbacks with samples")
                                                                  .arg(locks)
                                                                  .arg(nonEmpty)));
    // With 65536 samples queued and 512 per callback that is 128 callbacks, or 127 after the
    // warm-up one. It also keeps the test from passing on empty callbacks alone.
    QVERIFY(nonEmpty >= int(pipe.capacity() / kRequest) - 1); // the full queue, less the warm-up
}

QTEST_GUILESS_MAIN(TestAudioSinkRealtime)
#include "tst_audiosinkrealtime.moc"
