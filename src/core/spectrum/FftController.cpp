/*
 * Runs the spectrum processor on a thread of its own. The processor is built once, on first need,
 * from the mode, frame rate and callback stored until then, and is kept across thread restarts.
 * Since its working state has no lock, the order is always to join the worker, reset, then start
 * again.
 */
#include "FftController.h"

#include "framework/Logging.h"

#include <pthread.h>

namespace AurenMediaBackend {

FftController::FftController(Pipe<PcmBlock> *pipe)
    : m_pipe(pipe)
{
}

FftController::~FftController()
{
    // The worker calls the frame callback: join it before the callback goes.
    stopThread();
    m_frameCallback = nullptr;
}

// A callback has to be set before the first call, or none is connected. The connected lambda reads
// m_frameCallback at each frame instead of holding a copy of it.
void FftController::ensureInfrastructure()
{
    if (m_ensured)
        return;
    m_processor = std::make_unique<FftProcessor>();
    m_processor->setFftMode(m_mode);
    m_processor->setFftRate(m_frameRate);
    m_processor->setConsumer(m_pipe->consumer());
    if (m_frameCallback) {
        m_processor->setFrameCallback([this](AurenFftFrame frame) {
            if (m_frameCallback)
                m_frameCallback(std::move(frame));
        });
    }
    m_ensured = true;
    qCDebug(lcAurenFft) << "FFT infrastructure ensured";
}

void FftController::startThread()
{
    if (m_thread.joinable())
        return;
    if (!m_processor) {
        qCWarning(lcAurenFft) << "Cannot start FFT thread: no processor";
        return;
    }
    // The thread holds a plain pointer to the processor. That works because the destructor joins
    // the thread before the members are destroyed.
    m_thread = std::jthread([processor = m_processor.get()](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "auren-fft");
        processor->processLoop(std::move(stop));
    });
    qCDebug(lcAurenFft) << "FFT thread started";
}

void FftController::stopThread()
{
    if (!m_thread.joinable())
        return;
    // The order matters: the stop is requested first, so that a worker woken from its wait by
    // notify() finds it and leaves the loop. Joining without the wake-up could wait on a worker
    // that is itself waiting for audio.
    m_thread.request_stop();
    m_pipe->producer().notify();
    m_thread.join();
    m_thread = std::jthread();
    qCDebug(lcAurenFft) << "FFT thread stopped";
}

// reset() writes fields the loop uses without a lock, so it may only run between the join and the
// new start.
void FftController::restartThread()
{
    ensureInfrastructure();
    stopThread();
    m_processor->reset();
    m_processor->setFftMode(m_mode);
    startThread();
}

// Switching on resets the processor without joining, so it relies on no worker running at that
// point. Setting Off only records the mode; ending the worker is left to stopThread().
void FftController::setMode(AurenSpectrumAnalyzer::Mode mode)
{
    const AurenSpectrumAnalyzer::Mode old = std::exchange(m_mode, mode);
    if (old == AurenSpectrumAnalyzer::Mode::Off && mode != AurenSpectrumAnalyzer::Mode::Off) {
        ensureInfrastructure();
        m_processor->reset();
        m_processor->setFftMode(mode);
        startThread();
        qCDebug(lcAurenFft).nospace() << "FFT mode: Off -> On (" << mode << ")";
    } else if (old != AurenSpectrumAnalyzer::Mode::Off && mode != AurenSpectrumAnalyzer::Mode::Off && m_processor) {
        m_processor->setFftMode(mode);
        qCDebug(lcAurenFft) << "FFT mode change: " << mode;
    }
}

// Stored as well as forwarded, so a rate set before the processor exists is applied when it is
// built.
void FftController::setFrameRate(int framesPerSecond)
{
    m_frameRate = framesPerSecond;
    if (m_processor)
        m_processor->setFftRate(framesPerSecond);
}

void FftController::setSampleRate(int rate)
{
    if (m_processor)
        m_processor->setSampleRate(rate);
}

void FftController::setChannelCount(int channels)
{
    if (m_processor)
        m_processor->setChannelCount(channels);
}

void FftController::setFrameCallback(FftProcessor::FrameCallback callback)
{
    m_frameCallback = std::move(callback);
}

bool FftController::isRunning() const
{
    return m_thread.joinable();
}

} // namespace AurenMediaBackend
