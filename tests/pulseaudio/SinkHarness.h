#pragma once

#include "AudioLogCapture.h"
#include "AudioSink.h"
#include "Pipe.h"

#include <QSignalSpy>

#include <memory>
#include <span>

// The sink under test with a float pipe attached and spies on its reports.
// queue() plays the decode thread's part: push, count, arm the end.
// Holds the process's audio log capture: one harness at a time.
class SinkHarness
{
public:
    explicit SinkHarness(std::uint64_t pipeCapacity = std::uint64_t(1) << 19);
    ~SinkHarness();
    SinkHarness(const SinkHarness &) = delete;
    SinkHarness &operator=(const SinkHarness &) = delete;

    bool isValid() const { return m_sink != nullptr; }
    AudioSink *operator->() const { return m_sink.get(); }
    AudioSink *sink() const { return m_sink.get(); }
    AurenMediaBackend::Pipe<float> &pipe() { return m_pipe; }

    bool queue(std::span<const float> samples, bool endOfStream);
    // Warnings and criticals logged so far; empty on a clean path.
    QStringList problems() const { return log.warnings() + log.criticals(); }

    std::unique_ptr<QSignalSpy> drained;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> volumeChanged;
    std::unique_ptr<QSignalSpy> mutedChanged;
    // Warnings and criticals of the audio category since construction.
    AudioLogCapture log;

private:
    AurenMediaBackend::Pipe<float> m_pipe;
    std::unique_ptr<AudioSink> m_sink;
};
