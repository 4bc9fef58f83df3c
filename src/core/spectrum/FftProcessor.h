#pragma once

#include "aurenmediabackend_export.h"

#include "AurenFftFrame.h"
#include "AurenSpectrumAnalyzer.h"
#include "PcmBlock.h"
#include "Pipe.h"
#include "framework/MoveOnlyFunction.h"

#include <kissfft/kissfft.hh>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>

namespace AurenMediaBackend {

// Turns the rendered blocks of the bins queue into frames: a mono
// history of the audio, and every hop samples a Hann-windowed 4096-point
// real FFT over its newest 4096 samples, reduced to mel-spaced levels.
//
// Threads: processLoop and everything it calls run on the worker thread and
// own the history, window and bar levels. The setters are plain stores from
// the analyser's thread, read again at each turn of the loop; reset() only
// while the worker is stopped. The latest frame is shared under a mutex.
class AUREN_EXPORT FftProcessor
{
public:
    static constexpr std::size_t kWindowLength = 4096;
    static constexpr std::size_t kBinCount = kWindowLength / 2;
    static constexpr std::size_t kHistoryLength = 8192;
    static constexpr std::size_t kDetailedBins = AurenFftFrame::kFrequencyCount;
    static constexpr std::size_t kBars = AurenFftFrame::kBarCount;
    static constexpr float kLowestMel = 62.626896f; // 40 Hz
    static constexpr float kBarFloorDb = -80.0f;
    static constexpr float kMagnitudeFloor = 1e-6f; // -120 dB

    using Complex = std::complex<float>;
    using Mode = AurenSpectrumAnalyzer::Mode;
    using FrameCallback = compat::move_only_function<void(AurenFftFrame)>;

    FftProcessor();

    void setConsumer(Pipe<PcmBlock>::Consumer consumer);
    void setChannelCount(int channels);
    void setSampleRate(int rate);
    void setFftMode(Mode mode);
    void setFftRate(int framesPerSecond);
    void setFrameCallback(FrameCallback callback);

    void reset();
    void processLoop(std::stop_token stop);
    bool drainPipeToHistory(const std::stop_token &stop);
    bool historyHasEnoughForWindow() const;
    // The samples with absolute indices last - 4095 to last, oldest first.
    void readWindowEndingAt(std::uint64_t last, std::span<float, kWindowLength> out) const;

    static void applyHannWindow(std::span<float> samples);
    void transformReal(std::span<const float, kWindowLength> samples, std::span<Complex, kBinCount> bins) const;
    // The weighted magnitude of bin k: 0 outside the bins.
    float getMagnitude(std::span<const Complex, kBinCount> bins, float binWidth, std::int64_t k) const;
    // getMagnitude of every bin, once per frame: the mel bins below read
    // each bin many times over.
    void weighMagnitudes(std::span<const Complex, kBinCount> bins, float binWidth,
                         std::span<float, kBinCount> magnitudes) const;
    float computeMelBin(std::span<const float, kBinCount> magnitudes, float binWidth, float melLow, float melHigh,
                        float from, float to) const;
    void fillDetailedBins(std::span<float> out, std::span<const float, kBinCount> magnitudes, float binWidth);
    void fillBarBins(std::span<float> out, std::span<const float, kBinCount> magnitudes, float binWidth, float decay);

    // The frame of the window of history ending before absolute index end,
    // with the levels the flags ask for (the others 0.0).
    AurenFftFrame makeFrame(std::uint64_t end, bool bars, bool detailed, float decay);
    void emitFrame(const AurenFftFrame &frame);
    AurenFftFrame takeLatestFrame();

    // The hop between windows, in mono samples, for a rate and a frame rate:
    // at least one sample, at most one window, so the frame loop always advances.
    static std::uint64_t hopFor(int sampleRate, int framesPerSecond);
    // dB the bars fall per frame so that they fall 90 dB per second of audio.
    static float decayFor(int sampleRate, std::uint64_t hop);

private:
    // Fractional bin positions of the n + 1 edges of n mel bands, kept
    // for the frame's two band counts, which ask the same at every frame.
    template<std::size_t N>
    struct BandEdges
    {
        float binWidth = -1.0f;
        float melHigh = -1.0f;
        std::array<float, N + 1> edges{};
    };

    float melHighFor() const;
    float melBin(std::span<const float, kBinCount> magnitudes, float bLow, float bHigh) const;
    template<std::size_t N>
    std::span<const float> edgesFor(BandEdges<N> &cache, float binWidth, float melHigh) const;

    Pipe<PcmBlock>::Consumer m_consumer{nullptr};
    std::atomic<int> m_channelCount{2};
    std::atomic<int> m_sampleRate{44100};
    std::atomic<Mode> m_fftMode{Mode::Off};
    std::atomic<int> m_fftRate{60};
    kissfft<float> m_transform{kBinCount, false};
    std::array<float, kWindowLength> m_window{};
    std::array<float, kWindowLength> m_hann{}; // applyHannWindow's factors for one window
    std::array<Complex, kBinCount> m_bins{};
    std::array<float, kBinCount> m_magnitudes{};
    std::array<float, kBars> m_barLevels{};
    BandEdges<kDetailedBins> m_detailedEdges;
    BandEdges<kBars> m_barEdges;
    FrameCallback m_frameCallback; // set while the worker is stopped

    std::mutex m_frameMutex;
    AurenFftFrame m_latestFrame; // guarded by m_frameMutex

    std::array<float, kHistoryLength> m_history{};
    std::uint64_t m_historyWritePos = 0;
    std::uint64_t m_historyTotal = 0;
    float m_frameSum = 0.0f;          // of the frame a block ended inside
    std::uint64_t m_frameFloats = 0;  // its floats seen so far
    std::uint64_t m_nextWindowStart = 0;
    std::int64_t m_lastTimestamp = 0;
};

} // namespace AurenMediaBackend
