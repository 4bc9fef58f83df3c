#pragma once

#include "aurenmediabackend_export.h"

#include "AudioLogging.h"
#include "PcmBlock.h"
#include "Pipe.h"
#include "ReplayGainSettings.h"
#include "TrackGain.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace AurenMediaBackend {
class MarkerRelay;
}

/// The contract between the core and an audio output backend.
///
/// AudioSink owns everything that does not depend on a sound server: the
/// render-side end of the float sample queue, the counters behind the played
/// position, the track-boundary ring, the end-of-stream word, the spectrum tee,
/// volume, mute and stream names. A backend adds only the device: it opens it,
/// feeds it from its own audio thread through processAudioCallback(), pauses,
/// applies gain and reports how much it still holds.
///
/// Threads
/// -------
///  main    The thread the sink lives on (the player's thread). Construction,
///          open/close/pause/resume, volume, mute, names, setFormat,
///          setQueueReady, setPositionOffset, position(), setReplayGain(),
///          and every signal
///          except drained(). The render thread never emits: it posts queued
///          invocations here (trackStarted, formatChangeRequired), and
///          backends post server-side volume and mute changes here too
///          (onExternalVolumeChanged, setMuted).
///  render  The backend's audio thread, only inside a RenderScope (below):
///          processAudioCallback(), tryClaimDrained(), endOfStreamPending(),
///          endOfStreamState() and the backend's own device calls. Never locks
///          (apart from the instant signalling inside the pipes), never
///          blocks, never allocates as long as a request fits the buffer
///          pre-allocated in open(); the one exception is the small
///          queued-invocation object posted at a track boundary or a format
///          change.
///  decode  "auren-decode": pushSamples() (or pushes into the float pipe, then
///          samplesProduced()); announceTrackGain(), boundaryTrackStart(),
///          boundaryEndOfStream(), retractEndOfStream(), placeMarker(),
///          isQueueReady(), streamGeneration(), queueReadyChanges() and
///          waitForQueueReadyChange(), the one wait (a futex). All lock-free.
///
/// Every member touched by two of these threads is atomic (see the member
/// list), with one exception: the format and the callback buffer are plain
/// members that the main thread writes only while the render gate is shut
/// and empty, and that the render thread reads only inside the gate, so the
/// gate's own atomic orders the two.
/// Multi-field updates go through compare-and-swap on producedPosition and
/// single-writer indices on the boundary ring.
///
/// The render gate
/// ---------------
/// One word counts the render callbacks inside the sink and says whether it
/// admits them. admitRender() opens it in open(), once the format and the
/// callback buffer are set and before the device can first call back; every
/// backend callback holds a RenderScope around all it does and does nothing
/// when the scope is refused; quiesceRender() shuts it at the start of
/// close() and waits, up to kRenderQuiesceTimeout, until the last callback
/// inside has left. Only then may close() free the device: a callback that
/// has not left by the deadline may still be using it, so the backend then
/// lets go of its device handles without freeing them (a leak, with a
/// critical log line, instead of a use after free).
///
/// Seek and flush ordering
/// -----------------------
/// The stream generation is the one thing a seek or a new source changes in
/// the sample stream. The main thread asks for a flush (setPositionOffset):
/// the queue stops being ready and a flush is pending. The flush (the render
/// thread's next callback, or the main thread itself when no callback can
/// come) drops everything queued, bumps the generation and makes the queue
/// ready again. A write through pushSamples() is made for the generation it
/// read once the queue was ready, and before each copy into the queue it
/// checks that no flush is pending and that generation is still current;
/// the flush in turn is put off while such a copy runs (one callback of
/// silence, never a wait). So no sample written for an older generation
/// reaches the queue behind a flush: a copy either ends before the flush
/// drops it, or does not start. Which decoded audio still belongs to the
/// position the player wants is the caller's business (the player drops a
/// chunk the decoder let through before a seek).
///
/// What a backend must do
/// ----------------------
///  open(rate, channels), main thread, may block briefly:
///    1. log the request (debug); 2. when already open, log "open() called
///    while already open closing old session" and close(); 3. refuse a
///    format that isSupportedFormat() rejects, or that the device's own
///    tighter limits rule out, before touching the device: log (critical),
///    emit errorOccurred(message) and stay closed; 4. setFormat(),
///    resetSamplesWritten(), preAllocateCallbackBuffer(largest request),
///    all three while the render gate is shut;
///    5. create and start a 32-bit float interleaved stream at exactly that
///    format, its channels at the speakers SpeakerLayout::forChannels()
///    names where the server takes positions, apply the stored gain, name it
///    from defaultStreamName(),
///    resolvedStreamName() and applicationIconName(); admitRender() before
///    the device can first call back; 6. on failure log
///    (critical), emit errorOccurred(message), release everything and stay
///    closed (the player checks isDeviceOpen() right after).
///    The buffers are sized from rate x channels, so an absurd format would
///    cost a huge allocation or abort the process. setFormat() is therefore
///    the last line of defence: it refuses such a format, leaves the sink
///    without one and releases the callback buffer, and
///    preAllocateCallbackBuffer() allocates nothing until a format is set.
///  render callback, render thread:
///    const RenderScope scope(*this); if (!scope) return (leaving the device
///    untouched). heardAt = steadyNow() + the device delay;
///    span = processAudioCallback(frames * channels, heardAt). Play the span;
///    a short or empty span means silence for the rest. When the span is
///    empty ask tryClaimDrained(); on true play out what the device holds,
///    and when the device reports that done call takeDrainedEmission() and
///    emit drained() only when it returns true.
///  close(), main thread, blocks until callbacks in flight have returned:
///    quiesceRender(); when it returns true stop and release the device;
///    when false let go of the device handles unfreed. Harmless when closed.
///    A failed open() that had admitted callbacks ends the same way. The
///    destructor of every backend calls close() first.
///
/// Ownership: the sink never owns either pipe. Whoever set a pipe clears or
/// replaces the pointer before that pipe is destroyed.
class AUREN_EXPORT AudioSink : public QObject
{
    Q_OBJECT

public:
    /// How setPositionOffset() was reached; both lead to the same work.
    enum class PositionResetMode : std::uint8_t {
        Seek = 0,      ///< the player's seek
        NewSource = 1, ///< the player's source change, always with offset 0
    };

