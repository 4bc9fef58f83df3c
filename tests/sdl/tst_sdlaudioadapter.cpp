/*
 * Runs the SdlAudio wrapper against SDL's disk driver, which writes what the device plays to a
 * file in a temporary directory. The environment is set once, then audio is initialised and shut
 * down around each test function. The playback tests get a paused device with a bound stream,
 * prepare the stream, and only then resume. They judge the result by the stream's queue counters,
 * by the callback's log or by the samples in the file.
 */
#include "SdlAudio.h"

#include "sdlaudiosink_playback.h"

#include "RawFloats.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace AurenMediaBackend;
using namespace SdlPlayback;

// The SDL calls the backend relies on, against whichever SDL the plug-in was
// built with: under SDL2 the adapter must behave the way SDL3 does.
namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBytesPerSample = sizeof(float);

struct StreamDeleter {
    void operator()(SdlAudio::Stream *stream) const { SdlAudio::destroyAudioStream(stream); }
};
struct DeviceDeleter {
    void operator()(SdlAudio::Device *device) const { SdlAudio::closeAudioDevice(device); }
};

// A stream bound to a paused default device; the device goes first.
struct Playback {
    // Declared before the device because members are destroyed in reverse order; swapped, the
    // stream would be destroyed while the device is still open.
    std::unique_ptr<SdlAudio::Stream, StreamDeleter> stream;
    std::unique_ptr<SdlAudio::Device, DeviceDeleter> device;
};

// Written on SDL's audio thread and polled by the test, hence the atomics. The -1 values mean that
// no callback has come yet.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<int> firstAdditional{-1};
    std::atomic<int> firstTotal{-1};
};

void recordCall(void *userData, SdlAudio::Stream *, int additionalBytes, int totalBytes)
{
    auto *log = static_cast<CallbackLog *>(userData);
    // fetch_add returns the count before the call, so only the first request's byte amounts are
    // kept; later calls just raise the count.
    if (log->calls.fetch_add(1) == 0) {
        log->firstAdditional = additionalBytes;
        log->firstTotal = totalBytes;
    }
}

} // namespace

class TestSdlAudioAdapter : public QObject
{
    Q_OBJECT

private:
    // Returns a Playback with both pointers null on any failure, so callers need to test only the
    // device. Pausing comes before binding, so that nothing put into the stream is played until
    // the test resumes the device.
    Playback openPaused()
    {
        Playback playback;
        playback.stream.reset(SdlAudio::createAudioStream({kRate, kChannels}));
        playback.device.reset(SdlAudio::openDefaultPlaybackDevice());
        if (!playback.stream || !playback.device)
            return {};
        SdlAudio::pauseAudioDevice(playback.device.get());
        if (!SdlAudio::bindAudioStream(playback.device.get(), playback.stream.get()))
            return {};
        return playback;
    }

    bool put(const Playback &playback, const std::vector<float> &samples)
    {
        return SdlAudio::putAudioStreamData(playback.stream.get(), samples.data(),
                                            int(samples.size()) * kBytesPerSample);
    }

    // Counts single samples, not frames. A new QFileInfo on each call reads the current size,
    // where a kept one could return a cached value; a file that does not exist yet counts as 0.
    std::size_t fileSamples() const { return std::size_t(QFileInfo(m_diskFile).size()) / sizeof(float); }

