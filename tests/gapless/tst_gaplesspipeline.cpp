// The pipeline's side of a gapless hand-over where timing decides: a track
// that ends before its successor has been opened, and a seek that arrives
// while the hand-over is in progress.
#include "GaplessMedia.h"
#include "SignalRecorder.h"

#include "decoding/DecodePipeline.h"

#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

constexpr int kTimeoutMs = 20000;

// A pipeline whose samples callback keeps every float and whose boundary
// callback records each event with the number of floats delivered before it.
class Fixture
{
public:
    using TrackStartHandler = std::function<bool(const DecodePipeline::BoundaryEvent &)>;

    Fixture()
        : pipeline(std::make_unique<DecodePipeline>(nullptr))
        , finished(pipeline.get(), &DecodePipeline::sessionFinished)
    {
        pipeline->setSamplesCallback([this](std::span<const float> chunk, const std::stop_token &stop) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, stop, 20s, [this] { return !holdFirstChunk; });
            samples.insert(samples.end(), chunk.begin(), chunk.end());
            if (holdAfterTrackStart && events.size() > 1)
                changed.wait_for(lock, stop, 20s, [this] { return !holdAfterTrackStart; });
        });
        pipeline->setBoundaryCallback([this](const DecodePipeline::BoundaryEvent &event) {
            TrackStartHandler handler;
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
                samplesAtEvent.push_back(samples.size());
                handler = onTrackStart;
            }
            changed.notify_all();
            return event.kind == DecodePipeline::BoundaryEvent::TrackStart && handler ? handler(event) : true;
        });
    }

    // The decode thread runs the callbacks above until the pipeline is gone:
    // it must go before the members they use.
    ~Fixture() { pipeline.reset(); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    bool start(const QUrl &url) { return QCoro::waitFor(pipeline->initializeSession(url, false)).success; }

    std::vector<DecodePipeline::BoundaryEvent> boundaries()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    std::vector<float> delivered()
    {
        std::lock_guard lock(mutex);
        return samples;
    }

    std::unique_ptr<DecodePipeline> pipeline;
    SignalRecorder finished; // emitted on the decode thread
    std::mutex mutex;
    std::condition_variable_any changed;
    TrackStartHandler onTrackStart; // guarded by mutex
    // The decode thread waits after the first chunk past a hand-over until cleared.
    bool holdAfterTrackStart = false; // guarded by mutex
    // The decode thread waits with the first chunk until released.
    bool holdFirstChunk = false; // guarded by mutex
    std::vector<float> samples;     // guarded by mutex
    std::vector<DecodePipeline::BoundaryEvent> events; // guarded by mutex
    std::vector<std::size_t> samplesAtEvent;           // guarded by mutex
};

// Every decoder open sleeps for a second while this lives.
} // namespace

class TestGaplessPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void trackEndsBeforeNextIsOpen_waitsThenPromotesOrFinalizes_data();
    void trackEndsBeforeNextIsOpen_waitsThenPromotesOrFinalizes();
    void requestSeek_duringHandOver_landsOnPromotedTrack();
};

void TestGaplessPipeline::trackEndsBeforeNextIsOpen_waitsThenPromotesOrFinalizes_data()
{
    QTest::addColumn<bool>("nextExists");
    QTest::newRow("next opens late: promoted") << true;
    QTest::newRow("next fails late: ended track finalized") << false;
}

