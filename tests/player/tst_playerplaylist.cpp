/*
 * Plays playlists from disk and from a scripted HTTP server, and checks which entry ends up
 * playing, which error is reported when none does, and which paths the server was asked for.
 * init() gives each test and data row a new server whose responder logs the path in m_requested
 * and looks its answer up in m_answers. Tests fill m_answers before they call play(), and replace
 * the responder where they need a refusal, a delay or silence. Signal spies show that a failed
 * entry stays invisible while another one may still open.
 */
#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "ScriptedHttpServer.h"
#include "TestMedia.h"
#include "playlist/PlaylistWalk.h"

#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kTimeoutMs = 10000;

// Builds a complete answer. Content-Length is taken from the body, so the client can tell where it
// ends without the connection closing: the body "gone" gives a length of 4.
QByteArray response(const QByteArray &status, const QByteArray &contentType, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Takes the second word of the request line: "GET /lists/tune?id=7 HTTP/1.1" gives
// "/lists/tune?id=7". The query stays part of the path, so keys in m_answers have to include it. A
// line without a second word gives an empty path, since value(1) does not assert on a short list.
QByteArray requestPath(const ScriptedConnection &connection)
{
    const QByteArray line = connection.request().left(connection.request().indexOf('\r'));
    return line.split(' ').value(1);
}

} // namespace

// A source that is a station playlist plays its first entry that opens.
class TestPlayerPlaylist : public QObject
{
    Q_OBJECT

private:
    QString m_good;
    // The content of m_good, sent as the body where a remote entry has to play.
    QByteArray m_goodBytes;
    // Created in init() and deleted in cleanup(), so no connection or responder carries over into
    // the next test or row.
    ScriptedHttpServer *m_server = nullptr;
    // Path → answer; a path not listed is not found.
    QHash<QByteArray, QByteArray> m_answers;
    // Paths in order of arrival with repeats kept, so comparing the whole list also reveals a
    // source that was asked for twice.
    QList<QByteArray> m_requested;

