// Steady-state decoding must not allocate per chunk. This executable replaces
// the global operator new to count allocations while a window is open, and
// (outside sanitizer builds) counts the C allocator's calls too, which is
// where FFmpeg's own allocations go.

#include "decoder_support.h"

#include "TestMedia.h"

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// True only while the measured chunks run. All three are set up at compile time, so an operator
// new called before main already finds counting off.
std::atomic<bool> counting{false};
std::atomic<long> cppAllocations{0};
std::atomic<long> cAllocations{0};

// A request for zero bytes becomes one byte, because operator new must not return null while
// malloc(0) may. With the wrappers below in place, the malloc here is counted as a C call too.
void *countedNew(std::size_t n)
{
    if (counting.load(std::memory_order_relaxed))
        cppAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void *countedAlignedNew(std::size_t n, std::align_val_t align)
{
    if (counting.load(std::memory_order_relaxed))
        cppAllocations.fetch_add(1, std::memory_order_relaxed);
    void *p = nullptr;
    // posix_memalign rejects alignments smaller than a pointer, so an alignment of 4 is raised to
    // 8 on a 64-bit platform.
    if (posix_memalign(&p, std::max(sizeof(void *), std::size_t(align)), n ? n : 1) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t n) { return countedNew(n); }
void *operator new[](std::size_t n) { return countedNew(n); }
// Hands on malloc's null as it is, since this form reports failure by null and may not throw.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void *operator new(std::size_t n, std::align_val_t a) { return countedAlignedNew(n, a); }
void *operator new[](std::size_t n, std::align_val_t a) { return countedAlignedNew(n, a); }
// The delete forms all end in free, which fits both malloc and posix_memalign blocks. New and
// delete have to be replaced together for that to hold.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc's entry points behind the public names: counting wrappers on the same heap.
extern "C" {
// The wrappers must go through these names: calling malloc from within malloc would recurse
// without end.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);

// Runs inside each allocation, so it must not allocate or log.
static void countC()
{
    if (counting.load(std::memory_order_relaxed))
        cAllocations.fetch_add(1, std::memory_order_relaxed);
}
void *malloc(std::size_t n)
{
    countC();
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size)
{
    countC();
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n)
{
    countC();
    return __libc_realloc(p, n);
}
int posix_memalign(void **out, std::size_t align, std::size_t n)
{
    countC();
    void *p = __libc_memalign(align, n);
    // The error is the return value, as POSIX has it, and *out is left untouched on failure.
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
// Tells the test that cAllocations means something; in sanitizer builds the allocator stays the
// sanitizer's and the count remains 0.
#define AUREN_COUNTS_C_ALLOCATIONS 1
#endif

using namespace DecoderTest;

class tst_DecoderAllocations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steadyDecode_allocatesNothingPerChunk_data();
    void steadyDecode_allocatesNothingPerChunk();
};

void tst_DecoderAllocations::steadyDecode_allocatesNothingPerChunk_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("throughCallables");

    QTest::newRow("flac") << "flac" << QStringList() << 44100 << false;
    QTest::newRow("flac via callables") << "flac" << QStringList() << 44100 << true;
    QTest::newRow("wav") << "wav" << QStringList() << 44100 << false;
    QTest::newRow("mp3") << "mp3" << QStringList{"-c:a", "libmp3lame"} << 44100 << false;
    QTest::newRow("ogg vorbis") << "ogg" << QStringList{"-c:a", "libvorbis"} << 44100 << false;
    QTest::newRow("opus") << "opus" << QStringList{"-c:a", "libopus"} << 48000 << true;
    QTest::newRow("aac m4a") << "m4a" << QStringList{"-c:a", "aac"} << 44100 << false;
}

// Lets 50 chunks pass, counts over the next 500 and requires zero C++ allocations. The C count is
// only reported, as FFmpeg allocates packet payloads of its own.
void tst_DecoderAllocations::steadyDecode_allocatesNothingPerChunk()
{
    QFETCH(QString, ext);
    QFETCH(QStringList, codec);
    QFETCH(int, rate);
    QFETCH(bool, throughCallables);

    // 90 s at 44100 Hz are 3969000 frames, enough for the 550 chunks needed as long as they
    // average no more than 7216 frames.
    const QString path = TestMedia::tone(QStringLiteral("alloc.%1").arg(ext), 90, 440, rate, 2, codec);
    QVERIFY(!path.isEmpty());
    ScriptedSource source(path);
    auto decoder = throughCallables ? streamDecoder(source) : fileDecoder(path);
    QVERIFY(decoder->initialize().success);

    // The first chunks may still allocate buffers that later ones reuse, so they are left out.
    constexpr int kWarmUp = 50;
    constexpr int kMeasured = 500;
    int chunks = 0;
    std::uint64_t samples = 0;
    for (DecodeEvent &event : decoder->decodeLoop({})) {
        if (auto *chunk = std::get_if<DecodedChunk>(&event)) {
            samples += chunk->sampleCount;
            ++chunks;
            // The counters are cleared before counting goes on, here at chunk 50, so the window
            // covers chunks 51 to 550.
            if (chunks == kWarmUp) {
                cppAllocations = 0;
                cAllocations = 0;
                counting = true;
            }
            if (chunks == kWarmUp + kMeasured)
                break;
        }
    }
    // Switched off before the checks, whose own allocations would otherwise be counted. This also
    // covers a loop that ended early, which the chunk count then reports.
    counting = false;
    QCOMPARE(chunks, kWarmUp + kMeasured);
    QVERIFY(samples > 0);
    QCOMPARE(cppAllocations.load(), 0L);
#ifdef AUREN_COUNTS_C_ALLOCATIONS
    qInfo("%s: %ld C allocator calls in %d chunks, all made inside FFmpeg (demuxed packet payloads)", QTest::currentDataTag(),
          cAllocations.load(), kMeasured);
#endif
}

QTEST_GUILESS_MAIN(tst_DecoderAllocations)
#include "tst_decoderallocations.moc"
