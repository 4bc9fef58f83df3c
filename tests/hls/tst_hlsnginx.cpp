/*
 * Plays HLS streams from a private nginx through the real stream and decoder, and judges the
 * result by the sweep's frequency, which tells where in the source a piece of audio comes from.
 * initTestCase() starts the server and writes the finished sets that several tests share; other
 * tests start a live encoder or write sets and playlists of their own. A test then makes an
 * HlsPlayback, waits in the event loop for enough audio, the end or an error, and measures the
 * decoded samples. The server must be up before anything is written, because its start() is what
 * sets the directory.
 */
#include "HlsNginxServer.h"
#include "hlsnginx_playback.h"
#include "hlsnginx_sweep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

// Under the 21 ms of one AAC frame lost or played twice, well above what
// the encoder moves a window's frequency at 128 kbit/s (about 0.1 ms).
constexpr double kJumpBound = 0.008;

} // namespace

// The HLS stream against a real nginx serving what ffmpeg's hls muxer
// writes: live (two-second segments, a five-segment window, old segments
// deleted) in MPEG-TS, fragmented MP4 and AES-128, a finished (VOD) set,
// and playlists this test writes itself to break the rules on cue.
class TestHlsNginx : public QObject
{
    Q_OBJECT

private:
    HlsNginxServer server;
    // Bound to the member, not to its value: the path is still empty here and is filled in by
    // server.start(). It has to stay declared after `server`.
    const QString &root = server.root;
    // Owns the live encoders, including ones a test has already killed, until stopEncoders()
    // clears the list.
    std::vector<std::unique_ptr<QProcess>> encoders;

    QUrl urlOf(const QString &path) const { return server.urlOf(path); }

