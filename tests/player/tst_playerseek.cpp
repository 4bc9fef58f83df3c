// Seeks while a short track plays: what is heard after the seek starts at
// or up to one codec frame before the target and runs on from there to the
// end of the track, once.

#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kRate = 44100;
constexpr int kTimeoutMs = 5000;

QString countingFile(const QString &ext, double seconds)
{
    const QStringList codec =
        ext == u"wav"_s ? QStringList{u"-c:a"_s, u"pcm_s16le"_s} : QStringList{u"-sample_fmt"_s, u"s16"_s};
    return TestMedia::frameCounter(u"player-count-%1s.%2"_s.arg(seconds).arg(ext), seconds, kRate, codec);
}

// A player on the test sink that plays path; null when it does not start.
std::unique_ptr<AurenPlayer> startPlaying(const QString &path)
{
    auto player = std::make_unique<AurenPlayer>();
    player->setSource(fileUrl(path));
    player->play();
    if (!QTest::qWaitFor([&] { return player->playbackState() == State::PlayingState; }, kTimeoutMs))
        return nullptr;
    return player;
}

// Renders until something is heard after a seek; false on a timeout.
bool renderUntilHeard(AurenMediaBackend::TestSinkControl *sink)
{
    sink->clearCaptured();
    return QTest::qWaitFor([&] {
        sink->render(4096);
        return !sink->captured().empty();
    }, kTimeoutMs);
}

double firstHeardMs(const AurenMediaBackend::TestSinkControl *sink)
{
    return double(TestMedia::counterFrameIndex(sink->captured().data())) * 1000.0 / kRate;
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Times the decode thread was switched out so far (each sleep and each
// wake-up counts), or -1 when there is none. It is the first thread named
// "auren-decode": the codec threads that a decoder starts later inherit it.
long decodeThreadSwitches()
{
    const QString tasks = u"/proc/self/task"_s;
    long decodeThread = -1;
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readProcFile(tasks + u'/' + tid + u"/comm"_s).trimmed() == "auren-decode"
            && (decodeThread < 0 || tid.toLong() < decodeThread))
            decodeThread = tid.toLong();
    }
    if (decodeThread < 0)
        return -1;
    long switches = 0;
    const QByteArray status = readProcFile(tasks + u'/' + QString::number(decodeThread) + u"/status"_s);
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return switches;
}

} // namespace

class TestPlayerSeek : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSink(); }

    void seek_resumesAtOrJustBeforeTarget_data();
    void seek_resumesAtOrJustBeforeTarget();
    void seek_repeatedAsTheQueueRefills_neverResumesAtTheOldPosition_data();
    void seek_repeatedAsTheQueueRefills_neverResumesAtTheOldPosition();
    void seek_whileNoCallbackComes_decodeThreadSleepsUntilTheFlush();
};

void TestPlayerSeek::seek_resumesAtOrJustBeforeTarget_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("targetMs");
    QTest::addColumn<int>("renderedBefore"); // floats rendered before the seek
    QTest::addColumn<int>("maxEarlyMs");     // one codec frame: 4608 samples of FLAC

    // A second or less fits (nearly) whole into the sample queue: the seek
    // comes while the decoder gives out what the codec still holds at the
    // end of the file. Half a second is decoded to its end before the seek,
    // which then has no decoder left to take it.
    const struct
    {
        const char *ext;
        int maxEarlyMs;
    } formats[] = {{"flac", 105}, {"wav", 1}};
    for (const auto &format : formats) {
        for (double seconds : {0.5, 1.0, 1.2, 3.0}) {
            for (int target : {0, 200, 400}) {
                for (int rendered : {4096, 16384})
                    QTest::addRow("%s %.1f s to %d ms after %d floats", format.ext, seconds, target, rendered)
                        << QString::fromLatin1(format.ext) << seconds << target << rendered << format.maxEarlyMs;
            }
        }
    }
}

