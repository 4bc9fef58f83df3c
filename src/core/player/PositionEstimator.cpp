/*
 * Gives a smooth playback position between device readings by extrapolating from an anchor: a
 * position paired with the clock time it belongs to. While the timer runs, tick() sets an anchor
 * if there is none, holds it until the device moves past it, then advances by the clock and
 * compares with the device from time to time. start() and seek() drop the anchor so that the next
 * tick takes a new one, while freeze() stores the extrapolated value before it stops the timer.
 */
#include "PositionEstimator.h"

#include "framework/Logging.h"

#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
constexpr auto kTickInterval = 50ms;
constexpr auto kDeviceCheckInterval = 500ms;
constexpr auto kDriftTolerance = 150ms;
} // namespace

PositionEstimator::PositionEstimator(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kTickInterval);
    m_timer->setTimerType(Qt::PreciseTimer);
    // Must run before the first elapsed() call, since a QElapsedTimer that was not started gives
    // no defined reading.
    m_clock.start();
    connect(m_timer, &QTimer::timeout, this, &PositionEstimator::tick);
}

void PositionEstimator::setDevicePositionCallback(DevicePositionCallback callback)
{
    m_devicePosition = std::move(callback);
}

void PositionEstimator::setMonotonicClock(MonotonicClock clock)
{
    m_monotonicClock = std::move(clock);
}

void PositionEstimator::setDuration(std::optional<std::chrono::milliseconds> duration)
{
    m_duration = duration;
}

std::chrono::milliseconds PositionEstimator::position() const
{
    return extrapolated();
}

std::chrono::milliseconds PositionEstimator::extrapolated() const
{
    if (!m_anchored)
        return m_position;
    if (m_awaitingDevice)
        return capped(m_anchorPosition);
    // An anchor of 10000 ms taken at clock 2000 gives 10050 at clock 2050, or 10020 if that is the
    // track's duration.
    return capped(m_anchorPosition + (elapsed() - m_anchorTime));
}

std::chrono::milliseconds PositionEstimator::elapsed() const
{
    // Anchor times are read here too, so the clock must not be swapped while an anchor is set: the
    // subtraction would mix two time bases.
    if (m_monotonicClock)
        return m_monotonicClock();
    return std::chrono::milliseconds(m_clock.elapsed());
}

void PositionEstimator::anchorAt(std::chrono::milliseconds position)
{
    anchor(position, elapsed());
}

void PositionEstimator::start()
{
    // Keeps m_position but forgets the old anchor time, so the time spent stopped is not counted
    // as played.
    m_anchored = false;
    m_timer->start();
}

void PositionEstimator::freeze()
{
    if (m_anchored) {
        // Has to come before the anchor is dropped: without one, extrapolated() returns the older
        // m_position.
        m_position = extrapolated();
        m_anchored = false;
    }
    m_timer->stop();
}

void PositionEstimator::seek(std::chrono::milliseconds target)
{
    const auto limit = hasPositiveDuration() ? *m_duration : 0ms;
    // With a duration of 200000 ms, a target of 250000 becomes 200000 and -5 becomes 0. Without a
    // positive duration the range is just 0.
    m_position = std::clamp(target, 0ms, limit);
    m_anchored = false;
    Q_EMIT positionChanged(m_position);
}

void PositionEstimator::trackChanged(std::optional<std::chrono::milliseconds> duration)
{
    m_duration = duration;
    m_position = 0ms;
    // Leaves the estimate anchored and not waiting, so it runs on from 0 at once and the device is
    // first compared kDeviceCheckInterval later.
    anchor(0ms, elapsed());
    Q_EMIT positionChanged(0ms);
}

void PositionEstimator::snapToDuration()
{
    if (!hasPositiveDuration())
        return;
    // Anchored at the end, the position stays there even if the timer goes on, because capped()
    // cuts off what the clock adds.
    anchor(*m_duration, elapsed());
    m_position = *m_duration;
    Q_EMIT positionChanged(m_position);
}

void PositionEstimator::resetPosition(std::chrono::milliseconds position)
{
    // Read before the fields change, as it is computed from the anchor that is about to be
    // dropped.
    const auto old = this->position();
    m_position = position;
    m_anchored = false;
    if (position != old)
        Q_EMIT positionChanged(position);
}

void PositionEstimator::tick()
{
    // A timeout already queued when the timer was stopped must not emit.
    if (!m_timer->isActive())
        return;

    const auto now = elapsed();
    // Asking the device costs a round through its backend's lock; between
    // comparisons its answer would not be used.
    const bool deviceNeeded = !m_anchored || m_awaitingDevice || now - m_lastDeviceCheck >= kDeviceCheckInterval;
    const std::optional<std::chrono::milliseconds> device =
        deviceNeeded && m_devicePosition ? m_devicePosition() : std::nullopt;

    if (!m_anchored) {
        anchor(device.value_or(m_position), now);
        // Set after anchor(), which clears the flag. Without a device answer there is nothing to
        // wait for, and the clock runs on from m_position.
        m_awaitingDevice = device.has_value();
    } else if (m_awaitingDevice) {
        // A device opened, resumed or flushed for a seek takes a while to
        // play its first sample out: until its position moves, nothing past
        // the anchor has been heard, and running on the clock would show a
        // position that snaps back at the first comparison.
        if (!device || *device > m_anchorPosition) {
            // Also ends the wait when the device no longer answers; the clock then counts from the
            // existing anchor.
            m_awaitingDevice = false;
            if (device)
                anchor(*device, now);
        }
    } else if (device && now - m_lastDeviceCheck >= kDeviceCheckInterval) {
        // With an anchor of 10000 at clock 2000, the estimate at clock 2500 is 10500. A device at
        // 10400 drifts by -100 and is tolerated; one at 10300 drifts by -200 and moves the anchor.
        const auto estimate = m_anchorPosition + (now - m_anchorTime);
        const auto drift = *device - estimate;
        if (drift >= -kDriftTolerance && drift <= kDriftTolerance) {
            // Small drift moves just the check time, so the shown position does not jump.
            m_lastDeviceCheck = now;
        } else {
            qCDebug(lcAurenPlayer) << "position re-anchored to device: extrapolated=" << estimate.count()
                                   << "device=" << device->count();
            anchor(*device, now);
        }
    }

    m_position = extrapolated();
    Q_EMIT positionChanged(m_position);
}

bool PositionEstimator::hasPositiveDuration() const
{
    return m_duration && *m_duration > 0ms;
}

std::chrono::milliseconds PositionEstimator::capped(std::chrono::milliseconds value) const
{
    if (hasPositiveDuration() && *m_duration < value)
        return *m_duration;
    return value;
}

void PositionEstimator::anchor(std::chrono::milliseconds position, std::chrono::milliseconds now)
{
    m_anchorPosition = position;
    m_anchorTime = now;
    m_lastDeviceCheck = now;
    m_anchored = true;
    m_awaitingDevice = false;
}
