#pragma once

#include "AudioSink.h"
#include "AurenPlayer.h"
#include "TestSinkControl.h"

#include <QObject>
#include <QStringList>

#include <chrono>

// Shared fixtures of the player tests.
namespace PlayerTestSupport {

using State = AurenPlayer::PlaybackState;
using Status = AurenPlayer::MediaStatus;
using Error = AurenPlayer::Error;

// Makes every player created afterwards use the test output plug-in, which
// renders only when the test drives it.
void useTestSink();

// The test sink behind a player (null when another sink was chosen).
AurenMediaBackend::TestSinkControl *testSink(const AurenPlayer &player);

// A generated stereo 44.1 kHz FLAC tone of the given length.
QString flacTone(double seconds);

QUrl fileUrl(const QString &path);

} // namespace PlayerTestSupport

// Records the player's signals, in order, as readable text such as
// "playbackStateChanged(PlayingState,StoppedState)"; position reports are
// recorded only while `positions` is on.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SignalRecorder(AurenPlayer *player, bool positions = false);

    QStringList events;
    bool positions;

    void clear() { events.clear(); }
    // The events that start with one of the given signal names, in order.
    QStringList only(const QStringList &names) const;

private:
    void add(const QString &event) { events.append(event); }
};
