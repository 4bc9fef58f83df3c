/*
 * Runs playlist detection end to end and checks what comes out: the kind, the entry URLs, the
 * error text and the bytes left for the decoder. Each test sets up a source, a scripted answer, an
 * nginx document root or a file on disk, and passes its URL to resolve(), which spins the event
 * loop until the stream has decided or time runs out. Table-driven tests take their rows from the
 * _data() slot of the same name. The scripted server is new for each row, so its connection counts
 * start from zero, while nginx lives in a member until the whole run ends.
 */
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TestMedia.h"
#include "network/HttpProtocol.h"
#include "network/RadioStream.h"
#include "playlist/PlaylistResolver.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = PlaylistResolution::Kind;

// Lets Kind be a column type in the data tables and be read back by QFETCH. The macro has to stand
// outside any namespace, hence the full name.
Q_DECLARE_METATYPE(AurenMediaBackend::PlaylistResolution::Kind)

namespace {

// The length is taken from the body, so the client knows where the answer ends without the
// connection closing: "entry.mp3\n" is sent with Content-Length: 10.
QByteArray response(const QByteArray &contentType, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

constexpr int kTimeoutMs = 10000;

// What the source at `url` is, as the player learns it: a local file by
// its extension, a server's answer from what its radio stream reads on the
// one connection it opens. `audioBytes` gets what the stream buffered for
// its decoder.
PlaylistResolution resolve(const QUrl &url, qint64 *audioBytes = nullptr,
                           std::chrono::milliseconds playlistDeadline = RadioStream::kPlaylistDeadline)
{
    // No stream is opened for a local file, so audioBytes stays as the caller set it and the
    // deadline has no effect.
    if (url.isLocalFile())
        return PlaylistResolver::fromLocalFile(url);
    RadioStream stream;
    stream.setPlaylistDeadlineForTesting(playlistDeadline);
    QString streamError;
    QObject::connect(&stream, &Stream::errorOccurred, [&](const QString &message) { streamError = message; });
    stream.setUrl(url);
    stream.start();
    const StreamBuffer &buffer = stream.bufferForTesting();
    // Tells when the answer is final. NotPlaylist alone does not end the wait: the buffer must
    // also hold bytes or be finished, or else the depth read below could still be 0 for a source
    // that does send audio.
    const auto told = [&] {
        using State = PlaylistCapture::State;
        const State state = stream.playlist().state();
        return !streamError.isEmpty() || state == State::Complete || state == State::Failed
            || (state == State::NotPlaylist && (buffer.depth() > 0 || buffer.isFinished()));
    };
    // Returned as it stands when fromStream() yields nothing, so the default kind is what such a
    // source reports.
    PlaylistResolution resolution;
    // Processes events while it waits, which the stream needs to make progress. A timeout gets an
    // error text of its own, so a row expecting another message fails instead of passing by its
    // kind alone.
    if (!QTest::qWaitFor(told, kTimeoutMs)) {
        resolution.kind = Kind::Failed;
        resolution.error = u"the stream never told"_s;
    } else if (!streamError.isEmpty()) {
        resolution.kind = Kind::Failed;
        resolution.error = streamError;
    } else if (std::optional<PlaylistResolution> found = PlaylistResolver::fromStream(stream)) {
        resolution = *found;
    }
    // The depth is taken at the moment the wait ended, while the stream that owns the buffer is
    // still alive.
    if (audioBytes)
        *audioBytes = buffer.depth();
    return resolution;
}

// Keeps the order of the entries, so comparing two lists checks their order as well as their
// contents.
QStringList urls(const PlaylistResolution &resolution)
{
    QStringList out;
    for (const PlaylistEntry &entry : resolution.entries)
        out.append(entry.url.toString());
    return out;
}

} // namespace

// Whether a source is a playlist, told by what its server answers on the
// connection of its radio stream (against a scripted server and a real
// nginx) or by a local file's extension.
class TestPlaylistResolver : public QObject
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(), which Qt Test runs around each data row too.
    ScriptedHttpServer *server = nullptr;
    // A member rather than a local, so cleanupTestCase() can stop it even when a failed check
    // returns early from the test.
    std::unique_ptr<NginxServer> nginx;

private Q_SLOTS:
    void init()
    {
        server = new ScriptedHttpServer(this);
        QVERIFY(server->start());
    }
    void cleanup() { delete server; }

