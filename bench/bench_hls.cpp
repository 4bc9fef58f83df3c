// HLS: a live AAC session on a private nginx against the same AAC played
// from a local file, both heard on the PulseAudio server of PULSE_SERVER.
//
// BM_HlsSession serves what ffmpeg's hls muxer writes live (two-second
// MPEG-TS segments of 128 kbit/s stereo AAC, a five-segment window) through
// scripts/services/nginx-start.sh, lets it run for 6 s so that a listener
// finds a full window, then plays it for 20 s; then 20 s of a local .m4a of
// the same encoding. cpu_per_audio_s is process CPU seconds per second of
// audio heard from the HLS stream, file_cpu_per_audio_s the same from the
// file, vs_file their ratio (goal: at most 1.2); first_audio_ms the time
// from play() to the first samples the sink takes for the HLS start (goal:
// within 500 ms on loopback).
#include "AurenPlayer.h"
#include "BenchCpu.h"
#include "BenchEventLoop.h"
#include "Diagnostics.h"
#include "PrivateServerRoot.h"
#include "ServerScript.h"
#include "TestMedia.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

using BenchEventLoop::runUntil;

namespace {

constexpr int kSeconds = 20;
const QStringList kEncoding{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                            QStringLiteral("128k"), QStringLiteral("-ac"), QStringLiteral("2")};
const QString kSource = QStringLiteral("sine=frequency=440:sample_rate=48000");

QString script(const char *name)
{
    return QStringLiteral(AUREN_BENCH_SOURCE_DIR "/scripts/services/") + QLatin1String(name);
}

// A private nginx and the live encoder whose output it serves.
class LiveHls
{
public:
    LiveHls()
    {
        const ServerScriptRun run = runServerScript(script("nginx-start.sh"), dir.path());
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.startsWith("export AUREN_TEST_HTTP_URL="))
                url = QUrl(QString::fromUtf8(line.mid(line.indexOf('=') + 1)) + QStringLiteral("/live/live.m3u8"));
        }
        if (!run.ok) {
            error = QString::fromUtf8(run.err);
            url = QUrl();
            return;
        }
        const QString live = dir.path() + QStringLiteral("/www/live");
        QDir().mkpath(live);
        encoder.setWorkingDirectory(live);
        encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        encoder.start(QStringLiteral("ffmpeg"),
                      QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                  QStringLiteral("-i"), kSource}
                          + kEncoding
                          + QStringList{QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                                        QStringLiteral("2"), QStringLiteral("-hls_list_size"), QStringLiteral("5"),
                                        QStringLiteral("-hls_flags"), QStringLiteral("delete_segments"),
                                        QStringLiteral("live.m3u8")});
    }
    ~LiveHls()
    {
        encoder.kill();
        encoder.waitForFinished();
        runServerScript(script("stop.sh"), dir.path());
    }

    QUrl url;
    QString error;

private:
    QTemporaryDir dir{privateServerRoot() + QStringLiteral("/auren-bench-hls-XXXXXX")};
    QProcess encoder;
};

struct Session
{
    double cpuPerAudioSecond = 0;
    double firstAudioMs = 0;
    QString error;
};

Session play(const QUrl &source)
{
    AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
    if (player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio)
        return {0, 0, QStringLiteral("the PulseAudio output was not selected")};
    const Diagnostics diagnostics(&player);
    const auto samplesRead = [&] {
        const std::uint64_t read = diagnostics.audioSamplesRead();
        return read == ~std::uint64_t(0) ? std::uint64_t(0) : read;
    };
    player.setSource(source);
    QElapsedTimer sinceStart;
    sinceStart.start();
    player.play();
    if (!runUntil([&] { return samplesRead() > 0; }, 10))
        return {0, 0, QStringLiteral("no audio within 10 s: ") + player.errorString()};
    Session session;
    session.firstAudioMs = double(sinceStart.nsecsElapsed()) / 1e6;
    const std::uint64_t readBefore = samplesRead();
    const double cpuBefore = BenchCpu::processSeconds();
    runUntil({}, kSeconds);
    const double cpu = BenchCpu::processSeconds() - cpuBefore;
    const double audioSeconds = double(samplesRead() - readBefore) / (48000.0 * 2.0);
    if (player.error() != AurenPlayer::Error::NoError)
        session.error = player.errorString();
    else if (audioSeconds < kSeconds / 2)
        session.error = QStringLiteral("playback fell behind");
    session.cpuPerAudioSecond = audioSeconds > 0 ? cpu / audioSeconds : 0;
    return session;
}

} // namespace

static void BM_HlsSession(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("no PulseAudio test server (PULSE_SERVER unset; scripts/services/pulseaudio-start.sh)");
        return;
    }
    const QString file = TestMedia::generate(QStringLiteral("bench-hls-file.m4a"),
                                             QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                         QStringLiteral("-i"), kSource, QStringLiteral("-t"),
                                                         QString::number(kSeconds + 15)}
                                                 + kEncoding);
    const LiveHls live;
    if (!live.url.isValid()) {
        state.SkipWithError(qPrintable(QStringLiteral("nginx did not start: ") + live.error));
        return;
    }
    runUntil({}, 6);
    Session hls;
    Session local;
    for (auto _ : state) {
        hls = play(live.url);
        local = play(QUrl::fromLocalFile(file));
        for (const Session *session : {&hls, &local}) {
            if (!session->error.isEmpty()) {
                state.SkipWithError(qPrintable(session->error));
                return;
            }
        }
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter(hls.cpuPerAudioSecond);
    state.counters["file_cpu_per_audio_s"] = benchmark::Counter(local.cpuPerAudioSecond);
    state.counters["vs_file"] = benchmark::Counter(local.cpuPerAudioSecond > 0 ? hls.cpuPerAudioSecond / local.cpuPerAudioSecond : 0);
    state.counters["first_audio_ms"] = benchmark::Counter(hls.firstAudioMs);
}
BENCHMARK(BM_HlsSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
