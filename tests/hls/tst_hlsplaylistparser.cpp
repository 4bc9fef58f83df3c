#include "hls/HlsPlaylistParser.h"
#include "hls/HlsVariantSelection.h"

#include <QTest>

using namespace AurenMediaBackend;

Q_DECLARE_METATYPE(std::optional<qint64>)

// Playlists as servers write them, and as a hostile server might: the parser
// takes bytes straight from the network.
class TestHlsPlaylistParser : public QObject
{
    Q_OBJECT

    const QUrl base{QStringLiteral("https://radio.example/live/index.m3u8")};

    static HlsMediaPlaylist media(const HlsPlaylist &parsed)
    {
        if (const auto *failure = std::get_if<HlsPlaylistError>(&parsed))
            qWarning() << "refused:" << failure->message;
        return std::get<HlsMediaPlaylist>(parsed);
    }

private Q_SLOTS:
    void media_listsSegmentsWithSequenceKeyAndMap()
    {
        const QByteArray text = "\xEF\xBB\xBF#EXTM3U\r\n"
                                "#EXT-X-VERSION:7\r\n"
                                "#EXT-X-TARGETDURATION:2\r\n"
                                "#EXT-X-MEDIA-SEQUENCE:41\r\n"
                                "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
                                "#EXTINF:2.005,first\r\n"
                                "seg41.m4s\r\n"
                                "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k?id=1\",IV=0x1F\r\n"
                                "#EXT-X-DISCONTINUITY\r\n"
                                "#EXTINF:1.5,\r\n"
                                "/other/seg42.m4s\r\n"
                                "#EXT-X-KEY:METHOD=NONE\r\n"
                                "#EXTINF:2,\r\n"
                                "http://cdn.example/seg43.m4s\r\n";
        const HlsMediaPlaylist playlist = media(HlsPlaylistParser::parse(text, base));
        QCOMPARE(playlist.targetDuration, 2.0);
        QCOMPARE(playlist.mediaSequence, 41);
        QVERIFY(!playlist.endList);
        QCOMPARE(playlist.segments.size(), 3u);
        const HlsSegment &first = playlist.segments[0];
        QCOMPARE(first.sequence, 41);
        QCOMPARE(first.duration, 2.005);
        QCOMPARE(first.uri, QUrl(QStringLiteral("https://radio.example/live/seg41.m4s")));
        QCOMPARE(first.map, QUrl(QStringLiteral("https://radio.example/live/init.mp4")));
        QVERIFY(!first.key.encrypted());
        QVERIFY(!first.discontinuity);
        const HlsSegment &second = playlist.segments[1];
        QCOMPARE(second.sequence, 42);
        QCOMPARE(second.uri, QUrl(QStringLiteral("https://radio.example/other/seg42.m4s")));
        QVERIFY(second.discontinuity);
        QCOMPARE(second.key.uri, QUrl(QStringLiteral("https://keys.example/k?id=1")));
        QVERIFY(second.key.iv.has_value());
        // A short IV is a number with leading zeros.
        QCOMPARE(second.key.iv->at(15), 0x1F);
        QCOMPARE(second.key.iv->at(0), 0);
        QVERIFY(!playlist.segments[2].key.encrypted());
        QCOMPARE(playlist.segments[2].uri.scheme(), QStringLiteral("http"));
    }

