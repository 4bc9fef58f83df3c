#pragma once

#include "FftProcessor.h"

#include <memory>
#include <thread>

namespace AurenMediaBackend {

// Owns the analyser's worker: the processor, created on first need, and the
// "auren-fft" thread that runs its loop. Every call comes from the
// analyser's thread; starting and stopping join the worker, so the
// processor is never reconfigured while its loop runs.
class FftController
{
public:
    explicit FftController(Pipe<PcmBlock> *pipe);
    ~FftController();

    void ensureInfrastructure();
    void startThread();
    void stopThread();
    void restartThread();
    void setMode(AurenSpectrumAnalyzer::Mode mode);
    void setFrameRate(int framesPerSecond);
    // Forwarded to the processor when it exists; not kept otherwise.
    void setSampleRate(int rate);
    void setChannelCount(int channels);
    void setFrameCallback(FftProcessor::FrameCallback callback);

    bool isRunning() const;

private:
    Pipe<PcmBlock> *const m_pipe;
    std::unique_ptr<FftProcessor> m_processor;
    std::jthread m_thread; // empty when no worker runs
    AurenSpectrumAnalyzer::Mode m_mode = AurenSpectrumAnalyzer::Mode::Off;
    int m_frameRate = 60;
    bool m_ensured = false;
    FftProcessor::FrameCallback m_frameCallback;
};

} // namespace AurenMediaBackend
