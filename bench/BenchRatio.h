#pragma once

// Ratio counters: a benchmark measures its own rate and divides it by a
// baseline rate measured in the same process, so the figure that decides a
// goal is printed next to the benchmark instead of being worked out by hand.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <string>

namespace BenchRatio {

using Clock = std::chrono::steady_clock;

// Memcpy baselines copy between buffers of known alignment: on some CPUs
// (AMD Zen with ERMS) memcpy is many times slower when destination minus
// source is just above a multiple of 4 KiB, and heap placement alone would
// otherwise decide the baseline and with it the ratio.
using Floats = std::unique_ptr<float[], decltype(&std::free)>;

inline Floats alignedFloats(std::size_t n, std::size_t alignment = 64)
{
    const std::size_t bytes = (n * sizeof(float) + alignment - 1) / alignment * alignment;
    Floats buffer(static_cast<float *>(std::aligned_alloc(alignment, bytes)), &std::free);
    std::iota(buffer.get(), buffer.get() + n, 0.0f);
    return buffer;
}

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Units per second of `work`, a callable that does one round and returns the
// units it handled. Rounds run in doubling batches, so the clock is read
// rarely, until at least `minSeconds` of wall time has passed (one round at
// the least).
template<typename Work>
double rate(Work &&work, double minSeconds)
{
    double units = 0;
    const auto start = Clock::now();
    for (std::uint64_t batch = 1;; batch *= 2) {
        for (std::uint64_t i = 0; i < batch; ++i)
            units += double(work());
        const double seconds = secondsSince(start);
        if (seconds >= minSeconds)
            return units / seconds;
    }
}

// rate(), measured the first time a key is asked for and reused for the rest
// of the process: the benchmark library calls a benchmark function several
// times, and pairs of benchmarks can share one baseline. The baseline runs
// outside any timed iterations. Not thread-safe; benchmarks run one at a time.
inline std::map<std::string, double> &sharedRates()
{
    static std::map<std::string, double> rates;
    return rates;
}

template<typename Work>
double sharedRate(const std::string &key, Work &&work, double minSeconds)
{
    auto &rates = sharedRates();
    const auto found = rates.find(key);
    if (found != rates.end())
        return found->second;
    return rates.emplace(key, rate(work, minSeconds)).first->second;
}

// Counter `name`: units handled in `seconds` as a rate, divided by the
// baseline's rate. Above 1 the benchmark beats its baseline.
inline void report(benchmark::State &state, const char *name, double units, double seconds, double baselineRate)
{
    if (seconds > 0 && baselineRate > 0)
        state.counters[name] = units / seconds / baselineRate;
}

// The tail of a benchmark that handled `bytesPerIteration` bytes in each
// iteration since `start`: its byte rate, and counter `name` against the
// baseline's bytes per second.
inline void reportBytes(benchmark::State &state, const char *name, double bytesPerIteration, Clock::time_point start,
                        double baselineRate)
{
    const double seconds = secondsSince(start);
    const double bytes = double(state.iterations()) * bytesPerIteration;
    state.SetBytesProcessed(std::int64_t(bytes));
    report(state, name, bytes, seconds, baselineRate);
}

} // namespace BenchRatio
