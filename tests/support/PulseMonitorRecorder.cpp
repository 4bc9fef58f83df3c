#include "PulseMonitorRecorder.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cstring>

PulseMonitorRecorder::PulseMonitorRecorder(const QString &source, int sampleRate, int channels,
                                           const QString &channelMap)
    : m_source(source)
    , m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_channelMap(channelMap)
{
    QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec, [this] { m_bytes += m_parec.readAllStandardOutput(); });
}

PulseMonitorRecorder::~PulseMonitorRecorder()
{
    if (m_parec.state() != QProcess::NotRunning) {
        m_parec.terminate();
        if (!m_parec.waitForFinished(5000))
            m_parec.kill();
        m_parec.waitForFinished(5000);
    }
}

bool PulseMonitorRecorder::start()
{
    QStringList arguments{QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                          QStringLiteral("--rate=%1").arg(m_sampleRate), QStringLiteral("--channels=%1").arg(m_channels),
                          QStringLiteral("--latency-msec=%1").arg(m_latencyMs), QStringLiteral("--device=") + m_source};
    if (!m_channelMap.isEmpty())
        arguments << QStringLiteral("--channel-map=") + m_channelMap;
    m_parec.start(QStringLiteral("parec"), arguments);
    if (!m_parec.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (m_bytes.isEmpty() && !deadline.hasExpired() && m_parec.state() == QProcess::Running)
        QTest::qWait(10);
    return !m_bytes.isEmpty();
}

std::vector<float> PulseMonitorRecorder::samples() const
{
    std::vector<float> out(size());
    std::memcpy(out.data(), m_bytes.constData(), out.size() * sizeof(float));
    return out;
}
