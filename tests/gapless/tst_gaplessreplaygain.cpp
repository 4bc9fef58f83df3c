// Loudness levelling through the whole player on the test sink: tracks tagged
// by the ffmpeg tool come out of the device as the source times the factor
// their tags and the settings give, and in a gapless pair the factor changes
// exactly at the first sample of the second track, in every mode; Auto takes
// the album gain only for a track that continues its predecessor's album.
#include "GaplessMedia.h"
#include "LogWatch.h"
#include "PlayerRig.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>

using Mode = AurenPlayer::ReplayGainMode;

namespace {

float fromDb(double db)
{
    return float(std::pow(10.0, db / 20.0));
}

// A copy of `source` with these tags; the audio stream is copied untouched.
QUrl tagged(const QString &name, const QUrl &source, const QStringList &tags)
{
    const QString path = TestMedia::generate(name, QStringList{QStringLiteral("-i"), source.toLocalFile(),
                                                               QStringLiteral("-c"), QStringLiteral("copy")}
                                                       + TestMedia::metadataArgs(tags));
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// Empty when heard[i] is reference[i] x factor for every i in [from, to).
QString mismatch(const std::vector<float> &reference, const std::vector<float> &heard, std::size_t from,
                 std::size_t to, float factor)
{
    if (heard.size() < to || reference.size() < to)
        return QStringLiteral("heard %1 samples, reference %2, expected %3").arg(heard.size()).arg(reference.size()).arg(to);
    for (std::size_t i = from; i < to; ++i) {
        const float expected = reference[i] * factor;
        if (std::abs(heard[i] - expected) > 1e-6f * std::max(1.0f, std::abs(expected)))
            return QStringLiteral("sample %1: heard %2, expected %3 (factor %4)")
                .arg(i)
                .arg(double(heard[i]))
                .arg(double(expected))
                .arg(double(factor));
    }
    return {};
}

std::vector<float> playAll(const QUrl &url, Mode mode, double fallback = 0.0)
{
    PlayerRig rig;
    if (!rig.isValid())
        return {};
    rig.player().setReplayGainMode(mode);
    rig.player().setReplayGainFallback(fallback);
    rig.playQueue({url});
    return rig.renderToEnd() ? rig.heard() : std::vector<float>{};
}

} // namespace

class TestGaplessReplayGain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void taggedTrack_rendersSourceTimesFactor_data();
    void taggedTrack_rendersSourceTimesFactor();
    void gaplessPair_switchesAtTheFirstSampleOfTheSecondTrack_data();
    void gaplessPair_switchesAtTheFirstSampleOfTheSecondTrack();
    void seekBeforeTheSecondTrackIsHeard_keepsItsGain();
};

void TestGaplessReplayGain::taggedTrack_rendersSourceTimesFactor_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<double>("fallback");
    QTest::addColumn<float>("factor");

    const QStringList minusSix{QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.00 dB")};
    QTest::newRow("flac") << QStringLiteral("rgplay.flac") << minusSix << 0.0 << fromDb(-6.0);
    QTest::newRow("mp3") << QStringLiteral("rgplay.mp3") << minusSix << 0.0 << fromDb(-6.0);
    QTest::newRow("ogg vorbis") << QStringLiteral("rgplay.ogg") << minusSix << 0.0 << fromDb(-6.0);
    // -3328 / 256 = -13 dB against -23 LUFS: -8 dB against ReplayGain's reference.
    QTest::newRow("opus r128") << QStringLiteral("rgplay.opus") << QStringList{QStringLiteral("R128_TRACK_GAIN=-3328")}
                               << 0.0 << fromDb(-8.0);
    // The tone's peak is 0.125: +24 dB would clip, the guard allows 1 / 0.25.
    QTest::newRow("clipping guard from the peak")
        << QStringLiteral("rgplay-guard.flac")
        << QStringList{QStringLiteral("REPLAYGAIN_TRACK_GAIN=+24 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.25")}
        << 0.0 << 4.0f;
    QTest::newRow("untagged: fallback") << QStringLiteral("rgplay-untagged.flac") << QStringList{} << -9.0
                                        << fromDb(-9.0);
    QTest::newRow("absurd tag: fallback")
        << QStringLiteral("rgplay-absurd.flac") << QStringList{QStringLiteral("REPLAYGAIN_TRACK_GAIN=+100 dB")} << -3.0
        << fromDb(-3.0);
}

void TestGaplessReplayGain::taggedTrack_rendersSourceTimesFactor()
{
    QFETCH(QString, file);
    QFETCH(QStringList, tags);
    QFETCH(double, fallback);
    QFETCH(float, factor);

    const QString path = TestMedia::tone(file, 0.4, 440, 48000, 2, TestMedia::metadataArgs(tags));
    QVERIFY(!path.isEmpty());
    const QUrl url = QUrl::fromLocalFile(path);
    const std::vector<float> reference = playAll(url, Mode::Off, fallback);
    QVERIFY(!reference.empty());
    const std::vector<float> heard = playAll(url, Mode::Track, fallback);
    QCOMPARE(heard.size(), reference.size());
    const QString difference = mismatch(reference, heard, 0, heard.size(), factor);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestGaplessReplayGain::gaplessPair_switchesAtTheFirstSampleOfTheSecondTrack_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("sameAlbum");
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("second");

    // First track: track -6 dB, album -2 dB. Second: track +3 dB with a peak
    // of 0.9 (the guard keeps it at 1 / 0.9), album -2 dB on the same album,
    // -8 dB on another.
    const float guarded = 1.0f / 0.9f;
    QTest::newRow("off") << Mode::Off << true << 1.0f << 1.0f;
    QTest::newRow("track") << Mode::Track << true << fromDb(-6.0) << guarded;
    QTest::newRow("album, same album") << Mode::Album << true << fromDb(-2.0) << fromDb(-2.0);
    QTest::newRow("album, other album") << Mode::Album << false << fromDb(-2.0) << fromDb(-8.0);
    QTest::newRow("auto, same album") << Mode::Auto << true << fromDb(-6.0) << fromDb(-2.0);
    QTest::newRow("auto, other album") << Mode::Auto << false << fromDb(-6.0) << guarded;
}

