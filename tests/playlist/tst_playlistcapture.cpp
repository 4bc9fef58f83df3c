#include "network/HttpHeaders.h"
#include "playlist/PlaylistCapture.h"

#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;
using State = PlaylistCapture::State;

Q_DECLARE_METATYPE(AurenMediaBackend::PlaylistCapture::State)

namespace {

HttpHeaders head(const QByteArray &contentType, qint64 length = -1)
{
    HttpHeaders headers;
    headers.append("Content-Type", contentType);
    if (length >= 0)
        headers.append("Content-Length", QByteArray::number(length));
    return headers;
}

} // namespace

// What an answer is told to be from its head and first body bytes, fed as
// a server's reads may split them.
class TestPlaylistCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodyFedByteByByte_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<State>("state");
        QTest::addColumn<qsizetype>("heldBack"); // NotPlaylist: the body bytes handed back
        const QByteArray audio = "\xFF\xFB\x92\x64" + QByteArray(60, 'a');
        QTest::newRow("audio type, playlist name") << QByteArray("audio/mpeg") << u"/a.m3u"_s << audio << true
                                                   << State::NotPlaylist << qsizetype(0);
        QTest::newRow("playlist type") << QByteArray("audio/x-scpls") << u"/x"_s
                                       << QByteArray("[playlist]\nFile1=http://a/\n") << true << State::Complete
                                       << qsizetype(0);
        QTest::newRow("plain, extended m3u") << QByteArray("text/plain") << u"/x"_s
                                             << QByteArray("  #extm3u\nhttp://a/\n") << true << State::Complete
                                             << qsizetype(0);
        QTest::newRow("plain, xspf") << QByteArray("text/plain") << u"/x"_s
                                     << QByteArray("<?xml version=\"1.0\"?><playlist/>") << true << State::Complete
                                     << qsizetype(0);
        QTest::newRow("plain, audio") << QByteArray("text/plain") << u"/x"_s << audio << false << State::NotPlaylist
                                      << qsizetype(1);
        QTest::newRow("plain, http then other") << QByteArray("text/plain") << u"/x"_s
                                                << QByteArray("htt!" + audio) << false << State::NotPlaylist
                                                << qsizetype(4);
        QTest::newRow("plain, too short to tell") << QByteArray("text/plain") << u"/x"_s << QByteArray("\n#EXT")
                                                  << true << State::NotPlaylist << qsizetype(5);
        QTest::newRow("plain, blanks only") << QByteArray("text/plain") << u"/x"_s
                                            << QByteArray(PlaylistCapture::kMaxSniffBytes + 1, ' ') << false
                                            << State::NotPlaylist << PlaylistCapture::kMaxSniffBytes + 1;
    }
    void bodyFedByteByByte()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, ended);
        QFETCH(State, state);
        QFETCH(qsizetype, heldBack);
        PlaylistCapture capture;
        const QUrl location(u"http://radio.example"_s + path);
        capture.takeHead(head(contentType), location);
        QCOMPARE(capture.location(), location);
        QByteArray handedBack;
        for (qsizetype at = 0; at < body.size(); ++at) {
            if (!capture.holdsBody())
                break;
            capture.takeBody(body.sliced(at, 1));
            if (capture.state() == State::NotPlaylist)
                handedBack = capture.takeHeld();
        }
        if (ended && capture.holdsBody()) {
            capture.takeEnd();
            if (capture.state() == State::NotPlaylist)
                handedBack = capture.takeHeld();
        }
        QCOMPARE(capture.state(), state);
        if (state == State::Complete) {
            QCOMPARE(capture.text(), body);
        } else {
            // Every byte held back comes out, in order, and only once.
            QCOMPARE(handedBack, body.first(heldBack));
            QVERIFY(capture.takeHeld().isEmpty());
        }
    }

    void largerThanTheLimit_fails_data()
    {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qsizetype>("sent");
        QTest::newRow("declared") << qint64(PlaylistFormat::kMaxBytes + 1) << qsizetype(0);
        QTest::newRow("sent") << qint64(-1) << qsizetype(PlaylistFormat::kMaxBytes + 1);
        QTest::newRow("exactly the limit") << qint64(PlaylistFormat::kMaxBytes) << qsizetype(PlaylistFormat::kMaxBytes);
    }
    void largerThanTheLimit_fails()
    {
        QFETCH(qint64, declared);
        QFETCH(qsizetype, sent);
        PlaylistCapture capture;
        capture.takeHead(head("audio/x-mpegurl", declared), QUrl(u"http://radio.example/l"_s));
        const QByteArray piece(64 * 1024, '\n');
        for (qsizetype at = 0; at < sent && capture.holdsBody(); at += piece.size())
            capture.takeBody(QByteArrayView(piece).first(std::min(piece.size(), sent - at)));
        capture.takeEnd();
        if (declared == PlaylistFormat::kMaxBytes) {
            QCOMPARE(capture.state(), State::Complete);
            QCOMPARE(capture.text().size(), PlaylistFormat::kMaxBytes);
            return;
        }
        QCOMPARE(capture.state(), State::Failed);
        QCOMPARE(capture.error(), u"The playlist is larger than 1 MiB"_s);
        QVERIFY(capture.text().isEmpty());
    }

    // A new answer (a reconnect before any audio) is asked afresh.
    void reset_forgetsTheLastAnswer()
    {
        PlaylistCapture capture;
        capture.takeHead(head("audio/x-mpegurl"), QUrl(u"http://radio.example/l"_s));
        capture.takeBody("http://a/\n");
        capture.reset();
        QCOMPARE(capture.state(), State::AwaitingHead);
        capture.takeHead(head("audio/mpeg"), QUrl(u"http://radio.example/l"_s));
        QCOMPARE(capture.state(), State::NotPlaylist);
        QVERIFY(capture.takeHeld().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlaylistCapture)
#include "tst_playlistcapture.moc"
