#pragma once

#include "aurenmediabackend_export.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace AurenMediaBackend {

// Recycles the float arrays decoded samples are written into, so that steady
// decoding reuses a handful of arrays instead of allocating one per frame.
//
// Handles are intrusive and reference counted: taking, copying and releasing
// one never allocates. The last release puts the array back on the free list
// (at most kMaxFreeBuffers are kept, the rest are freed). Every outstanding
// handle keeps its pool alive.
//
// Thread rule: the free list has no lock. A pool and its handles belong to
// the thread that decodes with it; hand samples to other threads by copying
// them (the decode pipeline copies them into the sample queue).
class AUREN_EXPORT SampleBufferPool : public std::enable_shared_from_this<SampleBufferPool>
{
    struct PrivateTag {};

public:
    static constexpr std::size_t kMaxFreeBuffers = 8;

    // A pooled array with its reference count. The pool back-reference is
    // only set while the array is handed out, so a free array never keeps
    // its own pool alive.
    class Array
    {
    public:
        explicit Array(std::size_t n) : samples(n) {}
        std::vector<float> samples;

    private:
        friend class SampleBufferPool;
        std::atomic<int> refs{0};
        std::shared_ptr<SampleBufferPool> pool;
    };

    // Shared handle to a pooled array.
    class AUREN_EXPORT Handle
    {
    public:
        Handle() = default;
        Handle(const Handle &other) noexcept;
        Handle(Handle &&other) noexcept;
        Handle &operator=(Handle other) noexcept;
        ~Handle();

        explicit operator bool() const { return array != nullptr; }
        float *data() const { return array->samples.data(); }
        std::size_t size() const { return array->samples.size(); }

    private:
        friend class SampleBufferPool;
        explicit Handle(Array *a) noexcept;
        Array *array = nullptr;
    };

    static std::shared_ptr<SampleBufferPool> create();
    explicit SampleBufferPool(PrivateTag);
    ~SampleBufferPool();
    SampleBufferPool(const SampleBufferPool &) = delete;
    SampleBufferPool &operator=(const SampleBufferPool &) = delete;

    // A handle to an array of at least n floats: the first free one that is
    // large enough (the others keep their order), else a new zero-filled one.
    // Reused arrays keep their size; only "at least n" is guaranteed.
    Handle acquire(std::size_t n);

    // Puts an array under pool management; releasing the handle returns it.
    Handle wrap(std::unique_ptr<Array> array);

    std::size_t freeCount() const { return freeList.size(); }

private:
    static void release(Array *array) noexcept;
    void recycle(std::unique_ptr<Array> array) noexcept;

    std::vector<std::unique_ptr<Array>> freeList; // decoding thread; reserved once, never grows past kMaxFreeBuffers
};

} // namespace AurenMediaBackend
