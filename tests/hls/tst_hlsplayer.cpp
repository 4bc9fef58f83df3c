#include "AurenPlayer.h"
#include "HlsNginxServer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"
#include "hlsnginx_sweep.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;
using namespace PlayerTestSupport;

namespace {

constexpr int kRate = 48000;
constexpr int kTimeoutMs = 20000;
// What the sweep's windows tell apart: under the 21 ms of one AAC frame.
constexpr double kPlacementBound = 0.008;

// Renders until `seconds` of (mono) audio have been captured since the last clear.
bool renderFor(AurenMediaBackend::TestSinkControl *sink, double seconds)
{
    return QTest::qWaitFor([&] {
        sink->render(4096);
        return sink->captured().size() >= std::size_t(seconds * kRate);
    }, kTimeoutMs);
}

} // namespace

// An HLS source played by the player, as an application plays it, on the
// test output: the VOD set from nginx, its audio rendered and compared
// against the sweep it was encoded from.
class TestHlsPlayer : public QObject
{
    Q_OBJECT

private:
    HlsNginxServer server;
    double lead = NAN; // source time minus heard time of continuous play from the start

    QUrl vod() const { return server.urlOf(QStringLiteral("vod2/vod.m3u8")); }

    // Source time minus track time of each 100 ms window of `heard`, which
    // starts at `fromMs` into the track, less the lead of continuous play:
    // the largest of them. NAN for a silent window.
    static double largestPlacementError(const std::vector<float> &heard, std::int64_t fromMs, double lead)
    {
        const std::size_t window = kRate / 10;
        double largest = 0;
        for (std::size_t from = 0; from + window <= heard.size(); from += window) {
            const SweepWindow at = sweepWindow(heard, from, window, kRate);
            if (std::isnan(at.sourceTime))
                return NAN;
            const double error = at.sourceTime - (double(fromMs) / 1000 + at.heardAt) - lead;
            if (std::fabs(error) > std::fabs(largest))
                largest = error;
        }
        return largest;
    }

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        QByteArray failure;
        QVERIFY2(server.start(failure), failure.constData());
        QVERIFY(server.writeVod(QStringLiteral("vod2"), 10, 2));
        QVERIFY(server.writeTimedId3Vod(QStringLiteral("timed")));

