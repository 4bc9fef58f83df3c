/*
 * Turns a stream of PCM blocks into spectrum frames at a chosen rate. The loop drains the pipe
 * into a mono ring of recent samples, cuts overlapping windows from it, and transforms each into
 * weighted magnitudes, then into decibel levels for bands evenly spaced on the mel scale. Settings
 * arrive from another thread through atomics and take effect on the loop's next pass. The history,
 * bar levels and work buffers belong to the loop, so reset() may only be called while it is not
 * running.
 */
#include "FftProcessor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace AurenMediaBackend {

namespace {

constexpr float kHighestFrequency = 16000.0f;
constexpr float kTiltReference = 40.0f;

// The inverse of the formula in melHighFor(): mel 0 gives 0 Hz, and mel 2595 gives (10 - 1) * 700
// = 6300 Hz. The constants in both must stay the same.
float frequencyOfMel(float mel)
{
    return (std::pow(10.0f, mel / 2595.0f) - 1.0f) * 700.0f;
}

} // namespace

// Applying the window to an array of ones leaves the bare coefficients in m_hann, so makeFrame()
// only multiplies and computes no cosines.
FftProcessor::FftProcessor()
{
    m_barLevels.fill(kBarFloorDb);
    m_hann.fill(1.0f);
    applyHannWindow(m_hann);
}

void FftProcessor::setConsumer(Pipe<PcmBlock>::Consumer consumer)
{
    m_consumer = consumer;
}

// At least 1, because the mix-down divides by this number.
void FftProcessor::setChannelCount(int channels)
{
    m_channelCount.store(std::max(1, channels), std::memory_order_relaxed);
}

void FftProcessor::setSampleRate(int rate)
{
    m_sampleRate.store(rate, std::memory_order_relaxed);
}

void FftProcessor::setFftMode(Mode mode)
{
    m_fftMode.store(mode, std::memory_order_relaxed);
}

void FftProcessor::setFftRate(int framesPerSecond)
{
    m_fftRate.store(framesPerSecond, std::memory_order_relaxed);
}

// A plain member that the loop reads without a lock, so it is to be set before the loop starts.
void FftProcessor::setFrameCallback(FrameCallback callback)
{
    m_frameCallback = std::move(callback);
}

// Sample rate, channel count, mode and frame rate are kept. Only the latest frame needs the lock,
// as takeLatestFrame() uses it under the same one.
void FftProcessor::reset()
{
    m_barLevels.fill(kBarFloorDb);
    m_history.fill(0.0f);
    m_historyWritePos = 0;
    m_historyTotal = 0;
    m_frameSum = 0.0f;
    m_frameFloats = 0;
    m_nextWindowStart = 0;
    m_lastTimestamp = 0;
    std::lock_guard lock(m_frameMutex);
    m_latestFrame = AurenFftFrame();
}

// The number of new samples between two frames: 48000 Hz at 60 frames gives 800. At 1 frame per
// second 48000 is cut to the window's 4096, so no audio falls between two windows. The lower bound
// of 1 keeps the loop moving forward and its divisions by hop valid.
std::uint64_t FftProcessor::hopFor(int sampleRate, int framesPerSecond)
{
    const std::int64_t rate = std::max(0, sampleRate);
    const std::int64_t fps = framesPerSecond >= 2 ? framesPerSecond : 1;
    return std::uint64_t(std::clamp<std::int64_t>(rate / fps, 1, std::int64_t(kWindowLength)));
}

// How many decibels a bar may fall per frame, scaled so that the fall per second does not depend
// on the frame rate. At 48000 Hz a hop of 800 gives 60 / 60 * 1.5 = 1.5 dB, and a hop of 1600
// gives 3 dB; both make 90 dB per second.
float FftProcessor::decayFor(int sampleRate, std::uint64_t hop)
{
    if (sampleRate <= 0)
        return 0.0f; // no frames are computed without a rate
    return 60.0f / (float(sampleRate) / float(hop)) * 1.5f;
}

