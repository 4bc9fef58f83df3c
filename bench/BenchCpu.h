#pragma once

// CPU time of the whole process (every thread), for benchmarks that report
// CPU seconds per second of audio.

#include <ctime>

namespace BenchCpu {

inline double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace BenchCpu
