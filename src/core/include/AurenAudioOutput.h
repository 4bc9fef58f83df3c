#pragma once

#include "aurenmediabackend_export.h"

#include <QObject>

#include <memory>

class AudioSink;
class AurenAudioOutputPrivate;
class AurenPlayer;

/// The public face of a player's output: volume, mute and which backend is in
/// use. It owns the player's one AudioSink, chosen once at construction by
/// createAudioSink(). The player creates it and is its parent; QML receives it
/// as a property of the player.
///
/// Main thread. Every volume or mute change, whether made here, through the
/// player or by the sound server, is notified with the new value.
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
    /// An output backend. Auto lets the output selection choose.
    enum class Backend {
        Auto = 0,       ///< the first that works: PipeWire, PulseAudio, SDL, then the null output
        PipeWire = 1,   ///< the PipeWire plug-in
        PulseAudio = 2, ///< the PulseAudio plug-in
        SDL = 3,        ///< the SDL3 plug-in
        Null = 4,       ///< a silent output that plays nothing
    };
    Q_ENUM(Backend)

    /// The player becomes the parent (none when null).
    explicit AurenAudioOutput(Backend backend, AurenPlayer *player = nullptr);
    ~AurenAudioOutput() override;

    /// Not owned by the caller; never null after construction.
    AudioSink *sink() const;

    /// The user volume, 0 to 1.
    double volume() const;
    /// Whether the output is muted (the volume is kept).
    bool isMuted() const;
    /// The same as isMuted().
    bool muted() const;
    /// What was chosen, not what was asked for; never changes.
    Backend backend() const;

Q_SIGNALS:
    /// The volume changed, here, through the player or on the sound server.
    void volumeChanged(double volume);
    /// Muting changed, here, through the player or on the sound server.
    void mutedChanged(bool muted);

public Q_SLOTS:
    /// Clamped to 0..1; changes below 0.001 are ignored.
    void setVolume(double volume);
    /// Mutes or unmutes; emits mutedChanged() when it changes.
    void setMuted(bool muted);

private:
    std::unique_ptr<AurenAudioOutputPrivate> d;
};
