/*
 * Hands out float arrays through counted handles and takes them back for reuse. acquire() finds or
 * makes an array, wrap() ties it to the pool and gives it to a Handle, and the last Handle to go
 * sends it through release() to recycle(). An array is owned by a unique_ptr while free and by its
 * handles' shared count while in use.
 */
#include "SampleBufferPool.h"

#include <algorithm>
#include <utility>

namespace AurenMediaBackend {

SampleBufferPool::Handle::Handle(Array *a) noexcept
    : array(a)
{
    array->refs.fetch_add(1, std::memory_order_relaxed);
}

SampleBufferPool::Handle::Handle(const Handle &other) noexcept
    : array(other.array)
{
    if (array)
        array->refs.fetch_add(1, std::memory_order_relaxed);
}

SampleBufferPool::Handle::Handle(Handle &&other) noexcept
    : array(std::exchange(other.array, nullptr))
{
}

// Taking `other` by value serves copy, move and self-assignment alike; the old array is released
// when `other` is destroyed.
SampleBufferPool::Handle &SampleBufferPool::Handle::operator=(Handle other) noexcept
{
    std::swap(array, other.array);
    return *this;
}

SampleBufferPool::Handle::~Handle()
{
    // fetch_sub() returns the count before the decrement, so 1 means that this was the last
    // handle.
    if (array && array->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        SampleBufferPool::release(array);
}

std::shared_ptr<SampleBufferPool> SampleBufferPool::create()
{
    return std::make_shared<SampleBufferPool>(PrivateTag{});
}

SampleBufferPool::SampleBufferPool(PrivateTag)
{
    // With the room reserved up front, push_back() in the noexcept recycle() never has to
    // allocate.
    freeList.reserve(kMaxFreeBuffers);
}

SampleBufferPool::~SampleBufferPool() = default;

SampleBufferPool::Handle SampleBufferPool::acquire(std::size_t n)
{
    const auto fit = std::find_if(freeList.begin(), freeList.end(),
                                  [n](const std::unique_ptr<Array> &a) { return a->samples.size() >= n; });
    if (fit == freeList.end())
        return wrap(std::make_unique<Array>(n));
    std::unique_ptr<Array> array = std::move(*fit);
    freeList.erase(fit);
    return wrap(std::move(array));
}

SampleBufferPool::Handle SampleBufferPool::wrap(std::unique_ptr<Array> array)
{
    // shared_from_this() needs a pool that is already owned by a shared_ptr, as create() provides.
    array->pool = shared_from_this();
    return Handle(array.release());
}

void SampleBufferPool::release(Array *array) noexcept
{
    // Drop the pool reference only after the array is back on its list: this
    // may be the pool's last owner, and its destructor then frees the list.
    std::shared_ptr<SampleBufferPool> pool = std::move(array->pool);
    pool->recycle(std::unique_ptr<Array>(array));
}

void SampleBufferPool::recycle(std::unique_ptr<Array> array) noexcept
{
    // When the list is full, the unique_ptr frees the array on return.
    if (freeList.size() < kMaxFreeBuffers)
        freeList.push_back(std::move(array));
}

} // namespace AurenMediaBackend
