#include "playlist/PlaylistFormat.h"
#include "playlist/PlaylistParser.h"
#include "playlist/PlaylistResolver.h"
#include "playlist/PlaylistWalk.h"

#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;
using Kind = PlaylistFormat::Kind;

Q_DECLARE_METATYPE(AurenMediaBackend::PlaylistFormat::Kind)

namespace {

const QUrl kRemote(u"http://radio.example/lists/station.pls"_s);
const QUrl kLocal = QUrl::fromLocalFile(u"/srv/music/lists/mix.m3u"_s);

// "url|title" per entry, so that a table row reads as what it expects.
QStringList described(const QList<PlaylistEntry> &entries)
{
    QStringList out;
    for (const PlaylistEntry &entry : entries)
        out.append(entry.url.toString() + u'|' + entry.title);
    return out;
}

} // namespace

class TestPlaylistParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_givesEntriesInOrderWithTitles_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("pls, numbers decide the order")
            << Kind::Pls
            << QByteArray("[playlist]\r\nNumberOfEntries=2\r\nFile2=http://b.example/live\r\nTitle2=Second\r\n"
                          "file1=http://a.example:8000/stream\r\ntitle1= First Station \r\nLength1=-1\r\nVersion=2\r\n")
            << kRemote << QStringList{u"http://a.example:8000/stream|First Station"_s, u"http://b.example/live|Second"_s};
        QTest::newRow("pls, relative against the playlist, title without file dropped")
            << Kind::Pls << QByteArray("[playlist]\nFile1=../mounts/high.mp3\nTitle3=Orphan\nFile0=http://zero.example/\n")
            << kRemote << QStringList{u"http://radio.example/mounts/high.mp3|"_s};
        QTest::newRow("m3u, plain with comments and blank lines")
            << Kind::M3u << QByteArray("# my stations\n\nhttp://a.example/one\n  \n/abs/two.ogg\nthree.flac\n")
            << kRemote
            << QStringList{u"http://a.example/one|"_s, u"http://radio.example/abs/two.ogg|"_s,
                           u"http://radio.example/lists/three.flac|"_s};
        QTest::newRow("extended m3u, #EXTINF title only for the next entry")
            << Kind::M3u
            << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Radio Caf\xC3\xA9, Paris\r\nhttp://a.example/cafe\r\n"
                          "http://b.example/untitled\r\n#EXTINF:123\r\nhttp://c.example/no-comma\r\n")
            << kRemote
            << QStringList{u"http://a.example/cafe|Radio Café, Paris"_s, u"http://b.example/untitled|"_s,
                           u"http://c.example/no-comma|"_s};
        QTest::newRow("local m3u, paths are paths")
            << Kind::M3u << QByteArray("a b#1.flac\n../other/x.ogg\n/abs/y.wav\nhttp://radio.example/z\n") << kLocal
            << QStringList{u"file:///srv/music/lists/a b%231.flac|"_s, u"file:///srv/music/other/x.ogg|"_s,
                           u"file:///abs/y.wav|"_s, u"http://radio.example/z|"_s};
        QTest::newRow("xspf, first location and title of each track")
            << Kind::Xspf
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><title>List</title><trackList>"
                          "<track><title>One</title><location>http://a.example/1</location>"
                          "<location>http://a.example/spare</location></track>"
                          "<track><location> relative/2.ogg </location></track>"
                          "<track><title>No location</title></track>"
                          "</trackList></playlist>")
            << kRemote << QStringList{u"http://a.example/1|One"_s, u"http://radio.example/lists/relative/2.ogg|"_s};
        QTest::newRow("xspf broken half way keeps what came before")
            << Kind::Xspf
            << QByteArray("<playlist><trackList><track><location>http://a.example/1</location></track>"
                          "<track><location>http://a.example/2</loc")
            << kRemote << QStringList{u"http://a.example/1|"_s};
        QTest::newRow("not a playlist at all") << Kind::Pls << QByteArray("\x00\xff\x10garbage", 10) << kRemote
                                               << QStringList{};
    }
    void parse_givesEntriesInOrderWithTitles()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, text);
        QFETCH(QUrl, base);
        QFETCH(QStringList, expected);
        QCOMPARE(described(PlaylistParser::parse(kind, text, base)), expected);
    }

    // Hostile input: whatever comes, the parser ends quickly with a bounded list.
    void parse_staysBoundedOnHostileInput_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qsizetype>("entries");
        const auto n = [](qsizetype count) { return count; };

        const QByteArray endless = "http://a.example/" + QByteArray(PlaylistParser::kMaxLineBytes * 4, 'x');
        QTest::newRow("m3u endless line, then a good one") << Kind::M3u << endless + "\nhttp://b.example/\n" << n(1);
        QTest::newRow("m3u endless line without end") << Kind::M3u << endless << n(0);
        QTest::newRow("pls endless title")
            << Kind::Pls << "File1=http://a.example/\nTitle1=" + QByteArray(1 << 20, 't') << n(1);
        QTest::newRow("m3u with thousands of entries")
            << Kind::M3u << QByteArray("http://a.example/s\n").repeated(50000) << PlaylistParser::kMaxEntries;
        QByteArray pls;
        for (int i = 1; i <= 5000; ++i)
            pls += "File" + QByteArray::number(i) + "=http://a.example/" + QByteArray::number(i) + "\n";
        QTest::newRow("pls with thousands of entries") << Kind::Pls << pls << PlaylistParser::kMaxEntries;
        QTest::newRow("pls numbered past int") << Kind::Pls << QByteArray("File99999999999=http://a.example/\n") << n(0);
        QTest::newRow("xspf billion laughs")
            << Kind::Xspf
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                          "<playlist><trackList><track><title>&f;&f;&f;&f;</title>"
                          "<location>http://a.example/</location></track></trackList></playlist>")
            << n(0);
        QTest::newRow("xspf external entity")
            << Kind::Xspf
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<playlist><trackList><track><location>&x;</location></track></trackList></playlist>")
            << n(0);
        QTest::newRow("more than the bound")
            << Kind::M3u << QByteArray("http://a.example/\n") + QByteArray(PlaylistFormat::kMaxBytes, '\n')
                                + "http://past-the-bound.example/\n"
            << n(1);
    }
    void parse_staysBoundedOnHostileInput()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, text);
        QFETCH(qsizetype, entries);
        const QList<PlaylistEntry> parsed = PlaylistParser::parse(kind, text, kRemote);
        QCOMPARE(parsed.size(), entries);
        for (const PlaylistEntry &entry : parsed) {
            QVERIFY(entry.url.toString().size() <= PlaylistParser::kMaxLineBytes);
            QVERIFY(entry.title.size() <= PlaylistParser::kMaxLineBytes);
        }
    }

    void refusal_letsOnlyHttpHttpsAndLocalFilesFromLocalLists_data()
    {
        QTest::addColumn<QUrl>("entry");
        QTest::addColumn<QUrl>("playlist");
        QTest::addColumn<bool>("refused");
        QTest::newRow("http from remote") << QUrl(u"http://a.example/"_s) << kRemote << false;
        QTest::newRow("https from remote") << QUrl(u"https://a.example/"_s) << kRemote << false;
        QTest::newRow("https from local") << QUrl(u"https://a.example/"_s) << kLocal << false;
        QTest::newRow("file from local") << QUrl(u"file:///srv/a.flac"_s) << kLocal << false;
        QTest::newRow("file from remote") << QUrl(u"file:///etc/passwd"_s) << kRemote << true;
        QTest::newRow("userinfo") << QUrl(u"http://trusted.example@evil.example/"_s) << kRemote << true;
        QTest::newRow("user and password") << QUrl(u"https://u:secret@a.example/"_s) << kLocal << true;
        QTest::newRow("ftp") << QUrl(u"ftp://a.example/x.mp3"_s) << kRemote << true;
        QTest::newRow("smb from local") << QUrl(u"smb://nas/x.mp3"_s) << kLocal << true;
        QTest::newRow("audiocd") << QUrl(u"audiocd:/Track 01.wav"_s) << kRemote << true;
        QTest::newRow("data") << QUrl(u"data:audio/mpeg;base64,AAAA"_s) << kRemote << true;
        QTest::newRow("http without host") << QUrl(u"http:///x"_s) << kRemote << true;
    }
    void refusal_letsOnlyHttpHttpsAndLocalFilesFromLocalLists()
    {
        QFETCH(QUrl, entry);
        QFETCH(QUrl, playlist);
        QFETCH(bool, refused);
        const std::optional<QString> reason = PlaylistResolver::refusal(entry, playlist);
        QCOMPARE(reason.has_value(), refused);
        if (reason)
            QVERIFY2(!reason->contains(u"secret"_s), qPrintable(*reason));
    }

    void fromText_refusesWhatMayNotBePlayedAndRoutesHls_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QUrl>("location");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("entries");
        const int entries = int(PlaylistResolution::Kind::Entries);
        const int failed = int(PlaylistResolution::Kind::Failed);
        const int hls = int(PlaylistResolution::Kind::Hls);
        QTest::newRow("mixed, refused ones dropped")
            << QByteArray("file:///etc/passwd\nftp://a.example/x\nhttp://ok.example/\n") << kRemote << entries << 1;
        QTest::newRow("only refused ones") << QByteArray("file:///etc/passwd\nsmb://nas/x\n") << kRemote << failed << 0;
        QTest::newRow("empty") << QByteArray() << kRemote << failed << 0;
        QTest::newRow("media playlist") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg1.ts\n")
                                        << kRemote << hls << 0;
        QTest::newRow("master playlist")
            << QByteArray("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=128000\r\nlow/index.m3u8\r\n") << kRemote << hls << 0;
        QTest::newRow("tag inside a title is no HLS")
            << QByteArray("#EXTM3U\n#EXTINF:-1,see #EXT-X-STREAM-INF\nhttp://ok.example/\n") << kRemote << entries << 1;
    }
    void fromText_refusesWhatMayNotBePlayedAndRoutesHls()
    {
        QFETCH(QByteArray, text);
        QFETCH(QUrl, location);
        QFETCH(int, kind);
        QFETCH(int, entries);
        const PlaylistResolution resolution = PlaylistResolver::fromText(Kind::M3u, text, location);
        QCOMPARE(int(resolution.kind), kind);
        QCOMPARE(resolution.entries.size(), entries);
        QCOMPARE(resolution.error.isEmpty(), kind != int(PlaylistResolution::Kind::Failed));
    }

    void format_fromContentTypeAndExtension_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("expected"); // -1: not a playlist
        QTest::newRow("scpls") << QByteArray("audio/x-scpls") << u"http://a/x"_s << int(Kind::Pls);
        QTest::newRow("x-mpegurl with charset") << QByteArray("Audio/X-MpegURL; charset=utf-8") << u"http://a/x"_s
                                                << int(Kind::M3u);
        QTest::newRow("mpegurl") << QByteArray("audio/mpegurl") << u"http://a/x"_s << int(Kind::M3u);
        QTest::newRow("apple mpegurl") << QByteArray("application/vnd.apple.mpegurl") << u"http://a/x"_s
                                       << int(Kind::M3u);
        QTest::newRow("xspf") << QByteArray(" application/xspf+xml ") << u"http://a/x"_s << int(Kind::Xspf);
        QTest::newRow("text/plain .pls") << QByteArray("text/plain") << u"http://a/listen.PLS"_s << int(Kind::Pls);
        QTest::newRow("text/plain .m3u8") << QByteArray("text/plain;charset=UTF-8") << u"http://a/l.m3u8"_s
                                          << int(Kind::M3u);
        QTest::newRow("text/plain without extension") << QByteArray("text/plain") << u"http://a/listen"_s << -1;
        QTest::newRow("audio") << QByteArray("audio/mpeg") << u"http://a/listen.pls"_s << -1;
        QTest::newRow("none") << QByteArray() << u"http://a/listen.m3u"_s << -1;
    }
    void format_fromContentTypeAndExtension()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, url);
        QFETCH(int, expected);
        std::optional<Kind> kind = PlaylistFormat::fromContentType(contentType);
        if (!kind && PlaylistFormat::isPlainText(contentType))
            kind = PlaylistFormat::fromExtension(QUrl(url));
        QCOMPARE(kind ? int(*kind) : -1, expected);
    }

    void walk_boundsDepthLoopsAndTries()
    {
        PlaylistWalk walk;
        const QUrl top(u"http://a.example/top.pls"_s);
        QVERIFY(!walk.enter(top, 0));
        QVERIFY(walk.visited(QUrl(u"http://a.example/top.pls#again"_s)));
        QVERIFY(walk.enter(top, 1)); // a loop
        QVERIFY(!walk.enter(QUrl(u"http://a.example/2.pls"_s), 1));
        QVERIFY(!walk.enter(QUrl(u"http://a.example/3.pls"_s), 2));
        QVERIFY(walk.enter(QUrl(u"http://a.example/4.pls"_s), 3)); // a fourth level
        for (int i = 0; i < PlaylistWalk::kMaxAttempts; ++i)
            QVERIFY(walk.takeAttempt());
        QVERIFY(!walk.takeAttempt());
    }
};

QTEST_GUILESS_MAIN(TestPlaylistParser)
#include "tst_playlistparser.moc"