    /// Life of the end of the stream; see boundaryEndOfStream() and below.
    enum class EndOfStreamState : std::uint8_t {
        None = 0,    ///< no end known
        Armed = 1,   ///< decode thread has produced the last sample
        Claimed = 2, ///< render thread found everything consumed, device drain started
        Emitted = 3, ///< drained() emitted (or being emitted); stays until a flush
    };

    /// One entry of the boundary ring: the track trackId starts with sample
    /// number `position` of generation `generation`'s sample sequence.
    struct TrackBoundary
    {
        std::uint64_t generation = 0;  ///< the stream generation the position counts in
        std::uint64_t position = 0;    ///< the track's first sample in that generation
        std::uint32_t trackId = 0;     ///< the player's id of the track
        std::int32_t sampleRate = 0;   ///< the track's rate
        std::int32_t channels = 0;     ///< the track's channel count
        std::optional<std::chrono::milliseconds> duration; ///< the track's length, when known
        AurenMediaBackend::TrackGain gain; ///< the track's loudness tags, applied from its first sample on
    };

    static constexpr std::size_t kBoundaryRingSize = 8; ///< track boundaries pending at most
    /// The produced-position word: the stream generation in the top bits,
    /// the produced sample count in the bottom ones.
    static constexpr unsigned kGenerationBits = 20;
    static constexpr unsigned kCountBits = 44; ///< see kGenerationBits
    static constexpr std::uint64_t kCountMask = (std::uint64_t(1) << kCountBits) - 1; ///< the count's bits
    static constexpr std::uint64_t kGenerationMask = (std::uint64_t(1) << kGenerationBits) - 1; ///< the generation's bits, shifted down
    /// Relation of the user volume v and the device gain g: v = 1 - 0.01^g.
    static constexpr float kLnHundredth = -4.6051702f;
    static constexpr float kVolumeEpsilon = 0.001f; ///< volume changes smaller than this are ignored

    /// A closed sink without format, pipes or stream name; volume 1, not muted.
    explicit AudioSink(QObject *parent = nullptr);
    ~AudioSink() override;

