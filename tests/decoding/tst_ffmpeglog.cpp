// FFmpeg's own log lines inside a host application: they arrive at Qt's
// message handler in the library's FFmpeg category (warnings and above by
// default, everything once the category's debug lines are on), from
// whichever thread FFmpeg logs on, and never on stderr behind the host's back.

#include "decoder_support.h"

#include "TestMedia.h"
#include "decoding/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace DecoderTest;
using AurenMediaBackend::FfmpegLog::install;

// Lets the optional travel through test data columns. An empty one means that no line at all is
// expected.
Q_DECLARE_METATYPE(std::optional<QtMsgType>)

namespace {

constexpr const char *kCategory = "org.orvik.aurenmediabackend.ffmpeg";

// What reaches file descriptor 2 while alive: where FFmpeg's default
// callback writes, behind the host's message handler.
class StderrCapture
{
public:
    StderrCapture()
    {
        if (!file.open())
            return;
        // Text still in stdio's buffer belongs to the old target and has to leave before the
        // descriptor is switched.
        std::fflush(stderr);
        // The duplicate keeps the real stderr reachable. A value of 0 or more also marks the
        // capture as active.
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    // Ends the capture before reading, because restoring flushes the last buffered text into the
    // file. The writes moved the offset that both descriptors share, hence the seek back to the
    // start.
    QByteArray take()
    {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    // Does nothing the second time: after take() has run, saved is -1 and the destructor leaves
    // stderr alone.
    void restore()
    {
        if (saved < 0)
            return;
        // Flushed while descriptor 2 still points at the file, or the buffered rest would show up
        // on the real stderr.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    QTemporaryFile file;
    int saved = -1;
};

QStringList textsOfType(const LogCapture &log, QtMsgType type)
{
    QStringList texts;
    for (const LogCapture::Line &line : log.entries()) {
        if (line.type == type)
            texts << line.text;
    }
    return texts;
}

} // namespace

class tst_FfmpegLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badInput_ffmpegsComplaintReachesTheCategory_notStderr_data();
    void badInput_ffmpegsComplaintReachesTheCategory_notStderr();
    void levels_warningsByDefault_everythingAtDebug_data();
    void levels_warningsByDefault_everythingAtDebug();
    void debugRules_showFfmpegsOwnDebugLines();
    void linesFromManyThreads_arriveWhole();
};

void tst_FfmpegLog::badInput_ffmpegsComplaintReachesTheCategory_notStderr_data()
{
    // The column "decode" has two uses: it says whether opening should succeed, and so whether
    // there is anything to drain. "line" is a pattern that at least one warning has to match.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("decode");
    QTest::addColumn<QString>("line");

    QTest::newRow("text named .mp3, while opening")
        << TestMedia::writeFile(QStringLiteral("log-text.mp3"),
                                QByteArray("This is a shopping list, not a song.\n").repeated(40))
        << false << QStringLiteral("^\\[mp3 @ 0x[0-9a-f]+\\] Failed to read frame size");
    // The codec decodes on threads of its own; the cut frame is found there.
    const QByteArray whole = fileBytes(TestMedia::tone(QStringLiteral("log-tone.flac"), 4, 440, 44100, 2));
    // The first half keeps the file's header, so opening succeeds and the complaint comes only
    // while frames are decoded.
    QTest::newRow("flac cut in its data, while decoding")
        << TestMedia::writeFile(QStringLiteral("log-cut.flac"), whole.left(whole.size() / 2)) << true
        << QStringLiteral("^\\[flac @ 0x[0-9a-f]+\\] \\S");
}

void tst_FfmpegLog::badInput_ffmpegsComplaintReachesTheCategory_notStderr()
{
    QFETCH(QString, path);
    QFETCH(bool, decode);
    QFETCH(QString, line);
    QVERIFY(!path.isEmpty());

    // Both captures stand before the decoder exists, so that lines logged while opening are seen
    // too.
    StderrCapture stderrCapture;
    LogCapture log(kCategory, false);
    {
        auto decoder = fileDecoder(path);
        const bool opened = decoder->initialize().success;
        QCOMPARE(opened, decode);
        if (decode)
            QCOMPARE(drain(*decoder).eofCount, 1);
    }
    // Taken after the block above has destroyed the decoder, so anything written during its
    // teardown counts as well.
    const QByteArray direct = stderrCapture.take();
    QVERIFY2(direct.isEmpty(), direct.constData());

    const QStringList warnings = textsOfType(log, QtWarningMsg);
    QVERIFY2(!warnings.filter(QRegularExpression(line)).isEmpty(), qPrintable(warnings.join(u'\n')));
    // Lines come whole, without FFmpeg's line ends.
    for (const QString &text : warnings)
        QVERIFY2(!text.endsWith(u'\n'), qPrintable(text));
    // Debug lines stay off by default.
    QVERIFY(textsOfType(log, QtDebugMsg).isEmpty());
}

void tst_FfmpegLog::levels_warningsByDefault_everythingAtDebug_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<std::optional<QtMsgType>>("byDefault");
    QTest::addColumn<std::optional<QtMsgType>>("withDebug");

