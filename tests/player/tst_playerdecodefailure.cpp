// Decoding that fails after the source has loaded and played: the player
// ends in InvalidMedia with the error of the source's kind, the device
// closed and the playback stopped. A local file fails in the demuxer (this
// executable answers the library's av_read_frame calls), a stream in its
// reads.

#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "ScriptedScheme.h"
#include "player/AurenPlayerPrivate.h"

#include <QMetaEnum>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kTimeoutMs = 5000;

// The library's next reads of the demuxer that fail with EIO.
std::atomic<int> demuxerFailures{0};

// While held, the library's reads of the demuxer wait (at most 5 s, so that
// a failed test cannot hang the decode thread's join).
struct DemuxerHold
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false; // guarded by mutex, as is `held`
    bool held = false;    // a read is waiting

    void set(bool hold)
    {
        {
            std::lock_guard lock(mutex);
            holding = hold;
        }
        changed.notify_all();
    }
    bool isHeld()
    {
        std::lock_guard lock(mutex);
        return held;
    }
    void waitWhileHolding()
    {
        std::unique_lock lock(mutex);
        if (!holding)
            return;
        held = true;
        changed.wait_for(lock, std::chrono::seconds(5), [this] { return !holding; });
        held = false;
    }
} demuxerHold;

} // namespace

// Default visibility: the build hides symbols unless told, and the library
// must see this one.
extern "C" __attribute__((visibility("default"))) int av_read_frame(AVFormatContext *format, AVPacket *packet)
{
    static const auto real = reinterpret_cast<int (*)(AVFormatContext *, AVPacket *)>(dlsym(RTLD_NEXT, "av_read_frame"));
    Dl_info info{};
    if (dladdr(__builtin_return_address(0), &info) && info.dli_fname
        && std::strstr(info.dli_fname, "libAurenMediaBackend")) {
        demuxerHold.waitWhileHolding();
        if (demuxerFailures.load() > 0 && demuxerFailures.fetch_sub(1) > 0)
            return AVERROR(EIO);
    }
    return real(format, packet);
}

namespace {

// Renders until the playback has stopped: the decoder runs ahead of the
// device by a full queue, and a failed session ends once its tail is queued.
bool renderUntilStopped(AurenPlayer &player, AurenMediaBackend::TestSinkControl &sink)
{
    return QTest::qWaitFor([&] {
        sink.render(4096);
        return player.playbackState() == State::StoppedState;
    }, 10000);
}

QString errorKey(Error error)
{
    return QString::fromLatin1(QMetaEnum::fromType<Error>().valueToKey(int(error)));
}

// A player on the test sink that records each errorChanged with the text
// it came with, and the error code at the moment the playback stopped.
struct Fixture
{
    Fixture()
        : sink(testSink(player))
    {
        QObject::connect(&player, &AurenPlayer::errorChanged, &player,
                         [this](Error e) { errors << errorKey(e) + u": "_s + player.errorString(); });
        QObject::connect(&player, &AurenPlayer::playbackStateChanged, &player, [this](State s) {
            if (s == State::StoppedState)
                errorWhenStopped = player.error();
        });
    }

    bool playUntilAudio(const QUrl &url)
    {
        player.setSource(url);
        player.play();
        return QTest::qWaitFor([this] { return sink->render(4096) > 0; }, kTimeoutMs);
    }

    AurenPlayer player;
    AurenMediaBackend::TestSinkControl *sink;
    QStringList errors;
    std::optional<Error> errorWhenStopped;
};

const QString kReadError = u"Read error after 4 attempts: Input/output error"_s;

} // namespace

class TestPlayerDecodeFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        m_tone = flacTone(3);
        QVERIFY(!m_tone.isEmpty());
    }
    void cleanup()
    {
        demuxerFailures = 0;
        demuxerHold.set(false);
    }

    void decodeFailure_afterLoad_endsInInvalidMedia_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<Error>("error");
        QTest::newRow("local file") << true << Error::FormatError;
        QTest::newRow("stream") << false << Error::NetworkError;
    }

    void decodeFailure_afterLoad_endsInInvalidMedia()
    {
        QFETCH(bool, local);
        QFETCH(Error, error);
        ScriptedScheme scheme;
        Fixture f;
        QVERIFY(f.sink);
        QVERIFY(f.playUntilAudio(local ? fileUrl(m_tone) : scheme.url(m_tone)));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kReadError));
        if (local)
            demuxerFailures = 4;
        else
            scheme.last()->failReadsAt(scheme.last()->position());

        QVERIFY(renderUntilStopped(f.player, *f.sink));
        // The session's end may reach the player one hop ahead of the
        // decoder's message, with the fallback text meanwhile; the message
        // always follows and replaces it.
        QTRY_COMPARE_WITH_TIMEOUT(f.player.errorString(), kReadError, kTimeoutMs);
        QCOMPARE(f.player.status(), Status::InvalidMedia);
        QCOMPARE(f.player.error(), error);
        QVERIFY(!f.player.audioOutput()->sink()->isDeviceOpen());
        QCOMPARE(f.errorWhenStopped, std::optional(error));
        const QString reported = errorKey(error) + u": "_s + kReadError;
        const QString fallback = errorKey(error) + u": Fatal error while decoding media"_s;
        QVERIFY2(f.errors == QStringList{reported} || f.errors == (QStringList{fallback, reported}),
                 qPrintable(f.errors.join(u" | "_s)));

        // A retry loads the source again and plays.
        f.player.play();
        QTRY_COMPARE_WITH_TIMEOUT(f.player.playbackState(), State::PlayingState, kTimeoutMs);
        QCOMPARE(f.player.error(), Error::NoError);
    }

    // With room in the queue for its tail, the session can end before the
    // decoder's message has made its way to the player. The playback must
    // not stop looking like a clean stop meanwhile.
    void fatalEnd_beforeItsMessage_stillStopsWithAnError()
    {
        Fixture f;
        QVERIFY(f.playUntilAudio(fileUrl(m_tone)));
        demuxerHold.set(true);
        QVERIFY(QTest::qWaitFor([&] {
            f.sink->render(4096);
            return demuxerHold.isHeld();
        }, kTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return f.sink->render(65536) == 0; }, kTimeoutMs)); // the queue is empty

        // Hold the player's thread until the session has ended, so that both
        // reports are queued when it looks.
        auto *controller = f.player.findChild<AurenPlayerPrivate *>();
        QVERIFY(controller);
        std::mutex mutex;
        std::condition_variable ended;
        bool hasEnded = false;
        connect(&controller->pipeline, &AurenMediaBackend::DecodePipeline::sessionFinished, this, [&] {
            std::lock_guard lock(mutex);
            hasEnded = true;
            ended.notify_all();
        }, Qt::DirectConnection);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kReadError));
        demuxerFailures = 4;
        demuxerHold.set(false);
        {
            std::unique_lock lock(mutex);
            QVERIFY(ended.wait_for(lock, std::chrono::seconds(5), [&] { return hasEnded; }));
        }

        QTRY_COMPARE_WITH_TIMEOUT(f.player.errorString(), kReadError, kTimeoutMs);
        QCOMPARE(f.player.status(), Status::InvalidMedia);
        QCOMPARE(f.player.playbackState(), State::StoppedState);
        QVERIFY(!f.player.audioOutput()->sink()->isDeviceOpen());
        QCOMPARE(f.errorWhenStopped, std::optional(Error::FormatError));
        QCOMPARE(f.errors, (QStringList{u"FormatError: Fatal error while decoding media"_s,
                                        u"FormatError: "_s + kReadError}));
    }

    // No part of the library reports a decode error without a text today;
    // the player still has one of its own for it.
    void decodeError_withoutText_getsTheFallbackText()
    {
        Fixture f;
        QVERIFY(f.playUntilAudio(fileUrl(m_tone)));
        auto *controller = f.player.findChild<AurenPlayerPrivate *>();
        QVERIFY(controller);
        QVERIFY(QMetaObject::invokeMethod(controller, "onDecodeError", Qt::QueuedConnection, Q_ARG(QString, QString())));
        QTRY_COMPARE_WITH_TIMEOUT(f.player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(f.errors, QStringList{u"FormatError: Error while decoding media"_s});
        QCOMPARE(f.player.playbackState(), State::PlayingState); // left to the session's end
    }

private:
    QString m_tone;
};

QTEST_GUILESS_MAIN(TestPlayerDecodeFailure)
#include "tst_playerdecodefailure.moc"
