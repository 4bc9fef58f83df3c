/*
 * Gives AurenPlayer local files and URLs whose load fails, and checks that it ends in InvalidMedia
 * with an error text and that the same player can play a good file afterwards. The _data functions
 * build the bad inputs as table rows, and the matching test runs once per row with a fresh player.
 * Results of a load are awaited with the QTRY macros, which turn the event loop until the state
 * arrives. m_good, set once in initTestCase(), is the source that has to play before or after the
 * bad one.
 */
#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kTimeoutMs = 5000;

// The decoder's texts for a source that cannot be started; FFmpeg's reason
// may follow them after a colon.
const QStringList kStartFailures = {u"Failed to initialize media input"_s, u"Failed to open media container"_s,
                                    u"No supported audio stream found"_s,  u"Audio codec setup failed"_s,
                                    u"Audio resampler setup failed"_s,     u"Failed to allocate decoder resources"_s};

// The size check demands a reason after the separator: "Audio codec setup failed" has 24
// characters, so with ": " alone it is 26 long and rejected, while one more character passes. An
// empty message matches nothing.
bool isStartFailure(const QString &message)
{
    return std::any_of(kStartFailures.cbegin(), kStartFailures.cend(), [&](const QString &text) {
        return message == text || (message.startsWith(text + u": "_s) && message.size() > text.size() + 2);
    });
}

// A file nobody may read. Root reads through any mode bits, so there a
// directory stands in: it exists but cannot be read as a file either.
QString unreadableFile()
{
    if (geteuid() == 0) {
        const QString dir = TestMedia::mediaDir() + u"/unreadable-dir.flac"_s;
        QDir().mkpath(dir);
        return dir;
    }
    const QString path = TestMedia::writeFile(u"unreadable.flac"_s, QByteArray(4096, 'x'));
    QFile::setPermissions(path, QFileDevice::Permissions());
    return path;
}

// A FLAC file starts with a 4-byte marker, a 4-byte block header and 34 bytes of stream
// information, so 30 bytes end inside that block. If the tone cannot be opened, the empty path
// makes the test's first check fail.
QString truncatedFlac()
{
    QFile good(flacTone(1));
    if (!good.open(QIODevice::ReadOnly))
        return {};
    // Cut inside the stream header, so the container cannot even be opened.
    return TestMedia::writeFile(u"truncated.flac"_s, good.read(30));
}

} // namespace

class TestPlayerBadInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        m_good = fileUrl(flacTone(1));
    }

    void badFile_isInvalidMediaAndThePlayerStaysUsable_data()
    {
        QTest::addColumn<QString>("path");
        // An empty message accepts whatever isStartFailure() accepts; a filled one must match
        // exactly.
        QTest::addColumn<QString>("message");
        const QString cannotOpen = u"Failed to open media container: "_s;
        const QString noAudio = u"No supported audio stream found"_s;
        QTest::newRow("missing") << TestMedia::mediaDir() + u"/does-not-exist.flac"_s
                                 << cannotOpen + u"No such file or directory"_s;
        // The expected reason follows the same geteuid() test as unreadableFile(), so the two must
        // change together.
        QTest::newRow("unreadable") << unreadableFile()
                                    << cannotOpen + (geteuid() == 0 ? u"Is a directory"_s : u"Permission denied"_s);
        // What FFmpeg makes of these depends on its probing; any of the
        // decoder's start failures is a fine answer, an empty one is not.
        QTest::newRow("empty") << TestMedia::writeFile(u"empty.flac"_s, QByteArray()) << QString();
        QTest::newRow("text") << TestMedia::writeFile(u"notes.flac"_s, QByteArray("just some words\n").repeated(64))
                              << QString();
        // The container itself is valid, so the expected failure is the later search for an audio
        // stream, without an FFmpeg reason.
        QTest::newRow("video only")
            << TestMedia::generate(u"video-only.mkv"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                         u"testsrc=size=64x64:rate=5:duration=1"_s, u"-an"_s})
            << noAudio;
        QTest::newRow("truncated") << truncatedFlac() << QString();
    }

    void badFile_isInvalidMediaAndThePlayerStaysUsable()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QVERIFY(!path.isEmpty());
        AurenPlayer player;
        SignalRecorder recorder(&player);
        QVERIFY(testSink(player));

        // First while another source plays, so the failure also has to stop it.
        player.setSource(m_good);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);

        // Drops the signals of the good source, so the list compared below starts with the change
        // to the bad one.
        recorder.clear();
        player.setSource(fileUrl(path));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(player.error(), Error::FormatError);
        if (message.isEmpty())
            QVERIFY2(isStartFailure(player.errorString()), qPrintable(player.errorString()));
        else
            QCOMPARE(player.errorString(), message);
        // Rows without a fixed message learn their text only here, so the retry is compared with
        // the first attempt.
        const QString firstMessage = player.errorString();
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(player.source(), fileUrl(path));
        // Compared as a whole, the filtered list proves a single error report, sent after the
        // status has changed.
        const QStringList tail = recorder.only({u"statusChanged"_s, u"errorChanged"_s});
        QCOMPARE(tail, (QStringList{u"statusChanged(LoadingMedia)"_s, u"statusChanged(InvalidMedia)"_s,
                                    u"errorChanged(FormatError)"_s}));

        // Retrying the same bad source fails the same way, not worse.
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, kTimeoutMs);
        QCOMPARE(player.errorString(), firstMessage);

        // No wait stands between setSource() and the two checks after it: the old error has to be
        // gone on return, before play() starts a load.
        player.setSource(m_good);
        QCOMPARE(player.error(), Error::NoError);
        QVERIFY(player.errorString().isEmpty());
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
        QCOMPARE(player.status(), Status::LoadedMedia);
        QCOMPARE(player.duration(), std::optional(1000ms));
    }

    void unsupportedScheme_failsItsLoadWithAMessage_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<Error>("error");
        QTest::newRow("radio") << QUrl(u"http://127.0.0.1:9/stream"_s) << Error::NetworkError;
        QTest::newRow("cd") << QUrl(u"audiocd:/?device=/dev/null&track=1"_s) << Error::NetworkError;
        QTest::newRow("remote") << QUrl(u"sftp://127.0.0.1:9/x.flac"_s) << Error::NetworkError;
    }

    void unsupportedScheme_failsItsLoadWithAMessage()
    {
        QFETCH(QUrl, url);
        QFETCH(Error, error);
        AurenPlayer player;
        // Seekability is read before play(), so it rests on the scheme alone: false for the radio
        // row, true for audiocd and sftp.
        player.setSource(url);
        // Only http(s) sources start out not seekable.
        QCOMPARE(player.isSeekable(), url.scheme() != u"http"_s);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::InvalidMedia, 15000);
        QCOMPARE(player.error(), error);
        QVERIFY(!player.errorString().isEmpty());
        QCOMPARE(player.playbackState(), State::StoppedState);
        player.setSource(m_good);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, kTimeoutMs);
    }

private:
    QUrl m_good;
};

QTEST_GUILESS_MAIN(TestPlayerBadInput)
#include "tst_playerbadinput.moc"