    // The expected entries may be relative to the server. The test resolves them against the
    // request URL, because the server's address is known only once it runs.
    void server_contentTypeOrTextExtensionDecides_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("pls") << u"/tune?id=7"_s << QByteArray("audio/x-scpls")
                             << QByteArray("[playlist]\nFile1=http://a.example/s\nTitle1=A\n") << Kind::Entries
                             << QStringList{u"http://a.example/s"_s};
        // The base directory of /lists/x is /lists/, so "../b.mp3" climbs to the root and becomes
        // /b.mp3.
        QTest::newRow("m3u, relative entry") << u"/lists/x"_s << QByteArray("audio/mpegurl")
                                             << QByteArray("#EXTM3U\n#EXTINF:-1,B\n../b.mp3\n") << Kind::Entries
                                             << QStringList{u"/b.mp3"_s};
        QTest::newRow("xspf") << u"/x"_s << QByteArray("application/xspf+xml")
                              << QByteArray("<playlist><trackList><track><location>http://c.example/</location>"
                                            "</track></trackList></playlist>")
                              << Kind::Entries << QStringList{u"http://c.example/"_s};
        QTest::newRow("text/plain .m3u") << u"/l.m3u"_s << QByteArray("text/plain; charset=utf-8")
                                         << QByteArray("https://d.example/\n") << Kind::Entries
                                         << QStringList{u"https://d.example/"_s};
        // A byte order mark, a blank line and a leading space all come before the URL, and none of
        // them may keep the text from being taken for a list.
        QTest::newRow("text/plain list by its text") << u"/listen"_s << QByteArray("text/plain")
                                                     << QByteArray("\xEF\xBB\xBF\r\n http://e.example/\n")
                                                     << Kind::Entries << QStringList{u"http://e.example/"_s};
        // The section header is spelled with a capital here, unlike in the first row, so its case
        // must not matter.
        QTest::newRow("text/plain pls by its text") << u"/tune"_s << QByteArray("text/plain")
                                                    << QByteArray("[Playlist]\nFile1=http://f.example/\n")
                                                    << Kind::Entries << QStringList{u"http://f.example/"_s};
        // Four bytes of tag and 4092 of filler make 4096, and the test expects all of them in the
        // audio buffer, including those looked at to reach the decision.
        QTest::newRow("text/plain audio") << u"/notes"_s << QByteArray("text/plain")
                                          << QByteArray("ID3\x03" + QByteArray(4092, 'x')) << Kind::NotPlaylist
                                          << QStringList{};
        QTest::newRow("text/plain html page") << u"/page"_s << QByteArray("text/plain")
                                              << QByteArray("<html>hello</html>") << Kind::NotPlaylist
                                              << QStringList{};
        // An audio media type outweighs the .pls in the path; the extension only counts for a type
        // as vague as text/plain.
        QTest::newRow("audio with a playlist's name") << u"/a.pls"_s << QByteArray("audio/mpeg")
                                                      << QByteArray(4096, 'x') << Kind::NotPlaylist << QStringList{};
        QTest::newRow("hls media playlist") << u"/live"_s << QByteArray("application/vnd.apple.mpegurl")
                                            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns1.ts\n")
                                            << Kind::Hls << QStringList{};
        // The same media type as an ordinary M3U list, so the #EXT-X- tag in the text has to make
        // the difference.
        QTest::newRow("hls master as audio/x-mpegurl")
            << u"/master"_s << QByteArray("audio/x-mpegurl")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n") << Kind::Hls << QStringList{};
        // The file: URL must vanish from the result, while the bare path resolves against the
        // server's URL and so stays a remote address.
        QTest::newRow("remote list naming local files")
            << u"/evil"_s << QByteArray("audio/x-mpegurl") << QByteArray("file:///etc/passwd\n/etc/shadow\n")
            << Kind::Entries << QStringList{u"/etc/shadow"_s}; // the second is a path on the server
    }
    void server_contentTypeOrTextExtensionDecides()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(Kind, kind);
        QFETCH(QStringList, entries);
        // The responder refers to this function's variables, which outlive the resolve() call that
        // triggers it.
        server->setResponder([&](ScriptedConnection &c) { c.send(response(contentType, body)); });
        const QUrl url = server->url(path);
        qint64 audioBytes = 0;
        const PlaylistResolution resolution = resolve(url, &audioBytes);
        QCOMPARE(resolution.kind, kind);
        QStringList expected;
        // Resolving leaves an absolute entry unchanged and gives one such as "/b.mp3" the server's
        // scheme, host and port.
        for (const QString &entry : std::as_const(entries))
            expected.append(url.resolved(QUrl(entry)).toString());
        QCOMPARE(urls(resolution), expected);
        // What is no playlist is the stream's, every byte of it, held ones included.
        QCOMPARE(audioBytes, kind == Kind::NotPlaylist ? body.size() : 0);
        // One connection serves both the question and the stream.
        QCOMPARE(server->connectionCount(), 1);
        QCOMPARE(server->connection(0)->requestHeader("User-Agent"), HttpProtocol::userAgent());
    }

    // A radio answer goes on playing on the connection its head came on.
    void server_radioAnswerStaysTheStreams()
    {
        // There is no Content-Length and the connection stays open, as with an endless station, so
        // the wait ends on buffered bytes and not on a finished buffer. The 8192 bytes stay below
        // the metadata interval of 16000, so no metadata block falls among them and all count as
        // audio.
        server->setResponder([](ScriptedConnection &c) {
            c.send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 16000\r\n\r\n" + QByteArray(8192, 'a'));
        });
        qint64 audioBytes = 0;
        QCOMPARE(resolve(server->url(u"/stream"_s), &audioBytes).kind, Kind::NotPlaylist);
        QCOMPARE(audioBytes, 8192);
        QCOMPARE(server->connectionCount(), 1);
    }

    // The base for relative entries is the address that finally answered. Against /old the entry
    // would become /entry.mp3; against the target it is /new/dir/entry.mp3.
    void server_relativeEntriesResolveAgainstTheRedirectTarget()
    {
        server->setResponder([](ScriptedConnection &c) {
            // The trailing space ends the request target, so only /old itself is redirected and
            // the follow-up request gets the list.
            if (c.request().startsWith("GET /old "))
                c.send("HTTP/1.1 302 Found\r\nLocation: /new/dir/list.m3u\r\nContent-Length: 0\r\n\r\n");
            else
                c.send(response("audio/x-mpegurl", "entry.mp3\n"));
        });
        const PlaylistResolution resolution = resolve(server->url(u"/old"_s));
        QCOMPARE(resolution.kind, Kind::Entries);
        QCOMPARE(resolution.location, server->url(u"/new/dir/list.m3u"_s));
        QCOMPARE(urls(resolution), QStringList{server->url(u"/new/dir/entry.mp3"_s).toString()});
    }

    void server_failuresAreClear_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("error");
        const QByteArray huge(2 * 1024 * 1024, '#');
        // No body follows, so the declared 2097152 bytes alone must cause the failure.
        QTest::newRow("declared too large")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: 2097152\r\n\r\n") << false
            << Kind::Failed << u"The playlist is larger than 1 MiB"_s;
        // Without a declared length the limit can only be noticed while the bytes arrive.
        QTest::newRow("sent too large") << "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n" + huge << true
                                        << Kind::Failed << u"The playlist is larger than 1 MiB"_s;
        // Neither a length nor a close marks the end, so the list stays incomplete until the
        // playlist deadline passes.
        QTest::newRow("trickled too slowly")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\nhttp://a.example/") << false
            << Kind::Failed << u"The playlist took too long to arrive"_s;
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << false
                                   << Kind::Failed << u"Network error: "_s;
        // Neither entry is usable, and the list fails with a reason. The message shows the user
        // name but leaves out the password "p".
        QTest::newRow("nothing playable")
            << response("audio/x-mpegurl", "ftp://a.example/x\nhttp://u:p@a.example/\n") << false << Kind::Failed
            << u"A playlist entry carries user information: http://u@a.example/"_s;
    }
    void server_failuresAreClear()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closeAfter);
        QFETCH(Kind, kind);
        QFETCH(QString, error);
        server->setResponder([&](ScriptedConnection &c) {
            c.send(answer);
            if (closeAfter)
                c.closeAfterSending();
        });
        // The 2 s deadline is well below the 10 s wait in resolve(), so the stream's own message
        // arrives before the helper gives up.
        const PlaylistResolution resolution = resolve(server->url(u"/list"_s), nullptr, 2000ms);
        QCOMPARE(resolution.kind, kind);
        // Only the beginning is compared, as the network error row gives just the fixed prefix of
        // its message.
        QVERIFY2(resolution.error.startsWith(error), qPrintable(resolution.error));
        QCOMPARE(resolution.entries.size(), 0);
    }

    void localFile_extensionDecides_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("entries");
        QTest::newRow("pls") << u"l.pls"_s << QByteArray("File1=a.flac\nFile2=https://a.example/\n") << Kind::Entries << 2;
        QTest::newRow("m3u8 upper case") << u"l.M3U8"_s << QByteArray("a.flac\n") << Kind::Entries << 1;
        // A known playlist extension without a single track is a failure, not NotPlaylist.
        QTest::newRow("xspf") << u"l.xspf"_s << QByteArray("<playlist/>") << Kind::Failed << 0;
        // The text would pass as a list of URLs, but for a local file the extension alone decides.
        QTest::newRow("flac") << u"l.flac"_s << QByteArray("http://a.example/\n") << Kind::NotPlaylist << 0;
        // One byte over the limit, the smallest size that must be refused.
        QTest::newRow("too large") << u"big.m3u"_s << QByteArray(PlaylistFormat::kMaxBytes + 1, '\n') << Kind::Failed
                                   << 0;
        QTest::newRow("hls") << u"l.m3u8"_s << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\n") << Kind::Hls << 0;
    }
    void localFile_extensionDecides()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(Kind, kind);
        QFETCH(int, entries);
        const QString path = TestMedia::writeFile(u"resolver-"_s + name, text);
        const PlaylistResolution resolution = resolve(QUrl::fromLocalFile(path));
        QCOMPARE(resolution.kind, kind);
        QCOMPARE(resolution.entries.size(), entries);
        // The guard keeps first() off an empty list. Both rows with entries start with a.flac,
        // which must resolve to the directory of the list.
        if (entries > 0)
            QCOMPARE(resolution.entries.first().url, QUrl::fromLocalFile(QFileInfo(path).absolutePath() + u"/a.flac"_s));
    }

    // The .m3u name does not turn a file that cannot be found into a failed playlist.
    void localFile_missingIsLeftToTheDecoder()
    {
        QCOMPARE(resolve(QUrl::fromLocalFile(TestMedia::mediaDir() + u"/missing.m3u"_s)).kind, Kind::NotPlaylist);
    }

    void nginx_servesPlaylistsByTheirMediaType()
    {
        nginx = std::make_unique<NginxServer>(u"nginx-playlists"_s);
        const QString failure = nginx->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString root = nginx->value("AUREN_TEST_HTTP_ROOT");
        // The file closes when the lambda returns, so its text is written out before nginx is
        // asked for it. A short write counts as a failure.
        const auto write = [&root](const QString &name, const QByteArray &text) {
            QFile file(root + u'/' + name);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        QVERIFY(write(u"station.xspf"_s, "<playlist><trackList><track><title>S</title><location>mount.ogg"
                                         "</location></track></trackList></playlist>"));
        QVERIFY(write(u"live.m3u8"_s, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg.ts\n"));
        QVERIFY(write(u"list.txt"_s, "http://a.example/\n"));

        const QUrl xspf = nginx->url("AUREN_TEST_HTTPS_URL", u"/station.xspf"_s);
        PlaylistResolution resolution = resolve(xspf);
        QCOMPARE(resolution.kind, Kind::Entries);
        QCOMPARE(urls(resolution), QStringList{xspf.resolved(QUrl(u"mount.ogg"_s)).toString()});
        QCOMPARE(resolution.entries.first().title, u"S"_s);

        // A redirect to the other port: relative entries follow it.
        resolution = resolve(nginx->url("AUREN_TEST_HTTP_URL", u"/to-https/station.xspf"_s));
        QCOMPARE(resolution.kind, Kind::Entries);
        QCOMPARE(urls(resolution), QStringList{xspf.resolved(QUrl(u"mount.ogg"_s)).toString()});

        QCOMPARE(resolve(nginx->url("AUREN_TEST_HTTP_URL", u"/live.m3u8"_s)).kind, Kind::Hls);
        // nginx sends .txt as "text/plain": the text decides.
        resolution = resolve(nginx->url("AUREN_TEST_HTTP_URL", u"/list.txt"_s));
        QCOMPARE(resolution.kind, Kind::Entries);
        QCOMPARE(urls(resolution), QStringList{u"http://a.example/"_s});
        // This test does not write sample.bin, so the document root must already hold it: a
        // missing file gives Failed, as the next check shows.
        QCOMPARE(resolve(nginx->url("AUREN_TEST_HTTP_URL", u"/sample.bin"_s)).kind, Kind::NotPlaylist);
        resolution = resolve(nginx->url("AUREN_TEST_HTTP_URL", u"/missing.xspf"_s));
        QCOMPARE(resolution.kind, Kind::Failed);
        QVERIFY2(resolution.error.startsWith(u"Network error: "_s), qPrintable(resolution.error));
        // The untrusted certificate is refused as the radio stream refuses it.
        resolution = resolve(nginx->url("AUREN_TEST_HTTPS_UNTRUSTED_URL", u"/station.xspf"_s));
        QCOMPARE(resolution.kind, Kind::Failed);
    }

    void cleanupTestCase() { nginx.reset(); }
};

// Provides the event loop that the waits need without requiring a display.
QTEST_GUILESS_MAIN(TestPlaylistResolver)
#include "tst_playlistresolver.moc"
