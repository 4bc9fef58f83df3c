/*
 * Steers players to the test sink through environment variables, supplies media for them, and
 * turns their signals into lines of text. The variables have to be set before a player is created.
 * A recorder then appends one string for each signal it receives, and tests compare that list or
 * filter it with only().
 */
#include "PlayerTestSupport.h"

#include "AudioSink.h"
#include "TestMedia.h"

#include <QMetaEnum>

using namespace Qt::StringLiterals;

namespace {

// Works for enums registered with Qt's meta-object system; a value without a key gives an empty
// string.
template<typename E>
QString key(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

} // namespace

namespace PlayerTestSupport {

void useTestSink()
{
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", qgetenv("AUREN_TEST_PLUGIN_DIR") + "/AurenMediaBackend/AudioSink");
    qputenv("AUREN_AUDIO_SINK", "aurentestaudiosink");
}

AurenMediaBackend::TestSinkControl *testSink(const AurenPlayer &player)
{
    // The cast gives null for a sink of another type, but audioOutput() itself must not be null.
    return qobject_cast<AurenMediaBackend::TestSinkControl *>(player.audioOutput()->sink());
}

QString flacTone(double seconds)
{
    // The length is part of the file name, so tones of different lengths do not share a file: 2.5
    // gives "player-tone-2.5s.flac".
    return TestMedia::tone(u"player-tone-%1s.flac"_s.arg(seconds), seconds);
}

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace PlayerTestSupport

// The player becomes the parent and deletes the recorder with itself.
SignalRecorder::SignalRecorder(AurenPlayer *player, bool positions)
    : QObject(player)
    , positions(positions)
{
    using P = AurenPlayer;
    connect(player, &P::sourceChanged, this, [this] { add(u"sourceChanged"_s); });
    connect(player, &P::nextSourceChanged, this, [this] { add(u"nextSourceChanged"_s); });
    connect(player, &P::trackChanged, this, [this] { add(u"trackChanged"_s); });
    connect(player, &P::playbackStateChanged, this, [this](P::PlaybackState n, P::PlaybackState o) {
        add(u"playbackStateChanged(%1,%2)"_s.arg(key(n), key(o)));
    });
    connect(player, &P::stateChanged, this, [this](P::PlaybackState n, P::PlaybackState o) {
        add(u"stateChanged(%1,%2)"_s.arg(key(n), key(o)));
    });
    connect(player, &P::statusChanged, this, [this](P::MediaStatus s) { add(u"statusChanged(%1)"_s.arg(key(s))); });
    connect(player, &P::errorChanged, this, [this](P::Error e) { add(u"errorChanged(%1)"_s.arg(key(e))); });
    // An unknown duration is recorded as -1, which keeps it apart from a real 0.
    connect(player, &P::durationChanged, this, [this](std::optional<std::chrono::milliseconds> d) {
        add(u"durationChanged(%1)"_s.arg(d ? d->count() : -1));
    });
    connect(player, &P::positionChanged, this, [this](std::chrono::milliseconds p) {
        // Read at each signal, so a test can switch it midway; "this->" picks the member over the
        // constructor's parameter of the same name.
        if (this->positions)
            add(u"positionChanged(%1)"_s.arg(p.count()));
    });
    connect(player, &P::seekableChanged, this,
            [this](bool s) { add(u"seekableChanged(%1)"_s.arg(s ? u"true"_s : u"false"_s)); });
    connect(player, &P::streamNameChanged, this, [this](const QString &n) { add(u"streamNameChanged(%1)"_s.arg(n)); });
    connect(player, &P::aboutToFinish, this, [this] { add(u"aboutToFinish"_s); });
}

QStringList SignalRecorder::only(const QStringList &names) const
{
    QStringList out;
    for (const QString &event : events) {
        for (const QString &name : names) {
            // Matching is by prefix, so a name may include the start of its arguments.
            if (event.startsWith(name)) {
                out.append(event);
                // An event that matches several names is listed once.
                break;
            }
        }
    }
    return out;
}
