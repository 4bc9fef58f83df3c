#pragma once

#include "aurenmediabackend_export.h"

#include "AurenCdToc.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace AurenMediaBackend {

class CdIoHandle;

// One opened audio CD, in a drive or as a disc image libcdio can open (a CUE
// sheet): the libcdio handle, the table of contents read at open, and raw
// audio sector reads whose batch size adapts to drives that fail on large
// reads. Discs are shared through a process-wide cache of weak references
// keyed by device path (acquire), so streams and table-of-contents requests
// for one drive use one handle while any of them holds it.
//
// Threads: acquire runs on stream threads and pool workers; reads on the
// decode thread. The handle is used only under `m_mutex`; the cache mutex is
// always taken before a disc's mutex, never the other way round.
class AUREN_EXPORT CdDisc
{
public:
    static constexpr int kSectorBytes = 2352;      // 588 stereo 16-bit frames
    static constexpr int kLeadInFrames = 150;      // frame number = LSN + 150
    static constexpr int kMaxSectorsPerRead = 25;  // 58800 bytes, a third of a second

    // Either a disc or the translated reason there is none.
    struct Acquired
    {
        std::shared_ptr<CdDisc> disc;
        QString error;
    };
    struct TocRead
    {
        AurenCdToc toc;
        QString error; // empty on success
    };

    // The disc in `device` (empty: libcdio's default drive), shared with
    // whoever holds it already, unless it is no longer the medium there.
    // Links in the path are resolved first: one disc per medium.
    static Acquired acquire(const QString &device);
    // Opens `device` afresh; the disc is recorded under `name`.
    static Acquired open(const QString &name, const QString &device);
    static TocRead readToc(CdIoHandle &handle, const QString &device);

    ~CdDisc();
    CdDisc(const CdDisc &) = delete;
    CdDisc &operator=(const CdDisc &) = delete;

    QString device() const { return m_device; }
    const AurenCdToc &toc() const { return m_toc; }

    // False once invalidated, or when the image file or the medium in the
    // drive changed since the disc was opened.
    bool stillCurrent(const QString &device);

    // 0 and -1 when the table has no tracks.
    int firstTrack() const;
    int lastTrack() const;
    bool isAudioTrack(int number) const;
    // First and last logical sector, inclusive; (-1, -1) when the track is
    // unknown or has no length.
    std::pair<qint64, qint64> trackLogicalSectorRange(int number) const;

    // Reads whole audio sectors from `lsn`, at most `maxSectors` and what
    // fits in `buffer`; returns the count, 0 on failure. A failed batch is
    // retried with half as many sectors, and that smaller batch stays for
    // every later read of this disc. Decode thread; blocks on the drive.
    int readAudioSectors(std::span<char> buffer, qint64 lsn, int maxSectors);

    // One-way: the disc refuses reads and is never handed out again.
    // Returns the previous mark.
    bool invalidate();

private:
    CdDisc(const QString &device, const AurenCdToc &toc, std::unique_ptr<CdIoHandle> handle);
    std::optional<AurenCdTrack> track(int number) const;

    const QString m_device;     // the cache key
    const AurenCdToc m_toc;
    qint64 m_imageSize = -1;    // of an image file; -1 for a drive
    QDateTime m_imageModified;
    std::mutex m_mutex;
    std::unique_ptr<CdIoHandle> m_handle; // guarded by m_mutex
    std::atomic<int> m_sectorsPerRead{kMaxSectorsPerRead};
    std::atomic<bool> m_invalidated{false};
};

} // namespace AurenMediaBackend
