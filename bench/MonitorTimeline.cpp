/*
 * Launches a command-line recorder that writes to a temporary file, and turns that growing file
 * into samples plus an estimate of when each frame was rendered. start() must come first; it and
 * later callers run poll(), which appends whole frames to the sample list and notes each arrival.
 * The silence queries and renderedAt() only look at what poll() has gathered, so their answers are
 * as fresh as the last call.
 */
#include "MonitorTimeline.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr float kSilence = 1e-4F;
constexpr auto kArrivalWindow = std::chrono::seconds(1);

} // namespace

MonitorTimeline::MonitorTimeline(Server server)
    : m_server(server)
    , m_file(m_dir.filePath(server == Server::PipeWire ? QStringLiteral("monitor.wav") : QStringLiteral("monitor.raw")))
{
}

// What the recorder would still write is of no use: it is killed outright.
MonitorTimeline::~MonitorTimeline()
{
    m_process.kill();
    m_process.waitForFinished(2000);
}

bool MonitorTimeline::start(QString *why)
{
    const QString rate = QString::number(kRate);
    const QString channels = QString::number(kChannels);
    if (m_server == Server::PulseAudio) {
        const QString monitor = qEnvironmentVariable("AUREN_TEST_PULSE_MONITOR");
        // parec writes to its standard output, so the redirection has to be in place before the
        // process starts.
        m_process.setStandardOutputFile(m_file.fileName());
        m_process.start(QStringLiteral("parec"), {u"-d"_s, monitor, u"--format=float32le"_s, u"--rate="_s + rate,
                                                  u"--channels="_s + channels, u"--latency-msec=5"_s, u"--raw"_s});
    } else {
        const QString sink = qEnvironmentVariable("AUREN_PW_TEST_SINK_NAME");
        m_process.start(QStringLiteral("pw-record"), {u"--target"_s, sink, u"--format"_s, u"f32"_s, u"--rate"_s, rate,
                                                      u"--channels"_s, channels, u"--latency"_s, u"5ms"_s,
                                                      m_file.fileName()});
    }
    if (!m_process.waitForStarted(5000)) {
        *why = u"recorder did not start: "_s + m_process.errorString();
        return false;
    }
    // A monitor delivers silence all the time once it is linked.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        poll();
        // A tenth of a second, 4410 frames, must have arrived; by then at least one arrival
        // exists, which renderedAt() depends on.
        if (frames() >= kRate / 10)
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(1);
    }
    *why = u"the monitor recorded nothing within 5 s"_s;
    return false;
}

void MonitorTimeline::poll()
{
    // Taken before the read, so that time spent reading and copying does not count as delay.
    const auto now = std::chrono::steady_clock::now();
    // Until the recorder has created the file the open fails, and the next call tries again.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
        return;
    m_pending += m_file.readAll();
    if (m_dataStart < 0) {
        if (m_server == Server::PulseAudio) {
            m_dataStart = 0;
        } else {
            // pw-record writes a WAV head whose chunk sizes it fills in only
            // at the end: the samples start after the "data" tag.
            const qsizetype tag = m_pending.indexOf("data", 12);
            if (tag < 0 || m_pending.size() < tag + 8)
                return;
            m_pending.remove(0, tag + 8);
            m_dataStart = tag + 8;
        }
    }
    // Rounds down to whole 8-byte stereo frames: of 20 pending bytes 16 are taken and 4 wait for
    // the next call, so the channels never swap.
    const qsizetype whole = m_pending.size() / qsizetype(sizeof(float) * kChannels) * qsizetype(sizeof(float) * kChannels);
    if (whole == 0)
        return;
    const std::size_t before = m_samples.size();
    m_samples.resize(before + std::size_t(whole) / sizeof(float));
    std::memcpy(m_samples.data() + before, m_pending.constData(), std::size_t(whole));
    m_pending.remove(0, whole);
    const auto received = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(frames()) / kRate));
    // With 4410 frames received at time T, the offset is T minus 100 ms.
    m_arrivals.push_back({now, now.time_since_epoch() - received});
    // The entry just added has age zero, so the loop stops before emptying the queue.
    while (now - m_arrivals.front().at > kArrivalWindow)
        m_arrivals.pop_front();
}

std::int64_t MonitorTimeline::firstSoundFrom(std::int64_t from) const
{
    // Either channel counts: sample 7 belongs to frame 3. A negative start is treated as 0.
    for (std::size_t i = std::size_t(std::max<std::int64_t>(from, 0)) * kChannels; i < m_samples.size(); ++i) {
        if (std::fabs(m_samples[i]) > kSilence)
            return std::int64_t(i / kChannels);
    }
    return -1;
}

bool MonitorTimeline::silentTail(std::int64_t count) const
{
    // Too short a recording counts as not silent.
    if (frames() < count)
        return false;
    return firstSoundFrom(frames() - count) < 0;
}

std::chrono::steady_clock::time_point MonitorTimeline::renderedAt(std::int64_t frame) const
{
    const auto position = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(frame) / kRate));
    // With offsets of 10.030 s and 10.012 s the smaller wins, placing frame 22050 at 10.512 s.
    auto offset = std::chrono::steady_clock::duration::max();
    for (const Arrival &arrival : m_arrivals)
        offset = std::min(offset, arrival.offset);
    return std::chrono::steady_clock::time_point(offset + position);
}