    // ---- Backend operations (main thread unless stated) -------------------

    /// Cheap check whether the backend can work here now; called once on a
    /// fresh instance by the output selection. May block briefly.
    virtual bool probe() = 0;
    /// See "What a backend must do" above.
    virtual void open(int sampleRate, int channels) = 0;
    /// Afterwards isDeviceOpen() and isPaused() are false; no render callback
    /// is inside the sink any more when it returns (barring the critical
    /// "did not quiesce" case above).
    virtual void close() = 0;
    /// The close that formatChangeRequired asks for, before the open() in
    /// the new format: a backend may let the old format's audio that the
    /// device still holds play out behind the new stream (PulseAudio does).
    /// Every other close() discards it.
    void closeForFormatChange();
    /// Stop the device pulling, keeping its buffered audio.
    virtual void pause() = 0;
    /// Let the paused device pull again.
    virtual void resume() = 0;
    /// Linear gain 0..1 for everything the device plays; remembered so that a
    /// later open() applies it too. Called by setVolume/setMuted.
    virtual void setGain(float linearGain) = 0;
    /// Interleaved samples handed out by processAudioCallback and not yet
    /// heard; 0 when unknown or closed. Main thread.
    virtual std::int64_t deviceQueuedSamples() const = 0;
    /// Whether the device stream is open (paused or not).
    virtual bool isDeviceOpen() const = 0;
    /// Whether the open device is paused.
    virtual bool isPaused() const = 0;
    /// Diagnostics only; the base reports nothing / -1.
    virtual std::optional<std::chrono::microseconds> audioBufferDuration() const;
    /// The device buffer in frames; see audioBufferDuration().
    virtual std::int32_t audioBufferFrames() const;
    /// Backends that can mute the device stream do so, then call the base.
    virtual void setMuted(bool muted);
    /// Backends also update the live stream's media name, then or before
    /// calling the base.
    virtual void setStreamName(const QString &name);
    /// Drop the audio buffered in the device stream without closing it.
    virtual void clearStream() = 0;

    // ---- Pipes (main thread) ---------------------------------------------

    /// The float queue the render callback reads; set by the player before
    /// the device opens. Not owned.
    void setAudioPipe(AurenMediaBackend::Pipe<float> *pipe);
    /// The float queue set last; null before.
    AurenMediaBackend::Pipe<float> *audioPipe() const;
    /// May be changed while the device runs; on return the render thread no
    /// longer uses the previous block pipe, so its owner may destroy it. Waits
    /// (asleep, not spinning) only while a tee into the old pipe is under
    /// way: a bounded copy that itself never waits.
    void setFftPipe(AurenMediaBackend::Pipe<AurenMediaBackend::PcmBlock> *pipe);
    /// The spectrum queue set last; null when none is attached.
    AurenMediaBackend::Pipe<AurenMediaBackend::PcmBlock> *fftPipe() const;

    // ---- Format, called by backends in open() while the gate is shut ------

    /// What every backend can be asked to play without an absurd buffer:
    /// 1..768000 Hz and 1..64 channels (the most PipeWire carries). Backends
    /// whose device has tighter limits check those as well.
    static constexpr int kMaxSupportedSampleRate = 768000;
    static constexpr int kMaxSupportedChannels = 64; ///< see kMaxSupportedSampleRate
    /// Whether both lie within the limits above.
    static bool isSupportedFormat(int sampleRate, int channels);

    /// False, with a critical log, for a format isSupportedFormat() rejects:
    /// the sink is then left with no format (0 Hz, 0 channels) and no
    /// callback buffer.
    bool setFormat(int sampleRate, int channels);
    /// Whether the sink's format is exactly this one.
    bool hasFormat(int sampleRate, int channels) const;
    /// The format's rate; 0 without one.
    int sampleRate() const { return m_sampleRate; }
    /// The format's channel count; 0 without one.
    int channels() const { return m_channels; }
    /// Resizes the callback buffer to exactly n floats (new ones zero); does
    /// nothing while the sink has no format.
    void preAllocateCallbackBuffer(std::uint64_t n);
    /// Floats the callback buffer holds; diagnostics, while the gate is shut.
    std::uint64_t callbackBufferSize() const { return m_callbackBuffer.size(); }

