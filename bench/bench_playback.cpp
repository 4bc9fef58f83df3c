// What playing costs while nothing but playing happens: one minute of FLAC
// through a player on the PulseAudio test server, in real time. Reports the
// process's CPU seconds per minute of audio (whole play, and the steady part
// between the first and the last two seconds) and the wake-ups per second of
// each thread, by thread name, over that steady part. Goal: at most 0.25 s
// of CPU per minute.

#include "AurenPlayer.h"
#include "BenchCpu.h"
#include "TestMedia.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTimer>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr auto kAudio = 60s;
constexpr auto kSteadyFrom = 2s;
constexpr auto kSteadyTo = kAudio - 2s;

// Music-like content: a tone under pink noise does not compress to nothing,
// so the decoder does a real decoder's work.
QString oneMinuteOfFlac()
{
    return TestMedia::generate(u"bench-playback-60s.flac"_s,
                               {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=60"_s,
                                u"-f"_s, u"lavfi"_s, u"-i"_s,
                                u"anoisesrc=color=pink:sample_rate=44100:duration=60:amplitude=0.2"_s,
                                u"-filter_complex"_s, u"[0][1]amerge=inputs=2,aformat=channel_layouts=stereo"_s});
}

// Context switches (voluntary and not) of every thread of this process,
// added up by thread name; the main thread is "main".
QMap<QString, qint64> switchesByThread()
{
    QMap<QString, qint64> switches;
    const QString self = u"/proc/self/task"_s;
    const QString mainId = QString::number(QCoreApplication::applicationPid());
    for (const QString &id : QDir(self).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(self + u'/' + id + u"/comm"_s);
        QFile status(self + u'/' + id + u"/status"_s);
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue; // the thread ended meanwhile
        const QString name = id == mainId ? u"main"_s : QString::fromUtf8(comm.readAll().trimmed());
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches[name] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return switches;
}

struct Sample
{
    double cpu = 0;
    double wallSeconds = 0;
    QMap<QString, qint64> switches;
};

Sample sampleNow(const QElapsedTimer &clock)
{
    return {BenchCpu::processSeconds(), double(clock.nsecsElapsed()) * 1e-9, switchesByThread()};
}

void BM_PlaybackCpu(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("no PulseAudio test server (PULSE_SERVER unset; scripts/services/pulseaudio-start.sh)");
        return;
    }
    const QString path = oneMinuteOfFlac();
    if (path.isEmpty()) {
        state.SkipWithError("the FLAC fixture could not be made (ffmpeg)");
        return;
    }
    AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
    if (player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio) {
        state.SkipWithError("the PulseAudio output could not be selected");
        return;
    }

    double wholeCpu = 0;
    double steadyCpu = 0;
    QMap<QString, double> wakeupsPerSecond;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer clock;
        std::optional<Sample> steadyStart;
        std::optional<Sample> steadyEnd;
        const QMetaObject::Connection positions =
            QObject::connect(&player, &AurenPlayer::positionChanged, &loop, [&](std::chrono::milliseconds at) {
                if (!steadyStart && at >= kSteadyFrom)
                    steadyStart = sampleNow(clock);
                else if (steadyStart && !steadyEnd && at >= kSteadyTo)
                    steadyEnd = sampleNow(clock);
            });
        const QMetaObject::Connection ends =
            QObject::connect(&player, &AurenPlayer::statusChanged, &loop, [&](AurenPlayer::MediaStatus status) {
                if (status == AurenPlayer::MediaStatus::EndOfMedia || status == AurenPlayer::MediaStatus::InvalidMedia)
                    loop.quit();
            });
        QTimer::singleShot(kAudio + 30s, &loop, &QEventLoop::quit);

        clock.start();
        const double start = BenchCpu::processSeconds();
        player.setSource(QUrl::fromLocalFile(path));
        player.play();
        loop.exec();
        const double end = BenchCpu::processSeconds();
        QObject::disconnect(positions);
        QObject::disconnect(ends);

        if (player.status() != AurenPlayer::MediaStatus::EndOfMedia || !steadyEnd) {
            state.SkipWithError("the minute did not play to its end");
            return;
        }
        wholeCpu += end - start;
        const double window = steadyEnd->wallSeconds - steadyStart->wallSeconds;
        steadyCpu += (steadyEnd->cpu - steadyStart->cpu) / window * 60.0;
        for (auto it = steadyEnd->switches.cbegin(); it != steadyEnd->switches.cend(); ++it)
            wakeupsPerSecond[it.key()] += double(it.value() - steadyStart->switches.value(it.key())) / window;
        player.setSource(QUrl());
    }
    const double runs = double(state.iterations());
    state.counters["cpu_s_per_audio_min"] = wholeCpu / runs * (60.0 / double(kAudio.count()));
    state.counters["steady_cpu_s_per_audio_min"] = steadyCpu / runs;
    for (auto it = wakeupsPerSecond.cbegin(); it != wakeupsPerSecond.cend(); ++it)
        state.counters["wakeups_per_s_" + it.key().toStdString()] = it.value() / runs;
}

} // namespace

BENCHMARK(BM_PlaybackCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