    // A live encoder writing `name`/live.m3u8 in real time.
    QProcess *startLive(const QString &name, const QStringList &hlsOptions)
    {
        QDir(root).mkpath(name);
        auto encoder = std::make_unique<QProcess>();
        encoder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        encoder->setWorkingDirectory(root + QLatin1Char('/') + name);
        // -re makes ffmpeg read the source at its own speed, so segments appear in real time. Five
        // listed segments of two seconds give a window of about ten seconds.
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                              QStringLiteral("-i"), QString::fromLatin1(kSweepSource),
                              QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                              QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("2"),
                              QStringLiteral("-hls_list_size"), QStringLiteral("5"),
                              QStringLiteral("-hls_flags"), QStringLiteral("delete_segments")};
        // The extra options must stand before the output name, since ffmpeg applies output options
        // to the file that follows them.
        arguments << hlsOptions << QStringLiteral("-y") << QStringLiteral("live.m3u8");
        encoder->start(QStringLiteral("ffmpeg"), arguments);
        encoders.push_back(std::move(encoder));
        // The pointer is borrowed. A growing vector moves the unique_ptr and not the process, so
        // it stays valid until stopEncoders().
        return encoders.back().get();
    }

    bool waitForPlaylist(const QString &path)
    {
        // Looks at the file on disk, not over HTTP. A missing file has size 0, so "not there yet"
        // and "still empty" both keep it waiting, for up to 20 seconds.
        return QTest::qWaitFor([&] { return QFile(root + QLatin1Char('/') + path).size() > 0; }, 20000);
    }

    // A fragmented-MP4 set whose init segment and fragments are all
    // AES-128 encrypted (ffmpeg writes no encrypted fMP4: openssl does it).
    bool writeEncryptedFmp4()
    {
        // Writes a plain set first, then encrypts its files in place and adds the key to the
        // playlist, so the segment names and durations ffmpeg wrote stay as they are.
        const QString name = QStringLiteral("fmp4-aes");
        if (!server.writeVod(name, 6, 2, {QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4")}, QStringLiteral("s%d.m4s")))
            return false;
        const QDir set(root + QLatin1Char('/') + name);
        for (const QString &file : set.entryList({QStringLiteral("*.m4s"), QStringLiteral("init.mp4")})) {
            QProcess openssl;
            openssl.setWorkingDirectory(set.path());
            // openssl takes the key in hex, while key.bin below holds the same 16 bytes raw. One
            // IV serves for all files, so the playlist has to state it; without an IV attribute a
            // client would derive one from the sequence number.
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"),
                           QString::fromLatin1(QByteArray("0123456789abcdef").toHex()), QStringLiteral("-iv"),
                           QStringLiteral("00000000000000000000000000000001"), QStringLiteral("-in"), file,
                           QStringLiteral("-out"), file + QStringLiteral(".enc")});
            // QFile::rename() does not overwrite, so the plain file has to go before the encrypted
            // one can take its name.
            if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0
                || !QFile::remove(set.filePath(file)) || !QFile::rename(set.filePath(file + QStringLiteral(".enc")), set.filePath(file)))
                return false;
        }
        QFile key(set.filePath(QStringLiteral("key.bin")));
        if (!key.open(QIODevice::WriteOnly) || key.write("0123456789abcdef") != 16)
            return false;
        QFile playlist(set.filePath(QStringLiteral("vod.m3u8")));
        if (!playlist.open(QIODevice::ReadWrite))
            return false;
        QByteArray text = playlist.readAll();
        // A key applies to what follows it in the playlist. Placed before the map, it covers the
        // init segment as well as the fragments.
        text.replace("#EXT-X-MAP:", "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x00000000000000000000000000000001\n"
                                    "#EXT-X-MAP:");
        // Reading left the position at the end. Writing from the start needs no truncation, as the
        // new text is longer than the old.
        playlist.seek(0);
        return playlist.write(text) == text.size();
    }

    // Packed ADTS segments of one second, each starting with an ID3 tag
    // that names its title: "Song" for the first two, "Next" after.
    bool writePackedAudio()
    {
        const QString name = root + QStringLiteral("/packed");
        QDir().mkpath(name);
        QProcess encoder;
        encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        encoder.setWorkingDirectory(name);
        encoder.start(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QString::fromLatin1(kSweepSource),
                       QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                       QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-metadata"), QStringLiteral("title=Song"),
                       QStringLiteral("-metadata"), QStringLiteral("artist=Band"), QStringLiteral("-f"), QStringLiteral("segment"),
                       QStringLiteral("-segment_time"), QStringLiteral("1"), QStringLiteral("-segment_format"), QStringLiteral("adts"),
                       QStringLiteral("-segment_format_options"), QStringLiteral("write_id3v2=1"),
                       QStringLiteral("-y"), QStringLiteral("p%d.aac")});
        if (!encoder.waitForFinished(60000) || encoder.exitCode() != 0)
            return false;
        QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
        // Runs to the first missing number instead of assuming a count, as ffmpeg may cut the four
        // seconds into more files than expected.
        for (int i = 0; QFile::exists(name + QStringLiteral("/p%1.aac").arg(i)); ++i) {
            QFile segment(name + QStringLiteral("/p%1.aac").arg(i));
            if (!segment.open(QIODevice::ReadWrite))
                return false;
            QByteArray bytes = segment.readAll();
            // The byte 0x03 in front of the text is the frame's UTF-8 marker. Equal length also
            // matters for the file, which is overwritten in place without being truncated.
            if (i >= 2)
                bytes.replace("\x03Song", "\x03Next"); // same length: the tag keeps its size
            segment.seek(0);
            segment.write(bytes);
            playlist += "#EXTINF:1.0,\np" + QByteArray::number(i) + ".aac\n";
        }
        QFile file(name + QStringLiteral("/packed.m3u8"));
        // The end tag makes this a finished set, so playback can reach an end instead of waiting
        // for more segments.
        return file.open(QIODevice::WriteOnly) && file.write(playlist + "#EXT-X-ENDLIST\n") > 0;
    }

    // A live-looking playlist over the one-second segments of "steps".
    void publish(qint64 mediaSequence, int count)
    {
        // There is no end tag, which is what makes a client take the playlist for a live one and
        // load it again. publish(1, 6) lists s1.ts to s6.ts with media sequence 1.
        QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(mediaSequence) + "\n";
        for (qint64 s = mediaSequence; s < mediaSequence + count; ++s)
            text += "#EXTINF:1.0,\ns" + QByteArray::number(s) + ".ts\n";
        // QSaveFile writes to a temporary file and puts it in place on commit, so nginx does not
        // serve a half-written playlist while a test replaces one during playback.
        QSaveFile file(root + QStringLiteral("/steps/live.m3u8"));
        // A failing QVERIFY returns from publish() alone: the failure is recorded, but the calling
        // test runs on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        QVERIFY(file.commit());
    }

    void stopEncoders()
    {
        for (const std::unique_ptr<QProcess> &encoder : encoders) {
            // kill() gives ffmpeg no chance to finish its playlist, and returns at once. The wait
            // makes sure nothing writes into the directory any more; for a process that is already
            // dead both calls do nothing.
            encoder->kill();
            encoder->waitForFinished();
        }
        encoders.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QByteArray failure;
        // Has to come first: the writers below put their files under the root that start() sets.
        QVERIFY2(server.start(failure), failure.constData());
        // One-second segments, used both as a finished set through vod.m3u8 and as the material
        // for the live playlists of publish().
        QVERIFY(server.writeVod(QStringLiteral("steps"), 10, 1));
        QVERIFY(writeEncryptedFmp4());
        // Byte ranges of one file, the init segment's too.
        const QStringList singleFile{QStringLiteral("-hls_flags"), QStringLiteral("single_file")};
        // The segment name has no number because the whole set goes into one file, with the
        // playlist giving a byte range for each segment.
        QVERIFY(server.writeVod(QStringLiteral("ranges-ts"), 8, 2, singleFile, QStringLiteral("all.ts")));
        QVERIFY(server.writeVod(QStringLiteral("ranges-fmp4"), 8, 2,
                                singleFile + QStringList{QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4")},
                                QStringLiteral("all.m4s")));
    }
    void cleanupTestCase()
    {
        // Encoders go before the server, since stop() deletes the directory they write into.
        stopEncoders();
        server.stop();
    }
    // Runs after each test function and data row, also when a check returned early, so an encoder
    // does not live on into the next one.
    void cleanup() { stopEncoders(); }

    // 16 s of each kind rather than a minute: the three together stay
    // within a CI run's budget, and the joins come every two seconds.
    void live_playsAcrossSegmentJoinsWithoutGapOrRepeat_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("mpeg-ts") << QStringList();
        QTest::newRow("fmp4") << QStringList{QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4")};
        // The relative name is found because startLive() runs ffmpeg in the set's directory, where
        // the test puts the file.
        QTest::newRow("aes-128") << QStringList{QStringLiteral("-hls_key_info_file"), QStringLiteral("key.info")};
    }
    void live_playsAcrossSegmentJoinsWithoutGapOrRepeat()
    {
        QFETCH(QStringList, options);
        // Named after the data row, so a row does not find the playlist or segments of another
        // one.
        const QString name = QStringLiteral("live-") + QString::fromLatin1(QTest::currentDataTag());
        QDir(root).mkpath(name);
        {
            // ffmpeg's own random key needs a TLS library this build may lack.
            QFile key(root + QLatin1Char('/') + name + QStringLiteral("/key.bin"));
            QVERIFY(key.open(QIODevice::WriteOnly));
            key.write("0123456789abcdef");
            QFile info(root + QLatin1Char('/') + name + QStringLiteral("/key.info"));
            QVERIFY(info.open(QIODevice::WriteOnly));
            // The first line is the URI that goes into the playlist, the second the path ffmpeg
            // reads the key from. The end of this block closes both files, so their content is on
            // disk before the encoder starts.
            info.write("key.bin\n" + key.fileName().toUtf8() + "\n");
        }
        startLive(name, options);
        QVERIFY(waitForPlaylist(name + QStringLiteral("/live.m3u8")));

        // Room for 20 seconds, more than the 16 waited for, since samples beyond the bound are
        // dropped and not counted.
        HlsPlayback playback(urlOf(name + QStringLiteral("/live.m3u8")), 20);
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        // Failures end the wait too, so that a broken stream is reported at once and not after the
        // full minute; the checks below tell which of the conditions it was.
        QTRY_VERIFY_WITH_TIMEOUT(playback.seconds() >= 16 || !errors.isEmpty() || playback.openFailed, 60000);
        QVERIFY(!playback.openFailed);
        // The message takes the first error only if there is one, as first() must not be called on
        // an empty list.
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
        // The decoder may still be running here. decoded() copies just the samples below the
        // published frame count, which are not written again.
        const SweepJumps jumps = sweepJumps(playback.decoded());
        QCOMPARE(jumps.silent, 0);
        QVERIFY2(std::fabs(jumps.largest) < kJumpBound, qPrintable(QStringLiteral("%1 s at %2 s").arg(jumps.largest).arg(jumps.largestAt)));
    }

    void vod_playsEverySegmentOnceToTheEnd_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("seconds");
        QTest::newRow("mpeg-ts") << QStringLiteral("steps/vod.m3u8") << 10.0;
        QTest::newRow("fmp4, init and fragments encrypted") << QStringLiteral("fmp4-aes/vod.m3u8") << 6.0;
        QTest::newRow("mpeg-ts, byte ranges of one file") << QStringLiteral("ranges-ts/vod.m3u8") << 8.0;
        QTest::newRow("fmp4, byte ranges of one file") << QStringLiteral("ranges-fmp4/vod.m3u8") << 8.0;
    }
    void vod_playsEverySegmentOnceToTheEnd()
    {
        QFETCH(QString, path);
        QFETCH(double, seconds);
        // Two seconds more than the set holds: a segment played twice then shows up as too long
        // instead of being cut off at the bound.
        HlsPlayback playback(urlOf(path), seconds + 2);
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        QTRY_VERIFY_WITH_TIMEOUT(playback.ended || playback.openFailed || !errors.isEmpty(), 30000);
        QVERIFY(!playback.openFailed);
        QVERIFY(errors.isEmpty());
        // A tenth of a second allows for what the encoder adds at the edges, and is still far
        // below the shortest segment of one second, so a lost or repeated one fails.
        QVERIFY2(std::fabs(playback.seconds() - seconds) < 0.1, qPrintable(QString::number(playback.seconds())));
        const SweepJumps jumps = sweepJumps(playback.decoded());
        QCOMPARE(jumps.silent, 0);
        QVERIFY2(std::fabs(jumps.largest) < kJumpBound, qPrintable(QStringLiteral("%1 s at %2 s").arg(jumps.largest).arg(jumps.largestAt)));
    }

    // A second in, to the middle of the third segment: what follows is the
    // source from the target on, placed as exactly as continuous play is.
    void vod_seeksToTheMiddleOfASegment_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<double>("seconds");
        QTest::newRow("mpeg-ts") << QStringLiteral("steps/vod.m3u8") << qint64(2500) << 10.0;
        QTest::newRow("fmp4, init and fragments encrypted") << QStringLiteral("fmp4-aes/vod.m3u8") << qint64(5000) << 6.0;
        QTest::newRow("mpeg-ts, byte ranges of one file") << QStringLiteral("ranges-ts/vod.m3u8") << qint64(5000) << 8.0;
        // This target lies 1.3 s into the second segment of two seconds, so the position within a
        // segment is not the same as in the other rows.
        QTest::newRow("fmp4, byte ranges of one file") << QStringLiteral("ranges-fmp4/vod.m3u8") << qint64(3300) << 8.0;
    }
    void vod_seeksToTheMiddleOfASegment()
    {
        QFETCH(QString, path);
        QFETCH(qint64, targetMs);
        QFETCH(double, seconds);
        constexpr int rate = 48000;
        // The seek is requested once a second of audio has been decoded. The longest row then
        // yields about 1 + 7.5 s, which fits into the 12.
        HlsPlayback playback(urlOf(path), 12, {1, targetMs});
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        QSignalSpy seekable(&playback.stream, &Stream::seekableChanged);
        QTRY_VERIFY_WITH_TIMEOUT(playback.ended || playback.openFailed || !errors.isEmpty(), 30000);
        QVERIFY(!playback.openFailed);
        QVERIFY(errors.isEmpty());
        QVERIFY(playback.stream.isSeekable());
        // Seekability is announced once for the whole playback, and the seek itself must not
        // announce it again.
        QCOMPARE(seekable.size(), 1);
        QVERIFY(seekable.first().first().toBool());
        const std::vector<float> decoded = playback.decoded();
        const std::size_t seekAt = playback.seekFrame();
        // Zero is the initial value, so it means that no chunk came after a seek.
        QVERIFY(seekAt > 0);

        // Continuous play before the seek tells how heard time and source
        // time stand to each other (the encoder's priming); after it, the
        // track position is the target plus what was heard since.
        const std::size_t window = rate / 10;
        // Ends one sample before the seek, so that no audio from the target gets into the
        // reference window.
        const SweepWindow before = sweepWindow(decoded, seekAt - window - 1, window, rate);
        QVERIFY(!std::isnan(before.sourceTime));
        const double lead = before.sourceTime - before.heardAt;
        const std::size_t afterCount = (decoded.size() - seekAt) / window;
        // Without a minimum the loop below could pass with nothing to check. Five windows are half
        // a second; the shortest row leaves about one second after its target.
        QVERIFY2(afterCount >= 5, qPrintable(QString::number(afterCount)));
        for (std::size_t w = 0; w < afterCount; ++w) {
            const SweepWindow after = sweepWindow(decoded, seekAt + w * window, window, rate);
            QVERIFY2(!std::isnan(after.sourceTime), qPrintable(QStringLiteral("window %1 silent").arg(w)));
            // With a target of 2500 ms and the seek at frame 48000, the first window is centred at
            // about 1.05 s and should sit at 2.5 + 1.05 - 1 = 2.55 s in the track. Without a lead
            // that is a tone of 200 + 20 * 2.55 = 251 Hz.
            const double heardInTrack = double(targetMs) / 1000 + after.heardAt - double(seekAt) / rate;
            const double error = after.sourceTime - heardInTrack - lead;
            QVERIFY2(std::fabs(error) < kJumpBound, qPrintable(QStringLiteral("%1 s off in window %2").arg(error).arg(w)));
        }
        // What was heard before the seek plus what the track has left after the target: about 1 +
        // 10 - 2.5 = 8.5 s for the first row.
        const double expected = double(seekAt) / rate + seconds - double(targetMs) / 1000;
        QVERIFY2(std::fabs(playback.seconds() - expected) < 0.1, qPrintable(QString::number(playback.seconds())));
    }

    // Radio inserts a stretch of another encoding behind an
    // EXT-X-DISCONTINUITY: the decoder goes on across the change.
    void discontinuity_playsOnAcrossAFormatChange_data()
    {
        QTest::addColumn<QStringList>("both");    // how both halves are written
        QTest::addColumn<QStringList>("options"); // how the second half is encoded
        QTest::addColumn<qint64>("seekToMs");     // a second in, -1 for none
        const QStringList ts;
        const QStringList fmp4{QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4")};
        const QStringList mp3At44k{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-ar"), QStringLiteral("44100")};
        QTest::newRow("sample rate") << ts << QStringList{QStringLiteral("-ar"), QStringLiteral("44100")} << qint64(-1);
        QTest::newRow("channels") << ts << QStringList{QStringLiteral("-ac"), QStringLiteral("2")} << qint64(-1);
        QTest::newRow("codec") << ts << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")} << qint64(-1);
        QTest::newRow("codec and sample rate") << ts << mp3At44k << qint64(-1);
        // The first half is about four seconds long, so this target is one second into the second
        // half, across the change of codec and rate.
        QTest::newRow("codec and sample rate, a seek into the second half") << ts << mp3At44k << qint64(5000);
        QTest::newRow("fmp4, another init segment and sample rate")
            << fmp4 << QStringList{QStringLiteral("-ar"), QStringLiteral("44100")} << qint64(-1);
    }
    void discontinuity_playsOnAcrossAFormatChange()
    {
        QFETCH(QStringList, both);
        QFETCH(QStringList, options);
        QFETCH(qint64, seekToMs);
        // The row's tag becomes part of a path and a URL, hence no spaces.
        const QString name = QStringLiteral("change-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString segments = both.isEmpty() ? QStringLiteral("s%d.ts") : QStringLiteral("s%d.m4s");
        QVERIFY(server.writeVod(name + QStringLiteral("/a"), 4, 2, both, segments));
        // writeVod() puts these options after its own, and ffmpeg lets the last one count, so a
        // second -c:a replaces aac.
        QVERIFY(server.writeVod(name + QStringLiteral("/b"), 4, 2, both + options, segments));
        QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        for (const char *half : {"a", "b"}) {
            QFile part(server.pathOf(name + QLatin1Char('/') + QLatin1String(half) + QStringLiteral("/vod.m3u8")));
            QVERIFY(part.open(QIODevice::ReadOnly));
            if (half[0] == 'b')
                playlist += "#EXT-X-DISCONTINUITY\n";
            // Copies the lines that describe segments and leaves out the rest, since the first
            // half's own end tag would finish the joined playlist too early. URIs get the half's
            // directory in front; 16 is the length of the map tag up to and including the opening
            // quote.
            for (const QByteArray &line : part.readAll().split('\n')) {
                if (line.startsWith("#EXTINF"))
                    playlist += line + '\n';
                else if (line.startsWith("#EXT-X-MAP:URI=\""))
                    playlist += "#EXT-X-MAP:URI=\"" + QByteArray(half) + '/' + line.sliced(16) + '\n';
                else if (!line.isEmpty() && !line.startsWith('#'))
                    playlist += QByteArray(half) + '/' + line + '\n';
            }
        }
        QFile file(server.pathOf(name + QStringLiteral("/vod.m3u8")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(playlist + "#EXT-X-ENDLIST\n");
        // `file` stays in scope during playback, so it is closed here to get its buffered text to
        // disk before nginx serves it.
        file.close();

        // A row without a seek passes -1 for the seconds as well, which is what turns the seek off
        // in HlsPlayback.
        HlsPlayback playback(urlOf(name + QStringLiteral("/vod.m3u8")), 10, {seekToMs < 0 ? -1.0 : 1.0, seekToMs});
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        QTRY_VERIFY_WITH_TIMEOUT(playback.ended || playback.openFailed || !errors.isEmpty(), 30000);
        QVERIFY(!playback.openFailed);
        QVERIFY(errors.isEmpty());
        if (seekToMs >= 0) {
            // The second half's source begins where the first half's segments end.
            double firstHalf = 0;
            QFile joined(server.pathOf(name + QStringLiteral("/vod.m3u8")));
            QVERIFY(joined.open(QIODevice::ReadOnly));
            for (const QByteArray &line : joined.readAll().split('\n')) {
                if (line.startsWith("#EXT-X-DISCONTINUITY"))
                    break;
                // Sums the durations the playlist states, not the nominal four seconds, because
                // the stream can place a seek by nothing else. Behind the eight characters of the
                // tag the number runs up to the comma.
                if (line.startsWith("#EXTINF:"))
                    firstHalf += line.sliced(8).split(',').first().toDouble();
            }
            const std::size_t seekAt = playback.seekFrame();
            // 4800 samples are a 100 ms window. If it holds no tone, the source time is NAN and
            // the comparison below fails, as it should.
            const SweepWindow after = sweepWindow(playback.decoded(), seekAt, 4800, 48000);
            // Both halves play the sweep from its beginning, so 5000 ms with a first half of 4 s
            // means source time 1 s, plus about 0.05 s to the middle of the window. No lead is
            // measured here, which is why the tolerance is wider than kJumpBound.
            const double expected = double(seekToMs) / 1000 - firstHalf + (after.heardAt - double(seekAt) / 48000);
            QVERIFY2(std::fabs(after.sourceTime - expected) < 0.05,
                     qPrintable(QStringLiteral("%1 s, expected %2 s").arg(after.sourceTime).arg(expected)));
            // The checks below expect both halves in full, which does not hold after a seek.
            return;
        }
        // Both halves, at the rate and in the channels the stream began
        // with; the second continuous in itself (its sweep starts over).
        QVERIFY2(std::fabs(playback.seconds() - 8) < 0.15, qPrintable(QString::number(playback.seconds())));
        const std::vector<float> decoded = playback.decoded();
        // The length check above guarantees that there are samples past the fourth second.
        // sweepJumps() skips the first half second of what it gets, so a join that is slightly off
        // the four seconds does not count as a jump.
        const SweepJumps second = sweepJumps(std::vector<float>(decoded.begin() + 4 * 48000, decoded.end()));
        QCOMPARE(second.silent, 0);
        // From its start: half a second into it is half a second into its source.
        const double secondStart = sweepWindow(decoded, std::size_t(4.5 * 48000), 4800, 48000).sourceTime;
        // The window is centred at 4.55 s, so about 0.55 s is expected. A second half that lost
        // its beginning would give more, and so would audio still coming from the first half. NAN
        // fails here too.
        QVERIFY2(secondStart < 0.6, qPrintable(QString::number(secondStart)));
        QVERIFY2(std::fabs(second.largest) < kJumpBound, qPrintable(QStringLiteral("%1 s at %2 s").arg(second.largest).arg(second.largestAt)));
    }

    void live_isNotSeekable()
    {
        // Segments that also exist as a finished set, but listed without an end tag: what differs
        // from the seekable case is the playlist alone.
        publish(0, 6);
        HlsPlayback playback(urlOf(QStringLiteral("steps/live.m3u8")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(playback.seconds() >= 0.5, 20000);
        QVERIFY(!playback.stream.isSeekable());
        // Can be called directly because the stream lives on this thread; -1 is the refusal.
        QCOMPARE(playback.stream.seekTime(1000), -1);
    }

    // Packed audio starts each segment with an ID3 tag; MPEG-TS carries
    // timed ID3 in a stream of its own.
    void titles_reportedOnceEachAndPlacedWhereTheirSegmentsBegin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("packed audio") << QStringLiteral("packed/packed.m3u8");
        QTest::newRow("mpeg-ts, timed ID3") << QStringLiteral("timed/vod.m3u8");
    }
    void titles_reportedOnceEachAndPlacedWhereTheirSegmentsBegin()
    {
        QFETCH(QString, path);
        // These sets are written when their row runs, and a failing writer ends the row before any
        // playback.
        QVERIFY(path.startsWith(QLatin1String("packed")) ? writePackedAudio() : server.writeTimedId3Vod(QStringLiteral("timed")));
        HlsPlayback playback(urlOf(path), 6);
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        QSignalSpy titles(&playback.stream, &Stream::metadataReady);
        QSignalSpy placed(&playback.stream, &Stream::metadataPlaced);
        // Waiting for the end of the set, not for the second title, lets a title reported too
        // often still be counted.
        QTRY_VERIFY_WITH_TIMEOUT(playback.ended || playback.openFailed || !errors.isEmpty(), 30000);
        QVERIFY(!playback.openFailed);
        QVERIFY(errors.isEmpty());
        QVERIFY2(std::fabs(playback.seconds() - 4) < 0.1, qPrintable(QString::number(playback.seconds())));
        QCOMPARE(sweepJumps(playback.decoded()).silent, 0);
        QCOMPARE(titles.size(), 2); // once per change, not per segment
        QCOMPARE(titles.at(0).first().value<AurenIcyMetadata>().streamTitle(), QStringLiteral("Band - Song"));
        QCOMPARE(titles.at(1).first().value<AurenIcyMetadata>().streamTitle(), QStringLiteral("Band - Next"));
        // Heard where their segments begin: at the start and two seconds in.
        QCOMPARE(placed.size(), 2);
        const auto markers = playback.markers();
        QCOMPARE(markers.size(), 2u);
        // The stream announces a marker for a title, and the decoder hands out the same marker
        // with the chunk it belongs to. Equal values, in the same order, tie the title to a
        // position in the decoded audio.
        QCOMPARE(markers[0].first, placed.at(0).first().value<std::uint64_t>());
        QCOMPARE(markers[1].first, placed.at(1).first().value<std::uint64_t>());
        // 2048 frames are two AAC frames, about 43 ms. The second title belongs near frame 96000,
        // with 50 ms allowed either way.
        QVERIFY2(markers[0].second < 2048, qPrintable(QString::number(markers[0].second)));
        QVERIFY2(std::abs(double(markers[1].second) / 48000 - 2) < 0.05, qPrintable(QString::number(markers[1].second)));
    }

    void live_survivesTheSourceKilledAndRestarted()
    {
        // Sequence numbers from the clock, as a restarted encoder must
        // number them to go on where it stopped.
        const QStringList options{QStringLiteral("-hls_start_number_source"), QStringLiteral("epoch")};
        // The process stays owned by `encoders` after it is killed, so this pointer remains valid
        // beside the second encoder until cleanup().
        QProcess *encoder = startLive(QStringLiteral("restart"), options);
        QVERIFY(waitForPlaylist(QStringLiteral("restart/live.m3u8")));
        HlsPlayback playback(urlOf(QStringLiteral("restart/live.m3u8")), 40);
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        QSignalSpy stalls(&playback.stream, &Stream::streamStalled);
        QTRY_VERIFY_WITH_TIMEOUT(playback.seconds() >= 3, 30000);
        // Killed, ffmpeg writes no end tag, so to the stream this is a live playlist that no
        // longer changes, not the end of the programme.
        encoder->kill();
        encoder->waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!stalls.isEmpty(), 20000);
        // Taken after the stall was reported, so that audio still buffered when the encoder died
        // is not mistaken for audio from the new one.
        const double beforeRestart = playback.seconds();
        startLive(QStringLiteral("restart"), options);
        // The new encoder starts its sweep from the beginning, so source times do not carry on
        // across the restart. The test therefore counts four more seconds, two segments' worth,
        // and does not look for jumps.
        QTRY_VERIFY_WITH_TIMEOUT(playback.seconds() >= beforeRestart + 4 || !errors.isEmpty(), 40000);
        QVERIFY(errors.isEmpty());
    }

    void steps_skipsADeletedSegmentThenFailsWhenThePlaylistStopsUpdating()
    {
        // Playback starts three segments before the edge: at 3. Segment 4
        // is gone before its turn.
        QVERIFY(QFile::rename(root + QStringLiteral("/steps/s4.ts"), root + QStringLiteral("/steps/s4.ts.gone")));
        // Puts the segment back even when a check returns early. The set is shared, and the test
        // that follows lists segment 4 again.
        auto restore = qScopeGuard([this] {
            QFile::rename(root + QStringLiteral("/steps/s4.ts.gone"), root + QStringLiteral("/steps/s4.ts"));
        });
        publish(0, 6);
        // The messages must be announced before they are logged. An announced message that does
        // not come fails the test, so these lines also check that both warnings are given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("HLS segment 4 is gone from the server")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("HLS playlist unchanged for")));
        HlsPlayback playback(urlOf(QStringLiteral("steps/live.m3u8")), 12);
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        QSignalSpy stalls(&playback.stream, &Stream::streamStalled);
        // Segments 3 and 5 make two seconds, so reaching 1.9 shows that the missing one was passed
        // over before the playlist moves on.
        QTRY_VERIFY_WITH_TIMEOUT(playback.seconds() >= 1.9, 20000);
        publish(1, 6); // adds segment 6
        // From here on the playlist stays as it is. The stall has to be reported first, with no
        // error yet, and the error has to follow, exactly once.
        QTRY_VERIFY_WITH_TIMEOUT(!stalls.isEmpty(), 20000);
        QVERIFY(errors.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 20000);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("The HLS playlist stopped updating"));
        // Segments 3, 5 and 6: one second missing where 4 was, nothing twice.
        QVERIFY2(std::fabs(playback.seconds() - 3) < 0.1, qPrintable(QString::number(playback.seconds())));
        const SweepJumps jumps = sweepJumps(playback.decoded());
        // The offset between source and heard time grows by the second that is missing: one second
        // in, segment 5 is heard where 4 would have been. The sign matters, as repeated audio
        // would give a negative jump.
        QVERIFY2(std::fabs(jumps.largest - 1) < 0.1, qPrintable(QStringLiteral("%1 s at %2 s").arg(jumps.largest).arg(jumps.largestAt)));
    }

    void steps_sequenceGoingBackFails()
    {
        publish(4, 3);
        HlsPlayback playback(urlOf(QStringLiteral("steps/live.m3u8")), 12);
        QSignalSpy errors(&playback.stream, &Stream::errorOccurred);
        // Some audio has to come first, so that the stream has taken in the playlist starting at 4
        // before it is replaced.
        QTRY_VERIFY_WITH_TIMEOUT(playback.seconds() >= 0.5, 20000);
        // The media sequence drops from 4 to 2, with segments 2 to 4 listed. The files exist on
        // the server, so the error can come only from the numbering.
        publish(2, 3);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 20000);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("The HLS playlist went back in its media sequence"));
    }
};

// Runs on a QCoreApplication without a GUI, which supplies the event loop that the stream, the
// processes and the waiting macros need.
QTEST_GUILESS_MAIN(TestHlsNginx)
#include "tst_hlsnginx.moc"