void TestPlayerSeek::seek_resumesAtOrJustBeforeTarget()
{
    QFETCH(QString, ext);
    QFETCH(double, seconds);
    QFETCH(int, targetMs);
    QFETCH(int, renderedBefore);
    QFETCH(int, maxEarlyMs);

    const std::unique_ptr<AurenPlayer> player = startPlaying(countingFile(ext, seconds));
    QVERIFY(player);
    AurenMediaBackend::TestSinkControl *sink = testSink(*player);
    QVERIFY(sink);
    std::uint64_t rendered = 0;
    QVERIFY(QTest::qWaitFor([&] {
        rendered += sink->render(4096);
        return rendered >= std::uint64_t(renderedBefore);
    }, kTimeoutMs));

    player->setPosition(std::chrono::milliseconds(targetMs));
    QVERIFY(renderUntilHeard(sink));
    const long first = TestMedia::counterFrameIndex(sink->captured().data());
    const double landedMs = firstHeardMs(sink);
    QVERIFY2(landedMs <= targetMs + 1.0 && landedMs >= targetMs - maxEarlyMs,
             qPrintable(u"resumed at %1 ms"_s.arg(landedMs)));

    // And plays on from there to the end, nothing of the old position (nor
    // of the start of the file) in between and nothing after.
    QVERIFY(QTest::qWaitFor([&] {
        sink->render(4096);
        return player->status() == Status::EndOfMedia;
    }, kTimeoutMs));
    const std::vector<float> heard = sink->captured();
    const long total = std::lround(seconds * kRate);
    QCOMPARE(long(heard.size() / 2), total - first);
    for (std::size_t i = 0; i < heard.size() / 2; ++i) {
        if (TestMedia::counterFrameIndex(&heard[2 * i]) != first + long(i))
            QFAIL(qPrintable(u"frame %1 after the seek is frame %2 of the file, expected %3"_s.arg(i).arg(
                TestMedia::counterFrameIndex(&heard[2 * i])).arg(first + long(i))));
    }
}

void TestPlayerSeek::seek_repeatedAsTheQueueRefills_neverResumesAtTheOldPosition_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("maxEarlyMs");
    QTest::newRow("flac") << u"flac"_s << 105;
    QTest::newRow("wav") << u"wav"_s << 1;
}

// Each seek comes just after a render made room in the full queue, when the
// decode thread is about to copy more of the old position into it: that
// copy must never be what is heard after the seek.
void TestPlayerSeek::seek_repeatedAsTheQueueRefills_neverResumesAtTheOldPosition()
{
    QFETCH(QString, ext);
    QFETCH(int, maxEarlyMs);

    const std::unique_ptr<AurenPlayer> player = startPlaying(countingFile(ext, 3.0));
    QVERIFY(player);
    AurenMediaBackend::TestSinkControl *sink = testSink(*player);
    QVERIFY(sink);

    const int targets[] = {400, 1500, 2500, 800};
    for (int i = 0; i < 40; ++i) {
        const int targetMs = targets[i % 4];
        sink->render(4096);
        player->setPosition(std::chrono::milliseconds(targetMs));
        QVERIFY(renderUntilHeard(sink));
        const double landedMs = firstHeardMs(sink);
        QVERIFY2(landedMs <= targetMs + 1.0 && landedMs >= targetMs - maxEarlyMs,
                 qPrintable(u"seek %1 to %2 ms resumed at %3 ms"_s.arg(i).arg(targetMs).arg(landedMs)));
    }
}

// The device stays open and asks for nothing after the seek: the flush
// waits for its next callback, and the decoded target with it. A decode
// thread that polled for the queue then woke about two thousand times a
// second; it is to sleep instead, and still start the target as soon as
// the callbacks resume. Half a second decodes whole into the queue, so the
// seek decodes the file afresh and the decode thread is not held up by a
// full queue instead.
void TestPlayerSeek::seek_whileNoCallbackComes_decodeThreadSleepsUntilTheFlush()
{
    constexpr int kTargetMs = 200;
    const std::unique_ptr<AurenPlayer> player = startPlaying(countingFile(u"flac"_s, 0.5));
    QVERIFY(player);
    AurenMediaBackend::TestSinkControl *sink = testSink(*player);
    QVERIFY(sink);
    sink->render(4096);

    player->setPosition(std::chrono::milliseconds(kTargetMs));
    const long before = decodeThreadSwitches();
    QVERIFY(before >= 0);
    QTest::qWait(1000); // the span over which the wake-ups are counted
    const long switches = decodeThreadSwitches() - before;
    QVERIFY2(switches < 50, qPrintable(u"the decode thread was switched %1 times in 1 s"_s.arg(switches)));

    QVERIFY(renderUntilHeard(sink));
    const double landedMs = firstHeardMs(sink);
    QVERIFY2(landedMs <= kTargetMs + 1.0 && landedMs >= kTargetMs - 105,
             qPrintable(u"resumed at %1 ms"_s.arg(landedMs)));
}

QTEST_GUILESS_MAIN(TestPlayerSeek)
#include "tst_playerseek.moc"
