/*
 * Pins how SampleBufferPool lends out float arrays and takes them back. A Handle holds an array,
 * the last copy to go puts it on the free list, and a later acquire takes the first free array
 * that is large enough. The tests tell arrays apart by address and watch the list through
 * freeCount. Each test creates its own pool.
 */
#include "decoding/SampleBufferPool.h"

#include <QTest>

#include <algorithm>
#include <vector>

using AurenMediaBackend::SampleBufferPool;

class tst_DecoderBufferPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acquire_newArrayIsZeroFilledAndReleasedOneIsReused();
    void acquire_takesFirstFittingFreeArrayKeepingOrder();
    void release_keepsAtMostEightFreeArrays();
    void handle_copiesShareOneArrayUntilTheLastGoes();
    void handle_keepsItsPoolAlive();
    void wrap_returnsAnOwnedArrayToThePool();
};

void tst_DecoderBufferPool::acquire_newArrayIsZeroFilledAndReleasedOneIsReused()
{
    auto pool = SampleBufferPool::create();
    const float *first = nullptr;
    {
        SampleBufferPool::Handle h = pool->acquire(512);
        QVERIFY(h.size() >= 512);
        QVERIFY(std::all_of(h.data(), h.data() + 512, [](float v) { return v == 0.0f; }));
        h.data()[0] = 1.0f;
        // Kept only to compare addresses; it is not read through once the handle is gone.
        first = h.data();
        QCOMPARE(pool->freeCount(), std::size_t(0));
    }
    QCOMPARE(pool->freeCount(), std::size_t(1));
    SampleBufferPool::Handle again = pool->acquire(300);
    // The cast gives both sides the same pointer type, which QCOMPARE needs.
    QCOMPARE(static_cast<const float *>(again.data()), first);
    QCOMPARE(again.size(), std::size_t(512)); // reused arrays keep their size
    QCOMPARE(pool->freeCount(), std::size_t(0));
}

void tst_DecoderBufferPool::acquire_takesFirstFittingFreeArrayKeepingOrder()
{
    auto pool = SampleBufferPool::create();
    std::vector<SampleBufferPool::Handle> held;
    for (std::size_t n : {100, 50, 200})
        held.push_back(pool->acquire(n));
    const float *p100 = held[0].data(), *p50 = held[1].data(), *p200 = held[2].data();
    held.clear(); // released in order: free list is 100, 50, 200

    // Neither 100 nor 50 can hold 150, so the third array is taken and the other two must keep
    // their order.
    SampleBufferPool::Handle a = pool->acquire(150);
    QCOMPARE(static_cast<const float *>(a.data()), p200);
    // First fit, not best fit: 100 comes before 50 in the list, although 50 is closer to 10.
    SampleBufferPool::Handle b = pool->acquire(10);
    QCOMPARE(static_cast<const float *>(b.data()), p100);
    SampleBufferPool::Handle c = pool->acquire(10);
    QCOMPARE(static_cast<const float *>(c.data()), p50);
    // The free list is empty now, and the other three are still held, so this has to be a new
    // array.
    SampleBufferPool::Handle d = pool->acquire(10);
    QVERIFY(d.data() != p100 && d.data() != p50 && d.data() != p200);
}

void tst_DecoderBufferPool::release_keepsAtMostEightFreeArrays()
{
    auto pool = SampleBufferPool::create();
    {
        std::vector<SampleBufferPool::Handle> held;
        // All twelve are held at once, so none is a reuse and twelve come back together; those
        // over the limit are not kept.
        for (int i = 0; i < 12; ++i)
            held.push_back(pool->acquire(64));
    }
    QCOMPARE(pool->freeCount(), SampleBufferPool::kMaxFreeBuffers);
}

void tst_DecoderBufferPool::handle_copiesShareOneArrayUntilTheLastGoes()
{
    auto pool = SampleBufferPool::create();
    SampleBufferPool::Handle a = pool->acquire(16);
    {
        SampleBufferPool::Handle copy = a;
        SampleBufferPool::Handle moved = std::move(copy);
        QVERIFY(!copy);
        QCOMPARE(moved.data(), a.data());
        // Drops one of the two remaining owners; the array may go back only when moved goes as
        // well.
        a = SampleBufferPool::Handle();
        QCOMPARE(pool->freeCount(), std::size_t(0)); // moved still holds it
    }
    QCOMPARE(pool->freeCount(), std::size_t(1));
}

void tst_DecoderBufferPool::handle_keepsItsPoolAlive()
{
    // A weak pointer watches the pool without keeping it alive, so after the inner scope only h
    // does.
    std::weak_ptr<SampleBufferPool> watch;
    SampleBufferPool::Handle h;
    {
        auto pool = SampleBufferPool::create();
        watch = pool;
        h = pool->acquire(1000);
    }
    QVERIFY(!watch.expired());
    std::fill(h.data(), h.data() + 1000, 0.5f);
    h = SampleBufferPool::Handle();
    QVERIFY(watch.expired()); // and the array went with it (the sanitizer build checks for leaks)
}

void tst_DecoderBufferPool::wrap_returnsAnOwnedArrayToThePool()
{
    auto pool = SampleBufferPool::create();
    auto owned = std::make_unique<SampleBufferPool::Array>(256);
    const float *p = owned->samples.data();
    // No handle is kept from wrap, so by the next line the array already counts as free. Its
    // address was taken before the move emptied owned.
    pool->wrap(std::move(owned));
    QCOMPARE(pool->freeCount(), std::size_t(1));
    QCOMPARE(static_cast<const float *>(pool->acquire(200).data()), p);
}

QTEST_GUILESS_MAIN(tst_DecoderBufferPool)
#include "tst_decoderbufferpool.moc"