void TestGaplessPipeline::trackEndsBeforeNextIsOpen_waitsThenPromotesOrFinalizes()
{
    QFETCH(bool, nextExists);
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("late"), QStringLiteral("flac"), 44100, 2, 20011, {5003});
    QCOMPARE(signal.tracks.size(), 2u);
    const QUrl first = signal.tracks[0].url;
    const QUrl next = nextExists ? signal.tracks[1].url
                                 : QUrl::fromLocalFile(TestMedia::mediaDir() + QStringLiteral("/late-missing.flac"));

    Fixture f;
    {
        // Held until the next source is announced: on a busy machine the
        // track could otherwise end before, and be finalized at once.
        {
            std::lock_guard lock(f.mutex);
            f.holdFirstChunk = true;
        }
        QVERIFY(f.start(first));
        // The pre-warm opens only once the ended track has been seen waiting.
        f.pipeline->holdStartsForTest(true);
        f.pipeline->setNextSource(next);
        std::unique_lock lock(f.mutex);
        f.holdFirstChunk = false;
        f.changed.notify_all();
        QVERIFY(f.changed.wait_for(lock, 20s, [&] { return !f.events.empty(); }));
        QCOMPARE(f.events.front().kind, DecodePipeline::BoundaryEvent::EndOfStream);
        lock.unlock();
        // Still waiting for the pre-warm: the ended track is not finalized.
        QCoreApplication::processEvents();
        QVERIFY(f.finished.isEmpty());
        QCOMPARE(f.pipeline->phase(), DecodePipeline::Phase::Finished);
        f.pipeline->holdStartsForTest(false);
        QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    }

    const auto events = f.boundaries();
    if (nextExists) {
        QCOMPARE(f.finished.first().at(0).toUrl(), next);
        QCOMPARE(events.size(), 3u);
        QCOMPARE(events[1].kind, DecodePipeline::BoundaryEvent::TrackStart);
        QCOMPARE(events[1].source, next);
        QCOMPARE(f.samplesAtEvent[1], signal.tracks[0].samples.size());
        QVERIFY2(GaplessMedia::difference(signal.whole, f.delivered()).isEmpty(),
                 qPrintable(GaplessMedia::difference(signal.whole, f.delivered())));
    } else {
        QCOMPARE(f.finished.first().at(0).toUrl(), first);
        QCOMPARE(events.size(), 1u);
        QVERIFY(GaplessMedia::difference(signal.tracks[0].samples, f.delivered()).isEmpty());
    }
    QCOMPARE(f.finished.first().at(1).toBool(), false);
}

void TestGaplessPipeline::requestSeek_duringHandOver_landsOnPromotedTrack()
{
    const GaplessMedia::Signal signal =
        GaplessMedia::split(QStringLiteral("seek-promote"), QStringLiteral("flac"), 44100, 2, 110003, {20011});
    QCOMPARE(signal.tracks.size(), 2u);
    const std::vector<float> &first = signal.tracks[0].samples;
    const std::vector<float> &second = signal.tracks[1].samples;

    Fixture f;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> seekComing{false};
    {
        std::lock_guard lock(f.mutex);
        // Holds the hand-over until the test is about to seek, and the
        // promoted track after its first chunk until the seek has returned,
        // so that the seek cannot come after the whole track was decoded.
        f.holdAfterTrackStart = true;
        // Held until the next source is announced: a track that ends with
        // no next source is finalized at once, and on a busy machine this
        // short one can end before the announcement.
        f.holdFirstChunk = true;
        f.onTrackStart = [&](const DecodePipeline::BoundaryEvent &) {
            inCallback = true;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!seekComing && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            return true;
        };
    }
    QVERIFY(f.start(signal.tracks[0].url));
    f.pipeline->setNextSource(signal.tracks[1].url);
    {
        std::lock_guard lock(f.mutex);
        f.holdFirstChunk = false;
    }
    f.changed.notify_all();
    QTRY_VERIFY_WITH_TIMEOUT(inCallback.load(), kTimeoutMs);
    seekComing = true;
    f.pipeline->requestSeek(1000ms);
    {
        std::lock_guard lock(f.mutex);
        f.holdAfterTrackStart = false;
    }
    f.changed.notify_all();
    QTRY_COMPARE_WITH_TIMEOUT(f.finished.size(), 1, kTimeoutMs);
    QCOMPARE(f.finished.first().at(0).toUrl(), signal.tracks[1].url);

    // The first track whole, then the promoted one (at most a chunk of it
    // from its start) from the seek target, or the codec frame before it,
    // to its end.
    const std::vector<float> delivered = f.delivered();
    QVERIFY(delivered.size() > first.size() + 64);
    QVERIFY(std::equal(first.begin(), first.end(), delivered.begin()));
    const std::size_t fromSecond = delivered.size() - first.size();
    QVERIFY2(fromSecond < second.size() - 700 * 44100 / 1000 * 2,
             qPrintable(QStringLiteral("%1 of %2 samples of the promoted track").arg(fromSecond).arg(second.size())));
    QVERIFY(std::equal(second.end() - 64, second.end(), delivered.end() - 64));
}

QTEST_GUILESS_MAIN(TestGaplessPipeline)
#include "tst_gaplesspipeline.moc"
