#pragma once

#include "aurenmediabackend_export.h"

#include "AurenDuration.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedDataPointer>
#include <QUrl>

#include <chrono>

class AurenCdTrackPrivate;

/// One track of an audio CD's table of contents. Frame numbers count CD
/// frames (sectors) of 1/75 s and include the two-second lead-in: frame =
/// logical sector + 150. Immutable and implicitly shared, so a table built on
/// one thread is handed to another by value.
class AUREN_EXPORT AurenCdTrack
{
    Q_GADGET
    Q_PROPERTY(int number READ number CONSTANT)
    Q_PROPERTY(bool audio READ isAudio CONSTANT)
    Q_PROPERTY(int startFrame READ startFrame CONSTANT)
    Q_PROPERTY(int lengthFrames READ lengthFrames CONSTANT)
    Q_PROPERTY(AurenDuration duration READ durationValue CONSTANT)
    Q_PROPERTY(QUrl url READ url CONSTANT)

public:
    AurenCdTrack();
    /// `url` is the track's audiocd URL; empty for a data track.
    AurenCdTrack(int number, bool isAudio, int startFrame, int lengthFrames, const QUrl &url);
    /// Shares the other value's data (implicitly shared: cheap).
    AurenCdTrack(const AurenCdTrack &other);
    /// Takes the other value's data.
    AurenCdTrack(AurenCdTrack &&other) noexcept;
    /// Shares the other value's data.
    AurenCdTrack &operator=(const AurenCdTrack &other);
    /// Takes the other value's data.
    AurenCdTrack &operator=(AurenCdTrack &&other) noexcept;
    ~AurenCdTrack();

    /// The track number on the disc, from 1.
    int number() const;
    /// Whether this is an audio track (false for a data track).
    bool isAudio() const;
    /// The first frame, counting the two-second lead-in.
    int startFrame() const;
    /// The length in frames of 1/75 s.
    int lengthFrames() const;
    /// lengthFrames at 75 frames a second, rounded down; 0 without a length.
    std::chrono::milliseconds duration() const;
    /// The audiocd: URL that plays this track; empty for a data track.
    QUrl url() const;

    /// Equal when every field is equal.
    bool operator==(const AurenCdTrack &other) const;
    /// The opposite of operator==().
    bool operator!=(const AurenCdTrack &other) const { return !(*this == other); }

private:
    AurenDuration durationValue() const { return duration(); }

    QSharedDataPointer<AurenCdTrackPrivate> d;
};

Q_DECLARE_METATYPE(AurenCdTrack)