void TestGaplessReplayGain::gaplessPair_switchesAtTheFirstSampleOfTheSecondTrack()
{
    QFETCH(Mode, mode);
    QFETCH(bool, sameAlbum);
    QFETCH(float, first);
    QFETCH(float, second);

    // Both parts longer than the sample queue; the cut inside a FLAC block.
    constexpr std::int64_t kCut = 40009;
    const GaplessMedia::Signal signal = GaplessMedia::split(QStringLiteral("rgjoin"), QStringLiteral("flac"), 44100, 2,
                                                            88200, {kCut}, 23);
    QCOMPARE(signal.tracks.size(), 2u);
    const QUrl a = tagged(QStringLiteral("rgjoin-a.flac"), signal.tracks[0].url,
                          {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6 dB"), QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-2 dB"),
                           QStringLiteral("album=Alpha")});
    const QUrl b = tagged(sameAlbum ? QStringLiteral("rgjoin-b-same.flac") : QStringLiteral("rgjoin-b-other.flac"),
                          signal.tracks[1].url,
                          {QStringLiteral("REPLAYGAIN_TRACK_GAIN=+3 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.9"),
                           sameAlbum ? QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-2 dB")
                                     : QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-8 dB"),
                           sameAlbum ? QStringLiteral("album=Alpha") : QStringLiteral("album=Beta")});
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    PlayerRig rig;
    QVERIFY(rig.isValid());
    rig.player().setReplayGainMode(mode);
    rig.playQueue({a, b});
    // Odd-sized callbacks, so that the boundary falls inside one; no drain
    // before the hand-over, which would end the first track on its own.
    QVERIFY(rig.renderUntil([&] { return !rig.eventsNamed(QStringLiteral("trackChanged")).empty(); }, false, 999));
    QVERIFY(rig.renderToEnd(999));

    const std::size_t boundary = std::size_t(kCut) * 2;
    QCOMPARE(rig.heard().size(), signal.whole.size());
    const QString before = mismatch(signal.whole, rig.heard(), 0, boundary, first);
    QVERIFY2(before.isEmpty(), qPrintable(before));
    const QString after = mismatch(signal.whole, rig.heard(), boundary, signal.whole.size(), second);
    QVERIFY2(after.isEmpty(), qPrintable(after));
    QCOMPARE(rig.eventsNamed(QStringLiteral("trackChanged")).size(), 1u);
}

// The seek resolves the hand-over at once: from the first sample after it,
// what is heard is the second track, at the second track's gain, although
// the boundary that carried that gain went with the flush.
void TestGaplessReplayGain::seekBeforeTheSecondTrackIsHeard_keepsItsGain()
{
    using namespace std::chrono_literals;
    const GaplessMedia::Signal signal = GaplessMedia::split(QStringLiteral("rgseek"), QStringLiteral("flac"), 44100, 2,
                                                            132011, {44021}, 31);
    QCOMPARE(signal.tracks.size(), 2u);
    const GaplessMedia::Track &second = signal.tracks[1];
    const QUrl a = tagged(QStringLiteral("rgseek-a.flac"), signal.tracks[0].url,
                          {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6 dB")});
    const QUrl b = tagged(QStringLiteral("rgseek-b.flac"), second.url, {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-12 dB")});
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    PlayerRig rig;
    QVERIFY(rig.isValid());
    AurenPlayer &player = rig.player();
    player.setReplayGainMode(Mode::Track);
    player.setSource(a);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(player.status(), AurenPlayer::MediaStatus::LoadedMedia, 10000);
    {
        LogWatch log("org.orvik.aurenmediabackend.decode");
        player.setNextSource(b);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("ready (sr=")), 10000);
    }
    // Handed over, not heard yet: the first track's last frame stays
    // unrendered, as a read that ends on the boundary crosses it.
    const std::size_t firstSize = signal.tracks[0].samples.size();
    QVERIFY(rig.renderUntil([&] { return rig.sink()->samplesProducedCount() > firstSize; }, false, 1000,
                            firstSize - 2));
    const std::size_t seekAt = rig.heard().size();
    QVERIFY(seekAt < firstSize);
    QVERIFY(rig.eventsNamed(QStringLiteral("trackChanged")).empty());
    const QString before = mismatch(signal.whole, rig.heard(), 0, seekAt, fromDb(-6.0));
    QVERIFY2(before.isEmpty(), qPrintable(before));

    player.setPosition(500ms);
    QCOMPARE(player.source(), b);
    QVERIFY(rig.renderToEnd());
    // FLAC lands on a frame at or before the target: find where.
    const std::vector<float> after(rig.heard().begin() + std::ptrdiff_t(seekAt), rig.heard().end());
    QVERIFY(after.size() > 64 && after.size() <= second.samples.size());
    const std::size_t landed = second.samples.size() - after.size();
    const std::vector<float> expectedTail(second.samples.begin() + std::ptrdiff_t(landed), second.samples.end());
    const QString tail = mismatch(expectedTail, after, 0, after.size(), fromDb(-12.0));
    QVERIFY2(tail.isEmpty(), qPrintable(tail));
}

QTEST_MAIN(TestGaplessReplayGain)
#include "tst_gaplessreplaygain.moc"
