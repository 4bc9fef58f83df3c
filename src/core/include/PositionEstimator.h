#pragma once

#include "aurenmediabackend_export.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

/// The playback position the player reports. Between anchors it runs from a
/// monotonic clock; at most every 500 ms it is compared with the device's own
/// position and re-anchored there when the two drift apart by more than
/// 150 ms. A known positive duration caps every value. While the timer runs a
/// position is emitted every 50 ms. When a start anchors at the device's
/// position, the position holds there until the device's own position moves
/// (its first samples are on their way out), so nothing is shown ahead of what
/// has been heard.
///
/// Single-threaded: every call, the device position callback included, happens
/// on the thread that owns the estimator.
class AUREN_EXPORT PositionEstimator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::chrono::milliseconds position READ position NOTIFY positionChanged FINAL)

public:
    /// Asked for the device's own played position.
    using DevicePositionCallback = std::function<std::optional<std::chrono::milliseconds>()>;
    /// A monotonic time source in milliseconds.
    using MonotonicClock = std::function<std::chrono::milliseconds()>;

    /// An estimator at 0 ms, not running.
    explicit PositionEstimator(QObject *parent = nullptr);

    /// An empty result means the device has no position to offer right now.
    void setDevicePositionCallback(DevicePositionCallback callback);
    /// Replaces the internal clock for every time read (tests drive it).
    void setMonotonicClock(MonotonicClock clock);
    /// Stores the duration; emits nothing and does not re-clamp held values.
    void setDuration(std::optional<std::chrono::milliseconds> duration);

    /// The position last emitted or held.
    std::chrono::milliseconds position() const;
    /// The anchor plus the time since it, capped by the duration.
    std::chrono::milliseconds extrapolated() const;
    /// The time since the anchor while running, else 0.
    std::chrono::milliseconds elapsed() const;

    /// Anchors at position now, without emitting.
    void anchorAt(std::chrono::milliseconds position);

public Q_SLOTS:
    /// Starts running from the current position (held until the device moves).
    void start();
    /// Stops running and holds the current position.
    void freeze();
    /// Moves to `target` and emits positionChanged().
    void seek(std::chrono::milliseconds target);
    /// A new track starts at 0 ms with `duration`; emits positionChanged().
    void trackChanged(std::optional<std::chrono::milliseconds> duration);
    /// Stops at the duration (the end of the track) and emits positionChanged().
    void snapToDuration();
    /// Stops and sets the position; emits positionChanged().
    void resetPosition(std::chrono::milliseconds position = std::chrono::milliseconds(0));
    /// One 50 ms step: extrapolates, re-anchors to the device when the two
    /// drift apart, and emits positionChanged().
    void tick();

Q_SIGNALS:
    /// The position moved.
    void positionChanged(std::chrono::milliseconds position);

private:
    bool hasPositiveDuration() const;
    std::chrono::milliseconds capped(std::chrono::milliseconds value) const;
    void anchor(std::chrono::milliseconds position, std::chrono::milliseconds now);

    QTimer *m_timer;
    QElapsedTimer m_clock;
    MonotonicClock m_monotonicClock;
    DevicePositionCallback m_devicePosition;
    std::chrono::milliseconds m_position{0}; // held value; last value emitted by tick()
    std::optional<std::chrono::milliseconds> m_duration;
    std::chrono::milliseconds m_anchorPosition{0};
    std::chrono::milliseconds m_anchorTime{0};
    std::chrono::milliseconds m_lastDeviceCheck{0};
    bool m_anchored = false;
    bool m_awaitingDevice = false; // anchored at the device, which has not moved since
};