        // Continuous play from the start tells how heard time and source
        // time stand to each other (the encoder's priming).
        AurenPlayer player;
        player.setSource(vod());
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        AurenMediaBackend::TestSinkControl *sink = testSink(player);
        QVERIFY(sink);
        QVERIFY(renderFor(sink, 1.5));
        const SweepWindow start = sweepWindow(sink->captured(), kRate, kRate / 10, kRate);
        QVERIFY(!std::isnan(start.sourceTime));
        lead = start.sourceTime - start.heardAt;
        qInfo() << "lead of continuous play:" << lead << "s";
    }
    void cleanupTestCase() { server.stop(); }

    // The seek comes while the source plays, or before its playlist has
    // even been fetched (the load has only been posted): either way what is
    // heard next is the source from the target on, and the player says so.
    void seek_playsTheSourceFromTheTarget_data()
    {
        QTest::addColumn<bool>("beforeThePlaylist");
        QTest::addColumn<qint64>("targetMs");
        QTest::newRow("while playing, into the middle of a segment") << false << qint64(5500);
        QTest::newRow("while playing, back to the first segment") << false << qint64(300);
        QTest::newRow("before the playlist, into the middle of a segment") << true << qint64(5500);
        QTest::newRow("before the playlist, into the last segment") << true << qint64(8200);
    }
    void seek_playsTheSourceFromTheTarget()
    {
        QFETCH(bool, beforeThePlaylist);
        QFETCH(qint64, targetMs);
        const std::chrono::milliseconds target(targetMs);

        AurenPlayer player;
        QSignalSpy errors(&player, &AurenPlayer::errorChanged);
        player.setSource(vod());
        if (beforeThePlaylist)
            player.setPosition(target);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        AurenMediaBackend::TestSinkControl *sink = testSink(player);
        QVERIFY(sink);
        QVERIFY(player.isSeekable());
        QVERIFY(player.duration());
        QVERIFY2(std::abs(player.duration()->count() - 10000) < 100, qPrintable(QString::number(player.duration()->count())));
        if (!beforeThePlaylist) {
            QVERIFY(renderFor(sink, 3));
            player.setPosition(target);
            sink->clearCaptured();
        }
        // The position runs on from the target by the clock, not by what this test renders.
        QVERIFY2(player.position() >= target && player.position() < target + 500ms,
                 qPrintable(QString::number(player.position().count())));

        QVERIFY(renderFor(sink, 1.5));
        const double error = largestPlacementError(sink->captured(), targetMs, lead);
        QVERIFY2(!std::isnan(error), "a window after the seek is silent");
        qInfo() << "largest placement error after the seek:" << error * 1000 << "ms";
        QVERIFY2(std::fabs(error) < kPlacementBound, qPrintable(QStringLiteral("%1 s off the target").arg(error)));

        // And on to the end of the source, once.
        QVERIFY(QTest::qWaitFor([&] {
            sink->render(4096);
            return player.status() == Status::EndOfMedia;
        }, kTimeoutMs));
        const double heard = double(sink->captured().size()) / kRate;
        QVERIFY2(std::fabs(heard - (10 - double(targetMs) / 1000)) < 0.1, qPrintable(QString::number(heard)));
        QVERIFY(errors.isEmpty());
    }

    // The timed ID3 titles of MPEG-TS segments: announced as the segments
    // arrive, now playing when the audio after them is heard.
    void timedId3_titlesAnnouncedAheadAndNowPlayingWhenHeard()
    {
        AurenPlayer player;
        QSignalSpy announced(&player, &AurenPlayer::currentPlayingForRadiosChanged);
        player.setSource(server.urlOf(QStringLiteral("timed/vod.m3u8")));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        AurenMediaBackend::TestSinkControl *sink = testSink(player);
        QVERIFY(sink);
        // The whole set fits the stream's buffer: both come before a sample is heard.
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, kTimeoutMs);
        QCOMPARE(announced.at(0).first().value<AurenIcyMetadata>().streamTitle(), QStringLiteral("Band - Song"));
        QCOMPARE(announced.at(1).first().value<AurenIcyMetadata>().streamTitle(), QStringLiteral("Band - Next"));

        QStringList heard;
        std::size_t nextHeardAt = 0;
        connect(&player, &AurenPlayer::nowPlayingChanged, this, [&](const AurenIcyMetadata &metadata) {
            heard.append(metadata.streamTitle());
            nextHeardAt = sink->captured().size();
        });
        QVERIFY(QTest::qWaitFor([&] {
            sink->render(1024);
            return player.status() == Status::EndOfMedia;
        }, kTimeoutMs));
        QCOMPARE(heard, (QStringList{QStringLiteral("Band - Song"), QStringLiteral("Band - Next")}));
        QCOMPARE(player.nowPlaying().streamTitle(), QStringLiteral("Band - Next"));
        // The third segment begins two seconds in; a render step later at most.
        const double at = double(nextHeardAt) / kRate;
        qInfo() << "\"Band - Next\" heard at" << at << "s";
        QVERIFY2(at >= 1.95 && at < 2.1, qPrintable(QString::number(at)));
    }

    // A local HLS playlist plays through this engine's HLS stream, by its
    // rules (segments over http or https only), as the source and as the
    // next one: never through FFmpeg's own HLS reader, which the decoder
    // would use if it opened the file, and which would play a local segment.
    void localPlaylist_playsItsHttpSegmentsAndRefusesLocalOnes_data()
    {
        QTest::addColumn<bool>("asNext");
        QTest::addColumn<bool>("localSegment");
        QTest::newRow("the source, an http segment") << false << false;
        QTest::newRow("the next source, an http segment") << true << false;
        QTest::newRow("the source, a local segment") << false << true;
        QTest::newRow("the next source, a local segment") << true << true;
    }
    void localPlaylist_playsItsHttpSegmentsAndRefusesLocalOnes()
    {
        QFETCH(bool, asNext);
        QFETCH(bool, localSegment);
        const QByteArray segment = localSegment ? server.pathOf(QStringLiteral("vod2/s0.ts")).toUtf8()
                                                : server.urlOf(QStringLiteral("vod2/s0.ts")).toEncoded();
        const QUrl playlist = fileUrl(TestMedia::writeFile(
            QStringLiteral("local-%1.m3u8").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))),
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.005,\n" + segment + "\n#EXT-X-ENDLIST\n"));
        AurenPlayer player;
        player.setSource(asNext ? fileUrl(flacTone(0.5)) : playlist);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.playbackState() == State::PlayingState || player.status() == Status::InvalidMedia,
                                 kTimeoutMs);
        if (asNext)
            player.setNextSource(playlist);
        AurenMediaBackend::TestSinkControl *sink = testSink(player);
        QVERIFY(sink);
        const auto done = [&] {
            return player.status() == Status::InvalidMedia
                || (player.source() == playlist && player.status() == Status::EndOfMedia && !asNext)
                || (player.source() == playlist && player.status() == Status::EndOfMedia && sink->captured().size() > 2 * kRate / 2);
        };
        QVERIFY(QTest::qWaitFor([&] {
            sink->render(4096);
            return done();
        }, kTimeoutMs));
        QCOMPARE(player.source(), playlist);
        if (localSegment) {
            QCOMPARE(player.status(), Status::InvalidMedia);
            QVERIFY2(player.errorString().startsWith(QLatin1String("The HLS playlist has an unusable address")),
                     qPrintable(player.errorString()));
            return;
        }
        QVERIFY2(player.error() == AurenPlayer::Error::NoError, qPrintable(player.errorString()));
        QVERIFY(player.isSeekable());
        QCOMPARE(player.duration(), std::optional<std::chrono::milliseconds>(2005ms));
    }
};

QTEST_GUILESS_MAIN(TestHlsPlayer)
#include "tst_hlsplayer.moc"
