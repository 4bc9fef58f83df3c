/*
 * Runs FftProcessor on generated sines, silence and per-channel constants and checks frame counts,
 * levels, time stamps and stopping. The threaded tests use Worker: it configures the processor,
 * runs processLoop on its own thread, feeds interleaved blocks through a pipe and waits on the
 * frames that the callback stores under a mutex. The mixdown test drains the pipe and reads the
 * history on the test thread instead, and the hop, Hann window and equality tests call the code
 * directly. Expected counts rest on a window of 4096 mono samples: frame n, from 0, is due at 4096
 * + n * hop samples.
 */
#include "spectrum/FftProcessor.h"

#include <QTest>

#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace AurenMediaBackend;
using Mode = AurenSpectrumAnalyzer::Mode;

namespace {

// Upper limit of a wait in milliseconds. A wait ends as soon as its condition holds, so a passing
// test does not spend it.
constexpr int kWaitMs = 10000;

// Hertz to mel: 40 Hz gives about 62.6, 1 kHz about 1000 and 16 kHz about 3574.9.
float melOf(float f)
{
    return 2595.0f * std::log10(1.0f + f / 700.0f);
}

// The mel-spaced bin of `count` over 40 Hz to min(rate / 2, 16 kHz) that holds f.
int melBinOf(float f, int rate, int count)
{
    // At 44.1 and 48 kHz half the rate is above 16 kHz, so both rates share the same band and a
    // tone has the same bin in both.
    const float high = melOf(std::min(rate * 0.5f, 16000.0f));
    // For 1 kHz: (1000 - 62.6) / (3574.9 - 62.6) = 0.267, which is bar 6 of 24 and bin 136 of 512.
    return int(std::floor((melOf(f) - FftProcessor::kLowestMel) / (high - FftProcessor::kLowestMel) * count));
}

// Index of the first highest level, so a tie goes to the lower bin. The extent is a template
// parameter so that it is deduced from fixed-size spans of different lengths.
template<std::size_t N>
int loudest(std::span<const float, N> levels)
{
    return int(std::max_element(levels.begin(), levels.end()) - levels.begin());
}

// Interleaved samples: every channel carries the same sine (or silence).
std::vector<float> sine(float frequency, int rate, int channels, std::size_t frames, float amplitude = 0.5f)
{
    std::vector<float> out(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase starts at 0 in each call, so two sines fed one after the other do not join
        // smoothly. Tests that do so check frame counts, not levels.
        const float v = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * frequency * float(i) / float(rate));
        std::fill_n(out.begin() + std::ptrdiff_t(i * std::size_t(channels)), channels, v);
    }
    return out;
}

