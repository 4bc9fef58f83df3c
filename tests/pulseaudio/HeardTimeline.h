#pragma once

#include "AudioSink.h"
#include "PcmBlock.h"
#include "Pipe.h"

#include <chrono>
#include <optional>

// When the sink expects the last sample it handed out to be heard, from the
// stream's own timing: the spectrum tee stamps each render call's blocks with
// the steady-clock time at which their first sample is due. Attach before the
// stream starts; the tee holds every block of a few seconds of audio. Declare
// it after whatever owns the sink, so that it detaches while the sink lives.
class HeardTimeline
{
public:
    explicit HeardTimeline(AudioSink *sink);
    ~HeardTimeline();
    HeardTimeline(const HeardTimeline &) = delete;
    HeardTimeline &operator=(const HeardTimeline &) = delete;

    // Reads what the tee holds; empty when it got nothing or dropped blocks.
    std::optional<std::chrono::steady_clock::time_point> lastSampleHeard(int sampleRate, int channels);

private:
    AurenMediaBackend::Pipe<AurenMediaBackend::PcmBlock> m_blocks;
    AudioSink *m_sink;
};