// Averages the channels into one mono sample per frame, so stereo 0.5 and 0.1 become 0.3. Repeats
// until the pipe is empty and returns whether anything was read. The part-summed frame lives in
// members so that it survives from one block, and one call, to the next.
bool FftProcessor::drainPipeToHistory(const std::stop_token &stop)
{
    if (m_consumer.ready() == 0)
        return false;
    bool drained = false;
    while (const std::uint64_t ready = m_consumer.ready()) {
        if (stop.stop_requested())
            return drained;
        const std::uint64_t channels = std::uint64_t(m_channelCount.load(std::memory_order_relaxed));
        const Pipe<PcmBlock>::Regions regions = m_consumer.beginRead(ready);
        // The ready blocks may wrap round the end of the pipe's buffer, hence two runs, read in
        // this order.
        for (const std::span<PcmBlock> run : {regions.first, regions.second}) {
            for (const PcmBlock &block : run) {
                m_lastTimestamp = block.timestamp;
                // Keeps a count that is too large from reading past the block's array.
                const std::uint64_t count = std::min<std::uint64_t>(block.count, PcmBlock::kMaxSamples);
                // Blocks are cut at 1024 floats, not at frames: a frame's
                // first channels may end one block and the rest begin the next.
                for (std::uint64_t i = 0; i < count; ++i) {
                    m_frameSum += block.samples[i];
                    if (++m_frameFloats < channels)
                        continue;
                    m_history[m_historyWritePos] = m_frameSum / float(channels);
                    m_historyWritePos = (m_historyWritePos + 1) % kHistoryLength;
                    // Counts the samples since the last reset and does not wrap with the ring, so
                    // window positions can be absolute sample numbers.
                    ++m_historyTotal;
                    m_frameSum = 0.0f;
                    m_frameFloats = 0;
                }
            }
        }
        // Only after the samples are copied, as committing gives the blocks back to the writer.
        m_consumer.commitRead(regions.size());
        drained = true;
    }
    return drained;
}

bool FftProcessor::historyHasEnoughForWindow() const
{
    return m_historyTotal >= kWindowLength;
}

// `last` is an absolute sample number, at least kWindowLength - 1, and its window must still be in
// the ring. `back` is how far the window's first sample lies behind the write position: with 10000
// samples in and last = 9999 it is 4096. Adding kHistoryLength before subtracting keeps the
// unsigned value from going below zero.
void FftProcessor::readWindowEndingAt(std::uint64_t last, std::span<float, kWindowLength> out) const
{
    const std::uint64_t back = m_historyTotal - (last + 1 - kWindowLength);
    const std::uint64_t first = (m_historyWritePos + kHistoryLength - back) % kHistoryLength;
    // A window that does not cross the ring's end is copied in one piece; otherwise each index
    // wraps.
    if (first + kWindowLength <= kHistoryLength) {
        std::copy_n(m_history.begin() + std::ptrdiff_t(first), kWindowLength, out.begin());
        return;
    }
    for (std::size_t i = 0; i < kWindowLength; ++i)
        out[i] = m_history[(first + i) % kHistoryLength];
}

// Fades the samples to zero at both ends, which reduces the leakage that hard window edges would
// cause. Three samples are weighted 0, 1 and 0.
void FftProcessor::applyHannWindow(std::span<float> samples)
{
    if (samples.size() < 2) {
        // A one-sample window has no width; the formula would divide by zero.
        return;
    }
    const float denominator = float(samples.size() - 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] *= 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * float(i) / denominator));
}

void FftProcessor::transformReal(std::span<const float, kWindowLength> samples,
                                 std::span<Complex, kBinCount> bins) const
{
    std::fill(bins.begin(), bins.end(), Complex{});
    m_transform.transform_real(samples.data(), bins.data());
}

// Divides by the window length, as the transform's sums grow with it, then raises higher
// frequencies, since music usually carries less energy there. The tilt is 1 up to 40 Hz and
// sqrt(4000 / 40) = 10 at 4000 Hz. A bin outside the range counts as silence.
float FftProcessor::getMagnitude(std::span<const Complex, kBinCount> bins, float binWidth, std::int64_t k) const
{
    if (k < 0 || k >= std::int64_t(kBinCount))
        return 0.0f;
    const Complex &bin = bins[std::size_t(k)];
    // Bin 0 carries DC in its real part and Nyquist in its imaginary part.
    const float magnitude = k == 0 ? std::abs(bin.real()) : std::hypot(bin.real(), bin.imag());
    const float tilt = std::sqrt(std::max(kTiltReference, float(k) * binWidth) / kTiltReference);
    return magnitude / float(kWindowLength) * tilt;
}

// Done once per frame, so the detailed bands and the bars share the same square roots.
void FftProcessor::weighMagnitudes(std::span<const Complex, kBinCount> bins, float binWidth,
                                   std::span<float, kBinCount> magnitudes) const
{
    for (std::size_t k = 0; k < kBinCount; ++k)
        magnitudes[k] = getMagnitude(bins, binWidth, std::int64_t(k));
}