    // ---- Volume, mute, names (main thread) --------------------------------

    /// The user volume, 0 to 1.
    float volume() const { return m_volume; }
    /// Clamps to 0..1, ignores changes below 0.001, applies gain (0 while
    /// muted) and emits volumeChanged() (also while muted).
    void setVolume(float volume);
    /// Whether the sink is muted.
    bool muted() const { return m_muted; }

    /// The volume curve: user volume -> device gain and back, both clamped.
    static float volumeToGain(float volume);
    /// The inverse of volumeToGain().
    static float gainToVolume(float gain);

    /// The stream name the player set; empty when none.
    QString streamName() const { return m_streamName; }
    /// The application display name, or "AurenMediaBackend".
    static QString defaultStreamName();
    /// streamName() when set, else defaultStreamName().
    QString resolvedStreamName() const;
    /// Desktop file name, else the window icon's name; may be empty (set no
    /// icon or id property then).
    static QString applicationIconName();

    // ---- Render thread ----------------------------------------------------

    /// Now on the steady clock, in the unit of processAudioCallback()'s
    /// timestamp.
    static std::chrono::microseconds steadyNow();

    /// Fills up to `samples` interleaved floats for the device; `timestamp` is
    /// the steady-clock time at which the first of them will be heard. The
    /// span stays valid until the next call. Empty: nothing to play (an
    /// underrun, the end of the stream, or a format change waiting for the
    /// main thread to reopen the device).
    std::span<const float> processAudioCallback(std::uint64_t samples, std::chrono::microseconds timestamp);
    /// Used only by processAudioCallback: crosses the boundaries reached.
    /// Returns 0 (nothing for the caller), 1 (a track started within the
    /// samples just read; samplesWritten already set), 2 (a format change
    /// waits for the main thread). Before the read (afterRead false) it may
    /// lower *maxSamples so that the read stops exactly at a boundary whose
    /// format differs from the device's.
    std::int32_t advanceBoundaries(bool afterRead, std::uint64_t *maxSamples);
    /// Armed and everything produced has been consumed.
    bool endOfStreamPending() const;
    /// Armed -> Claimed once everything produced has been consumed; true
    /// means the backend must now drain its device.
    bool tryClaimDrained();
    /// Where the end of the stream stands now.
    EndOfStreamState endOfStreamState() const
    {
        return EndOfStreamState(m_endOfStreamState.load(std::memory_order_acquire));
    }

    // ---- Backend, where its drain completes (any thread) ------------------

    /// Claimed -> Emitted; emit drained() exactly when this returns true.
    bool takeDrainedEmission();

    // ---- Decode thread ----------------------------------------------------

