// Radio: ICY demultiplexing against a plain memcpy, and a whole radio
// session on a local Icecast.
//
// BM_IcyDemux splits a 64 MiB body with icy-metaint 16000 (a 32-byte title
// block after every 16000 audio bytes) arriving in 16 KiB reads, its audio
// sink copying each piece on as the radio stream copies it into its buffer.
// Its counter vs_memcpy is its bytes_per_second over that of a memcpy of the
// same reads, timed in the same run; goal met at vs_memcpy >= 0.25.
//
// BM_RadioSession plays 30 s of the MP3 mount of a private Icecast fed by
// ffmpeg (scripts/services/icecast-start.sh) on the PulseAudio server of
// PULSE_SERVER, once the station has been on air for 5 s: cpu_per_audio_s is process CPU seconds per second of audio
// heard (goal: BM_PulseAudioSession's figure plus the MP3 decode, under 1 %
// of a core), first_audio_ms the time from play() to the first samples the
// sink takes (goal: within 300 ms on loopback). server_first_byte_ms is the
// ceiling under it, taken in the same run just before: the median of three
// plain sockets' times from connecting to the first body byte. Icecast
// itself holds a new listener back for a few turns of its source loop (one
// turn per 1400 bytes the source sends: 87 ms at 128 kb/s) before its head
// and again before its burst.
#include "AurenPlayer.h"
#include "BenchCpu.h"
#include "BenchEventLoop.h"
#include "BenchRatio.h"
#include "Diagnostics.h"
#include "PrivateServerRoot.h"
#include "ServerScript.h"
#include "network/IcyDemuxer.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

using namespace AurenMediaBackend;

namespace {

constexpr qsizetype kBodyBytes = 64 * 1024 * 1024;
constexpr qint64 kMetaInt = 16000;
constexpr qsizetype kReadBytes = 16 * 1024;

const QByteArray &icyBody()
{
    static const QByteArray body = [] {
        QByteArray text("StreamTitle='Artist - Song';");
        text.resize(32, '\0');
        const QByteArray block = char(2) + text;
        const QByteArray audio(kMetaInt, 'a');
        QByteArray result;
        result.reserve(kBodyBytes + kBodyBytes / kMetaInt * block.size());
        while (result.size() < kBodyBytes)
            result += audio + block;
        return result;
    }();
    return body;
}

using Bytes = std::unique_ptr<char[], decltype(&std::free)>;

Bytes alignedBytes(std::size_t n)
{
    Bytes bytes(static_cast<char *>(std::aligned_alloc(64, (n + 63) / 64 * 64)), &std::free);
    std::memset(bytes.get(), 0, n);
    return bytes;
}

double copyReads(const QByteArray &input, char *sink)
{
    for (qsizetype at = 0; at < input.size(); at += kReadBytes)
        std::memcpy(sink + at, input.constData() + at, std::size_t(std::min(kReadBytes, input.size() - at)));
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
    return double(input.size());
}

// The private Icecast of one benchmark run.
class Icecast
{
public:
    Icecast()
    {
        const ServerScriptRun run = runServerScript(script("icecast-start.sh"), dir.path());
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.startsWith("export AUREN_TEST_ICECAST_URL="))
                url = QUrl(QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
        }
        if (!run.ok)
            error = QString::fromUtf8(run.err);
    }
    ~Icecast() { runServerScript(script("stop.sh"), dir.path()); }

    QUrl url;
    QString error;

private:
    static QString script(const char *name)
    {
        return QStringLiteral(AUREN_BENCH_SOURCE_DIR "/scripts/services/") + QLatin1String(name);
    }
    QTemporaryDir dir{privateServerRoot() + QStringLiteral("/auren-bench-ice-XXXXXX")};
};

} // namespace

using BenchEventLoop::runUntil;

namespace {

// Milliseconds from connecting a plain socket to `url` to its first body
// byte, -1 when none came within 10 s.
double serverFirstByteMs(const QUrl &url)
{
    QTcpSocket socket;
    QByteArray received;
    qint64 firstBodyNs = -1;
    QElapsedTimer since;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write("GET " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.0\r\nHost: "
                     + url.host().toUtf8() + "\r\nIcy-Metadata: 1\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        received += socket.readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (firstBodyNs < 0 && headEnd >= 0 && received.size() > headEnd + 4)
            firstBodyNs = since.nsecsElapsed();
    });
    since.start();
    socket.connectToHost(url.host(), quint16(url.port(80)));
    if (!runUntil([&] { return firstBodyNs >= 0; }, 10))
        return -1;
    return double(firstBodyNs) / 1e6;
}

