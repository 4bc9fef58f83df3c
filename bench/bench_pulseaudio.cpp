// CPU cost of playing through the PulseAudio sink: one session of 10 s of
// 44.1 kHz stereo on the running test server, measured as process CPU time
// per second of audio (goal: under 1 % of a core).

#include "AudioSink.h"
#include "BenchCpu.h"
#include "Pipe.h"
#include "framework/OrvikPluginFactory.h"
#include "framework/OrvikPluginMetaData.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <stop_token>
#include <vector>

using namespace AurenMediaBackend;

namespace {

// Queues the whole signal in a pipe before the sink opens, then lets the sink play it while an
// event loop waits, so that filling the pipe stays out of the CPU figure. The sink comes from a
// plug-in and is driven through the AudioSink interface alone. Each pass keeps one order: write,
// announce the samples and the end of stream, open, wait for the drain, close, flush.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 10;

std::unique_ptr<AudioSink> loadPulseAudioSink(QString *why)
{
    for (const OrvikPluginMetaData &metaData : OrvikPluginMetaData::findPlugins(QStringLiteral("AurenMediaBackend/AudioSink"))) {
        if (metaData.pluginId() != QLatin1String("aurenpulseaudiosink"))
            continue;
        auto result = OrvikPluginFactory::instantiate<AudioSink>(metaData);
        *why = result.errorText;
        // The plug-in is a member of a local, which a plain return would try to copy; a unique_ptr
        // has to be moved out.
        return std::move(result.plugin);
    }
    *why = QStringLiteral("plug-in aurenpulseaudiosink not found");
    return nullptr;
}


void BM_PulseAudioSession(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("no PulseAudio test server (PULSE_SERVER unset; scripts/services/pulseaudio-start.sh)");
        return;
    }
    QString why;
    const std::unique_ptr<AudioSink> sink = loadPulseAudioSink(&why);
    if (!sink || !sink->probe()) {
        state.SkipWithError(qPrintable(sink ? QStringLiteral("PulseAudio server unreachable") : why));
        return;
    }
    const std::size_t total = std::size_t(kRate) * kChannels * kSeconds;
    std::vector<float> signal(total);
    // A sawtooth from -0.25 to 0.2475 that repeats every 200 samples, or 100 stereo frames: 441
    // Hz.
    for (std::size_t i = 0; i < total; ++i)
        signal[i] = float(i % 200) / 400.0F - 0.25F;
    // 1 << 20 is 1,048,576, above the 882,000 samples of a session, so the signal fits before
    // anything reads it.
    Pipe<float> pipe(std::uint64_t(1) << 20);
    sink->setAudioPipe(&pipe);
    bool drained = false;
    QEventLoop loop;
    // Queued, so the lambda runs inside loop.exec(); a quit() called before exec() would be lost.
    QObject::connect(sink.get(), &AudioSink::drained, &loop, [&] {
        drained = true;
        loop.quit();
    }, Qt::QueuedConnection);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);

    double cpu = 0.0;
    for (auto _ : state) {
        // Queueing stands in for the decoder and is not the sink's cost.
        const std::uint64_t generation = sink->streamGeneration();
        pipe.producer().write(signal, std::stop_token());
        sink->samplesProduced(generation, total);
        sink->boundaryEndOfStream();
        drained = false;

        const double start = BenchCpu::processSeconds();
        sink->open(kRate, kChannels);
        if (!sink->isDeviceOpen()) {
            state.SkipWithError("open failed");
            break;
        }
        timeout.start(std::chrono::seconds(kSeconds + 10));
        loop.exec();
        sink->close();
        cpu += BenchCpu::processSeconds() - start;
        // Both the drain and the timeout end the loop; only the flag tells them apart.
        if (!drained) {
            state.SkipWithError("the session did not drain");
            break;
        }
        // The next session starts from a fresh stream.
        sink->processStreamFlush();
    }
    // The pipe is declared after the sink and so destroyed before it; the sink must let go of it
    // first. Failures inside the loop therefore break instead of returning.
    sink->setAudioPipe(nullptr);
    state.counters["cpu_per_audio_s"] = benchmark::Counter(cpu / (double(kSeconds) * double(state.iterations())));
}

} // namespace

BENCHMARK(BM_PulseAudioSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
