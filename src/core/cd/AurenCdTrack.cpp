/*
 * Describes one disc track as an implicitly shared value: number, audio flag, start and length in
 * frames, and URL. The five-argument constructor fills a record that copies then share and the
 * accessors only read, so copying is cheap and no copy can alter another.
 */
#include "AurenCdTrack.h"

#include <utility>

class AurenCdTrackPrivate : public QSharedData
{
public:
    int number = 0;
    bool isAudio = false;
    int startFrame = 0;
    int lengthFrames = 0;
    QUrl url;
};

namespace {

// The record of every default-constructed or moved-from track: a track never
// has a null record, and a move need not allocate.
const QSharedDataPointer<AurenCdTrackPrivate> &defaultRecord()
{
    static const QSharedDataPointer<AurenCdTrackPrivate> record(new AurenCdTrackPrivate);
    return record;
}

} // namespace

AurenCdTrack::AurenCdTrack()
    : d(defaultRecord())
{
}

// Stores the values as given, without range checks; duration() copes with a length of zero or
// less.
AurenCdTrack::AurenCdTrack(int number, bool isAudio, int startFrame, int lengthFrames, const QUrl &url)
    : d(new AurenCdTrackPrivate)
{
    d->number = number;
    d->isAudio = isAudio;
    d->startFrame = startFrame;
    d->lengthFrames = lengthFrames;
    d->url = url;
}

AurenCdTrack::AurenCdTrack(const AurenCdTrack &other) = default;

AurenCdTrack::AurenCdTrack(AurenCdTrack &&other) noexcept
    : d(std::exchange(other.d, defaultRecord()))
{
}

AurenCdTrack &AurenCdTrack::operator=(const AurenCdTrack &other) = default;

AurenCdTrack &AurenCdTrack::operator=(AurenCdTrack &&other) noexcept
{
    // Self-move is harmless: the record is taken out first and assigned back last.
    d = std::exchange(other.d, defaultRecord());
    return *this;
}

AurenCdTrack::~AurenCdTrack() = default;

int AurenCdTrack::number() const
{
    return d->number;
}

bool AurenCdTrack::isAudio() const
{
    return d->isAudio;
}

int AurenCdTrack::startFrame() const
{
    return d->startFrame;
}

int AurenCdTrack::lengthFrames() const
{
    return d->lengthFrames;
}

std::chrono::milliseconds AurenCdTrack::duration() const
{
    if (d->lengthFrames <= 0)
        return std::chrono::milliseconds(0);
    // There are 75 frames to a second. Widening comes before the multiplication, and the result is
    // cut to whole milliseconds: 100 frames give 100000 / 75 = 1333 ms.
    return std::chrono::milliseconds(qint64(d->lengthFrames) * 1000 / 75);
}

QUrl AurenCdTrack::url() const
{
    return d->url;
}

bool AurenCdTrack::operator==(const AurenCdTrack &other) const
{
    // Copies that share a record are equal without a look at the fields.
    return d == other.d
        || (d->number == other.d->number && d->isAudio == other.d->isAudio && d->startFrame == other.d->startFrame
            && d->lengthFrames == other.d->lengthFrames && d->url == other.d->url);
}