// A processor on its worker thread behind a spectrum queue, as the analyser
// runs it; frames are collected as the callback sees them.
struct Worker
{
    explicit Worker(int rate = 44100, int channels = 2, int fps = 60, Mode mode = Mode::Both)
    {
        // All settings are made before start(), so the first window is already computed with them.
        processor.setConsumer(pipe.consumer());
        processor.setSampleRate(rate);
        processor.setChannelCount(channels);
        processor.setFftRate(fps);
        processor.setFftMode(mode);
        // Called on the worker thread while the test thread reads the same vector, hence the lock.
        processor.setFrameCallback([this](AurenFftFrame frame) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        });
    }

    // Stops explicitly because the destructor of std::jthread would request the stop and join, but
    // not notify the pipe.
    ~Worker() { stop(); }

    // Call once per Worker: a second call would start another processLoop on the same processor
    // before the assignment joins the first.
    void start()
    {
        thread = std::jthread([this](std::stop_token stop) { processor.processLoop(std::move(stop)); });
    }

    void stop()
    {
        // Not joinable means never started or already stopped, so tests may call stop() themselves
        // before the destructor does.
        if (!thread.joinable())
            return;
        thread.request_stop();
        // Between request and join: a worker waiting for audio is woken after the request is set,
        // so it can see it and leave its loop. Without this the join could wait on a sleeping
        // thread.
        pipe.producer().notify();
        thread.join();
    }

    // Blocks of at most 1024 floats, as the render callback tees them; waits
    // while the queue is full.
    bool feed(const std::vector<float> &samples, std::int64_t timestamp = 0, std::size_t blockFloats = PcmBlock::kMaxSamples)
    {
        // blockFloats must be above 0, or the offset never advances, and at most kMaxSamples, or
        // the copy runs past the block. For example 8190 floats become seven blocks of 1024 and
        // one of 1022.
        for (std::size_t offset = 0; offset < samples.size(); offset += blockFloats) {
            PcmBlock block;
            block.count = std::min(blockFloats, samples.size() - offset);
            std::copy_n(samples.begin() + std::ptrdiff_t(offset), block.count, block.samples.begin());
            block.timestamp = timestamp;
            const PcmBlock one[] = {block};
            // The empty stop token can't be triggered, so a wait on a full queue can't be
            // cancelled. Audio fed before start() must therefore fit into the queue.
            if (pipe.producer().write(one, std::stop_token()) != 1)
                return false;
        }
        return true;
    }

    // Audio one hop at a time, each fed once the frame of the last is out,
    // as a device renders in real time: no window is ever overwritten.
    bool feedFrameByFrame(const std::vector<float> &samples, int channels = 2, std::size_t hop = 735)
    {
        // The first piece fills a whole window and gives frame 0; each later piece adds one hop
        // and gives one more frame.
        const std::size_t first = FftProcessor::kWindowLength * std::size_t(channels);
        const std::size_t step = hop * std::size_t(channels);
        for (std::size_t offset = 0; offset < samples.size();) {
            // The input must be one window plus a whole number of hops, and hop must equal the
            // processor's own (735 = 44100 / 60). A shorter last piece completes no frame, so the
            // wait below times out and the result is false.
            const std::size_t n = std::min(offset == 0 ? first : step, samples.size() - offset);
            const std::vector<float> piece(samples.begin() + std::ptrdiff_t(offset), samples.begin() + std::ptrdiff_t(offset + n));
            // Read before feeding: the worker may deliver the new frame before feed() returns, and
            // a later count would already include it.
            const std::size_t before = frameCount();
            if (!feed(piece) || !waitForFrames(before + 1))
                return false;
            offset += n;
        }
        return true;
    }

    std::size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    bool waitForFrames(std::size_t n)
    {
        // The lock is held just for the count in each poll, so the callback can store frames
        // between polls.
        return QTest::qWaitFor([&] { return frameCount() >= n; }, kWaitMs);
    }

    // Moves the collected frames out and leaves an empty vector, so frameCount() and
    // waitForFrames() count from zero afterwards.
    std::vector<AurenFftFrame> takeFrames()
    {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }

    Pipe<PcmBlock> pipe{256};
    FftProcessor processor;
    std::mutex mutex;
    std::vector<AurenFftFrame> frames; // guarded by mutex
    // Declared last so that it is destroyed first; the pipe, processor, mutex and frames used by
    // the running loop outlive it.
    std::jthread thread;
};

} // namespace

