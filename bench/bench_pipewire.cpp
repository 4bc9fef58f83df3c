// What playing through the PipeWire sink costs: one session of 10 s of
// 44.1 kHz stereo on the running test server (open, play to the drain,
// close), as process CPU time per second of audio. Goal: under 1 % of a core.

#include "AudioSink.h"
#include "Pipe.h"
#include "framework/OrvikPluginFactory.h"
#include "framework/OrvikPluginMetaData.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <stop_token>
#include <vector>

using namespace AurenMediaBackend;

namespace {

constexpr int kSampleRate = 44100;
constexpr int kChannelCount = 2;
constexpr int kAudioSeconds = 10;

// Sums the CPU time of all threads in the process, so work done on threads other than the
// benchmark's own is counted too.
std::chrono::duration<double> processCpuTime()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Looks the plug-in up by id among the installed audio sinks. On failure the caller gets null and
// finds the reason in error, either the factory's own text or the message at the end.
std::unique_ptr<AudioSink> pipeWireSink(QString &error)
{
    const auto plugins = OrvikPluginMetaData::findPlugins(QStringLiteral("AurenMediaBackend/AudioSink"));
    for (const OrvikPluginMetaData &plugin : plugins) {
        if (plugin.pluginId() == QLatin1String("aurenpipewireaudiosink")) {
            auto created = OrvikPluginFactory::instantiate<AudioSink>(plugin);
            error = created.errorText;
            return std::move(created.plugin);
        }
    }
    error = QStringLiteral("the aurenpipewireaudiosink plug-in is not built beside auren-bench");
    return nullptr;
}

void BM_PipeWireSession(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("PIPEWIRE_REMOTE") || qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR")) {
        state.SkipWithError("no PipeWire test server: eval the output of scripts/services/pipewire-start.sh DIR");
        return;
    }
    QString error;
    std::unique_ptr<AudioSink> sink = pipeWireSink(error);
    if (!sink) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    if (!sink->probe()) {
        state.SkipWithError("the PipeWire test server does not answer");
        return;
    }

    // A 440 Hz tone; the whole session fits the pipe, so no producer thread
    // runs while the sink is measured.
    std::vector<float> tone(std::size_t(kSampleRate) * kChannelCount * kAudioSeconds);
    // The integer division turns a sample index into a frame index, so both channels of a frame
    // carry the same value: samples 6 and 7 both belong to frame 3.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * float(std::sin(2 * std::numbers::pi * 440 * double(i / kChannelCount) / kSampleRate));
    // 2^20 is 1,048,576 floats, and the tone needs 44100 * 2 * 10 = 882,000. A longer or wider
    // tone needs a larger pipe, since nothing reads during the write and its empty stop token can
    // never end it.
    Pipe<float> pipe(std::uint64_t(1) << 20);
    sink->setAudioPipe(&pipe);

    QEventLoop waitForDrain;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &waitForDrain, &QEventLoop::quit);
    bool drained = false;
    // With waitForDrain as context, a signal emitted on another thread is queued to this one, so
    // drained is only written here.
    QObject::connect(sink.get(), &AudioSink::drained, &waitForDrain, [&] {
        drained = true;
        waitForDrain.quit();
    });

    std::chrono::duration<double> cpu{0};
    for (auto _ : state) {
        sink->processStreamFlush();
        // Read after the flush, so that the samples are reported under the generation then
        // current.
        const std::uint64_t generation = sink->streamGeneration();
        sink->samplesProduced(generation, pipe.producer().write(tone, std::stop_token()));
        sink->boundaryEndOfStream();
        drained = false;

        const auto cpuBefore = processCpuTime();
        sink->open(kSampleRate, kChannelCount);
        // If the device did not open, the wait is skipped and drained stays false, which the check
        // after close reports. A deadline that expires ends the same way.
        if (sink->isDeviceOpen()) {
            deadline.start(std::chrono::seconds(kAudioSeconds + 10));
            waitForDrain.exec();
        }
        sink->close();
        cpu += processCpuTime() - cpuBefore;
        if (!drained) {
            // Leaves the loop instead of returning, so the pipe is still detached below.
            state.SkipWithError("the session did not play to its end");
            break;
        }
    }
    // The pipe is declared after the sink and so destroyed before it; detaching keeps the sink
    // from holding a dangling pointer.
    sink->setAudioPipe(nullptr);
    // For example, 0.05 s of CPU over one 10 s session gives 0.005, half of the 1 % goal.
    state.counters["cpu_per_audio_s"] = cpu.count() / (double(kAudioSeconds) * double(state.iterations()));
}

} // namespace

BENCHMARK(BM_PipeWireSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
