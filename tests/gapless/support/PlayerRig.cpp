/*
 * Drives a whole player from the test's thread and logs what it reports and when. The constructor
 * connects the player's signals to record(), which stamps each report with the sink's counters and
 * the length of m_heard; renderUntil() alternates device callbacks with event delivery until its
 * condition holds. playQueue() fills m_queue, which the sourceChanged and aboutToFinish slots then
 * walk through m_queuePlaying. isValid() has to hold before anything is rendered, since rendering
 * goes through m_control.
 */
#include "PlayerRig.h"

#include "AurenAudioOutput.h"
#include "TestSinkPlugins.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>

using namespace AurenMediaBackend;

PlayerRig::PlayerRig()
{
    // Both variables are set before the player is made, because its sink is fetched right after
    // construction and must already be the test one.
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", TestSinkPlugins::directory().toLocal8Bit());
    qputenv("AUREN_AUDIO_SINK", TestSinkPlugins::kPriority100);
    m_player = std::make_unique<AurenPlayer>(AurenAudioOutput::Backend::Auto, nullptr);
    m_sink = m_player->audioOutput()->sink();
    m_control = qobject_cast<TestSinkControl *>(m_sink);
    if (m_control)
        m_control->setAutoCompleteDrain(true);

    AurenPlayer *p = m_player.get();
    // Moves on only when the new source is the next entry. With a queue of a, b, c the report for
    // a leaves the index at 0, b makes it 1 and c makes it 2.
    QObject::connect(p, &AurenPlayer::sourceChanged, p, [this] {
        record(QStringLiteral("sourceChanged"), m_player->source());
        if (m_queuePlaying + 1 < m_queue.size() && m_player->source() == m_queue[m_queuePlaying + 1])
            ++m_queuePlaying;
    });
    QObject::connect(p, &AurenPlayer::nextSourceChanged, p,
                     [this] { record(QStringLiteral("nextSourceChanged"), m_player->nextSource()); });
    QObject::connect(p, &AurenPlayer::trackChanged, p, [this] { record(QStringLiteral("trackChanged"), m_player->source()); });
    QObject::connect(p, &AurenPlayer::playbackStateChanged, p, [this](AurenPlayer::PlaybackState state) {
        record(QStringLiteral("playbackStateChanged"), int(state));
    });
    QObject::connect(p, &AurenPlayer::statusChanged, p,
                     [this](AurenPlayer::MediaStatus status) { record(QStringLiteral("statusChanged"), int(status)); });
    QObject::connect(p, &AurenPlayer::errorChanged, p,
                     [this](AurenPlayer::Error error) { record(QStringLiteral("errorChanged"), int(error)); });
    // An unknown duration is logged as -1, which keeps it apart from a real length of 0.
    QObject::connect(p, &AurenPlayer::durationChanged, p, [this](std::optional<std::chrono::milliseconds> duration) {
        record(QStringLiteral("durationChanged"), duration ? qint64(duration->count()) : qint64(-1));
    });
    QObject::connect(p, &AurenPlayer::positionChanged, p, [this](std::chrono::milliseconds position) {
        record(QStringLiteral("positionChanged"), qint64(position.count()));
    });
    QObject::connect(p, &AurenPlayer::seekableChanged, p,
                     [this](bool seekable) { record(QStringLiteral("seekableChanged"), seekable); });
    QObject::connect(p, &AurenPlayer::streamNameChanged, p,
                     [this](const QString &name) { record(QStringLiteral("streamNameChanged"), name); });
    QObject::connect(p, &AurenPlayer::metaDataChanged, p,
                     [this](const AurenMetaData &tags) { record(QStringLiteral("metaDataChanged"), tags.title()); });
    QObject::connect(p, &AurenPlayer::currentPlayingForRadiosChanged, p, [this](const AurenIcyMetadata &metadata) {
        record(QStringLiteral("currentPlayingForRadiosChanged"), metadata.streamTitle());
    });
    QObject::connect(p, &AurenPlayer::nowPlayingChanged, p, [this](const AurenIcyMetadata &metadata) {
        record(QStringLiteral("nowPlayingChanged"), metadata.streamTitle());
    });
    // Relies on sourceChanged having moved the index first: while b of a, b, c plays it is 1, so c
    // is armed. The last entry arms nothing.
    QObject::connect(p, &AurenPlayer::aboutToFinish, p, [this] {
        record(QStringLiteral("aboutToFinish"), qint64(m_player->position().count()));
        if (m_queuePlaying + 1 < m_queue.size())
            m_player->setNextSource(m_queue[m_queuePlaying + 1]);
    });
}

