/*
 * Starts the player program as a child process and judges it by its exit code and by the text it
 * writes. Tests build small media files, pass them to run() and search the captured output for
 * status lines such as "[Not played] name". Cases on the null backend need no sound server, while
 * those that need real playback skip unless PULSE_SERVER is set. The exit codes expected are 0 for
 * success, 1 for an unusable output or source, and 2 for a bad option.
 */
#include "PlayerTestSupport.h"
#include "ProgramRun.h"
#include "TestMedia.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The demo player run as a script would run it: no terminal, silent output.
class TestAurenPlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A skip here makes Qt Test pass over all the test functions, so the empty result that run()
    // returns without an executable is never judged.
    void initTestCase()
    {
#ifndef AUREN_PLAY_EXECUTABLE
        QSKIP("auren-play is not built (examples are off)");
#endif
    }

    void generatedFile_playsAndExitsZero()
    {
        const QString file = PlayerTestSupport::flacTone(1);
        const auto [code, out, err] = run({u"--backend"_s, u"null"_s, file, file});
        QCOMPARE(code, 0);
        QVERIFY2(!err.contains(u"auren-play:"_s), qPrintable(err));
        QVERIFY2(out.contains(u"player-tone-1s.flac"_s), qPrintable(out));
        QVERIFY2(out.contains(u"0:01"_s), qPrintable(out));
        QVERIFY(!out.contains(u"\033"_s)); // plain lines when not on a terminal
        // Said plainly: the null output plays nothing, and that is no error.
        QVERIFY2(out.startsWith(u"Output: null (plays nothing"_s), qPrintable(out));
        QVERIFY2(out.contains(u"[Not played] "_s + QFileInfo(file).fileName()), qPrintable(out));
        QVERIFY2(!out.contains(u"[Error]"_s), qPrintable(out));
        // Checked means opened: not before its length is known.
        static const QRegularExpression uncheckedLine(u"^\\[Not played\\] .* / --:--"_s,
                                                      QRegularExpression::MultilineOption);
        // MultilineOption lets ^ match at the start of each output line; without it only the very
        // first line, the output announcement, would be examined.
        QVERIFY2(!uncheckedLine.match(out).hasMatch(), qPrintable(out));
    }

    // The null output checks each source: one that cannot be opened is an
    // error, shown as such, and the next one is still checked.
    void nullOutput_showsABrokenSourceAsAnError()
    {
        const QString broken = TestMedia::writeFile(u"aurenplay-not-audio.mp3"_s, "plain text, not audio\n");
        const QString good = PlayerTestSupport::flacTone(1);
        const auto [code, out, err] = run({u"--backend"_s, u"null"_s, broken, good});
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(u"aurenplay-not-audio.mp3: Failed to open media container"_s), qPrintable(err));
        const QString brokenName = QFileInfo(broken).fileName();
        QVERIFY2(out.contains(u"[Error] "_s + brokenName), qPrintable(out));
        QVERIFY2(!out.contains(u"[Not played] "_s + brokenName), qPrintable(out));
        QVERIFY2(out.contains(u"[Not played] "_s + QFileInfo(good).fileName()), qPrintable(out));
    }

    // A tagged file is shown by its tags, an untagged one by its file name.
    void title_comesFromTheTags_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("shown");
        QTest::newRow("artist and title") << QStringList{u"artist=The Testers"_s, u"title=Night Shift"_s}
                                          << u"[Not played] The Testers \u2013 Night Shift"_s;
        QTest::newRow("title only") << QStringList{u"title=Night Shift"_s} << u"[Not played] Night Shift"_s;
        // An empty expectation stands for the file name, which is known only once the test
        // function has made the file and fills it in. An artist without a title is not enough to
        // name the track.
        QTest::newRow("artist only: the file name") << QStringList{u"artist=The Testers"_s} << QString();
    }

    void title_comesFromTheTags()
    {
        QFETCH(QStringList, tags);
        QFETCH(QString, shown);
        QStringList metadata;
        // Each tag becomes a pair of arguments, so two tags give four list entries: -metadata,
        // artist=..., -metadata, title=...
        for (const QString &tag : tags)
            metadata << u"-metadata"_s << tag;
        const QString file = TestMedia::tone(u"aurenplay-tags.flac"_s, 0.5, 440, 44100, 2, metadata);
        QVERIFY(!file.isEmpty());
        const auto [code, out, err] = run({u"--backend"_s, u"null"_s, file});
        QCOMPARE(code, 0);
        const QString expected = shown.isEmpty() ? u"[Not played] "_s + QFileInfo(file).fileName() : shown;
        QVERIFY2(out.contains(expected), qPrintable(out));
    }

    void generatedFiles_playToTheirEndOnPulseAudio()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        const QString one = PlayerTestSupport::flacTone(1);
        const QString three = PlayerTestSupport::flacTone(3);
        const auto [code, out, err] = run({u"--backend"_s, u"pulseaudio"_s, u"--volume"_s, u"50"_s, one, three});
        QCOMPARE(code, 0);
        QVERIFY2(!err.contains(u"auren-play:"_s), qPrintable(err));
        // Both titles were shown playing, the second to its end, at the volume asked for.
        QVERIFY2(out.contains(u"[Playing] "_s + QFileInfo(one).fileName()), qPrintable(out));
        QVERIFY2(out.contains(u"[Finished] "_s + QFileInfo(three).fileName()), qPrintable(out));
        QVERIFY2(out.contains(u"0:03 / 0:03  vol 50%"_s), qPrintable(out));
        QVERIFY2(out.startsWith(u"Output: PulseAudio\n"_s), qPrintable(out));
        // Buffering means nothing for a local file.
        QVERIFY2(!out.contains(u"buffer"_s), qPrintable(out));
    }

    // The player reports a switch as several signals, some while part of its
    // state is still the old track's: no line may mix the two tracks.
    void trackSwitch_eachLineShowsOneTrack_data()
    {
        QTest::addColumn<QString>("secondFile");
        QTest::addColumn<int>("secondRate");
        QTest::newRow("gapless, same format") << u"aurenplay-switch-b.flac"_s << 44100;
        // The first file is FLAC at 44100 Hz in both rows, so this row changes both codec and
        // sample rate at the switch.
        QTest::newRow("format change") << u"aurenplay-switch-b.mp3"_s << 48000;
    }

    void trackSwitch_eachLineShowsOneTrack()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        QFETCH(QString, secondFile);
        QFETCH(int, secondRate);
        // Title and length both differ between the tracks, 3 s against 2 s, so a line that pairs
        // one track's title with the other's duration can be told.
        const QString first = TestMedia::tone(u"aurenplay-switch-a.flac"_s, 3, 440, 44100, 2,
                                              TestMedia::metadataArgs({u"artist=Test Artist"_s, u"title=Tone A"_s}));
        const QString second = TestMedia::tone(secondFile, 2, 660, secondRate, 2,
                                               TestMedia::metadataArgs({u"artist=Test Artist"_s, u"title=Tone B"_s}));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const auto [code, out, err] = run({u"--backend"_s, u"pulseaudio"_s, first, second});
        QCOMPARE(code, 0);

        // What each track may show: its tags with its duration, and, while
        // it loads, its file name before the duration is known.
        const QHash<QString, QString> durations{{u"Test Artist \u2013 Tone A"_s, u"0:03"_s},
                                                {u"Test Artist \u2013 Tone B"_s, u"0:02"_s},
                                                {QFileInfo(first).fileName(), u"--:--"_s},
                                                {QFileInfo(second).fileName(), u"--:--"_s}};
        // Captures title, position and duration: "[Playing] song.flac [####....] 0:01 / 0:03  vol
        // 100%" yields song.flac, 0:01 and 0:03. The duration is matched loosely, as non-space
        // characters, so that --:-- is captured too. Lines of another shape, such as the output
        // announcement, are skipped below.
        static const QRegularExpression shape(u"^\\[[A-Za-z ]+\\] (.*) \\[[#.]+\\] (\\d+:\\d\\d) / (\\S+)  vol"_s);
        QSet<QString> seen;
        for (const QString &line : out.split(u'\n')) {
            const QRegularExpressionMatch match = shape.match(line);
            if (!match.hasMatch())
                continue;
            const QString title = match.captured(1);
            QVERIFY2(durations.contains(title), qPrintable(line));
            seen.insert(title);
            const QString duration = durations.value(title);
            QVERIFY2(match.captured(3) == duration, qPrintable(u"duration of another track: "_s + line));
            // Plain string order is enough for positions here because both sides are m:ss with one
            // minute digit: 0:02 <= 0:03 holds, while 0:03 carried over into the two-second track
            // fails. While the duration is unknown the position must still be 0:00.
            const QString position = match.captured(2);
            QVERIFY2(duration == u"--:--"_s ? position == u"0:00"_s : position <= duration,
                     qPrintable(u"position of another track: "_s + line));
        }
        // Without this the test would pass when no line matched the pattern at all, since the loop
        // would have checked nothing.
        QVERIFY2(seen.contains(u"Test Artist \u2013 Tone A"_s) && seen.contains(u"Test Artist \u2013 Tone B"_s),
                 qPrintable(out));
    }

    // The library falls back to another output when the one asked for
    // cannot be opened; a user who named one is told, and nothing plays.
    void askedOutputUnusable_exitsNonZeroAndSaysSo_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("message");
        QTest::newRow("pulseaudio") << u"pulseaudio"_s << u"PULSE_SERVER"_s << u"the PulseAudio output cannot be used"_s;
        QTest::newRow("pipewire") << u"pipewire"_s << u"PIPEWIRE_RUNTIME_DIR"_s << u"the PipeWire output cannot be used"_s;
    }

    void askedOutputUnusable_exitsNonZeroAndSaysSo()
    {
        QFETCH(QString, backend);
        QFETCH(QString, variable);
        QFETCH(QString, message);
        // A server address where nothing listens.
        const QTemporaryDir nowhere;
        QVERIFY(nowhere.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PULSE_SERVER takes a socket address, here unix: and a path ending in /native, while
        // PIPEWIRE_RUNTIME_DIR takes the directory that would hold the socket. The temporary
        // directory is empty and lives until the function returns, so neither socket exists during
        // the run.
        env.insert(variable, variable == u"PULSE_SERVER"_s ? u"unix:"_s + nowhere.path() + u"/native"_s : nowhere.path());
        const auto [code, out, err] = run({u"--backend"_s, backend, PlayerTestSupport::flacTone(1)}, env);
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(u"auren-play: "_s + message), qPrintable(err));
        QVERIFY2(!out.contains(u"[Playing]"_s), qPrintable(out));
    }

    // A 1 kHz tone lights the bar that holds 1 kHz and leaves the far ones empty.
    void spectrum_drawsTheBarsOfWhatPlays()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        // With the common formula 2595 * log10(1 + f / 700), 40 Hz is about 63 mel, 1 kHz about
        // 1000 and 16 kHz about 3575, so the tone lies at 937 / 3512 * 24 = 6.4, inside bar 6
        // counted from 0.
        const QString tone = TestMedia::tone(u"aurenplay-spectrum-1k.flac"_s, 2, 1000);
        const auto [code, out, err] = run({u"--backend"_s, u"pulseaudio"_s, u"--spectrum"_s, tone});
        QCOMPARE(code, 0);
        const QStringList lines = out.split(u'\n');
        // Walks the lines from the end to get the newest spectrum line, and yields an empty string
        // if there is none, which the check below reports with the whole output.
        const QString last = [&] {
            for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
                if (it->startsWith(u"spectrum ["_s))
                    return *it;
            }
            return QString();
        }();
        QVERIFY2(!last.isEmpty(), qPrintable(out));
        // The prefix "spectrum [" is 10 characters long, then come 24 bars of one character each
        // and one closing character, 35 in all.
        const QString bars = last.mid(10, 24);
        // The exact length also keeps the at() calls below inside the string, as a shorter line
        // ends the test here.
        QCOMPARE(last.size(), 10 + 24 + 1);
        // 1 kHz lies in bar 6 of the 24 mel bands from 40 Hz to 16 kHz.
        QVERIFY2(bars.at(6) != u' ', qPrintable(last));
        QCOMPARE(bars.at(0), u' ');
        QCOMPARE(bars.at(23), u' ');
    }

    void version_printsTheLibraryVersion()
    {
        const auto [code, out, err] = run({u"--version"_s});
        QCOMPARE(code, 0);
        QCOMPARE(out.trimmed(), u"auren-play "_s + QLatin1StringView(AUREN_VERSION));
    }

    void missingFile_exitsNonZeroWithTheMessage()
    {
        const QString missing = TestMedia::mediaDir() + u"/auren-play-missing.flac"_s;
        const auto [code, out, err] = run({u"--backend"_s, u"null"_s, missing});
        QVERIFY(code != 0);
        QVERIFY2(err.contains(u"auren-play-missing.flac"_s), qPrintable(err));
        QVERIFY2(err.contains(u"Failed to open media container"_s), qPrintable(err));
    }

    void replayGain_optionsReachThePlayer()
    {
        const QString file = PlayerTestSupport::flacTone(1);
        // The preamp value starts with a dash, so this also shows that -4.5 is taken as the value
        // of --preamp and not as another option.
        const auto [code, out, err] =
            run({u"--backend"_s, u"null"_s, u"--replaygain"_s, u"album"_s, u"--preamp"_s, u"-4.5"_s, file});
        QCOMPARE(code, 0);
        QVERIFY2(out.contains(u"\nReplayGain: album, preamp -4.5 dB\n"_s), qPrintable(out));
        // Off, the default, is not announced.
        const auto [offCode, offOut, offErr] = run({u"--backend"_s, u"null"_s, file});
        QCOMPARE(offCode, 0);
        QVERIFY2(!offOut.contains(u"ReplayGain"_s), qPrintable(offOut));
    }

    void badOption_exitsNonZero_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("backend") << QStringList{u"--backend"_s, u"oss"_s} << u"unknown backend"_s;
        QTest::newRow("replaygain mode") << QStringList{u"--replaygain"_s, u"loud"_s} << u"--replaygain takes"_s;
        QTest::newRow("replaygain mode, capitalised") << QStringList{u"--replaygain"_s, u"Track"_s}
                                                      << u"--replaygain takes"_s;
        QTest::newRow("preamp not a number") << QStringList{u"--preamp"_s, u"loud"_s} << u"--preamp takes"_s;
        QTest::newRow("preamp beyond 15 dB") << QStringList{u"--preamp"_s, u"20"_s} << u"--preamp takes"_s;
        // NaN needs its own row because ordered comparisons with it are false: a range test that
        // only rejects values below -15 or above 15 would let it through.
        QTest::newRow("preamp nan") << QStringList{u"--preamp"_s, u"nan"_s} << u"--preamp takes"_s;
    }

    void badOption_exitsNonZero()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // A file argument is added so that the complaint is about the option and not about having
        // nothing to play. x.flac is not created here, yet code 2 is expected, not 1: the bad
        // option must be refused before the source matters.
        const auto [code, out, err] = run(args + QStringList{u"x.flac"_s});
        QCOMPARE(code, 2);
        QVERIFY2(err.contains(message), qPrintable(err));
    }

private:
    // Common way to start the player. The default environment is read anew at each call;
    // askedOutputUnusable_exitsNonZeroAndSaysSo passes a changed copy, which leaves the test
    // process's own variables as they were.
    static ProgramRun::Result run(const QStringList &args,
                                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
#ifdef AUREN_PLAY_EXECUTABLE
        return ProgramRun::run(QString::fromUtf8(AUREN_PLAY_EXECUTABLE), args, env);
#else
        Q_UNUSED(args);
        Q_UNUSED(env);
        return {};
#endif
    }
};

QTEST_GUILESS_MAIN(TestAurenPlay)
#include "tst_aurenplay.moc"