// `from` and `to` are fractions of the mel range, 0 to 1. Dividing by the bin width turns
// frequencies into fractional bin positions.
float FftProcessor::computeMelBin(std::span<const float, kBinCount> magnitudes, float binWidth, float melLow,
                                  float melHigh, float from, float to) const
{
    const float fLow = frequencyOfMel(melLow + from * (melHigh - melLow));
    const float fHigh = frequencyOfMel(melLow + to * (melHigh - melLow));
    return melBin(magnitudes, fLow / binWidth, fHigh / binWidth);
}

float FftProcessor::melBin(std::span<const float, kBinCount> magnitudes, float bLow, float bHigh) const
{
    const auto weighted = [&](std::int64_t k) {
        return k >= 0 && k < std::int64_t(kBinCount) ? magnitudes[std::size_t(k)] : 0.0f;
    };
    const auto k0 = std::int64_t(std::floor(bLow));
    const auto kEnd = std::int64_t(std::ceil(bHigh));
    float m = 0.0f;
    if (k0 + 1 < kEnd) {
        const std::int64_t kLim = std::min<std::int64_t>(kEnd, kBinCount);
        if (kLim != k0) {
            m = weighted(k0);
            for (std::int64_t k = k0 + 1; k < kLim; ++k)
                m = std::max(m, weighted(k));
        }
    } else {
        m = std::lerp(weighted(k0), weighted(k0 + 1), bLow - float(k0));
    }
    // The floor keeps the logarithm finite for silence. A magnitude of 0.1 gives -20 dB.
    return 20.0f * std::log10(std::max(kMagnitudeFloor, m));
}

// The upper end of the bands: at 48000 Hz the 24000 Hz Nyquist limit is cut to 16000 Hz, while at
// 22050 Hz the bands end at 11025 Hz.
float FftProcessor::melHighFor() const
{
    const float nyquist = float(m_sampleRate.load(std::memory_order_relaxed)) * 0.5f;
    return 2595.0f * std::log10(1.0f + std::min(nyquist, kHighestFrequency) / 700.0f);
}

// Band edges depend only on the sample rate, so they are recomputed only when it changes the bin
// width or upper limit. N bands need N + 1 edges; edge j ends band j - 1 and begins band j,
// leaving no gap. The span points into the cache and changes with it.
template<std::size_t N>
std::span<const float> FftProcessor::edgesFor(BandEdges<N> &cache, float binWidth, float melHigh) const
{
    if (cache.binWidth != binWidth || cache.melHigh != melHigh) {
        // The same expressions as computeMelBin's, so both give the same levels.
        const float n = float(N);
        for (std::size_t j = 0; j <= N; ++j)
            cache.edges[j] = frequencyOfMel(kLowestMel + float(j) / n * (melHigh - kLowestMel)) / binWidth;
        cache.binWidth = binWidth;
        cache.melHigh = melHigh;
    }
    return cache.edges;
}

void FftProcessor::fillDetailedBins(std::span<float> out, std::span<const float, kBinCount> magnitudes,
                                    float binWidth)
{
    const float melHigh = melHighFor();
    // Stays empty for an output of any other size, whose edges are then computed band by band.
    std::span<const float> edges;
    if (out.size() == kDetailedBins)
        edges = edgesFor(m_detailedEdges, binWidth, melHigh);
    else if (out.size() == kBars)
        edges = edgesFor(m_barEdges, binWidth, melHigh);
    const float n = float(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = edges.empty()
            ? computeMelBin(magnitudes, binWidth, kLowestMel, melHigh, float(i) / n, float(i + 1) / n)
            : melBin(magnitudes, edges[i], edges[i + 1]);
    }
}

// A bar rises at once but falls by at most `decay` per frame. From -20 dB with a decay of 1.5, a
// new level of -50 shows as -21.5, and one of -10 shows as -10. m_barLevels carries this from
// frame to frame, so call it once per frame.
void FftProcessor::fillBarBins(std::span<float> out, std::span<const float, kBinCount> magnitudes, float binWidth,
                               float decay)
{
    fillDetailedBins(out, magnitudes, binWidth);
    for (std::size_t i = 0; i < std::min(out.size(), kBars); ++i) {
        m_barLevels[i] = std::max(m_barLevels[i] - decay, out[i]);
        out[i] = m_barLevels[i];
    }
}

void FftProcessor::emitFrame(const AurenFftFrame &frame)
{
    {
        std::lock_guard lock(m_frameMutex);
        m_latestFrame = frame;
    }
    // Outside the lock: the callback posts to another thread and may take its time.
    if (m_frameCallback)
        m_frameCallback(frame);
}

