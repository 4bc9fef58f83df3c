/*
 * Defines cdio_read_sectors in the test executable, ahead of libcdio's own. Each call is numbered
 * and shown to the hook, then refused if it is above the limit or passed on to the real function.
 * Atomics and a mutex let one thread set the knobs while another reads.
 */
#include "CdReadHook.h"

#include <cdio/cdio.h>
#include <cdio/read.h>

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> largestWorking{INT_MAX};
// Counts refused reads too, unlike readsReal.
std::atomic<int> readsSeen{0};
std::atomic<int> readsReal{0};
std::mutex hookMutex;
std::function<void(int, int)> hook; // guarded by hookMutex

} // namespace

namespace CdReadHook {

void failReadsLargerThan(int sectors)
{
    largestWorking.store(sectors);
}

void onRead(std::function<void(int read, int sectors)> next)
{
    std::lock_guard lock(hookMutex);
    hook = std::move(next);
}

int readsPassed()
{
    return readsReal.load();
}

void reset()
{
    largestWorking.store(INT_MAX);
    readsSeen.store(0);
    readsReal.store(0);
    onRead({});
}

} // namespace CdReadHook

// Default visibility: the build hides symbols unless told, and the library
// must see this one.
extern "C" __attribute__((visibility("default"))) driver_return_code_t
cdio_read_sectors(const CdIo_t *cdio, void *buffer, lsn_t lsn, cdio_read_mode_t mode, uint32_t sectors)
{
    using Real = driver_return_code_t (*)(const CdIo_t *, void *, lsn_t, cdio_read_mode_t, uint32_t);
    // Finds the next definition after this one, which is libcdio's; a plain call would recurse.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "cdio_read_sectors"));
    const int read = readsSeen.fetch_add(1) + 1;
    {
        // Held while the hook runs, so a hook that calls onRead() or reset() would deadlock.
        std::lock_guard lock(hookMutex);
        if (hook)
            hook(read, int(sectors));
    }
    if (int(sectors) > largestWorking.load())
        return DRIVER_OP_ERROR;
    readsReal.fetch_add(1);
    return real(cdio, buffer, lsn, mode, sectors);
}
