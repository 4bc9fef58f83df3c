#include "AurenPlayer.h"
#include "IcecastServer.h"
#include "PulseTestServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using Status = AurenPlayer::MediaStatus;
using State = AurenPlayer::PlaybackState;

namespace {

// Loopback and a server that answers within a second; the bounds are for a
// busy machine.
constexpr int kTimeoutMs = 30000;

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QString lastTitle(const QSignalSpy &titles)
{
    return titles.isEmpty() ? QString() : titles.last().at(0).value<AurenIcyMetadata>().streamTitle();
}

// Index of the first status `wanted` reported at or after `from`, else -1.
qsizetype statusIndex(const QSignalSpy &statuses, Status wanted, qsizetype from = 0)
{
    for (qsizetype i = from; i < statuses.size(); ++i) {
        if (statuses.at(i).at(0).value<Status>() == wanted)
            return i;
    }
    return -1;
}

} // namespace

class TestRadioIcecast : public QObject
{
    Q_OBJECT

    PulseTest::PrivateServer pulse;
    PulseTest::EnvOverride environment;
    IcecastServer icecast;

    // One player on the mount, playing on the private PulseAudio.
    struct Listener {
        AurenPlayer player{AurenAudioOutput::Backend::PulseAudio, nullptr};
        QSignalSpy titles{&player, &AurenPlayer::currentPlayingForRadiosChanged};
        QSignalSpy statuses{&player, &AurenPlayer::statusChanged};
        QSignalSpy heard{&player, &AurenPlayer::nowPlayingChanged};
    };

    // The title set through the admin interface is heard.
    void expectHeard(Listener &listener, const QString &title)
    {
        QVERIFY(icecast.setTitle(title));
        QTRY_COMPARE_WITH_TIMEOUT(listener.player.nowPlaying().streamTitle(), title, kTimeoutMs);
    }

    void expectResumedAfterSourceRestart(Listener &listener)
    {
        listener.statuses.clear();
        QVERIFY(icecast.stopSource());
        QVERIFY(icecast.startSource());
        QTRY_VERIFY_WITH_TIMEOUT(statusIndex(listener.statuses, Status::StalledMedia) >= 0, kTimeoutMs);
        // The reader may empty the buffer on the way (BufferingMedia)
        // until the server's burst has filled it.
        QTRY_COMPARE_WITH_TIMEOUT(listener.player.status(), Status::BufferedMedia, kTimeoutMs);
        expectPlaybackAdvances(listener, 500ms);
    }

    // The title set through the admin interface reaches the player.
    void expectTitle(Listener &listener, const QString &title)
    {
        QVERIFY(icecast.setTitle(title));
        QTRY_COMPARE_WITH_TIMEOUT(lastTitle(listener.titles), title, kTimeoutMs);
    }

    void expectPlaybackAdvances(Listener &listener, std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds from = listener.player.position();
        QTRY_VERIFY_WITH_TIMEOUT(listener.player.position() >= from + by, kTimeoutMs);
        QCOMPARE(listener.player.playbackState(), State::PlayingState);
        QCOMPARE(listener.player.error(), AurenPlayer::Error::NoError);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(pulse.start(), "the private PulseAudio did not start");
        const QHash<QByteArray, QByteArray> variables = pulse.environment();
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.set(it.key().constData(), it.value());
        QVERIFY2(icecast.start(), "Icecast did not start");
    }

    void mount_plays_andDeliversTitlesSetByTheAdmin()
    {
        Listener listener;
        if (listener.player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio)
            QFAIL("the PulseAudio output was not selected although the server runs");
        listener.player.setSource(icecast.url());
        QVERIFY(!listener.player.isSeekable());
        listener.player.play();
        QTRY_COMPARE_WITH_TIMEOUT(listener.player.playbackState(), State::PlayingState, kTimeoutMs);
        expectPlaybackAdvances(listener, 1000ms);
        QTRY_VERIFY_WITH_TIMEOUT(listener.player.bufferProgress() >= 0.95, kTimeoutMs);
        expectTitle(listener, QStringLiteral("Auren's Radio \u2013 Night Shift"));
        expectTitle(listener, QStringLiteral("Rock 'n' Roll"));
        QVERIFY(!listener.player.isSeekable());
    }

    // The encoder goes away and comes back while the player plays: the
    // stream stalls, reconnects, is buffered again and plays on, and titles
    // keep coming. Many times over, memory stays where it was after the
    // first time.
    // The titles as they are heard: in the order they were set, none lost and
    // none twice, also across the source going away and coming back.
    void nowPlaying_titlesInOrder_acrossASourceRestart()
    {
        Listener listener;
        listener.player.setSource(icecast.url());
        listener.player.play();
        QTRY_COMPARE_WITH_TIMEOUT(listener.player.playbackState(), State::PlayingState, kTimeoutMs);
        expectPlaybackAdvances(listener, 500ms);
        const QStringList titles{QStringLiteral("Heard first"), QStringLiteral("Heard second"),
                                 QStringLiteral("Heard after the restart")};
        expectHeard(listener, titles[0]);
        expectHeard(listener, titles[1]);
        expectResumedAfterSourceRestart(listener);
        expectHeard(listener, titles[2]);

        QStringList heard;
        for (const QList<QVariant> &signal : std::as_const(listener.heard))
            heard << signal.at(0).value<AurenIcyMetadata>().streamTitle();
        QStringList ours;
        for (qsizetype i = 0; i < heard.size(); ++i) {
            QVERIFY2(i == 0 || heard[i] != heard[i - 1], qPrintable(heard.join(u" | ")));
            if (titles.contains(heard[i]))
                ours << heard[i];
        }
        QCOMPARE(ours, titles);
    }

    void sourceRestarts_playbackResumesEveryTime_data()
    {
        QTest::addColumn<int>("restarts");
        QTest::newRow("once") << 1;
        QTest::newRow("soak") << 20;
    }

    void sourceRestarts_playbackResumesEveryTime()
    {
        QFETCH(int, restarts);
        Listener listener;
        listener.player.setSource(icecast.url());
        listener.player.play();
        QTRY_COMPARE_WITH_TIMEOUT(listener.player.playbackState(), State::PlayingState, kTimeoutMs);
        expectPlaybackAdvances(listener, 500ms);

        qint64 afterFirst = -1;
        for (int i = 0; i < restarts; ++i) {
            expectResumedAfterSourceRestart(listener);
            expectTitle(listener, QStringLiteral("Restart %1 - it's back").arg(i + 1));
            if (i == 0)
                afterFirst = residentKiB();
        }
        if (restarts > 1) {
            const qint64 afterLast = residentKiB();
            qInfo("resident memory after the first restart %lld KiB, after the last %lld KiB", afterFirst, afterLast);
#if defined(__SANITIZE_ADDRESS__)
            // AddressSanitizer keeps freed memory in quarantine, so resident
            // memory grows whatever the engine does; LeakSanitizer checks
            // instead that nothing is left behind.
            Q_UNUSED(afterFirst);
#else
            QVERIFY2(afterLast - afterFirst <= 2048, "memory grew by more than 2 MiB over the restarts");
#endif
        }
    }
};

QTEST_GUILESS_MAIN(TestRadioIcecast)
#include "tst_radioicecast.moc"
