// A file whose header promises more audio than it holds (cut short by a
// failed copy or download): the player ends where the audio ends, reports
// that as the track's length and position, and still gives the prefinish
// signal. A whole file keeps the length its header gives.

#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kFrameRate = 44100;
constexpr int kChannels = 2;
constexpr std::uint64_t kCallback = 4096; // floats per device callback

// A copy of a 60 s FLAC cut to the first 23.5/60 of its bytes; in a
// directory of this process, since another test run may be cutting its own.
QString cutFlac(const QTemporaryDir &dir)
{
    const QString whole = flacTone(60);
    const QString cut = dir.filePath(u"cut-60s-at-23.5s.flac"_s);
    if (whole.isEmpty() || !QFile::copy(whole, cut))
        return {};
    QFile file(cut);
    if (!file.resize(file.size() * 235 / 600))
        return {};
    return cut;
}

} // namespace

class TestPlayerTruncatedMedia : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        QVERIFY(m_dir.isValid());
        m_cut = cutFlac(m_dir);
        QVERIFY(!m_cut.isEmpty());
    }

    void endOfMedia_isWhereTheAudioEnds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::chrono::milliseconds>("seekTo"); // 0: plays from the start
        QTest::addColumn<std::chrono::milliseconds>("headerDuration");
        QTest::addColumn<bool>("cut");

        QTest::newRow("cut file") << m_cut << 0ms << 60000ms << true;
        // The position then counts from where the seek landed.
        QTest::newRow("cut file, after a seek") << m_cut << 20000ms << 60000ms << true;
        QTest::newRow("whole file") << flacTone(3) << 0ms << 3000ms << false;
    }

    void endOfMedia_isWhereTheAudioEnds()
    {
        QFETCH(QString, path);
        QFETCH(std::chrono::milliseconds, seekTo);
        QFETCH(std::chrono::milliseconds, headerDuration);
        QFETCH(bool, cut);

        auto player = std::make_unique<AurenPlayer>();
        SignalRecorder recorder(player.get(), true);
        QSignalSpy finishing(player.get(), &AurenPlayer::aboutToFinish);
        AurenMediaBackend::TestSinkControl *sink = testSink(*player);
        QVERIFY(sink);
        player->setSource(fileUrl(path));
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), State::PlayingState, kTimeoutMs);
        QCOMPARE(player->duration(), std::optional(headerDuration));
        if (seekTo > 0ms)
            player->setPosition(seekTo);
        recorder.clear();

        std::uint64_t rendered = 0;
        QVERIFY(QTest::qWaitFor([&] {
            rendered += sink->render(kCallback);
            return player->status() == Status::EndOfMedia;
        }, kTimeoutMs));
        QCOMPARE(player->playbackState(), State::StoppedState);

        const auto heard = std::chrono::milliseconds(qint64(rendered / kChannels) * 1000 / kFrameRate);
        const std::chrono::milliseconds end = player->position();
        QCOMPARE(player->duration(), std::optional(end));
        QCOMPARE(recorder.only({u"positionChanged"_s}).constLast(), u"positionChanged(%1)"_s.arg(end.count()));
        QCOMPARE(finishing.count(), 1);
        const QStringList durations = recorder.only({u"durationChanged"_s});
        if (!cut) {
            QCOMPARE(end, headerDuration);
            QVERIFY2(durations.isEmpty(), qPrintable(durations.join(u' ')));
            QVERIFY2(heard >= headerDuration - 1ms, qPrintable(QString::number(heard.count())));
            return;
        }
        // The bytes are cut at 23.5/60 of the file; the frame the cut lands
        // in is dropped whole.
        QVERIFY2(end > 22500ms && end < 23600ms, qPrintable(QString::number(end.count())));
        QCOMPARE(durations, QStringList{u"durationChanged(%1)"_s.arg(end.count())});
        // What was heard took playback from where it started to the end;
        // a seek lands at most a frame before its target.
        const std::chrono::milliseconds started = end - heard;
        QVERIFY2(started <= seekTo + 1ms && started > seekTo - 150ms, qPrintable(QString::number(started.count())));
    }

    // On the private PulseAudio test server (scripts/test starts it), played
    // in real time from shortly before the cut.
    void pulseAudio_endOfMediaIsWhereTheAudioEnds()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        const QByteArray sinkId = qgetenv("AUREN_AUDIO_SINK");
        const QByteArray pluginDir = qgetenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
        qunsetenv("AUREN_AUDIO_SINK");
        qunsetenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
        const auto restore = qScopeGuard([&] {
            qputenv("AUREN_AUDIO_SINK", sinkId);
            qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", pluginDir);
        });

        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        if (player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio)
            QFAIL("the PulseAudio output was not selected although the server runs");
        QSignalSpy finishing(&player, &AurenPlayer::aboutToFinish);
        player.setSource(fileUrl(m_cut));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        player.setPosition(21000ms);
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, 15000);
        QCOMPARE(player.error(), AurenPlayer::Error::NoError);
        const std::chrono::milliseconds end = player.position();
        QVERIFY2(end > 22500ms && end < 23600ms, qPrintable(QString::number(end.count())));
        QCOMPARE(player.duration(), std::optional(end));
        QCOMPARE(finishing.count(), 1);
    }

private:
    QTemporaryDir m_dir;
    QString m_cut;
};

QTEST_GUILESS_MAIN(TestPlayerTruncatedMedia)
#include "tst_playertruncatedmedia.moc"
