#pragma once

#include "aurenmediabackend_export.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class AudioSink;
class AurenPlayer;
class AurenPlayerPrivate;
class AurenSpectrumAnalyzer;
class DiagnosticsPrivate;

/// A read-only probe into a running player for tools and tests: the decode
/// loop, the sample queue, the audio sink and the spectrum queue. Nothing in
/// the library calls it and no call changes anything.
///
/// Player thread only. Values the decode or render thread changes (queue
/// fill, samples read, underruns, flags) are snapshots that may already be
/// stale when they are returned. Each accessor names what it answers when
/// the player, its controller, its output or the output's sink is missing.
class AUREN_EXPORT Diagnostics : public QObject
{
    Q_OBJECT

public:
    /// The player is also the parent, so the probe goes with the player at
    /// the latest. A null player gives the "missing" answer everywhere.
    explicit Diagnostics(AurenPlayer *player);
    ~Diagnostics() override;

    /// Remembers the analyser without owning it; forgotten by itself when
    /// the analyser is destroyed, and cleared by null.
    void setSpectrumAnalyzer(AurenSpectrumAnalyzer *analyzer);

    /// What the sink's device buffers; empty when it cannot tell or without a sink.
    std::optional<std::chrono::microseconds> audioBufferDuration() const;
    /// The device buffer in frames; -1 when it cannot tell or without a sink.
    std::int32_t audioBufferFrames() const;
    /// Floats decoded and waiting in the player's sample queue; 0 without a controller.
    std::uint64_t decodeQueueSize() const;
    /// Floats the render callback has taken from the queue; all bits set without a sink.
    std::uint64_t audioSamplesRead() const;
    /// Blocks waiting in the analyser's spectrum queue; 0 without a live analyser.
    std::uint64_t fftQueueSize() const;
    /// The decode thread is inside a session's decode loop; false without a controller.
    bool decodeLoopActive() const;
    /// A decode session is open; false without a controller.
    bool hasActiveDecoder() const;
    /// The device is open and the player is not stopped; false without a sink.
    bool isAudioActive() const;
    /// Render callbacks that found the queue empty before its end; 0 without a sink.
    std::int32_t audioUnderrunCount() const;
    /// The sink's played position; 0 ms without a sink.
    std::chrono::milliseconds audioPosition() const;
    /// The decode thread may push into the queue; false without a sink.
    bool isQueueReady() const;
    /// A flush waits for the next render callback; false without a sink.
    bool isFlushPending() const;
    /// The sink itself, owned by the player's output; null without one.
    AudioSink *audioSink() const;

private:
    /// Null once the player's destructor has torn its controller down.
    AurenPlayerPrivate *controller() const;
    AudioSink *sink() const;

    std::unique_ptr<DiagnosticsPrivate> d;
};
