#pragma once

#include "aurenmediabackend_export.h"

#include <QObject>

#include <memory>

class AudioSink;
class AurenAudioOutputPrivate;
class AurenPlayer;

// The public face of a player's output: volume, mute and which backend is in
// use. It owns the player's one AudioSink, chosen once at construction by
// createAudioSink(). The player creates it and is its parent; QML receives it
// as a property of the player.
//
// Main thread. Every volume or mute change, whether made here, through the
// player or by the sound server, is notified with the new value.
class AUREN_EXPORT AurenAudioOutput : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "AurenAudioOutput")
    Q_CLASSINFO("QML.Creatable", "false")
    Q_CLASSINFO("QML.UncreatableReason", "Instances are created and owned by AurenPlayer")
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged FINAL)
    Q_PROPERTY(Backend backend READ backend CONSTANT FINAL)

public:
    enum class Backend {
        Auto = 0,
        PipeWire = 1,
        PulseAudio = 2,
        SDL = 3,
        Null = 4,
    };
    Q_ENUM(Backend)

    // The player becomes the parent (none when null).
    explicit AurenAudioOutput(Backend backend, AurenPlayer *player = nullptr);
    ~AurenAudioOutput() override;

    // Not owned by the caller; never null after construction.
    AudioSink *sink() const;

    double volume() const;
    bool isMuted() const;
    bool muted() const;
    // What was chosen, not what was asked for; never changes.
    Backend backend() const;

Q_SIGNALS:
    void volumeChanged(double volume);
    void mutedChanged(bool muted);

public Q_SLOTS:
    // Clamped to 0..1; changes below 0.001 are ignored.
    void setVolume(double volume);
    void setMuted(bool muted);

private:
    std::unique_ptr<AurenAudioOutputPrivate> d;
};