double medianServerFirstByteMs(const QUrl &url)
{
    std::array<double, 3> times{};
    for (double &time : times)
        time = serverFirstByteMs(url);
    std::sort(times.begin(), times.end());
    return times[1];
}

} // namespace

static void BM_IcyDemux(benchmark::State &state)
{
    const QByteArray &input = icyBody();
    const Bytes sink = alignedBytes(std::size_t(input.size()));
    const double memcpyRate = BenchRatio::sharedRate(
        "icy-memcpy", [&] { return copyReads(input, sink.get()); }, 0.5);

    qsizetype written = 0;
    int titles = 0;
    const IcyDemuxer::AudioSink copyOn = [&](QByteArrayView piece) {
        std::memcpy(sink.get() + written, piece.data(), std::size_t(piece.size()));
        written += piece.size();
    };
    const IcyDemuxer::MetadataSink count = [&](const AurenIcyMetadata &) { ++titles; };
    const auto start = BenchRatio::Clock::now();
    for (auto _ : state) {
        IcyDemuxer demuxer;
        demuxer.reset(kMetaInt);
        written = 0;
        titles = 0;
        for (qsizetype at = 0; at < input.size(); at += kReadBytes)
            demuxer.demultiplex(QByteArrayView(input).sliced(at, std::min(kReadBytes, input.size() - at)), copyOn,
                                count);
        if (titles != 1 || written < kBodyBytes * 99 / 100) {
            state.SkipWithError("demultiplexing lost its way");
            return;
        }
        benchmark::DoNotOptimize(sink.get());
        benchmark::ClobberMemory();
    }
    BenchRatio::reportBytes(state, "vs_memcpy", double(input.size()), start, memcpyRate);
}
BENCHMARK(BM_IcyDemux)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RadioSession(benchmark::State &state)
{
    constexpr int kSeconds = 30;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("no PulseAudio test server (PULSE_SERVER unset; scripts/services/pulseaudio-start.sh)");
        return;
    }
    const Icecast icecast;
    if (!icecast.url.isValid()) {
        state.SkipWithError(qPrintable(QStringLiteral("Icecast did not start: ") + icecast.error));
        return;
    }
    // A station on air for a while: the server's burst for a new listener
    // (64 KiB, 4 s of audio) is full, as it is for a real radio.
    runUntil({}, 5);
    double cpu = 0;
    double audioSeconds = 0;
    double firstAudioMs = 0;
    double serverMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        serverMs += medianServerFirstByteMs(icecast.url);
        state.ResumeTiming();
        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        if (player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio) {
            state.SkipWithError("the PulseAudio output was not selected");
            return;
        }
        const Diagnostics diagnostics(&player);
        const auto samplesRead = [&] {
            const std::uint64_t read = diagnostics.audioSamplesRead();
            return read == ~std::uint64_t(0) ? std::uint64_t(0) : read;
        };
        player.setSource(icecast.url);
        QElapsedTimer sinceStart;
        sinceStart.start();
        player.play();
        if (!runUntil([&] { return samplesRead() > 0; }, 10)) {
            state.SkipWithError("no audio within 10 s");
            return;
        }
        firstAudioMs += double(sinceStart.nsecsElapsed()) / 1e6;
        const std::uint64_t readBefore = samplesRead();
        const double cpuBefore = BenchCpu::processSeconds();
        runUntil({}, kSeconds);
        cpu += BenchCpu::processSeconds() - cpuBefore;
        audioSeconds += double(samplesRead() - readBefore) / (44100.0 * 2.0);
        if (player.error() != AurenPlayer::Error::NoError) {
            state.SkipWithError(qPrintable(player.errorString()));
            return;
        }
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter(audioSeconds > 0 ? cpu / audioSeconds : 0);
    state.counters["audio_s"] = benchmark::Counter(audioSeconds);
    state.counters["first_audio_ms"] = benchmark::Counter(firstAudioMs / double(state.iterations()));
    state.counters["server_first_byte_ms"] = benchmark::Counter(serverMs / double(state.iterations()));
}
BENCHMARK(BM_RadioSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
