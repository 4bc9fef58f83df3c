#include "MusicBrainzDiscId.h"

#include "AurenCdToc.h"

#include <discid/discid.h>

#include <array>
#include <memory>

namespace AurenMediaBackend::MusicBrainzDiscId {

namespace {

struct DiscIdFree
{
    void operator()(DiscId *disc) const { discid_free(disc); }
};

// An Enhanced CD's data session follows the audio after a gap of 11400
// frames (lead-out, lead-in and pre-gap of the second session); MusicBrainz
// identifies such a disc by its audio session alone.
constexpr int kSessionGapFrames = 11400;

} // namespace

QString compute(const AurenCdToc &toc)
{
    QList<AurenCdTrack> tracks = toc.tracks();
    int leadOut = toc.leadOutFrame();
    if (tracks.size() > 1 && !tracks.last().isAudio()) {
        leadOut = tracks.last().startFrame() - kSessionGapFrames;
        tracks.removeLast();
    }
    if (tracks.isEmpty() || leadOut <= 0)
        return {};

    const int first = tracks.first().number();
    const int last = tracks.last().number();
    // offsets[0] is the lead-out, offsets[n] the start of track n; libdiscid
    // takes exactly 100 entries and needs every number from first to last.
    std::array<int, 100> offsets{};
    offsets[0] = leadOut;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const int number = tracks[i].number();
        if (number != first + i || number < 1 || number > 99)
            return {};
        offsets[std::size_t(number)] = tracks[i].startFrame();
    }

    const std::unique_ptr<DiscId, DiscIdFree> disc(discid_new());
    if (!disc || !discid_put(disc.get(), first, last, offsets.data()))
        return {};
    return QString::fromLatin1(discid_get_id(disc.get()));
}

} // namespace AurenMediaBackend::MusicBrainzDiscId