    void media_sequenceTagAfterASegmentNumbersThemAll()
    {
        const HlsMediaPlaylist playlist = media(HlsPlaylistParser::parse(
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXT-X-MEDIA-SEQUENCE:9\n#EXTINF:2,\nb.ts\n", base));
        QCOMPARE(playlist.segments.size(), 2u);
        QCOMPARE(playlist.segments[0].sequence, 9);
        QCOMPARE(playlist.segments[1].sequence, 10);
    }

    void media_endListMarksAFinishedPlaylist()
    {
        const HlsMediaPlaylist playlist = media(HlsPlaylistParser::parse(
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,\na.aac\n#EXT-X-ENDLIST\n", base));
        QVERIFY(playlist.endList);
        QCOMPARE(playlist.mediaSequence, 0);
        QCOMPARE(playlist.segments.size(), 1u);
    }

    // As ffmpeg's single_file writes them: the init segment and every
    // segment one range of the same file; a range without an offset
    // follows the one before it.
    void media_byteRangesFollowEachOtherInTheirResource()
    {
        const HlsMediaPlaylist playlist = media(HlsPlaylistParser::parse(
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"all.m4s\",BYTERANGE=\"765@0\"\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:31061@765\nall.m4s\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:31333\nall.m4s\n"
            "#EXTINF:2,\nwhole.m4s\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:100@5\nall.m4s\n", base));
        QCOMPARE(playlist.segments.size(), 4u);
        QCOMPARE(playlist.segments[0].mapRange, (HlsByteRange{0, 765}));
        QCOMPARE(playlist.segments[0].range, (HlsByteRange{765, 31061}));
        QCOMPARE(playlist.segments[1].range, (HlsByteRange{31826, 31333}));
        QVERIFY(!playlist.segments[2].range);
        QCOMPARE(playlist.segments[3].range, (HlsByteRange{5, 100}));
        QCOMPARE(playlist.segments[3].mapRange, (HlsByteRange{0, 765}));
    }

    void master_listsVariantsAndAudioRenditions()
    {
        const QByteArray text = "#EXTM3U\n"
                                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n"
                                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"muxed\"\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\n"
                                "low.m3u8\n"
                                "#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=2000000,AUDIO=\"aud\"\n"
                                "video.m3u8\n";
        const HlsPlaylist parsed = HlsPlaylistParser::parse(text, base);
        const auto &master = std::get<HlsMasterPlaylist>(parsed);
        QCOMPARE(master.variants.size(), 2u);
        QCOMPARE(master.variants[0].bandwidth, 64000);
        QCOMPARE(master.variants[0].codecs, QStringList{QStringLiteral("mp4a.40.5")});
        QCOMPARE(master.variants[1].codecs.size(), 2);
        QCOMPARE(master.variants[1].audioGroup, QStringLiteral("aud"));
        QCOMPARE(master.variants[1].uri, QUrl(QStringLiteral("https://radio.example/live/video.m3u8")));
        QCOMPARE(master.audio.size(), 1u); // the one without a URI is in the variants
        QVERIFY(master.audio[0].isDefault);
    }

    void looksLikeHls_tellsHlsFromPlainM3u()
    {
        QVERIFY(HlsPlaylistParser::looksLikeHls("#EXTM3U\n#EXT-X-TARGETDURATION:6\n"));
        QVERIFY(HlsPlaylistParser::looksLikeHls("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n"));
        QVERIFY(!HlsPlaylistParser::looksLikeHls("#EXTM3U\n#EXTINF:-1,Station\nhttp://radio.example/stream\n"));
    }

    void hostile_isRefusedWithAClearError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        const QByteArray head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        QTest::newRow("not a playlist") << QByteArray("<html>404</html>") << "Not an HLS playlist";
        QTest::newRow("empty") << QByteArray() << "Not an HLS playlist";
        QTest::newRow("huge") << QByteArray(head + QByteArray(HlsPlaylistParser::kMaxPlaylistBytes, '#'))
                              << "The HLS playlist is too large";
        QTest::newRow("endless line") << QByteArray(head + QByteArray(HlsPlaylistParser::kMaxLineBytes + 1, 'a'))
                                      << "The HLS playlist has a line that is too long";
        QTest::newRow("negative duration") << QByteArray(head + "#EXTINF:-2,\na.ts\n")
                                           << "The HLS playlist has an invalid segment duration";
        QTest::newRow("nan duration") << QByteArray(head + "#EXTINF:nan,\na.ts\n")
                                      << "The HLS playlist has an invalid segment duration";
        QTest::newRow("zero target") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:0\n#EXTINF:1,\na.ts\n")
                                     << "The HLS playlist has an invalid target duration";
        QTest::newRow("huge target") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1e12\n")
                                     << "The HLS playlist has an invalid target duration";
        QTest::newRow("no target") << QByteArray("#EXTM3U\n#EXTINF:1,\na.ts\n")
                                   << "The HLS playlist has an invalid target duration";
        QTest::newRow("negative sequence") << QByteArray(head + "#EXT-X-MEDIA-SEQUENCE:-5\n")
                                           << "The HLS playlist has an invalid media sequence";
        QTest::newRow("sequence at the end of the range")
            << QByteArray(head + "#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n")
            << "The HLS playlist has an invalid media sequence";
        QTest::newRow("segment without duration") << QByteArray(head + "a.ts\n")
                                                  << "The HLS playlist lists a segment without a duration";
        QTest::newRow("file segment") << QByteArray(head + "#EXTINF:1,\nfile:///etc/passwd\n")
                                      << "The HLS playlist has an unusable address: file:///etc/passwd";
        QTest::newRow("ftp segment") << QByteArray(head + "#EXTINF:1,\nftp://radio.example/a.ts\n")
                                     << "The HLS playlist has an unusable address: ftp://radio.example/a.ts";
        QTest::newRow("userinfo segment")
            << QByteArray(head + "#EXTINF:1,\nhttp://user:secret@radio.example/a.ts\n")
            << "The HLS playlist has an unusable address: http://radio.example/a.ts";
        QTest::newRow("key on file") << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///k\"\n")
                                     << "The HLS playlist has an unusable address: file:///k";
        QTest::newRow("key on data")
            << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,AAAA\"\n")
            << "The HLS playlist has an unusable address: data:text/plain;base64,AAAA";
        QTest::newRow("key without uri") << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128\n")
                                         << "The HLS playlist has an unusable address: ";
        QTest::newRow("key with userinfo")
            << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"https://me:pw@keys.example/k\"\n")
            << "The HLS playlist has an unusable address: https://keys.example/k";
        QTest::newRow("sample-aes") << QByteArray(head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n")
                                    << "The HLS playlist uses an encryption method that is not supported: SAMPLE-AES";
        QTest::newRow("bad iv") << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n")
                                << "The HLS playlist has an invalid key IV";
        QTest::newRow("long iv")
            << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + QByteArray(33, '1') + "\n")
            << "The HLS playlist has an invalid key IV";
        QTest::newRow("map on file") << QByteArray(head + "#EXT-X-MAP:URI=\"file:///init.mp4\"\n")
                                     << "The HLS playlist has an unusable address: file:///init.mp4";
        QTest::newRow("encrypted map without iv")
            << QByteArray(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"init.mp4\"\n")
            << "The HLS playlist encrypts an init segment without an IV";
        const char *const badRange = "The HLS playlist has an invalid byte range";
        QTest::newRow("byte range without offset, first")
            << QByteArray(head + "#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n") << badRange;
        QTest::newRow("byte range without offset, after another resource")
            << QByteArray(head + "#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\nb.ts\n")
            << badRange;
        QTest::newRow("byte range without offset, after a whole one")
            << QByteArray(head + "#EXTINF:1,\na.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n") << badRange;
        QTest::newRow("empty byte range") << QByteArray(head + "#EXTINF:1,\n#EXT-X-BYTERANGE:0@0\na.ts\n") << badRange;
        QTest::newRow("negative byte range") << QByteArray(head + "#EXTINF:1,\n#EXT-X-BYTERANGE:-5@0\na.ts\n") << badRange;
        QTest::newRow("byte range past the end of numbers")
            << QByteArray(head + "#EXTINF:1,\n#EXT-X-BYTERANGE:10@9223372036854775800\na.ts\n") << badRange;
        QTest::newRow("following byte range past the end of numbers")
            << QByteArray(head + "#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775800@0\na.ts\n"
                                 "#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n") << badRange;
        QTest::newRow("map byte range not a number")
            << QByteArray(head + "#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"x@0\"\n") << badRange;
        QTest::newRow("mixed") << QByteArray(head + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n")
                               << "The HLS playlist mixes variants and segments";
        QTest::newRow("variant without bandwidth") << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2\"\nv.m3u8\n")
                                                   << "The HLS playlist has a variant without a valid bandwidth";
        QTest::newRow("variant on file") << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///v.m3u8\n")
                                         << "The HLS playlist has an unusable address: file:///v.m3u8";
        QTest::newRow("rendition on file")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"file:///a.m3u8\"\n")
            << "The HLS playlist has an unusable address: file:///a.m3u8";
    }
    void hostile_isRefusedWithAClearError()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const HlsPlaylist parsed = HlsPlaylistParser::parse(text, base);
        QVERIFY(std::holds_alternative<HlsPlaylistError>(parsed));
        QCOMPARE(std::get<HlsPlaylistError>(parsed).message, message);
    }

    void hostile_relativeReferenceCannotLeaveHttp()
    {
        // Resolved against an https base, a path-only reference stays https;
        // a network-path reference cannot smuggle credentials in.
        const HlsPlaylist parsed =
            HlsPlaylistParser::parse("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n//u:p@evil.example/a.ts\n", base);
        QVERIFY(std::holds_alternative<HlsPlaylistError>(parsed));
    }

    void select_picksTheHighestBandwidthUnderTheCap_data()
    {
        QTest::addColumn<std::optional<qint64>>("cap");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no cap") << std::optional<qint64>() << "high.m3u8";
        QTest::newRow("cap between") << std::optional<qint64>(200000) << "mid.m3u8";
        QTest::newRow("cap on a variant") << std::optional<qint64>(128000) << "mid.m3u8";
        QTest::newRow("cap under all") << std::optional<qint64>(1000) << "low.m3u8";
    }
    void select_picksTheHighestBandwidthUnderTheCap()
    {
        QFETCH(std::optional<qint64>, cap);
        QFETCH(QString, expected);
        const QByteArray text = "#EXTM3U\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nmid.m3u8\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=48000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=9000000,CODECS=\"mp4a.40.2\"\nundecodable.m3u8\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=320000,CODECS=\"mp4a.40.34\"\nhigh.m3u8\n";
        HlsMasterPlaylist master = std::get<HlsMasterPlaylist>(HlsPlaylistParser::parse(text, base));
        master.variants[2].codecs = {QStringLiteral("ac-4")}; // an audio codec FFmpeg 5.1 has no decoder for
        QCOMPARE(HlsVariantSelection::choose(master, cap), base.resolved(QUrl(expected)));
    }

    void select_prefersTheDefaultAudioRendition()
    {
        const QByteArray text = "#EXTM3U\n"
                                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"fr.m3u8\"\n"
                                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES,URI=\"en.m3u8\"\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"a\"\n"
                                "v.m3u8\n";
        const auto master = std::get<HlsMasterPlaylist>(HlsPlaylistParser::parse(text, base));
        QCOMPARE(HlsVariantSelection::choose(master, std::nullopt), base.resolved(QUrl(QStringLiteral("en.m3u8"))));
    }

    void select_givesNoneWhenNoAudioDecodes()
    {
        HlsMasterPlaylist master;
        master.variants.push_back({base, 1000, {QStringLiteral("ac-4")}, {}});
        QVERIFY(!HlsVariantSelection::choose(master, std::nullopt));
        QVERIFY(HlsVariantSelection::decodesAudioCodec(QStringLiteral("mp4a.40.2")));
        QVERIFY(!HlsVariantSelection::decodesAudioCodec(QStringLiteral("avc1.4d401f")));
    }
};

QTEST_GUILESS_MAIN(TestHlsPlaylistParser)
#include "tst_hlsplaylistparser.moc"