// Taking a frame leaves an empty one behind, so a second call before the next frame returns zeros.
AurenFftFrame FftProcessor::takeLatestFrame()
{
    std::lock_guard lock(m_frameMutex);
    return std::exchange(m_latestFrame, AurenFftFrame());
}

// `end` is the sample number just past the window. The set that was not asked for stays at 0,
// which is filler and not a level. The timestamp is that of the last block drained, so the frames
// made after one drain share it.
AurenFftFrame FftProcessor::makeFrame(std::uint64_t end, bool bars, bool detailed, float decay)
{
    const int rate = m_sampleRate.load(std::memory_order_relaxed);
    readWindowEndingAt(end - 1, m_window);
    for (std::size_t i = 0; i < kWindowLength; ++i)
        m_window[i] *= m_hann[i];
    transformReal(m_window, m_bins);
    const float binWidth = float(rate) / float(kWindowLength);
    weighMagnitudes(m_bins, binWidth, m_magnitudes);
    std::array<float, kDetailedBins> detailedValues{};
    std::array<float, kBars> barValues{};
    if (detailed)
        fillDetailedBins(detailedValues, m_magnitudes, binWidth);
    if (bars)
        fillBarBins(barValues, m_magnitudes, binWidth, decay);
    return AurenFftFrame(detailedValues, barValues, std::chrono::microseconds(m_lastTimestamp));
}

// Each pass reads the settings, drains the pipe, emits the frames that have become due, and waits
// only if no audio came in. It returns once a stop is requested.
void FftProcessor::processLoop(std::stop_token stop)
{
    bool started = false;
    bool wasOff = true;
    while (!stop.stop_requested()) {
        const Mode mode = m_fftMode.load(std::memory_order_relaxed);
        if (mode == Mode::Off) {
            // The history keeps following the audio, ready for a switch-on.
            drainPipeToHistory(stop);
            started = false;
            m_consumer.waitFor(1, stop);
            wasOff = true;
            continue;
        }
        const bool bars = mode == Mode::BarsOnly || mode == Mode::Both;
        const bool detailed = mode == Mode::DetailedOnly || mode == Mode::Both;
        // Levels held from before an Off phase would otherwise decay slowly into the new display.
        if (bars && wasOff)
            m_barLevels.fill(kBarFloorDb);
        wasOff = false;

        const int rate = m_sampleRate.load(std::memory_order_relaxed);
        const std::uint64_t hop = hopFor(rate, m_fftRate.load(std::memory_order_relaxed));
        // The first window covers samples 0 to 4095.
        const std::uint64_t initialStart = kWindowLength - hop;
        const float decay = decayFor(rate, hop);

        const bool drained = drainPipeToHistory(stop);
        const std::uint64_t total = m_historyTotal;
        // Without a rate there is no bin width: follow the audio, compute nothing.
        if (!started && total >= kWindowLength && rate > 0) {
            m_nextWindowStart = initialStart;
            started = true;
        }
        if (started && rate > 0) {
            // A burst larger than the ring has overwritten the oldest windows'
            // samples; skip to the first window whose samples are all still
            // there, on the same hop grid.
            const std::uint64_t oldestEnd = total > kHistoryLength - kWindowLength ? total - (kHistoryLength - kWindowLength) : 0;
            if (m_nextWindowStart + hop < oldestEnd) {
                // Rounded up to whole hops, so the window chosen is not one partly overwritten:
                // 1000 samples behind with a hop of 800 skips (1000 + 799) / 800 = 2 hops, or 1600
                // samples.
                const std::uint64_t behind = oldestEnd - (m_nextWindowStart + hop);
                m_nextWindowStart += (behind + hop - 1) / hop * hop;
            }
            // A window ends at m_nextWindowStart + hop. With a hop of 800 the first value is 3296,
            // so frames end at 4096, 4896 and so on. One drain can make several due; the stop test
            // keeps a long backlog from delaying the join.
            while (total >= m_nextWindowStart + hop && !stop.stop_requested()) {
                emitFrame(makeFrame(m_nextWindowStart + hop, bars, detailed, decay));
                m_nextWindowStart += hop;
            }
        }
        // After a drain the loop goes round again without waiting, as more blocks may have arrived
        // while the frames were computed.
        if (!drained && !stop.stop_requested())
            m_consumer.waitFor(1, stop);
    }
}

} // namespace AurenMediaBackend