    QTemporaryDir m_dir;
    QString m_diskFile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_diskFile = m_dir.filePath(QStringLiteral("adapter-disk.f32"));
        // These must be set before init() starts SDL audio. Float output at the stream's own rate
        // and channel count lets the file be compared with the signal sample by sample, with no
        // conversion in between.
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", m_diskFile.toLocal8Bit());
        qputenv("SDL_AUDIO_FORMAT", "F32");
        qputenv("SDL_AUDIO_FREQUENCY", QByteArray::number(kRate));
        qputenv("SDL_AUDIO_CHANNELS", QByteArray::number(kChannels));
    }

    void init() { QVERIFY2(SdlAudio::initAudio(), SdlAudio::error()); }
    // Qt Test calls this after the test function has returned, when its local Playback has already
    // closed the device and destroyed the stream.
    void cleanup() { SdlAudio::quitAudio(); }

    void createAudioStream_badFormat_failsWithSdlsError_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        // SDL accepts one to eight channels, so 0 and 9 lie just outside the range.
        QTest::newRow("no channels") << kRate << 0;
        QTest::newRow("nine channels") << kRate << 9;
        QTest::newRow("zero rate") << 0 << kChannels;
    }
    void createAudioStream_badFormat_failsWithSdlsError()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QVERIFY(!SdlAudio::createAudioStream({sampleRate, channels}));
        QVERIFY(*SdlAudio::error() != '\0');
    }

    void pausedDevice_neverCallsBackUntilResumed()
    {
        Playback playback = openPaused();
        QVERIFY2(playback.device, SdlAudio::error());
        CallbackLog log;
        QVERIFY(SdlAudio::setAudioStreamGetCallback(playback.stream.get(), recordCall, &log));
        QVERIFY(SdlAudio::audioDevicePaused(playback.device.get()));
        // A paused device writes silence: once several periods of it are in
        // the file, the device has had as many chances to call back.
        const std::size_t start = fileSamples();
        // Three device periods in samples, with at least one frame assumed per period so the wait
        // is never empty. For a buffer of 1024 frames this is 3 * 1024 * 2 = 6144; the wait below
        // adds 8192 / 4 = 2048 for output not yet visible in the file's size.
        const std::size_t periods =
            3 * std::size_t(std::max(SdlAudio::audioDeviceBufferFrames(playback.device.get()), 1)) * kChannels;
        QTRY_VERIFY(fileSamples() >= start + periods + kStdioBuffer / kBytesPerSample);
        QCOMPARE(log.calls.load(), 0);

        QVERIFY(SdlAudio::resumeAudioDevice(playback.device.get()));
        QVERIFY(!SdlAudio::audioDevicePaused(playback.device.get()));
        QTRY_VERIFY(log.calls.load() > 0);
        QVERIFY(SdlAudio::audioDeviceBufferFrames(playback.device.get()) > 0);
    }

    void getCallback_asksForWhatTheStreamLacks()
    {
        Playback playback = openPaused();
        QVERIFY2(playback.device, SdlAudio::error());
        // 50 frames are 50 * 2 * 4 = 400 bytes. They are queued before the device resumes, so the
        // first request finds all of them: if it needs 8192 bytes in total, it must ask for 7792
        // more. The test needs a first request larger than 400 bytes.
        QVERIFY(put(playback, makeSignal(50, kChannels)));
        QCOMPARE(SdlAudio::getAudioStreamQueued(playback.stream.get()), 50 * kChannels * kBytesPerSample);
        CallbackLog log;
        QVERIFY(SdlAudio::setAudioStreamGetCallback(playback.stream.get(), recordCall, &log));
        QVERIFY(SdlAudio::resumeAudioDevice(playback.device.get()));
        QTRY_VERIFY(log.calls.load() > 0);
        QVERIFY(log.firstTotal.load() > 50 * kChannels * kBytesPerSample);
        QCOMPARE(log.firstAdditional.load(), log.firstTotal.load() - 50 * kChannels * kBytesPerSample);
    }

    void clearAudioStream_dropsWhatIsQueued()
    {
        Playback playback = openPaused();
        QVERIFY2(playback.device, SdlAudio::error());
        QVERIFY(put(playback, makeSignal(1024, kChannels)));
        QVERIFY(SdlAudio::clearAudioStream(playback.stream.get()));
        QCOMPARE(SdlAudio::getAudioStreamQueued(playback.stream.get()), 0);
        QCOMPARE(SdlAudio::getAudioStreamAvailable(playback.stream.get()), 0);

        const std::size_t before = fileSamples();
        QVERIFY(SdlAudio::resumeAudioDevice(playback.device.get()));
        // Waits for 8192 more samples, four times the length of the signal that was cleared, so
        // that any remainder of it would have come out by then.
        QTRY_VERIFY(fileSamples() >= before + 4 * 1024 * kChannels);
        // Closing the device completes the file before it is read back.
        playback = {};
        QVERIFY(withoutSilence(readRawFloats(m_diskFile)).empty());
    }

    void streamGain_scalesWhatPlays()
    {
        Playback playback = openPaused();
        QVERIFY2(playback.device, SdlAudio::error());
        const std::vector<float> signal = makeSignal(1024, kChannels);
        QVERIFY(put(playback, signal));
        // Set after the data was queued: the gain has to act on samples already waiting in the
        // stream.
        QVERIFY(SdlAudio::setAudioStreamGain(playback.stream.get(), 0.25f));
        QVERIFY(SdlAudio::resumeAudioDevice(playback.device.get()));
        // An empty queue only shows that the device has taken the last samples, not that they are
        // in the file, hence the second wait for the file to grow.
        QTRY_COMPARE(SdlAudio::getAudioStreamQueued(playback.stream.get()), 0);
        const std::size_t drainedAt = fileSamples();
        QTRY_VERIFY(fileSamples() > drainedAt); // the period holding the signal is written
        playback = {};

        std::vector<float> expected(signal);
        for (float &sample : expected)
            sample *= 0.25f;
        // The smallest scaled sample is 0.25 / 131072, still not zero, so removing silence drops
        // none of the signal. The tolerance is a relative one, leaving room for rounding in the
        // gain without hiding errors in the quietest samples.
        const QString mismatch = compareSamples(withoutSilence(readRawFloats(m_diskFile)), expected, 1e-6f);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
};

QTEST_GUILESS_MAIN(TestSdlAudioAdapter)
#include "tst_sdlaudioadapter.moc"
