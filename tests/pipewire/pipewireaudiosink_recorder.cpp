#include "pipewireaudiosink_recorder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <numbers>

MonitorRecorder::MonitorRecorder(const QString &target)
    : m_target(target)
    , m_file(m_dir.filePath(QStringLiteral("monitor.wav")))
{
}

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

bool MonitorRecorder::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should the test die before stop(), the recorder must not keep running.
    // A client that misses a graph cycle loses that cycle's quantum of the
    // monitor. The sink's data thread runs at realtime priority where the
    // system permits it, so the recorder does too (its threads inherit the
    // policy); where it may not, the server's nice level is the next best.
    // At the default priority a machine loaded past its cores made it miss
    // a cycle in about one recording in twenty.
    m_process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setpriority(PRIO_PROCESS, 0, -11);
        sched_param param{};
        param.sched_priority = std::min(80, sched_get_priority_max(SCHED_FIFO));
        static_cast<void>(::sched_setscheduler(0, SCHED_FIFO, &param));
    });
    m_process.start(QStringLiteral("pw-record"),
                    {QStringLiteral("--target"), m_target, QStringLiteral("--format"), QStringLiteral("f32"),
                     QStringLiteral("--rate"), QString::number(kRate), QStringLiteral("--channels"),
                     QString::number(kChannels), m_file});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("pw-record did not start: ") + m_process.errorString();
        return false;
    }
    // Linked once the file grows past its header: the monitor then delivers
    // silence every graph cycle.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (samples().size() >= std::size_t(kRate / 10) * kChannels)
            return true;
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("pw-record exited early");
            return false;
        }
        QThread::msleep(10);
    }
    m_error = QStringLiteral("pw-record recorded nothing within 5 s");
    return false;
}

void MonitorRecorder::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Reads the data chunk up to the end of the file: pw-record fills in the
// chunk sizes only when it closes the file.
std::vector<float> MonitorRecorder::samples() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    qsizetype pos = 12;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        if (id == "data") {
            const qsizetype start = pos + 8;
            const qsizetype frameBytes = qsizetype(sizeof(float)) * kChannels;
            const qsizetype count = (bytes.size() - start) / frameBytes * kChannels;
            std::vector<float> out(static_cast<std::size_t>(std::max<qsizetype>(count, 0)));
            if (!out.empty())
                std::memcpy(out.data(), bytes.constData() + start, out.size() * sizeof(float));
            return out;
        }
        pos += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

qsizetype Recording::firstSoundFrame(const std::vector<float> &samples, int channels)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f)
            return qsizetype(i) / channels;
    }
    return -1;
}

std::vector<float> Recording::withoutSilence(const std::vector<float> &samples, int channels)
{
    std::vector<float> out;
    const std::size_t frameSize = std::size_t(channels);
    for (std::size_t i = 0; i + frameSize <= samples.size(); i += frameSize) {
        bool silent = true;
        for (std::size_t c = 0; c < frameSize; ++c)
            silent = silent && samples[i + c] == 0.0f;
        if (!silent)
            out.insert(out.end(), samples.begin() + qsizetype(i), samples.begin() + qsizetype(i + frameSize));
    }
    return out;
}

double Recording::toneFitResidual(const std::vector<float> &samples, int channels, qsizetype from, qsizetype to)
{
    // Basis: sin and cos of both tones at the recording's rate.
    constexpr int kBasis = 4;
    const auto basis = [](qsizetype frame, std::array<double, kBasis> &b) {
        const double t = double(frame) / MonitorRecorder::kRate;
        const double a = 2 * std::numbers::pi * 997 * t;
        const double l = 2 * std::numbers::pi * 3 * t;
        b = {std::sin(a), std::cos(a), std::sin(l), std::cos(l)};
    };
    std::array<std::array<double, kBasis + 1>, kBasis> normal{};
    std::array<double, kBasis> b{};
    for (qsizetype f = from; f < to; ++f) {
        basis(f, b);
        const double y = samples[std::size_t(f) * std::size_t(channels)];
        for (int r = 0; r < kBasis; ++r) {
            for (int c = 0; c < kBasis; ++c)
                normal[r][c] += b[r] * b[c];
            normal[r][kBasis] += b[r] * y;
        }
    }
    // Gauss-Jordan on the 4x4 system.
    for (int p = 0; p < kBasis; ++p) {
        for (int r = 0; r < kBasis; ++r) {
            if (r == p)
                continue;
            const double factor = normal[r][p] / normal[p][p];
            for (int c = p; c <= kBasis; ++c)
                normal[r][c] -= factor * normal[p][c];
        }
    }
    double worst = 0;
    for (qsizetype f = from; f < to; ++f) {
        basis(f, b);
        double fit = 0;
        for (int r = 0; r < kBasis; ++r)
            fit += b[r] * normal[r][kBasis] / normal[r][r];
        worst = std::max(worst, std::fabs(samples[std::size_t(f) * std::size_t(channels)] - fit));
    }
    return worst;
}

double Recording::toneAmplitude(const std::vector<float> &samples, int channels, int channel, qsizetype from,
                                qsizetype to, double frequency)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / MonitorRecorder::kRate);
    double previous = 0;
    double beforePrevious = 0;
    for (qsizetype f = from; f < to; ++f) {
        const double current = samples[std::size_t(f) * std::size_t(channels) + std::size_t(channel)]
            + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}
