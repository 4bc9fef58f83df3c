#pragma once

#include <QProcess>
#include <QString>

#include <vector>

// Records a monitor source of the test server with `parec --raw` as float32le
// in the sink's own format, so that what the server mixed arrives unchanged.
// A sink with more than two channels needs its channel map given too (in
// pactl's notation): parec would otherwise record in the library's default
// map for the count and remix into it.
class PulseMonitorRecorder
{
public:
    PulseMonitorRecorder(const QString &source, int sampleRate, int channels, const QString &channelMap = {});
    ~PulseMonitorRecorder();
    PulseMonitorRecorder(const PulseMonitorRecorder &) = delete;
    PulseMonitorRecorder &operator=(const PulseMonitorRecorder &) = delete;

    // The latency the recording asks of the server, 20 ms unless set before
    // start(). A short one holds the sink's own latency down with it; a
    // recording of a sink as it behaves alone asks for the sink's longest.
    void setLatency(int milliseconds) { m_latencyMs = milliseconds; }
    // Starts parec and waits (bounded) until its first data arrives: from
    // then on nothing the sink plays can be missed.
    bool start();
    // Floats received so far.
    std::size_t size() const { return m_bytes.size() / sizeof(float); }
    std::vector<float> samples() const;

private:
    QByteArray m_bytes;
    QString m_source;
    int m_sampleRate;
    int m_channels;
    QString m_channelMap;
    int m_latencyMs = 20;
    QProcess m_parec; // last: gone before the buffer its output goes to
};
