/*
 * Opens an audio CD or disc image, turns its table of contents into track values and serves raw
 * sector reads. open() reads the table through a new handle before the disc object exists; from
 * then on stillCurrent() tells whether the disc may be reused, and readAudioSectors() fetches
 * data. libcdio works in LSNs while the table stores frames 150 higher, so readToc() adds the
 * lead-in and trackLogicalSectorRange() takes it off again.
 */
#include "CdDisc.h"

#include "cd/CdIoHandle.h"
#include "cd/CdUrl.h"
#include "framework/I18n.h"
#include "framework/Logging.h"

#include <cdio/cdio.h>

#include <QFileInfo>

#include <algorithm>

namespace AurenMediaBackend {

namespace {

bool isImageFile(const QString &device)
{
    return !device.isEmpty() && QFileInfo(device).isFile();
}

QString cdioErrorText(driver_return_code_t code)
{
    return QString::fromLocal8Bit(cdio_driver_errmsg(code));
}

} // namespace

CdDisc::CdDisc(const QString &device, const AurenCdToc &toc, std::unique_ptr<CdIoHandle> handle)
    : m_device(device)
    , m_toc(toc)
    , m_handle(std::move(handle))
{
    const QFileInfo info(device);
    // stillCurrent() compares against this snapshot to notice an image file that was changed.
    if (isImageFile(device)) {
        m_imageSize = info.size();
        m_imageModified = info.lastModified();
    }
}

CdDisc::~CdDisc()
{
    std::lock_guard lock(m_mutex);
    m_handle.reset();
    qCDebug(lcAurenNetwork) << "CdDisc closed" << m_device;
}

CdDisc::Acquired CdDisc::open(const QString &name, const QString &device)
{
    std::unique_ptr<CdIoHandle> handle = CdIoHandle::open(device);
    if (!handle)
        return {nullptr, i18n("Could not open the CD device. Check that a disc is present.")};
    TocRead read = readToc(*handle, device);
    if (!read.error.isEmpty())
        return {nullptr, read.error};
    // Only changes after this point are of interest: the first answer may
    // report the insertion of the very disc just read.
    cdio_get_media_changed(handle->get());

    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<CdDisc> disc(new CdDisc(name, read.toc, std::move(handle)));
    qCDebug(lcAurenNetwork) << "CdDisc opened" << name << "tracks" << disc->firstTrack() << "to" << disc->lastTrack();
    return {std::move(disc), QString()};
}

CdDisc::TocRead CdDisc::readToc(CdIoHandle &handle, const QString &device)
{
    CdIo_t *cdio = handle.get();
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (count == 0 || count == CDIO_INVALID_TRACK || first == CDIO_INVALID_TRACK)
        return {AurenCdToc(), i18n("The CD has no tracks.")};

    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    // A negative LSN means the lead-out is unknown; it is stored as 0, for which discDuration()
    // reports zero.
    const int leadOutFrame = leadOut < 0 ? 0 : leadOut + kLeadInFrames;

    QList<AurenCdTrack> tracks;
    bool anyAudio = false;
    // Track numbers stop at 99; a driver reporting more stops there too.
    const int last = std::min(int(first) + int(count) - 1, int(CDIO_CD_MAX_TRACKS));
    for (int n = first; n <= last; ++n) {
        const bool audio = cdio_get_track_format(cdio, track_t(n)) == TRACK_FORMAT_AUDIO;
        anyAudio = anyAudio || audio;
        const lsn_t start = cdio_get_track_lsn(cdio, track_t(n));
        // No track reaches past the lead-out: on a pressed disc none does,
        // and in an image whose sheet names a start beyond its data, reads
        // there would deliver whatever the buffer held before.
        const lsn_t next = n == last ? leadOut : cdio_get_track_lsn(cdio, track_t(n + 1));
        const lsn_t end = leadOut >= 0 ? std::min(next, leadOut) : next;
        // A failed lookup is a negative LSN, so an unknown start or end leaves the track out. With
        // no lead-out that drops the last track. Numbers in the table can therefore have gaps,
        // while a track of zero length stays in.
        if (start < 0 || end < start)
            continue;
        // Data tracks are kept, without a URL, so the offset list still covers them.
        tracks.append(AurenCdTrack(n, audio, start + kLeadInFrames, end - start,
                                   audio ? CdUrl::makeTrackUrl(n, device) : QUrl()));
    }
    if (!anyAudio)
        return {AurenCdToc(), i18n("The disc is not an Audio CD.")};

    qCDebug(lcAurenNetwork) << "AurenCdToc built:" << device << "tracks" << tracks.size() << "leadOutFrame"
                            << leadOutFrame;
    return {AurenCdToc(device, leadOutFrame, tracks), QString()};
}

bool CdDisc::stillCurrent(const QString &device)
{
    if (m_invalidated.load())
        return false;
    if (isImageFile(device)) {
        const QFileInfo info(device);
        if (info.size() == m_imageSize && info.lastModified() == m_imageModified)
            return true;
        qCDebug(lcAurenNetwork) << "CdDisc image changed on" << m_device;
        return false;
    }

    std::lock_guard lock(m_mutex);
    if (!m_handle)
        return false;
    // Zero means unchanged, a positive value changed, and a negative one that the driver gave no
    // answer.
    const int changed = cdio_get_media_changed(m_handle->get());
    if (changed == 0)
        return true;
    if (changed > 0) {
        qCDebug(lcAurenNetwork) << "CdDisc media changed on" << m_device;
        return false;
    }
    // The driver cannot tell: compare a freshly read table with ours.
    const std::unique_ptr<CdIoHandle> probe = CdIoHandle::open(device);
    if (!probe)
        return false;
    // The table includes its device name, so `device` must match the name the disc was opened
    // with, or the comparison fails for the same medium.
    const TocRead fresh = readToc(*probe, device);
    if (fresh.error.isEmpty() && fresh.toc == m_toc)
        return true;
    qCDebug(lcAurenNetwork) << "CdDisc TOC changed on" << m_device;
    return false;
}

std::optional<AurenCdTrack> CdDisc::track(int number) const
{
    // Searched by number, since the list index says nothing once a disc starts above 1 or tracks
    // were left out.
    for (const AurenCdTrack &t : m_toc.tracks()) {
        if (t.number() == number)
            return t;
    }
    return std::nullopt;
}

int CdDisc::firstTrack() const
{
    const QList<AurenCdTrack> tracks = m_toc.tracks();
    return tracks.isEmpty() ? 0 : tracks.first().number();
}

int CdDisc::lastTrack() const
{
    const QList<AurenCdTrack> tracks = m_toc.tracks();
    return tracks.isEmpty() ? -1 : tracks.last().number();
}

bool CdDisc::isAudioTrack(int number) const
{
    const std::optional<AurenCdTrack> found = track(number);
    return found && found->isAudio();
}

std::pair<qint64, qint64> CdDisc::trackLogicalSectorRange(int number) const
{
    const std::optional<AurenCdTrack> found = track(number);
    if (!found || found->lengthFrames() <= 0)
        return {-1, -1};
    // Back from frames to LSNs: start frame 150 with length 20000 gives sectors 0 to 19999.
    const qint64 first = qint64(found->startFrame()) - kLeadInFrames;
    return {first, first + found->lengthFrames() - 1};
}

int CdDisc::readAudioSectors(std::span<char> buffer, qint64 lsn, int maxSectors)
{
    std::lock_guard lock(m_mutex);
    if (!m_handle || m_invalidated.load())
        return 0;
    // The tightest of three limits wins: a 58800-byte buffer holds 25 sectors, but a learned batch
    // of 12 and a `maxSectors` of 5 give 5.
    int n = std::min({int(buffer.size() / kSectorBytes), m_sectorsPerRead.load(), maxSectors});
    if (n <= 0 || lsn < 0)
        return 0;
    // Each failure halves the batch, so 25 goes 12, 6, 3, 1 before the read is given up. A batch
    // succeeds whole or counts as nothing.
    for (;;) {
        const driver_return_code_t result =
            cdio_read_sectors(m_handle->get(), buffer.data(), lsn_t(lsn), CDIO_READ_MODE_AUDIO, uint32_t(n));
        if (result == DRIVER_OP_SUCCESS)
            return n;
        if (n == 1) {
            qCDebug(lcAurenNetwork) << "CD read error at logical sector" << lsn << ":" << cdioErrorText(result);
            return 0;
        }
        const int smaller = n / 2;
        // Halving starts from the size just tried, not from the stored limit: a failed read of 3
        // sectors sets the limit to 1. As n is at least 2 here, the limit never reaches 0.
        m_sectorsPerRead.store(smaller);
        qCDebug(lcAurenNetwork) << "CD read of" << n << "sectors at logical sector" << lsn << "failed:"
                                << cdioErrorText(result) << "- retrying with" << smaller << "sectors";
        n = smaller;
    }
}

bool CdDisc::invalidate()
{
    // Takes no lock, so it does not wait for the drive; a read already past its check still
    // finishes.
    return m_invalidated.exchange(true);
}

} // namespace AurenMediaBackend