PlayerRig::~PlayerRig()
{
    if (m_control)
        m_control->stopDevice();
    // Member order would destroy the player after the vectors its slots write to, so it goes here
    // while they still exist.
    m_player.reset();
    qunsetenv("AUREN_AUDIO_SINK");
    qunsetenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
}

void PlayerRig::playQueue(const std::vector<QUrl> &queue)
{
    // Stored before setSource(), whose sourceChanged slot reads the queue. The queue must not be
    // empty, as front() is taken from it.
    m_queue = queue;
    m_queuePlaying = 0;
    m_player->setSource(queue.front());
    m_player->play();
}

std::uint64_t PlayerRig::renderOnce(std::uint64_t samples)
{
    const std::uint64_t rendered = m_control->render(samples);
    const std::vector<float> out = m_control->captured();
    // Cleared after each copy, so that no float is appended to m_heard twice.
    m_control->clearCaptured();
    m_heard.insert(m_heard.end(), out.begin(), out.end());
    return rendered;
}

bool PlayerRig::renderUntil(const std::function<bool()> &done, bool allowDrain, std::uint64_t chunk,
                            std::size_t heardLimit)
{
    const QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // A pending flush is done by the next callback; until then nothing is decoded.
        const bool waiting = m_sink->samplesProducedCount() > m_sink->samplesConsumed() || m_sink->isFlushPending();
        // The inner min keeps the unsigned subtraction from wrapping once m_heard is past the
        // limit. With a limit of 88040 and a chunk of 1000, 88000 floats heard leave 40 to render,
        // and 88040 leave 0.
        const std::uint64_t samples = std::min<std::uint64_t>(chunk, heardLimit - std::min(heardLimit, m_heard.size()));
        // renderOnce() comes last, so that no callback runs while an earlier condition calls for
        // waiting.
        if (!m_sink->isDeviceOpen() || (!waiting && !allowDrain) || samples == 0 || renderOnce(samples) == 0)
            QTest::qWait(1); // the decode thread or the main thread has to act first
        deliverEvents();
    }
    return true;
}

void PlayerRig::deliverEvents()
{
    // A report crosses up to two queued hops (the sink's posted invocation,
    // then the controller's queued slot), and each pass delivers only what
    // was posted before it began.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
}

bool PlayerRig::renderToEnd(std::uint64_t chunk)
{
    // Draining is allowed because nothing waits in the queue once the last track is decoded, and
    // without it the loop would stop rendering there.
    return renderUntil([this] { return m_player->status() == AurenPlayer::MediaStatus::EndOfMedia; }, true, chunk);
}

std::vector<PlayerRig::Event> PlayerRig::eventsNamed(const QString &name) const
{
    std::vector<Event> out;
    for (const Event &event : m_events) {
        if (event.name == name)
            out.push_back(event);
    }
    return out;
}

QStringList PlayerRig::eventNames(std::size_t first) const
{
    QStringList names;
    for (std::size_t i = first; i < m_events.size(); ++i)
        names << m_events[i].name;
    return names;
}

void PlayerRig::record(const QString &name, const QVariant &value)
{
    // Consumed minus written is where the current track began: after a first track of 90254
    // floats, a report at 91000 consumed has 746 written.
    m_events.push_back(Event{name, value, m_sink ? m_sink->samplesConsumed() : 0,
                             m_sink ? m_sink->totalSamplesWritten() : 0, m_heard.size(), m_player->playbackState()});
}