    /// Copies samples into the float pipe as samples of `generation` (read
    /// from streamGeneration() once isQueueReady()), waiting for room while
    /// it is full, and counts them (samplesProduced). Ends early, with what
    /// it wrote, on a stop or before the next copy once a flush is pending or
    /// done (see "Seek and flush ordering").
    std::uint64_t pushSamples(std::span<const float> samples, std::uint64_t generation, const std::stop_token &stop);
    /// `count` samples were pushed into the float pipe while `generation` was
    /// current; samples of an older generation are not counted.
    void samplesProduced(std::uint64_t generation, std::uint64_t count);
    /// Registers that track trackId starts at the next produced sample,
    /// with its loudness tags `gain`, which the render callback applies from
    /// exactly that sample on. False (with a warning) when 8 boundaries are
    /// already pending.
    bool boundaryTrackStart(std::uint32_t trackId, std::int32_t sampleRate, std::int32_t channels,
                            std::optional<std::chrono::milliseconds> duration, std::uint64_t generation,
                            const AurenMediaBackend::TrackGain &gain = {});
    /// Registers that stream marker `marker` (non-zero) is reached with the
    /// next produced sample of `generation`; markerReached() reports it once
    /// that sample is rendered. A flush drops markers not yet reached. False
    /// (nothing placed) while 16 markers wait.
    bool placeMarker(std::uint64_t marker, std::uint64_t generation);
    /// The loudness tags of the track whose samples `generation` begins
    /// with, until a boundary brings the next track's. Call it before the
    /// first push of each generation (a new source, a seek), never twice for
    /// one generation: the render thread reads it once it has samples of
    /// that generation, and the generation's own pushes publish it. A
    /// generation without it plays as an untagged track.
    void announceTrackGain(const AurenMediaBackend::TrackGain &gain, std::uint64_t generation);
    /// None -> Armed at the current produced count; false when not None.
    bool boundaryEndOfStream();
    /// Armed -> None; false when nothing is armed or the render thread has
    /// already claimed the end.
    bool retractEndOfStream();
    /// The current stream generation; a flush advances it.
    std::uint64_t streamGeneration() const
    {
        return m_producedPosition.load(std::memory_order_acquire) >> kCountBits;
    }
    /// False: do not push; waitForQueueReadyChange() waits for it to change.
    bool isQueueReady() const { return m_queueReady.load(std::memory_order_acquire); }
    /// Counts every setting of the queue's readiness (setQueueReady,
    /// setPositionOffset, a flush) and every wakeQueueWaiters(). Read it
    /// before isQueueReady() to wait for a change of what that said.
    std::uint32_t queueReadyChanges() const { return m_queueReadyChanges.load(std::memory_order_acquire); }
    /// Sleeps until queueReadyChanges() differs from `seen` or `deadline`
    /// passes (returning at once if it already differs); may return early.
    /// The caller looks at isQueueReady() again.
    void waitForQueueReadyChange(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const;
    /// Any thread, the render thread too: ends every waitForQueueReadyChange()
    /// now, so that its caller can look at a stop request of its own.
    void wakeQueueWaiters();

    // ---- Main thread: loudness levelling -----------------------------------

    /// Takes effect from the next render callback, on every sample it hands
    /// out; the device gain (volume curve, mute) applies on top.
    void setReplayGain(const AurenMediaBackend::ReplayGainSettings &settings);
    /// The settings set last; Off by default.
    AurenMediaBackend::ReplayGainSettings replayGain() const;

    // ---- Main thread: flush and position ----------------------------------

    /// Lets the decode thread push (true) or holds it back (false).
    void setQueueReady(bool ready);
    /// Whether a flush waits for the next render callback.
    bool isFlushPending() const { return m_flushPending.load(std::memory_order_acquire); }
    /// Position is `offset` from now on. Playing: the next render callback
    /// flushes; until then position() reports offset. Paused: closes the
    /// device and flushes here, or, while a copy into the queue runs, leaves
    /// the flush to the first callback after the next open().
    void setPositionOffset(std::chrono::milliseconds offset, PositionResetMode mode);
    /// The stream flush on the calling thread; only while no render callback
    /// can run (device closed or paused).
    void processStreamFlush();
    /// Played position: offset + (written - still queued in the device).
    std::chrono::milliseconds position() const;
    /// samplesWritten = 0 and positionOffset = 0.
    void resetPositionTracking();
    /// samplesWritten = 0: in every backend's open(), and by the player after
    /// each close() it makes.
    void resetSamplesWritten();
    /// Samples handed to the device since the last reset, for the position.
    std::int64_t totalSamplesWritten() const { return m_samplesWritten.load(std::memory_order_acquire); }

    // ---- Diagnostics (any thread; snapshots) ------------------------------

    /// Floats the render callback has taken from the queue since the last flush.
    std::uint64_t samplesConsumed() const { return m_samplesConsumed.load(std::memory_order_relaxed); }
    /// Render callbacks that found the queue empty before the end of the stream.
    std::int32_t underrunCount() const { return m_underrunCount.load(std::memory_order_relaxed); }
    /// Floats the decode thread has pushed in the current generation.
    std::uint64_t samplesProducedCount() const
    {
        return m_producedPosition.load(std::memory_order_acquire) & kCountMask;
    }

Q_SIGNALS:
    /// The device failed to open or broke; `message` is translated. Main thread.
    void errorOccurred(QString message);
    /// setVolume() or the sound server changed the volume. Main thread.
    void volumeChanged();
    /// Muting changed, here or on the sound server. Main thread.
    void mutedChanged(bool muted);
    /// Emitted by the backend on the thread where its drain completes.
    void drained();
    /// The first sample of gapless track `trackId` is being heard; posted
    /// from the render thread to the main thread.
    void trackStarted(std::uint32_t trackId, std::optional<std::chrono::milliseconds> duration);
    /// The next track needs the device reopened at this format; posted from
    /// the render thread to the main thread, which reopens it.
    void formatChangeRequired(int sampleRate, int channels);
    /// The sample a marker of placeMarker() was placed at has been handed to
    /// the device, within the callback that did it; main thread, in order.
    /// The render thread hands it over without a lock or an allocation.
    void markerReached(std::uint64_t marker);

protected:
    /// Inside close(): whether this close is closeForFormatChange()'s.
    bool isClosingForFormatChange() const { return m_closingForFormatChange; }

    /// How long quiesceRender() waits for the callbacks inside to leave. A
    /// callback does a bounded amount of work and never waits for the main
    /// thread, so this passes only when the render thread is stuck.
    static constexpr std::chrono::milliseconds kRenderQuiesceTimeout{500};

    /// Render thread: the backend callback's pass through the render gate.
    class RenderScope
    {
    public:
        /// Enters the gate of `sink` when it admits callbacks.
        explicit RenderScope(AudioSink &sink)
            : m_sink(sink)
            , m_entered(sink.enterRender(&m_outer))
        {
        }
        ~RenderScope()
        {
            if (m_entered)
                m_sink.leaveRender(m_outer);
        }
        RenderScope(const RenderScope &) = delete;
        RenderScope &operator=(const RenderScope &) = delete;
        /// False: the sink admits no callbacks now; touch neither it nor the device.
        explicit operator bool() const { return m_entered; }

    private:
        AudioSink &m_sink;
        const AudioSink *m_outer = nullptr; // the sink this thread rendered for before this scope
        const bool m_entered;
    };

    /// Main thread, in open() before admitRender(): does a flush asked for
    /// while the device was closed (a new source, a seek), unless a copy
    /// into the queue runs. Left to the first callback, that callback drops
    /// the queue and finds nothing to play, since the decoder waits for the
    /// flush before it writes: a device period of silence at the start. For
    /// devices that ask for data only once they run; PulseAudio's corked
    /// start takes its first data inside open() and leaves the flush to
    /// that first request.
    void flushBeforeFirstCallback();
    /// Main thread, in open(): from here on callbacks get in. Publishes the
    /// format and the callback buffer set before it.
    void admitRender();
    /// Main thread, first thing in close() and in a failed open() that had
    /// admitted callbacks: no callback gets in any more; waits for those
    /// inside to leave. False, with a critical log line, when one is still
    /// inside after kRenderQuiesceTimeout: free nothing it may touch.
    /// Called from inside a render callback of this sink (a callback closing
    /// its own sink), it waits only for the other callbacks and returns false
    /// without the critical line: the caller goes on using the device once
    /// close() returns, so the device is kept.
    [[nodiscard]] bool quiesceRender();

protected Q_SLOTS:
    /// A gain the sound server reports and this process did not set; backends
    /// post it queued onto the sink's thread. An echo of our own change stops
    /// at the 0.001 test.
    void onExternalVolumeChanged(float linearGain);

private:
    static constexpr std::uint32_t kRenderAdmitted = std::uint32_t(1) << 31;

    /// The RenderScope halves. enter: true when admitted (counted inside),
    /// and then marks this thread as rendering for this sink, handing back
    /// in *outer the mark that leave restores.
    bool enterRender(const AudioSink **outer);
    void leaveRender(const AudioSink *outer);
    void exitRenderGate();
    void applyVolume(float volume);
    /// Lowers *maxSamples to end at the first pending boundary, from ring
    /// index `read` on, whose format differs from the device's. Render thread.
    void limitToFormatChange(std::uint64_t read, std::uint64_t consumed, std::uint64_t *maxSamples) const;
    void performStreamFlush();
    /// Does the pending flush unless a copy into the queue runs; false while
    /// one is still pending. Render thread, or main while no callback runs.
    bool flushUnlessCopying();
    // Sets m_queueReady, then wakes the decode thread's wait for it.
    void publishQueueReady(bool ready);
    /// Raises m_copyInFlight when the next copy of `generation` may go ahead.
    bool beginCopy(std::uint64_t generation);
    void teeToFftPipe(std::span<const float> samples, std::chrono::microseconds timestamp);
    /// Copies min(ready, out.size()) samples out of the queue and releases
    /// them, multiplying each by its track's factor on the way, switching at
    /// every pending boundary that falls among them. Render thread.
    std::uint64_t readLevelled(AurenMediaBackend::Pipe<float> &pipe, std::span<float> out);
    /// The tags of the track heard from now on. Render thread.
    void beginTrackGain(const AurenMediaBackend::TrackGain &gain);

    QString m_streamName;                                   // main
    AurenMediaBackend::MarkerRelay *const m_markers;        // child; see placeMarker()
    std::atomic<AurenMediaBackend::Pipe<float> *> m_audioPipe{nullptr};        // set by main, used by render
    std::atomic<AurenMediaBackend::Pipe<AurenMediaBackend::PcmBlock> *> m_fftPipe{nullptr};       // set by main, used by render
    std::atomic<std::int64_t> m_positionOffset{0};          // ms; main, render (reset at a crossing)
    float m_volume = 1.0f;                                  // main
    bool m_muted = false;                                   // main
    int m_sampleRate = 0;                                   // main while the gate is shut; render inside it
    int m_channels = 0;                                     // main while the gate is shut; render inside it
    std::vector<float> m_callbackBuffer;                    // main while the gate is shut; render inside it
    std::atomic<std::int64_t> m_samplesWritten{0};          // render, reset by main
    std::atomic<bool> m_flushPending{false};                // set by main, cleared by the flush
    std::atomic<bool> m_copyInFlight{false};                // decode, during each copy into the pipe
    std::atomic<bool> m_positionResetPending{false};        // set by main, taken by render
    std::atomic<bool> m_queueReady{true};                   // main, render (flush); read by decode
    std::atomic<std::uint32_t> m_queueReadyChanges{0};      // futex word: bumped after m_queueReady is set
    std::array<TrackBoundary, kBoundaryRingSize> m_boundaryRing; // entry written by decode before
                                                            /// ringWriteIndex advances, read by render
    std::atomic<std::uint64_t> m_ringWriteIndex{0};         // decode
    std::atomic<std::uint64_t> m_ringReadIndex{0};          // render, flush
    std::atomic<std::uint64_t> m_producedPosition{std::uint64_t(1) << kCountBits}; // CAS: decode, flush
    std::atomic<std::uint64_t> m_samplesConsumed{0};        // render, flush
    std::atomic<std::uint8_t> m_endOfStreamState{0};        // CAS: decode, render, backend, flush
    std::atomic<std::uint64_t> m_endOfStreamTarget{0};      // decode, flush
    std::atomic<bool> m_formatChangePending{false};         // render, flush
    bool m_closingForFormatChange = false;                  // main
    std::atomic<std::int32_t> m_underrunCount{0};           // render
    // Settings, each field its own atomic: one that lands a callback before
    // another is heard for a few milliseconds at most.
    std::atomic<std::uint8_t> m_gainMode{0};                // main; read by render
    std::atomic<float> m_gainPreampDb{0.0f};                // main; read by render
    std::atomic<bool> m_gainPreventClipping{true};          // main; read by render
    std::atomic<float> m_gainFallbackDb{0.0f};              // main; read by render
    AurenMediaBackend::TrackGain m_announcedGain;           // decode, before m_announcedGainGeneration;
                                                            // read by render after it (see announceTrackGain)
    std::atomic<std::uint64_t> m_announcedGainGeneration{0}; // decode
    AurenMediaBackend::TrackGain m_heardGain;               // render: the track heard now
    std::uint64_t m_heardGainGeneration = 0;                // render: the generation m_heardGain is of
    std::atomic<std::uint32_t> m_teeSequence{0};            // render: odd while a tee uses m_fftPipe;
                                                            /// setFftPipe (main) waits for it to move on
    std::atomic<std::uint32_t> m_renderGate{0};             // kRenderAdmitted | callbacks inside;
                                                            // main admits and shuts, render enters
};

