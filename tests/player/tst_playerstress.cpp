#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <random>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

constexpr int kOperations = 10000;
constexpr std::uint32_t kSeed = 20261231;

// The combinations of status and playback state that the player may show
// between two calls; returns what is wrong, or nothing.
QString violation(const AurenPlayer &p)
{
    const Status s = p.status();
    const State st = p.playbackState();
    if (int(s) < 0 || int(s) > int(Status::InvalidMedia))
        return u"status out of range"_s;
    if (p.source().isEmpty() != (s == Status::NoMedia))
        return u"an empty source must go with NoMedia and only with it"_s;
    // LoadingMedia while playing is the reload of a seek made after the
    // track had been decoded to its end.
    if (st == State::PlayingState && (s == Status::NoMedia || s == Status::EndOfMedia))
        return u"playing with status %1"_s.arg(int(s));
    if (st == State::PausedState && (s == Status::NoMedia || s == Status::EndOfMedia))
        return u"paused with status %1"_s.arg(int(s));
    if (s == Status::LoadingMedia && p.duration())
        return u"a duration while loading"_s;
    const auto position = p.position();
    if (position < 0ms)
        return u"negative position"_s;
    if (p.duration() && *p.duration() > 0ms && position > *p.duration())
        return u"position beyond the duration"_s;
    return {};
}

// One device callback; while playing it is repeated for at most 20 ms as long
// as it finds the queue empty, so that the decode thread gets to refill it.
std::uint64_t renderSome(const AurenPlayer &player, AurenMediaBackend::TestSinkControl &sink, std::uint64_t samples)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents();
        if (const std::uint64_t got = sink.render(samples))
            return got;
        QThread::yieldCurrentThread();
    } while (player.playbackState() == State::PlayingState && timer.elapsed() < 20);
    return 0;
}

} // namespace

// Thousands of random public calls from a fixed generator start, with the test sink
// rendering now and then: nothing may crash, hang, or leave the player in a
// state the state model does not have.
class TestPlayerStress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        m_sources = {fileUrl(flacTone(1)), fileUrl(flacTone(3)),
                     fileUrl(TestMedia::writeFile(u"stress-garbage.flac"_s, QByteArray(2048, '\x5a'))),
                     fileUrl(TestMedia::mediaDir() + u"/stress-missing.flac"_s), QUrl()};
    }

    void randomCalls_keepTheStateModel()
    {
        std::mt19937 random(kSeed);
        const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };

        AurenPlayer player;
        auto *sink = testSink(player);
        QVERIFY(sink);
        sink->setAutoCompleteDrain(true);
        QSet<QString> visited; // status/state pairs seen between calls
        std::uint64_t rendered = 0;

        // Weights favour transport and rendering, so that loads complete,
        // tracks play out and drains race with the other calls.
        enum Op { SetSource, Play, Pause, Stop, Seek, SetNext, StreamName, Prefinish, Render, Events };
        std::discrete_distribution<int> ops({2, 4, 2, 1, 2, 1, 1, 1, 6, 4});
        for (int i = 0; i < kOperations; ++i) {
            const int op = ops(random);
            switch (op) {
            case SetSource: player.setSource(m_sources.at(pick(m_sources.size()))); break;
            case Play: player.play(); break;
            case Pause: player.pause(); break;
            case Stop: player.stop(); break;
            case Seek: player.setPosition(std::chrono::milliseconds(pick(5000) - 1000)); break;
            case SetNext: player.setNextSource(m_sources.at(pick(m_sources.size()))); break;
            case StreamName: player.setStreamName(pick(2) ? u"stress"_s : QString()); break;
            case Prefinish: player.setPrefinishMark(std::chrono::milliseconds(pick(3000))); break;
            case Render:
                for (int n = pick(32); n >= 0; --n)
                    rendered += renderSome(player, *sink, std::uint64_t(1 + pick(16384)));
                break;
            default: QCoreApplication::processEvents(); break;
            }
            visited.insert(u"%1/%2"_s.arg(int(player.status())).arg(int(player.playbackState())));
            const QString wrong = violation(player);
            if (!wrong.isEmpty())
                QFAIL(qPrintable(u"after operation %1 (kind %2): %3"_s.arg(i).arg(op).arg(wrong)));
        }
        // Which states the run reached depends on timing as well as on the
        // generator's start value; the record shows what this run covered.
        QStringList states = visited.values();
        states.sort();
        qInfo() << "status/state pairs reached:" << states.join(u' ') << "floats rendered:" << rendered;
        QVERIFY(rendered > 0);
        // Still a working player afterwards.
        player.setSource(m_sources.at(0));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, 5000);
        sink->startDevice(4096, 1ms);
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, 10000);
        sink->stopDevice();
    }

private:
    QList<QUrl> m_sources;
};

QTEST_GUILESS_MAIN(TestPlayerStress)
#include "tst_playerstress.moc"