// Each test function builds its own Worker or processor, so no history or bar level carries over
// from one test to the next.
class tst_FftProcessor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The hop is rate / fps held between 1 and the 4096-sample window. The decay is 1.5 dB per
    // frame at 60 frames per second, scaled to keep 90 dB per second: 8000 / 4096 = 1.95 frames
    // per second gives 46.08 dB per frame.
    void hop_boundsEveryRateAndFrameRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("fps");
        QTest::addColumn<quint64>("hop");
        QTest::addColumn<float>("decay");
        QTest::newRow("44.1 kHz at 60") << 44100 << 60 << quint64(735) << 1.5f;
        QTest::newRow("48 kHz at 60") << 48000 << 60 << quint64(800) << 1.5f;
        QTest::newRow("8 kHz at 1: one window") << 8000 << 1 << quint64(4096) << 60.0f / (8000.0f / 4096.0f) * 1.5f;
        QTest::newRow("rate 0 frames per second") << 44100 << 0 << quint64(4096) << 60.0f / (44100.0f / 4096.0f) * 1.5f;
        QTest::newRow("rate -5") << 44100 << -5 << quint64(4096) << 60.0f / (44100.0f / 4096.0f) * 1.5f;
        QTest::newRow("a million per second: one sample") << 44100 << 1000000 << quint64(1) << 60.0f / 44100.0f * 1.5f;
        // With no sample rate there is no frame rate to scale by, so the decay is 0 rather than a
        // division by zero.
        QTest::newRow("sample rate 0") << 0 << 60 << quint64(1) << 0.0f;
    }

    void hop_boundsEveryRateAndFrameRate()
    {
        QFETCH(int, rate);
        QFETCH(int, fps);
        QFETCH(quint64, hop);
        QFETCH(float, decay);
        QCOMPARE(FftProcessor::hopFor(rate, fps), hop);
        QCOMPARE(FftProcessor::decayFor(rate, hop), decay);
    }

    // One frame per hop of mono audio, the first once 4096 samples are in.
    void frames_followTheAudio()
    {
        Worker w;
        w.start();
        QVERIFY(w.feed(sine(1000, 44100, 2, 4095)));
        // Brings the total to 6301 samples, with frames due at 4096, 4831, 5566 and 6301.
        QVERIFY(w.feed(sine(1000, 44100, 2, 1 + 735 * 3)));
        QVERIFY(w.waitForFrames(4));
        // The next frame needs one more full hop: 734 samples give none.
        QVERIFY(w.feed(sine(1000, 44100, 2, 734)));
        // Completes the hop that ends at sample 7036, frame five.
        QVERIFY(w.feed(sine(1000, 44100, 2, 1)));
        QVERIFY(w.waitForFrames(5));
        QCOMPARE(w.frameCount(), 5u);
    }

    void tone_peaksInItsBinAndBar_data()
    {
        QTest::addColumn<float>("frequency");
        QTest::addColumn<int>("rate");
        for (const int rate : {44100, 48000}) {
            for (const float f : {100.0f, 1000.0f, 5000.0f})
                QTest::addRow("%g Hz at %d", double(f), rate) << f << rate;
        }
    }

    void tone_peaksInItsBinAndBar()
    {
        QFETCH(float, frequency);
        QFETCH(int, rate);
        Worker w(rate);
        w.start();
        // 8192 samples give six frames at either rate. The test waits for two and takes the newest
        // it has, which serves since the steady tone fills whichever window that is.
        QVERIFY(w.feed(sine(frequency, rate, 2, 8192)));
        QVERIFY(w.waitForFrames(2));
        const AurenFftFrame frame = w.takeFrames().back();
        const int bin = melBinOf(frequency, rate, 512);
        // One bin of tolerance: 4096 samples at 44.1 kHz resolve about 10.8 Hz, while a mel bin
        // near 100 Hz is only about 5 Hz wide. The bars are far wider and must match exactly.
        QVERIFY2(std::abs(loudest(frame.frequencies()) - bin) <= 1,
                 qPrintable(QStringLiteral("loudest %1, expected %2").arg(loudest(frame.frequencies())).arg(bin)));
        QCOMPARE(loudest(frame.bars()), melBinOf(frequency, rate, 24));
        // A sine of amplitude 0.5 lands far above the floor.
        QVERIFY(frame.bars()[std::size_t(loudest(frame.bars()))] > -40.0f);
    }

    // Silence: every detailed level at the -120 dB floor; the bars fall from
    // -80 dB by the decay per frame until they reach it.
    void silence_floorsDetailedAndDecaysBars()
    {
        Worker w;
        w.start();
        // One window and 40 hops give 41 frames. Feeding frame by frame matters because the
        // expected bar level depends on how many frames came before.
        QVERIFY(w.feedFrameByFrame(std::vector<float>((4096 + 735 * 40) * 2, 0.0f)));
        QCOMPARE(w.frameCount(), 41u);
        const std::vector<AurenFftFrame> frames = w.takeFrames();
        for (std::size_t k = 0; k < frames.size(); ++k) {
            for (const float level : frames[k].frequencies())
                QCOMPARE(level, -120.0f);
            // The first frame (k = 0) already shows one decay step, -81.5 dB. k = 25 gives -119
            // dB, and from k = 26 the sum -120.5 is held at -120, so the last 15 frames check that
            // the floor holds.
            const float expected = std::max(-80.0f - 1.5f * float(k + 1), -120.0f);
            for (const float bar : frames[k].bars())
                QCOMPARE(bar, expected);
        }
    }

    // Bars jump to a louder level at once and fall by at most the decay.
    void bars_jumpUpAtOnceAndFallByTheDecay()
    {
        Worker w;
        w.start();
        // One window of silence, six hops of tone, then 30 hops of silence: 37 frames, with the
        // tone first entering at k = 1.
        std::vector<float> audio(4096 * 2, 0.0f);
        const std::vector<float> tone = sine(1000, 44100, 2, 735 * 6);
        audio.insert(audio.end(), tone.begin(), tone.end());
        audio.resize(audio.size() + 735 * 30 * 2, 0.0f);
        QVERIFY(w.feedFrameByFrame(audio));
        const std::vector<AurenFftFrame> frames = w.takeFrames();
        const std::size_t bar = std::size_t(melBinOf(1000, 44100, 24));
        float peak = -120.0f;
        for (std::size_t k = 1; k < frames.size(); ++k) {
            const float before = frames[k - 1].bars()[bar];
            const float now = frames[k].bars()[bar];
            // Consecutive frames are compared, so a frame missing from the sequence would look
            // like a double fall. The extra 1e-4 absorbs float rounding.
            QVERIFY2(now >= before - 1.5f - 1e-4f, qPrintable(QStringLiteral("frame %1 fell %2 dB").arg(k).arg(before - now)));
            peak = std::max(peak, now);
        }
        QVERIFY(peak > -40.0f);
        // From k = 12 the windows hold no tone, which leaves 25 frames of decay at 1.5 dB, far
        // more than the 1 dB asked for.
        QVERIFY(frames.back().bars()[bar] < peak - 1.0f);
    }

    // The render callback cuts its audio into blocks of 1024 floats whatever
    // the channel count, so a frame of 5.1 audio can straddle two blocks: the
    // mix follows the frames, not the blocks.
    void mixdown_averagesEveryFrame_acrossBlockBoundaries_data()
    {
        // blocksBelowWindow is the largest number of full blocks that still gives fewer than 4096
        // frames; one more gives exactly 4096. For 5.1, 23 * 1024 / 6 = 3925 whole frames and 24 *
        // 1024 / 6 = 4096. Counting 170 whole frames per block would stop at 4080.
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("blocksBelowWindow");
        QTest::newRow("mono: 1024 per block") << 1 << 3;
        QTest::newRow("stereo: 512 per block") << 2 << 7;
        QTest::newRow("5.1: 170 2/3 per block") << 6 << 23;
        QTest::newRow("3 channels: 341 1/3 per block") << 3 << 11;
        QTest::newRow("64 channels: 16 per block") << 64 << 255;
        QTest::newRow("0 channels count as one") << 0 << 3;
    }

    void mixdown_averagesEveryFrame_acrossBlockBoundaries()
    {
        QFETCH(int, channels);
        QFETCH(int, blocksBelowWindow);
        Pipe<PcmBlock> pipe(512);
        // No thread runs here: the test drains each block itself, so the history is known exactly
        // after each push.
        FftProcessor processor;
        processor.setConsumer(pipe.consumer());
        processor.setChannelCount(channels);
        // Matches the processor's treatment of 0 channels as one, and keeps the modulo below from
        // dividing by zero.
        const std::size_t groupSize = std::size_t(std::max(1, channels));
        // Channel c carries c + 1 in every frame: a mix of floats from two
        // frames, or a float dropped at a block's end, shows as another mean.
        std::size_t streamFloat = 0;
        // streamFloat runs on across calls, so the channel pattern continues over block borders;
        // with six channels the second block starts at channel 4, value 5.
        const auto push = [&] {
            PcmBlock block;
            block.count = PcmBlock::kMaxSamples;
            for (std::size_t i = 0; i < PcmBlock::kMaxSamples; ++i, ++streamFloat)
                block.samples[i] = float(streamFloat % groupSize + 1);
            const PcmBlock one[] = {block};
            QCOMPARE(pipe.producer().write(one, std::stop_token()), 1u);
            // A block has just been written, so the drain finds data and does not have to wait.
            QVERIFY(processor.drainPipeToHistory(std::stop_token()));
        };
        for (int i = 0; i < blocksBelowWindow; ++i)
            push();
        QVERIFY(!processor.historyHasEnoughForWindow());
        push();
        QVERIFY(processor.historyHasEnoughForWindow());
        std::array<float, FftProcessor::kWindowLength> window{};
        // The end index is inclusive and counts mono samples from 0, so 4095 selects samples 0 to
        // 4095, the whole stream so far.
        processor.readWindowEndingAt(FftProcessor::kWindowLength - 1, window);
        // Mean of 1 to groupSize: 3.5 for 5.1, 32.5 for 64 channels and 1 for mono.
        const float mean = float(groupSize + 1) / 2.0f;
        for (const float v : window)
            QCOMPARE(v, mean);
    }

    void modes_zeroTheUnusedHalf_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("bars only") << Mode::BarsOnly;
        QTest::newRow("detailed only") << Mode::DetailedOnly;
    }

    void modes_zeroTheUnusedHalf()
    {
        QFETCH(Mode, mode);
        Worker w(44100, 2, 60, mode);
        w.start();
        QVERIFY(w.feed(sine(1000, 44100, 2, 4096 + 735)));
        QVERIFY(w.waitForFrames(2));
        for (const AurenFftFrame &frame : w.takeFrames()) {
            // The two halves have different lengths, so both are turned into spans of dynamic
            // extent to give the conditional one type.
            const auto zeroed = mode == Mode::BarsOnly ? std::span<const float>(frame.frequencies()) : std::span<const float>(frame.bars());
            const auto used = mode == Mode::BarsOnly ? std::span<const float>(frame.bars()) : std::span<const float>(frame.frequencies());
            // Zero marks a half that was not computed; a computed but silent half would hold floor
            // levels of -120 dB instead.
            QVERIFY(std::all_of(zeroed.begin(), zeroed.end(), [](float v) { return v == 0.0f; }));
            QVERIFY(std::any_of(used.begin(), used.end(), [](float v) { return v != 0.0f; }));
        }
    }

    // A worker that wakes to more audio than its history holds computes only
    // windows whose samples are all still there, not windows of newer audio
    // written over older.
    void burst_beyondTheHistory_skipsOverwrittenWindows()
    {
        Worker w;
        // 200 blocks of 512 stereo frames fit into the queue of 256, so feeding before start()
        // does not block.
        std::vector<float> audio(200 * 512 * 2, 0.0f);
        const std::vector<float> tail = sine(1000, 44100, 2, 2400);
        // The tone covers frames 100000 to 102399. The first window still intact ends at 4096 +
        // 129 * 735 = 98911, before the tone, so its frame must be silent; a window of overwritten
        // samples would pick up the tone.
        std::copy(tail.begin(), tail.end(), audio.end() - std::ptrdiff_t(tail.size()));
        QVERIFY(w.feed(audio));
        w.start();
        // Windows end from total - 4096 on: 102400 - 98304 = 4096 = 5 hops and a part.
        QVERIFY(w.waitForFrames(5));
        // One more hop brings frame 134, ending at 102586. The exact count of six below then shows
        // that no extra window was computed in the burst.
        QVERIFY(w.feed(std::vector<float>(735 * 2, 0.0f)));
        QVERIFY(w.waitForFrames(6));
        const std::vector<AurenFftFrame> frames = w.takeFrames();
        QCOMPARE(frames.size(), 6u);
        const auto first = frames.front().frequencies();
        QCOMPARE(*std::max_element(first.begin(), first.end()), -120.0f);
    }

    // Frames carry the time stamp of the newest block drained before them.
    void frames_carryTheNewestBlockTimestamp()
    {
        Worker w;
        // The two feeds together make exactly one window, and both are queued before start(), so
        // the single frame follows the last block, stamped 2000 microseconds.
        QVERIFY(w.feed(sine(1000, 44100, 2, 2048), 1000));
        QVERIFY(w.feed(sine(1000, 44100, 2, 2048), 2000));
        w.start();
        QVERIFY(w.waitForFrames(1));
        QCOMPARE(w.takeFrames().front().timestamp(), std::chrono::microseconds(2000));
    }

    void sampleRateZero_producesNoFrameAndStops()
    {
        Worker w(0);
        w.start();
        QVERIFY(w.feed(sine(1000, 44100, 2, 8192)));
        // Waits until the worker has taken all the audio while the rate is still 0; otherwise some
        // could be handled under the new rate.
        QVERIFY(QTest::qWaitFor([&] { return w.pipe.consumer().ready() == 0; }, kWaitMs));
        w.processor.setSampleRate(44100);
        // Fed after the rate is set, so the worker gets new audio to act on under that rate.
        QVERIFY(w.feed(sine(1000, 44100, 2, 735)));
        // Once a rate is known the history that was kept gives frames at once.
        QVERIFY(w.waitForFrames(1));
        w.stop();
    }

    void hugeFrameRate_stopsPromptly()
    {
        // The hop is one sample, so 8192 samples hold 4097 windows, a backlog that stop() is meant
        // to cut short.
        Worker w(44100, 2, 1000000);
        w.start();
        QVERIFY(w.feed(sine(1000, 44100, 2, 8192)));
        QVERIFY(w.waitForFrames(100));
        w.stop();
        // Just an upper bound, since how far the worker got before the stop depends on timing.
        QVERIFY(w.frameCount() <= 8192 - 4096 + 1);
    }

    void takeLatestFrame_leavesAnEmptyFrame()
    {
        Worker w;
        w.start();
        QVERIFY(w.feed(sine(1000, 44100, 2, 4096)));
        QVERIFY(w.waitForFrames(1));
        // Stopped before the comparison so that no frame can arrive between the two takes.
        w.stop();
        QCOMPARE(w.processor.takeLatestFrame(), w.takeFrames().back());
        QCOMPARE(w.processor.takeLatestFrame(), AurenFftFrame());
    }

    void hannWindow_shapesEveryLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("window") << 4096;
    }

    void hannWindow_shapesEveryLength()
    {
        QFETCH(int, length);
        std::vector<float> samples(std::size_t(length), 1.0f);
        FftProcessor::applyHannWindow(samples);
        // The ends of the window are both zero, which means dividing by length - 1; one sample
        // would give 0 / 0, so lengths below two stay unchanged.
        if (length < 2) {
            QVERIFY(std::all_of(samples.begin(), samples.end(), [](float v) { return v == 1.0f; }));
            return;
        }
        QCOMPARE(samples.front(), 0.0f);
        QVERIFY(std::abs(samples.back()) < 1e-6f);
        // The true peak lies between samples 2047 and 2048, so this one is about 1.5e-7 below 1,
        // within the tolerance.
        QVERIFY(std::abs(samples[samples.size() / 2] - 1.0f) < 1e-6f);
    }

    void frame_equality()
    {
        const float a[] = {1.0f, 2.0f};
        const float nan[] = {std::numeric_limits<float>::quiet_NaN()};
        QCOMPARE(AurenFftFrame(), AurenFftFrame());
        QCOMPARE(AurenFftFrame(a, a, std::chrono::microseconds(5)), AurenFftFrame(a, a, std::chrono::microseconds(5)));
        QVERIFY(AurenFftFrame(a, a, std::chrono::microseconds(5)) != AurenFftFrame(a, a, std::chrono::microseconds(6)));
        const AurenFftFrame withNan(nan, {}, std::chrono::microseconds(0));
        const AurenFftFrame copy = withNan;
        QVERIFY(withNan == copy); // one shared block
        // Built separately, so the contents are compared, and NaN never equals itself.
        QVERIFY(withNan != AurenFftFrame(nan, {}, std::chrono::microseconds(0)));
        QCOMPARE(AurenFftFrame(a, {}, std::chrono::microseconds(0)).frequencies()[1], 2.0f);
        // Only two values were passed; the rest of the array is filled with zeros.
        QCOMPARE(AurenFftFrame(a, {}, std::chrono::microseconds(0)).frequencies()[2], 0.0f);
    }
};

QTEST_GUILESS_MAIN(tst_FftProcessor)
#include "tst_fftprocessor.moc"