    // A typed empty value: the row's stream operator needs the exact column type, which a bare
    // std::nullopt does not have.
    const std::optional<QtMsgType> none;
    QTest::newRow("panic") << AV_LOG_PANIC << std::optional(QtCriticalMsg) << std::optional(QtCriticalMsg);
    QTest::newRow("fatal") << AV_LOG_FATAL << std::optional(QtCriticalMsg) << std::optional(QtCriticalMsg);
    QTest::newRow("error") << AV_LOG_ERROR << std::optional(QtWarningMsg) << std::optional(QtWarningMsg);
    QTest::newRow("warning") << AV_LOG_WARNING << std::optional(QtWarningMsg) << std::optional(QtWarningMsg);
    QTest::newRow("info") << AV_LOG_INFO << none << std::optional(QtDebugMsg);
    QTest::newRow("verbose") << AV_LOG_VERBOSE << none << std::optional(QtDebugMsg);
    QTest::newRow("debug") << AV_LOG_DEBUG << none << std::optional(QtDebugMsg);
    QTest::newRow("trace") << AV_LOG_TRACE << none << std::optional(QtDebugMsg);
    // Quiet is numerically below panic, so a plain "at or below the threshold" comparison would
    // let it through. The row expects nothing in either mode.
    QTest::newRow("quiet") << AV_LOG_QUIET << none << none;
}

void tst_FfmpegLog::levels_warningsByDefault_everythingAtDebug()
{
    QFETCH(int, level);
    QFETCH(std::optional<QtMsgType>, byDefault);
    QFETCH(std::optional<QtMsgType>, withDebug);

    for (const bool debug : {false, true}) {
        // Fresh captures for each pass, so that lines of the default pass cannot be counted in the
        // debug pass.
        StderrCapture stderrCapture;
        LogCapture log(kCategory, debug);
        // No decoder is opened in this test, so the callback is installed by hand, once the
        // capture for this pass is in place.
        install();
        av_log(nullptr, level, "level %d line %s\n", level, debug ? "with debug" : "by default");
        const QByteArray direct = stderrCapture.take();
        QVERIFY2(direct.isEmpty(), direct.constData());

        const std::optional<QtMsgType> expected = debug ? withDebug : byDefault;
        const QList<LogCapture::Line> lines = log.entries();
        // No line expected: the list must be empty, and the checks below, which read its first
        // entry, are skipped.
        if (!expected) {
            QVERIFY(lines.isEmpty());
            continue;
        }
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].type, *expected);
        // The line break of the format string is gone: a warning, level 24, arrives as "level 24
        // line by default".
        QCOMPARE(lines[0].text, QStringLiteral("level %1 line %2").arg(level).arg(debug ? "with debug" : "by default"));
    }
}

void tst_FfmpegLog::debugRules_showFfmpegsOwnDebugLines()
{
    // Some of FFmpeg's debug lines are only made when its own level asks for
    // them; the category's rules set that level when a source is opened.
    LogCapture log(kCategory, true);
    // A sound file that is only opened, not drained, so the lines looked for come from opening
    // alone. The pattern wants FFmpeg's own context prefix, which tells them from other debug
    // lines.
    auto decoder = fileDecoder(TestMedia::tone(QStringLiteral("log-good.flac"), 1, 440, 44100, 2));
    QVERIFY(decoder->initialize().success);
    const QStringList debugLines = textsOfType(log, QtDebugMsg);
    QVERIFY2(!debugLines.filter(QRegularExpression(QStringLiteral("^\\[flac @ 0x[0-9a-f]+\\] "))).isEmpty(),
             qPrintable(debugLines.join(u'\n')));
}

void tst_FfmpegLog::linesFromManyThreads_arriveWhole()
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    StderrCapture stderrCapture;
    LogCapture log(kCategory, false, false);
    install();
    {
        // The jthreads join when this block ends, so each line has been logged before stderr and
        // the log are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    // A line in two pieces, as FFmpeg writes some of its own.
                    av_log(nullptr, AV_LOG_WARNING, "thread %d ", t);
                    // Only this second piece ends in a line break. Both calls are expected as
                    // entries of their own, the first keeping its trailing space.
                    av_log(nullptr, AV_LOG_WARNING, "line %d\n", i);
                }
            });
        }
    }
    QVERIFY(stderrCapture.take().isEmpty());

    // 8 threads with 200 rounds of two pieces make 3200 entries.
    QStringList expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i)
            expected << QStringLiteral("thread %1 ").arg(t) << QStringLiteral("line %1").arg(i);
    }
    QStringList texts = log.lines();
    QCOMPARE(texts.size(), expected.size());
    texts.sort();
    expected.sort();
    QCOMPARE(texts, expected);
}

QTEST_GUILESS_MAIN(tst_FfmpegLog)
#include "tst_ffmpeglog.moc"
