/*
 * Connects a freshly loaded sink to a pipe and to signal spies, and takes both apart again in the
 * destructor. When the sink cannot be loaded the spies stay null, so a test checks isValid()
 * before it touches anything else.
 */
#include "SinkHarness.h"

#include "PulseTestServer.h"

#include <stop_token>


SinkHarness::SinkHarness(std::uint64_t pipeCapacity)
    : m_pipe(pipeCapacity)
    , m_sink(PulseTest::loadSink())
{
    if (!m_sink)
        return;
    m_sink->setAudioPipe(&m_pipe);
    drained = std::make_unique<QSignalSpy>(m_sink.get(), &AudioSink::drained);
    errors = std::make_unique<QSignalSpy>(m_sink.get(), &AudioSink::errorOccurred);
    volumeChanged = std::make_unique<QSignalSpy>(m_sink.get(), &AudioSink::volumeChanged);
    mutedChanged = std::make_unique<QSignalSpy>(m_sink.get(), &AudioSink::mutedChanged);
}

SinkHarness::~SinkHarness()
{
    if (!m_sink)
        return;
    // Closed first, so that the pipe is not taken away from an open stream.
    m_sink->close();
    m_sink->setAudioPipe(nullptr);
}

bool SinkHarness::queue(std::span<const float> samples, bool endOfStream)
{
    const std::uint64_t generation = m_sink->streamGeneration();
    // A short write returns before anything is counted or the end is armed.
    if (m_pipe.producer().write(samples, std::stop_token()) != samples.size())
        return false;
    m_sink->samplesProduced(generation, samples.size());
    return !endOfStream || m_sink->boundaryEndOfStream();
}
