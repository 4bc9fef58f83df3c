#include "PlayerTestSupport.h"
#include "TestMedia.h"
#include "aurenplayterminal_HttpFileServer.h"
#include "aurenplayterminal_PtySession.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {
constexpr int kStartTimeoutMs = 15000;
constexpr int kExitTimeoutMs = 10000;
} // namespace

// auren-play on a terminal, as a user runs it from a shell: keys typed,
// Ctrl-C, signals, and the state the terminal is left in.
class TestAurenPlayTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (executable().isEmpty())
            QSKIP("auren-play is not built (examples are off)");
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        m_file = PlayerTestSupport::flacTone(10);
    }

    void endingBySignal_restoresTheTerminal_thenEndsByTheSignal_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("signo");
        QTest::newRow("Ctrl-C") << QByteArray("\x03") << SIGINT;
        QTest::newRow("SIGTERM") << QByteArray() << SIGTERM;
        QTest::newRow("SIGHUP") << QByteArray() << SIGHUP;
    }

    void endingBySignal_restoresTheTerminal_thenEndsByTheSignal()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, signo);
        PtySession session;
        QVERIFY(startPlaying(session));
        const termios before = session.terminalMode();
        QVERIFY2(!(before.c_lflag & (ICANON | ECHO)), "auren-play did not take the terminal out of line mode");
        if (keys.isEmpty())
            session.sendSignal(signo);
        else
            session.type(keys);
        QVERIFY(session.waitForExit(kExitTimeoutMs));

        // Ended by the signal itself, as a shell expects (it reports 128 + signo).
        QCOMPARE(session.exitSignal(), std::optional(signo));
        const termios after = session.terminalMode();
        QVERIFY2((after.c_lflag & ICANON) && (after.c_lflag & ECHO), "terminal left without line mode and echo");
        // The status line was ended, and keeps the position reached.
        QVERIFY2(session.output().endsWith('\n'), session.output().right(200).constData());
        QVERIFY2(reachedPosition(session.lastLine()), session.lastLine().constData());
    }

    void quit_keepsThePositionReached()
    {
        PtySession session;
        QVERIFY(startPlaying(session));
        session.type("q");
        QVERIFY(session.waitForExit(kExitTimeoutMs));
        QCOMPARE(session.exitCode(), std::optional(0));
        QVERIFY2(session.lastLine().startsWith("[Stopped] "), session.lastLine().constData());
        QVERIFY2(reachedPosition(session.lastLine()), session.lastLine().constData());
        QVERIFY(session.terminalMode().c_lflag & ECHO);
    }

    // Each row types its keys while playing, then a space: the space must
    // pause, whatever came before it, and nothing may have ended the player.
    void keys_escapeSequencesAreReadWhole_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("lone Esc") << QByteArray("\x1b") << u"^\\[Paused\\] "_s;
        // Shift-F2 in xterm: its last byte is no quit key.
        QTest::newRow("unknown sequence ending in Q") << QByteArray("\x1b[1;2Q") << u"^\\[Paused\\] "_s;
        // Ctrl-Right seeks 5 s like Right, from where it was (at least 0:01).
        QTest::newRow("arrow with modifier") << QByteArray("\x1b[1;5C") << u"^\\[Paused\\] .*\\] 0:0[6-9] / 0:10"_s;
    }

    void keys_escapeSequencesAreReadWhole()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, lastLine);
        PtySession session;
        QVERIFY(startPlaying(session));
        session.type(keys);
        session.type(" ");
        QVERIFY2(session.waitForOutput("[Paused]", kExitTimeoutMs), session.lastLine().constData());
        const QRegularExpression expected(lastLine);
        QVERIFY2(expected.match(QString::fromUtf8(session.lastLine())).hasMatch(), session.lastLine().constData());
        QVERIFY(!session.exitCode() && !session.exitSignal());
        session.type("q");
        QVERIFY(session.waitForExit(kExitTimeoutMs));
        QCOMPARE(session.exitCode(), std::optional(0));
    }

    // A plain web server's file cannot seek: the arrows must leave it
    // playing on from where it is, not send it back to the start.
    void seekKeys_leaveASourceThatCannotSeekPlayingOn()
    {
        const QString file = TestMedia::tone(u"aurenplay-unseekable.mp3"_s, 20);
        QVERIFY(!file.isEmpty());
        const HttpFileServer server(file);
        QVERIFY(!server.url().isEmpty());
        PtySession session;
        QVERIFY(session.start(executable(), {u"--backend"_s, u"pulseaudio"_s, server.url()}));
        QVERIFY2(session.waitForOutput("] 0:02 / ", kStartTimeoutMs), session.lastLine().constData());
        session.type("\x1b[C");
        session.type("\x1b[D");
        session.type(" "); // keys are read in order: once paused, the arrows have been taken
        QVERIFY2(session.waitForOutput("[Paused]", kExitTimeoutMs), session.lastLine().constData());
        const QByteArray paused = session.lastLine();
        QVERIFY2(paused.startsWith("[Paused] ") && !paused.contains("] 0:00 / ") && !paused.contains("] 0:01 / "),
                 paused.constData());
        session.type("q");
        QVERIFY(session.waitForExit(kExitTimeoutMs));
        QCOMPARE(session.exitCode(), std::optional(0));
    }

    // A station's title is the song heard; quitting does not turn the
    // last line back to the station's address.
    void quit_keepsTheStationTitleHeard()
    {
        const QString file = TestMedia::tone(u"aurenplay-station.mp3"_s, 20);
        QVERIFY(!file.isEmpty());
        const HttpFileServer server(file, "Night Shift");
        QVERIFY(!server.url().isEmpty());
        PtySession session;
        QVERIFY(session.start(executable(), {u"--backend"_s, u"pulseaudio"_s, server.url()}));
        QVERIFY2(session.waitForOutput("[Playing] Night Shift [", kStartTimeoutMs), session.output().right(300).constData());
        session.type("q");
        QVERIFY(session.waitForExit(kExitTimeoutMs));
        QCOMPARE(session.exitCode(), std::optional(0));
        QVERIFY2(session.lastLine().startsWith("[Stopped] Night Shift ["), session.lastLine().constData());
    }

    // A line wider than the terminal wraps, and each redraw in place then
    // leaves a line behind: the title gives way so that the line fits.
    void redraw_fitsALongTitleToTheTerminal()
    {
        const QString file = TestMedia::tone(u"aurenplay-"_s + QString(100, u'x') + u".flac"_s, 2);
        QVERIFY(!file.isEmpty());
        PtySession session;
        QVERIFY(session.start(executable(), {u"--backend"_s, u"pulseaudio"_s, file}));
        QVERIFY2(session.waitForOutput("0:01 / 0:02", kStartTimeoutMs), session.lastLine().constData());
        session.type("q");
        QVERIFY(session.waitForExit(kExitTimeoutMs));
        QByteArray text = session.output();
        text.replace("\033[K", "");
        for (const QByteArray &line : text.replace('\r', '\n').split('\n'))
            QVERIFY2(QString::fromUtf8(line).size() < PtySession::kColumns, line.constData());
        QVERIFY2(session.lastLine().contains("x\u2026 ["), session.lastLine().constData());
    }

    // Ctrl-Z hands the shell its terminal in line mode with echo while the
    // player is suspended; continued, the player takes keys again.
    void ctrlZ_suspendsInLineMode_andContinuesTakingKeys()
    {
        PtySession session;
        QVERIFY(startPlaying(session, PtySession::Mode::Job));
        session.type("\x1a");
        QVERIFY(session.waitForJobStopped(kExitTimeoutMs));
        const termios suspended = session.terminalMode();
        QVERIFY2((suspended.c_lflag & ICANON) && (suspended.c_lflag & ECHO), "terminal left raw while suspended");

        session.continueJob();
        QTRY_VERIFY2_WITH_TIMEOUT(!(session.terminalMode().c_lflag & (ICANON | ECHO)),
                                  "line mode kept after continuing", kExitTimeoutMs);
        session.type("q");
        QVERIFY(session.waitForExit(kExitTimeoutMs));
        QCOMPARE(session.exitCode(), std::optional(0));
    }

private:
    // Started on the test server, with at least a second heard.
    bool startPlaying(PtySession &session, PtySession::Mode mode = PtySession::Mode::SessionLeader)
    {
        return session.start(executable(), {u"--backend"_s, u"pulseaudio"_s, m_file}, mode)
            && session.waitForOutput("0:01 / 0:10", kStartTimeoutMs);
    }

    static QString executable()
    {
#ifdef AUREN_PLAY_EXECUTABLE
        return QString::fromUtf8(AUREN_PLAY_EXECUTABLE);
#else
        return {};
#endif
    }

    static bool reachedPosition(const QByteArray &line)
    {
        return line.contains(" / 0:10") && !line.contains("] 0:00 / ");
    }

    QString m_file;
};

QTEST_GUILESS_MAIN(TestAurenPlayTerminal)
#include "tst_aurenplayterminal.moc"