    QUrl localList(const QString &name, const QByteArray &text) const
    {
        return fileUrl(TestMedia::writeFile(name, text));
    }

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        m_good = flacTone(1);
        QFile file(m_good);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_goodBytes = file.readAll();
    }
    void init()
    {
        m_answers.clear();
        m_requested.clear();
        m_server = new ScriptedHttpServer(this);
        QVERIFY(m_server->start());
        // The answer is looked up when a request arrives, not when the responder is set, so a test
        // can fill m_answers after init() has run.
        m_server->setResponder([this](ScriptedConnection &c) {
            const QByteArray path = requestPath(c);
            m_requested.append(path);
            c.send(m_answers.value(path, response("404 Not Found", "text/html", "gone")));
        });
    }
    void cleanup() { delete m_server; }

    void localPlaylist_firstEntryFailsSecondPlays()
    {
        // The first entry is a relative name with no file behind it, the second an absolute path
        // to the tone. Both carry a title, which lets the test tell whose title the player
        // reports.
        const QUrl list = localList(u"first-fails.m3u"_s, "#EXTM3U\n#EXTINF:-1,Missing\nmissing-entry.flac\n"
                                                          "#EXTINF:-1,The Good One\n" + m_good.toUtf8() + "\n");
        AurenPlayer player;
        QSignalSpy statuses(&player, &AurenPlayer::statusChanged);
        QSignalSpy titles(&player, &AurenPlayer::entryTitleChanged);
        player.setSource(list);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        QCOMPARE(player.status(), Status::LoadedMedia);
        QCOMPARE(player.error(), Error::NoError);
        QVERIFY(player.errorString().isEmpty());
        QCOMPARE(player.source(), list);
        QCOMPARE(player.duration(), std::optional(1000ms));
        QCOMPARE(player.entryTitle(), u"The Good One"_s);
        // A single change means that the title "Missing" was not announced before its entry
        // failed.
        QCOMPARE(titles.size(), 1);
        // The failed entry left no trace in the state.
        for (const QList<QVariant> &status : std::as_const(statuses))
            QVERIFY(status.first().value<Status>() != Status::InvalidMedia);

        // The title goes with the source.
        player.setSource(fileUrl(m_good));
        // Checked without a wait: setSource() itself has to clear the title, and that is the
        // second change counted below.
        QVERIFY(player.entryTitle().isEmpty());
        QCOMPARE(titles.size(), 2);
    }

    void localPlaylist_allFail_reportsTheLastError()
    {
        const QString text = TestMedia::writeFile(u"playlist-notes.flac"_s, QByteArray("only words\n").repeated(64));
        // The entries are a text file, a host under the reserved .example domain and a missing
        // file. Only the last one explains "No such file or directory", so the expected message
        // shows that the last error wins over the earlier ones.
        const QUrl list =
            localList(u"all-fail.m3u"_s, text.toUtf8() + "\nhttps://u:pw@radio.example/\nlast-missing.flac\n");
        AurenPlayer player;
        QSignalSpy statuses(&player, &AurenPlayer::statusChanged);
        player.setSource(list);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(player.error(), Error::FormatError);
        QCOMPARE(player.errorString(), u"Failed to open media container: No such file or directory"_s);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(statuses.size(), 2); // LoadingMedia, InvalidMedia: one report, after all failed
        QVERIFY(player.entryTitle().isEmpty());
    }

    void remotePlaylist_firstEntryFailsSecondPlays()
    {
        // The URL has no playlist extension, so the content type and the text have to identify the
        // list. /gone is not in m_answers and gets the 404. The second entry is relative to
        // /lists/, so "../media/tone.flac" becomes /media/tone.flac.
        m_answers.insert("/lists/tune?id=7", response("200 OK", "audio/x-scpls",
                                                "[playlist]\nFile1=/gone\nTitle1=Gone\nFile2=../media/tone.flac\n"
                                                "Title2=Second Station\nNumberOfEntries=2\n"));
        m_answers.insert("/media/tone.flac", response("200 OK", "audio/flac", m_goodBytes));
        AurenPlayer player;
        const QUrl list = m_server->url(u"/lists/tune?id=7"_s);
        player.setSource(list);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        QCOMPARE(player.error(), Error::NoError);
        QCOMPARE(player.entryTitle(), u"Second Station"_s);
        QCOMPARE(player.source(), list);
        // Each source is asked for once: the stream's connection brings the list too.
        QCOMPARE(m_requested, (QList<QByteArray>{"/lists/tune?id=7", "/gone", "/media/tone.flac"}));
    }

    // An entry whose server refuses the stream: its stream's error is no failure of the source while
    // another entry may open, and the cause when none does.
    void remotePlaylist_entryWhoseStreamFails_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("plays");
        QTest::newRow("then a good one") << QByteArray("/refuses-stream.flac\n/media/tone.flac\n") << true;
        QTest::newRow("alone") << QByteArray("/refuses-stream.flac\n") << false;
    }
    void remotePlaylist_entryWhoseStreamFails()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, plays);
        m_answers.insert("/list", response("200 OK", "audio/x-mpegurl", list));
        m_answers.insert("/media/tone.flac", response("200 OK", "audio/flac", m_goodBytes));
        // Replaces the responder from init(), so it has to log the path itself for the count at
        // the end. The 403 is what makes the first entry fail.
        m_server->setResponder([this](ScriptedConnection &c) {
            const QByteArray path = requestPath(c);
            m_requested.append(path);
            if (path == "/refuses-stream.flac")
                c.send(response("403 Forbidden", "text/html", "no"));
            else
                c.send(m_answers.value(path, response("200 OK", "audio/flac", m_goodBytes.first(64))));
        });
        AurenPlayer player;
        QSignalSpy statuses(&player, &AurenPlayer::statusChanged);
        QSignalSpy errors(&player, &AurenPlayer::errorChanged);
        player.setSource(m_server->url(u"/list"_s));
        player.play();
        // The same refusal has two outcomes. With a good entry after it, no errorChanged and no
        // InvalidMedia may appear; alone, it becomes the one error of the source, with the
        // server's status in the text.
        if (plays) {
            QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
            QCOMPARE(player.error(), Error::NoError);
            for (const QList<QVariant> &status : std::as_const(statuses))
                QVERIFY(status.first().value<Status>() != Status::InvalidMedia);
            QCOMPARE(errors.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
            QCOMPARE(player.error(), Error::NetworkError);
            QCOMPARE(player.errorString(), u"Network error: Server responded with status 403"_s);
            QCOMPARE(errors.size(), 1);
        }
        // Holds for both rows: the refused entry is neither retried nor asked for again over a
        // second connection.
        QCOMPARE(m_requested.count("/refuses-stream.flac"), 1);
    }

    void remotePlaylist_unplayable_isAClearErrorAndNothingIsOpened_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // %1: the server's URL without trailing slash
        QTest::addColumn<QList<QByteArray>>("requested");
        const QByteArray m3u = "audio/x-mpegurl";
        QTest::newRow("local file from the network")
            << m3u << "file://" + m_good.toUtf8() + "\n"
            << u"A playlist from the network may not open a local file: file://"_s + m_good
            << QList<QByteArray>{"/list"};
        // Both entries are refused for their scheme and the message names the second, so here too
        // the last error is the one reported.
        QTest::newRow("other schemes") << m3u << QByteArray("ftp://127.0.0.1/x.flac\nsmb://nas/x.flac\n")
                                       << u"A playlist entry is neither http, https nor a file: smb://nas/x.flac"_s
                                       << QList<QByteArray>{"/list"};
        // /list leads to /b.m3u, which leads back to /list. The repeat is noticed before it is
        // fetched, so the server sees two requests and not three.
        QTest::newRow("loop") << m3u << QByteArray("/b.m3u\n")
                              << u"The playlist refers back to itself: %1/list"_s
                              << QList<QByteArray>{"/list", "/b.m3u"};
        // Counting /list as the first, /d3.m3u is the fourth playlist in the chain. It is still
        // requested and is the one the message names, while its own entry /d4.m3u is not asked
        // for.
        QTest::newRow("nested too deep") << m3u << QByteArray("/d1.m3u\n")
                                         << u"Playlists are nested more than 3 levels deep: %1/d3.m3u"_s
                                         << QList<QByteArray>{"/list", "/d1.m3u", "/d2.m3u", "/d3.m3u"};
    }
    void remotePlaylist_unplayable_isAClearErrorAndNothingIsOpened()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(QList<QByteArray>, requested);
        m_answers.insert("/list", response("200 OK", contentType, text));
        // These lists are served in all rows; the requested column decides which of them a row may
        // reach.
        m_answers.insert("/b.m3u", response("200 OK", "audio/x-mpegurl", "/list\n"));
        m_answers.insert("/d1.m3u", response("200 OK", "audio/x-mpegurl", "/d2.m3u\n"));
        m_answers.insert("/d2.m3u", response("200 OK", "audio/x-mpegurl", "/d3.m3u\n"));
        m_answers.insert("/d3.m3u", response("200 OK", "audio/x-mpegurl", "/d4.m3u\n"));
        AurenPlayer player;
        player.setSource(m_server->url(u"/list"_s));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        // The source is remote in all rows, so the error is a NetworkError even where the entry at
        // fault names a local file.
        QCOMPARE(player.error(), Error::NetworkError);
        // The expected texts continue with "/list" or "/d3.m3u" after %1, so the URL's trailing
        // slash is cut to avoid a double one.
        QString serverUrl = m_server->url().toString();
        serverUrl.chop(1);
        // arg() is used only where the text has a %1, because QString warns when there is no place
        // marker to replace.
        QCOMPARE(player.errorString(), error.contains(u"%1"_s) ? error.arg(serverUrl) : error);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(m_requested, requested);
    }

    // Playlists in playlists on a slow server, the last with many entries
    // that all fail slowly: the load gives up once its time is spent, with
    // the entries not yet tried left unasked, rather than after all of them.
    void remotePlaylist_slowLevels_endWhenTheTimeIsSpent()
    {
        using AurenMediaBackend::PlaylistWalk;
        // The budget is set on the class and not on a player, so it would outlast this test. The
        // guard puts kBudget back even when a failed check returns early.
        PlaylistWalk::setBudgetForTesting(1500ms);
        const auto restore = qScopeGuard([] { PlaylistWalk::setBudgetForTesting(PlaylistWalk::kBudget); });
        constexpr int kEntries = 30;
        QByteArray entries;
        for (int entry = 1; entry <= kEntries; ++entry)
            entries += "/gone" + QByteArray::number(entry) + ".flac\n";
        m_answers.insert("/list", response("200 OK", "audio/x-mpegurl", "/slow1.m3u\n"));
        m_answers.insert("/slow1.m3u", response("200 OK", "audio/x-mpegurl", "/slow2.m3u\n"));
        m_answers.insert("/slow2.m3u", response("200 OK", "audio/x-mpegurl", entries));
        m_server->setResponder([this](ScriptedConnection &c) {
            const QByteArray path = requestPath(c);
            m_requested.append(path);
            const QByteArray answer = m_answers.value(path, response("404 Not Found", "text/html", "gone"));
            // Three lists at 250 ms take about 750 ms of the 1500 ms, which leaves time for
            // roughly three entries. Trying all 30 would take another 7.5 s and still end within
            // kTimeoutMs, so the time limit of the test alone would not notice it. With the
            // connection as context, the timer is dropped if the connection is destroyed first.
            QTimer::singleShot(250ms, &c, [&c, answer] { c.send(answer); });
        });
        AurenPlayer player;
        QSignalSpy statuses(&player, &AurenPlayer::statusChanged);
        player.setSource(m_server->url(u"/list"_s));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(player.errorString(), u"The playlist took too long to resolve"_s);
        QCOMPARE(player.error(), Error::NetworkError);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(statuses.size(), 2); // LoadingMedia, InvalidMedia
        // The three lists come in a fixed order, but how many entries follow depends on timing, so
        // of those only the last is checked, as one that must not be asked for.
        QCOMPARE(m_requested.mid(0, 3), (QList<QByteArray>{"/list", "/slow1.m3u", "/slow2.m3u"}));
        QVERIFY2(!m_requested.contains("/gone" + QByteArray::number(kEntries) + ".flac"),
                 m_requested.join(' ').constData());
    }

    // An HLS playlist at a URL that does not say so goes to the HLS stream,
    // which reads it again and asks for its segments.
    void remoteHlsPlaylist_goesToTheHlsStream()
    {
        m_answers.insert("/live?station=4", response("200 OK", "application/vnd.apple.mpegurl",
                                                     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n"
                                                     "#EXTINF:2,\nseg7.ts\n#EXT-X-ENDLIST\n"));
        AurenPlayer player;
        player.setSource(m_server->url(u"/live?station=4"_s));
        player.play();
        // The request for the segment is the goal. /seg7.ts has no entry in m_answers and gets a
        // 404, so the test does not wait for playback.
        QTRY_VERIFY_WITH_TIMEOUT(m_requested.contains("/seg7.ts"), kTimeoutMs);
        // The first request finds out what the URL holds, the second is the HLS stream reading the
        // playlist for itself.
        QCOMPARE(m_requested.mid(0, 2), (QList<QByteArray>{"/live?station=4", "/live?station=4"}));
    }

    // A player destroyed while it asks a server whether its source is a
    // playlist: the question is dropped, and the load ends with the player
    // rather than waiting for an answer (or an event loop) that never comes.
    void destroyedWhileAskingTheServer_theLoadEndsWithThePlayer()
    {
        // Logs the request but sends nothing, which keeps the load waiting for as long as the
        // player lives.
        m_server->setResponder([this](ScriptedConnection &c) { m_requested.append(requestPath(c)); });
        // Static because a message handler is a plain function pointer, so its lambda cannot
        // capture locals. Statics outlive the call, hence the clear() before use.
        static QStringList linesDuring;
        static bool destroying = false;
        linesDuring.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
                if (destroying && qstrcmp(context.category, "org.orvik.aurenmediabackend.player") == 0)
                    linesDuring << message;
            });
        // Runs on an early return as well, so later tests get back the previous handler and the
        // default logging rules.
        const auto restore = qScopeGuard([previous] {
            QLoggingCategory::setFilterRules(QString());
            qInstallMessageHandler(previous);
        });
        QLoggingCategory::setFilterRules(u"org.orvik.aurenmediabackend.player.debug=true"_s);
        auto player = std::make_unique<AurenPlayer>();
        player->setSource(m_server->url(u"/never-answers"_s));
        player->play();
        // Once the request has arrived, the load is known to be waiting for the server, which is
        // the moment the player has to be destroyed in.
        QTRY_COMPARE_WITH_TIMEOUT(m_requested.size(), 1, kTimeoutMs);
        // The flag is up only during reset(), so the expected line counts only if the load resumes
        // and gives up inside the destructor. Had it been left to a later turn of the event loop,
        // the line would come too late to be recorded.
        destroying = true;
        player.reset();
        destroying = false;
        QVERIFY2(linesDuring.contains(u"startLoad resumed after its player was destroyed, discarding"_s),
                 qPrintable(linesDuring.join(u'\n')));
        // The server learns of the dropped connection through the event loop, so this is awaited
        // and not checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connection(0)->isOpen(), kTimeoutMs);
    }
};

// Runs on a QCoreApplication, which supplies an event loop without needing a display.
QTEST_GUILESS_MAIN(TestPlayerPlaylist)
#include "tst_playerplaylist.moc"
