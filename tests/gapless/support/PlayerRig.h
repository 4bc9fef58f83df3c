#pragma once

#include "AudioSink.h"
#include "AurenPlayer.h"
#include "TestSinkControl.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A player on the test sink whose device the test drives one callback at a
// time on the main thread, so that every report the sink posts is delivered
// between two callbacks and each one can be related to exactly how much had
// been heard at that moment.
class PlayerRig
{
public:
    // One report of the player, with the render state when it arrived (for
    // metaDataChanged the title, for the radio signals the stream title).
    struct Event
    {
        QString name;
        QVariant value;
        std::uint64_t consumed = 0;      // sink's samples consumed since the last flush
        std::int64_t written = 0;        // sink's samples written since the current track began
        std::size_t heard = 0;           // floats rendered so far, across reopens
        AurenPlayer::PlaybackState state = AurenPlayer::PlaybackState::StoppedState;
    };

    PlayerRig();
    ~PlayerRig();

    AurenPlayer &player() { return *m_player; }
    AudioSink *sink() const { return m_sink; }
    AurenMediaBackend::TestSinkControl *control() const { return m_control; }
    bool isValid() const { return m_sink && m_control; }

    // The application's side of a gapless queue, as a playlist does it: sets
    // the first source, follows sourceChanged to know which entry plays,
    // and on aboutToFinish arms the entry after it.
    void playQueue(const std::vector<QUrl> &queue);

    // One device callback of `samples` floats; what it hands out is
    // appended to heard(). Events queued by it are not yet delivered.
    std::uint64_t renderOnce(std::uint64_t samples);

    // Renders `chunk` floats per callback, delivering events after each,
    // until done() holds; false when 20 s pass first. Unless allowDrain is
    // set it renders only while decoded samples are waiting, so that it can
    // never run the queue dry and make the sink claim the end of a track
    // before a prepared next track has been handed over. heard() never
    // grows past heardLimit: there it only waits for the other threads.
    bool renderUntil(const std::function<bool()> &done, bool allowDrain = false, std::uint64_t chunk = 1000,
                     std::size_t heardLimit = SIZE_MAX);
    // Delivers what the last callback and its consequences posted.
    static void deliverEvents();
    // Renders everything, the final drain included, until EndOfMedia.
    bool renderToEnd(std::uint64_t chunk = 1000);

    const std::vector<float> &heard() const { return m_heard; }
    const std::vector<Event> &events() const { return m_events; }
    std::vector<Event> eventsNamed(const QString &name) const;
    // Names of the events from `first` on, in order.
    QStringList eventNames(std::size_t first = 0) const;

private:
    void record(const QString &name, const QVariant &value = {});

    std::unique_ptr<AurenPlayer> m_player;
    AudioSink *m_sink = nullptr;
    AurenMediaBackend::TestSinkControl *m_control = nullptr;
    std::vector<float> m_heard;
    std::vector<Event> m_events;
    std::vector<QUrl> m_queue;
    std::size_t m_queuePlaying = 0; // the entry the player last reported as its source
};
