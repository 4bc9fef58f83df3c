#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

// A recording of the test server's monitor (parec on PulseAudio, pw-record on
// PipeWire; float32 stereo at 44.1 kHz) in which every frame has the moment
// the server rendered it. Frames arrive late by the recorder's own buffering,
// and by varying amounts; the least-delayed recent arrival gives the mapping:
// frame k was rendered at offset + k / rate, offset being the minimum of
// (arrival time - frames received / rate) over the last second. Only recent
// arrivals count because a server's clock need not keep the machine's time
// (the PipeWire test server's gains tens of milliseconds in seconds).
class MonitorTimeline
{
public:
    enum class Server { PulseAudio, PipeWire };
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    explicit MonitorTimeline(Server server);
    ~MonitorTimeline();
    MonitorTimeline(const MonitorTimeline &) = delete;
    MonitorTimeline &operator=(const MonitorTimeline &) = delete;

    // Starts the recorder and waits (bounded) until frames flow; false with
    // the reason in *why otherwise.
    bool start(QString *why);
    // Takes in what the recorder has written since the last call; called in
    // a tight loop, so that arrival times are exact to the loop's period.
    void poll();
    std::int64_t frames() const { return std::int64_t(m_samples.size() / kChannels); }
    // The first frame at or after `from` with a sample above the silence
    // threshold, or -1.
    std::int64_t firstSoundFrom(std::int64_t from) const;
    // Whether the last `count` frames are all silent.
    bool silentTail(std::int64_t count) const;
    std::chrono::steady_clock::time_point renderedAt(std::int64_t frame) const;

private:
    Server m_server;
    QTemporaryDir m_dir;
    QFile m_file;
    qint64 m_dataStart = -1; // byte offset of the samples in the file
    QByteArray m_pending;     // bytes short of a whole sample
    std::vector<float> m_samples;
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        std::chrono::steady_clock::duration offset;
    };
    std::deque<Arrival> m_arrivals; // the last second's
    QProcess m_process; // last: ended before the file it writes goes
};
