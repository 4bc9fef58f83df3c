#pragma once

#include "aurenmediabackend_export.h"

#include "AurenCdTrack.h"
#include "AurenDuration.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedDataPointer>
#include <QString>

#include <chrono>

class AurenCdTocPrivate;

/// An audio CD's table of contents: the tracks in disc order, data tracks
/// included, and the frame of the lead-out (the end of the last track).
/// Immutable and implicitly shared, like AurenCdTrack.
class AUREN_EXPORT AurenCdToc
{
    Q_GADGET
    Q_PROPERTY(QString device READ device CONSTANT)
    Q_PROPERTY(int leadOutFrame READ leadOutFrame CONSTANT)
    Q_PROPERTY(AurenDuration discDuration READ discDurationValue CONSTANT)
    Q_PROPERTY(QList<AurenCdTrack> tracks READ tracks CONSTANT)
    Q_PROPERTY(QString musicBrainzDiscId READ musicBrainzDiscId CONSTANT)

public:
    AurenCdToc();
    /// A table read from `device`, ending at `leadOutFrame`, with `tracks` in disc order.
    AurenCdToc(const QString &device, int leadOutFrame, const QList<AurenCdTrack> &tracks);
    /// Shares the other value's data (implicitly shared: cheap).
    AurenCdToc(const AurenCdToc &other);
    /// Takes the other value's data.
    AurenCdToc(AurenCdToc &&other) noexcept;
    /// Shares the other value's data.
    AurenCdToc &operator=(const AurenCdToc &other);
    /// Takes the other value's data.
    AurenCdToc &operator=(AurenCdToc &&other) noexcept;
    ~AurenCdToc();

    /// The drive or disc image the table was read from.
    QString device() const;
    /// The tracks in disc order, data tracks included.
    QList<AurenCdTrack> tracks() const;
    /// 0 when unknown.
    int leadOutFrame() const;
    /// From the end of the lead-in to the lead-out; 0 when unknown.
    std::chrono::milliseconds discDuration() const;
    /// The start frame of every track, then the lead-out frame: what
    /// CDDB-style disc identifiers are computed from. Empty for an empty table.
    QList<int> cddbTrackOffsetList() const;
    /// The identifier MusicBrainz (and the taggers using it) look the disc up
    /// by, computed by libdiscid from this table; empty when the table cannot
    /// describe a disc (no tracks, numbers not consecutive, more than 99).
    QString musicBrainzDiscId() const;

    /// Equal when every field is equal.
    bool operator==(const AurenCdToc &other) const;
    /// The opposite of operator==().
    bool operator!=(const AurenCdToc &other) const { return !(*this == other); }

private:
    AurenDuration discDurationValue() const { return discDuration(); }

    QSharedDataPointer<AurenCdTocPrivate> d;
};

Q_DECLARE_METATYPE(AurenCdToc)
