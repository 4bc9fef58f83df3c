#pragma once

#include "aurenmediabackend_export.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

/// An optional time in milliseconds, for properties and QML. Inside the
/// engine times are std::chrono::milliseconds, and times that may be unknown
/// std::optional<std::chrono::milliseconds>; this type carries either across
/// the meta-object boundary.
class AUREN_EXPORT AurenDuration
{
    Q_GADGET
    Q_CLASSINFO("QML.Element", "aurenDuration")
    Q_PROPERTY(qlonglong milliseconds READ toMilliseconds WRITE setMilliseconds)
    Q_PROPERTY(double seconds READ toSeconds WRITE setSeconds)
    Q_PROPERTY(bool valid READ isValid CONSTANT)

public:
    AurenDuration() = default;
    /// A valid duration of `value`.
    AurenDuration(std::chrono::milliseconds value); // NOLINT: implicit on purpose
    /// Valid exactly when `value` holds one.
    AurenDuration(std::optional<std::chrono::milliseconds> value); // NOLINT: implicit on purpose

    qint64 toMilliseconds() const; ///< 0 when invalid
    /// Stores the value and makes the duration valid.
    void setMilliseconds(qint64 milliseconds);
    double toSeconds() const; ///< 0.0 when invalid
    /// Stores seconds x 1000, truncated toward zero, and makes the duration valid.
    void setSeconds(double seconds);
    /// Whether a value is held.
    bool isValid() const { return m_valid; }

    /// The value; 0 ms when invalid.
    operator std::chrono::milliseconds() const; // NOLINT: 0 ms when invalid

    /// "--:--" when invalid; under an hour as minutes:seconds, else h:mm:ss.
    Q_INVOKABLE QString formatted() const;

private:
    qint64 m_milliseconds = 0;
    bool m_valid = false;
};

Q_DECLARE_METATYPE(AurenDuration)
