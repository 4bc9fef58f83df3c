#pragma once

#include "aurenmediabackend_export.h"

#include <QMetaType>
#include <QSharedDataPointer>

#include <chrono>
#include <span>

class AurenFftFramePrivate;

/// One spectrum frame of the rendered audio: 512 mel-spaced detailed levels
/// and 24 smoothed bars, in dB, from 40 Hz to min(rate / 2, 16 kHz), and the
/// steady-clock time at which the newest audio in it was to be heard.
/// Implicitly shared, so frames pass through queued signals without copying
/// their levels. Levels the analyser's mode leaves out are 0.0.
class AUREN_EXPORT AurenFftFrame
{
public:
    static constexpr std::size_t kFrequencyCount = 512; ///< detailed levels per frame
    static constexpr std::size_t kBarCount = 24;        ///< bars per frame

    /// All levels 0.0, timestamp 0.
    AurenFftFrame();
    /// Copies the first min(n, 512) frequencies and min(n, 24) bars; the rest stay 0.0.
    AurenFftFrame(std::span<const float> frequencies, std::span<const float> bars,
                  std::chrono::microseconds timestamp);
    /// Shares the other value's data (implicitly shared: cheap).
    AurenFftFrame(const AurenFftFrame &other);
    /// Takes the other value's data.
    AurenFftFrame(AurenFftFrame &&other) noexcept;
    /// Shares the other value's data.
    AurenFftFrame &operator=(const AurenFftFrame &other);
    /// Takes the other value's data.
    AurenFftFrame &operator=(AurenFftFrame &&other) noexcept;
    ~AurenFftFrame();

    /// The detailed levels in dB, lowest frequency first.
    std::span<const float, kFrequencyCount> frequencies() const;
    /// The smoothed bars in dB, lowest frequency first.
    std::span<const float, kBarCount> bars() const;
    /// When the newest audio in the frame was to be heard, on the steady clock.
    std::chrono::microseconds timestamp() const;

    /// Frames sharing their data are equal; others compare every level as a
    /// float (a NaN level makes two frames unequal) and the timestamp.
    bool operator==(const AurenFftFrame &other) const;
    /// The opposite of operator==().
    bool operator!=(const AurenFftFrame &other) const;

private:
    QSharedDataPointer<AurenFftFramePrivate> d;
};

Q_DECLARE_METATYPE(AurenFftFrame)
