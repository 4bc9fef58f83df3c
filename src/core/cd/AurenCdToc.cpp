/*
 * Holds a disc's device name, lead-out frame and tracks as an implicitly shared value. Copies
 * share one record, which is filled only while the three-argument constructor runs; later calls
 * just read it, so no shared copy can change under another. Durations and offset lists are worked
 * out on each call from absolute frames, which count the 150 lead-in frames.
 */
#include "AurenCdToc.h"

#include "cd/MusicBrainzDiscId.h"

#include <utility>

class AurenCdTocPrivate : public QSharedData
{
public:
    QString device;
    int leadOutFrame = 0;
    QList<AurenCdTrack> tracks;
};

namespace {

// Shared by every default-constructed or moved-from table, as for tracks.
const QSharedDataPointer<AurenCdTocPrivate> &defaultRecord()
{
    static const QSharedDataPointer<AurenCdTocPrivate> record(new AurenCdTocPrivate);
    return record;
}

} // namespace

AurenCdToc::AurenCdToc()
    : d(defaultRecord())
{
}

AurenCdToc::AurenCdToc(const QString &device, int leadOutFrame, const QList<AurenCdTrack> &tracks)
    : d(new AurenCdTocPrivate)
{
    d->device = device;
    d->leadOutFrame = leadOutFrame;
    d->tracks = tracks;
}

AurenCdToc::AurenCdToc(const AurenCdToc &other) = default;

AurenCdToc::AurenCdToc(AurenCdToc &&other) noexcept
    : d(std::exchange(other.d, defaultRecord()))
{
}

AurenCdToc &AurenCdToc::operator=(const AurenCdToc &other) = default;

AurenCdToc &AurenCdToc::operator=(AurenCdToc &&other) noexcept
{
    // Moving a table onto itself keeps its value: the old record is taken out before the default
    // one goes in, then assigned back.
    d = std::exchange(other.d, defaultRecord());
    return *this;
}

AurenCdToc::~AurenCdToc() = default;

QString AurenCdToc::device() const
{
    return d->device;
}

QList<AurenCdTrack> AurenCdToc::tracks() const
{
    return d->tracks;
}

int AurenCdToc::leadOutFrame() const
{
    return d->leadOutFrame;
}

std::chrono::milliseconds AurenCdToc::discDuration() const
{
    if (d->leadOutFrame <= 150)
        return std::chrono::milliseconds(0);
    // The lead-in's 150 frames are 150000 after scaling by 1000. The 64-bit product cannot
    // overflow: lead-out 15150 gives 15000000 / 75 = 200000 ms.
    return std::chrono::milliseconds((qint64(d->leadOutFrame) * 1000 - 150000) / 75);
}

QList<int> AurenCdToc::cddbTrackOffsetList() const
{
    // A default table gives an empty list, not a lone 0.
    if (d->tracks.isEmpty() && d->leadOutFrame <= 0)
        return {};
    QList<int> offsets;
    offsets.reserve(d->tracks.size() + 1);
    for (const AurenCdTrack &track : d->tracks)
        offsets.append(track.startFrame());
    // The lead-out closes the list: tracks at 150 and 15000 with lead-out 30000 give 150, 15000,
    // 30000.
    offsets.append(d->leadOutFrame);
    return offsets;
}

QString AurenCdToc::musicBrainzDiscId() const
{
    return AurenMediaBackend::MusicBrainzDiscId::compute(*this);
}

bool AurenCdToc::operator==(const AurenCdToc &other) const
{
    // QList compares element by element, in order, after the sizes.
    return d == other.d
        || (d->device == other.d->device && d->leadOutFrame == other.d->leadOutFrame && d->tracks == other.d->tracks);
}
