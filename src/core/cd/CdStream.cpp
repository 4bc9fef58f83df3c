/*
 * Presents one CD track as a WAV file. start() acquires the disc, and prepareTrackLocked() fixes
 * the sector range, header and total size. read() then maps the byte position to the header or to
 * a sector, copying through a cache that fillCache() refills. seek() only moves the position.
 * After stop() or a failure, reads are refused until the next start(). Signals are emitted with
 * m_mutex released.
 */
#include "CdStream.h"

#include "cd/CdDisc.h"
#include "cd/CdUrl.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/BufferProgress.h"

#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace AurenMediaBackend {

namespace {

void putLe32(char *at, quint32 value)
{
    // WAV fields are little-endian whatever the host's byte order.
    qToLittleEndian(value, at);
}

void putLe16(char *at, quint16 value)
{
    qToLittleEndian(value, at);
}

} // namespace

CdStream::CdStream(QObject *parent)
    : Stream(parent)
    , m_progress(new BufferProgress(this))
    , m_cache(std::size_t(CdDisc::kMaxSectorsPerRead) * CdDisc::kSectorBytes)
{
}

CdStream::~CdStream()
{
    stop();
}

CdStream::WavHeader CdStream::makeWavHeader(quint32 dataSize)
{
    WavHeader header{};
    char *h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 + dataSize - 8, so 2352 bytes of data
    // give 2388.
    putLe32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    // Length of the format fields that follow, up to the "data" mark.
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);      // PCM
    putLe16(h + 22, 2);      // channels
    putLe32(h + 24, 44100);  // sample rate
    putLe32(h + 28, 176400); // bytes per second
    putLe16(h + 32, 4);      // bytes per sample frame
    putLe16(h + 34, 16);     // bits per sample
    std::memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataSize);
    return header;
}

void CdStream::setUrl(const QUrl &url)
{
    m_url = url;
}

void CdStream::start()
{
    qCDebug(lcAurenNetwork) << "CdStream start" << m_url;
    {
        std::lock_guard lock(m_mutex);
        m_stopped.store(false);
        m_failed.store(false);
        m_position.store(0);
        m_size.store(-1);
        // Another disc uses the same sector numbers, so sectors left from an earlier run would
        // pass for a cache hit.
        m_cacheFirstLsn = -1;
        m_cacheSectors = 0;
        m_disc.reset();
    }
    m_progress->reset();

    // Refused before the drive is touched.
    if (m_url.fileName(QUrl::FullyDecoded).isEmpty()) {
        const QString message = i18n("The audiocd:/ URL does not name a track to play.");
        {
            std::lock_guard lock(m_mutex);
            fail(message);
        }
        Q_EMIT errorOccurred(message);
        return;
    }

    // Blocks while the device is opened and its table of contents read;
    // without m_mutex, so that stop() can get through meanwhile.
    CdDisc::Acquired acquired = CdDisc::acquire(CdUrl::deviceFromUrl(m_url));
    std::optional<QString> failure;
    {
        std::lock_guard lock(m_mutex);
        // A stop() that came during acquire() wins; the disc just acquired is let go on return.
        if (m_stopped.load())
            return;
        if (!acquired.disc) {
            fail(acquired.error);
            failure = acquired.error;
        } else {
            m_disc = std::move(acquired.disc);
            failure = prepareTrackLocked();
        }
    }
    // Signals go out after the lock is released: a receiver on this thread
    // may call straight back into seek() or stop().
    if (m_stopped.load())
        return;
    if (failure) {
        Q_EMIT errorOccurred(*failure);
        return;
    }
    Q_EMIT seekableChanged(true);
    // Nothing is read ahead, so the stream counts as ready once its track is resolved.
    m_progress->setDecoderReady(true);
    Q_EMIT streamBuffered();
}

std::optional<QString> CdStream::prepareTrackLocked()
{
    // A name that resolves to no track becomes -1, which lies below any first track and ends as
    // "not found". An empty table, with 0 and -1 as its bounds, rejects every number the same way.
    const int track =
        CdUrl::resolveTrackNumber(m_url, m_disc->firstTrack(), m_disc->lastTrack()).value_or(-1);
    QString message;
    if (track < m_disc->firstTrack() || track > m_disc->lastTrack())
        message = i18n("Track not found on the CD: %1", m_url.fileName(QUrl::FullyDecoded));
    else if (!m_disc->isAudioTrack(track))
        message = i18n("CD track %1 is not an audio track.", track);
    if (!message.isEmpty()) {
        fail(message);
        return message;
    }

    const auto [first, last] = m_disc->trackLogicalSectorRange(track);
    // (-1, -1) is a track without length: it must not become a one-sector
    // image read from before the start of the disc.
    const qint64 dataSize = (last - first + 1) * CdDisc::kSectorBytes;
    // The upper limit keeps the 32-bit sizes in the header from wrapping.
    if (first < 0 || last < first || dataSize + kHeaderBytes > qint64(std::numeric_limits<quint32>::max())) {
        message = i18n("Could not determine the length of CD track %1.", track);
        fail(message);
        return message;
    }
    m_firstLsn = first;
    m_lastLsn = last;
    m_header = makeWavHeader(quint32(dataSize));
    // Sectors 0 to 19999 give 47040000 bytes of data and a size of 47040044. Until this store the
    // size is -1, and both readLocked() and seek() refuse to work.
    m_size.store(dataSize + kHeaderBytes);
    qCDebug(lcAurenNetwork) << "CdStream track" << track << "logical sector" << first << "to" << last << "bytes"
                            << dataSize;
    return std::nullopt;
}

void CdStream::fail(const QString &message)
{
    // Stays set until the next start().
    m_failed.store(true);
    m_disc.reset();
    qCWarning(lcAurenNetwork) << "CdStream:" << message;
}

void CdStream::stop()
{
    // Raised before waiting for the lock, so a start() coming back from acquire() sees it even if
    // it gets the lock first.
    m_stopped.store(true);
    std::lock_guard lock(m_mutex);
    m_disc.reset();
    m_cacheFirstLsn = -1;
    m_cacheSectors = 0;
}

// Returns the bytes copied, 0 at the end of the track or for an empty buffer, and -1 when stopped
// or failed.
int CdStream::read(std::span<char> buffer, const std::stop_token &stop)
{
    if (buffer.empty())
        return 0;
    if (stop.stop_requested())
        return -1;
    Filled filled;
    {
        std::lock_guard lock(m_mutex);
        filled = readLocked(buffer, stop);
    }
    if (!filled.error.isEmpty()) {
        Q_EMIT errorOccurred(filled.error);
        return -1;
    }
    return filled.bytes;
}

CdStream::Filled CdStream::readLocked(std::span<char> buffer, const std::stop_token &stop)
{
    const qint64 size = m_size.load();
    if (m_stopped.load() || m_failed.load() || !m_disc || size < 1)
        return {-1, QString()};
    qint64 position = m_position.load();
    if (position >= size)
        return {0, QString()};

    // Capped at INT_MAX because the count is returned as an int.
    const qint64 end = std::min(size, position + qint64(std::min(buffer.size(), std::size_t(INT_MAX))));
    qint64 copied = 0;
    while (position < end) {
        char *out = buffer.data() + copied;
        if (position < kHeaderBytes) {
            // A read may straddle the header: from position 40 with room for 100 bytes, 4 come
            // from here and the next rounds supply 96 of audio.
            const qint64 n = std::min<qint64>(kHeaderBytes, end) - position;
            std::memcpy(out, m_header.data() + position, std::size_t(n));
            position += n;
            copied += n;
            continue;
        }
        const qint64 pcmOffset = position - kHeaderBytes;
        // Position 5000 is audio byte 4956, which falls in the track's third sector (m_firstLsn +
        // 2), 252 bytes in.
        const qint64 lsn = m_firstLsn + pcmOffset / CdDisc::kSectorBytes;
        if (m_cacheSectors == 0 || lsn < m_cacheFirstLsn || lsn >= m_cacheFirstLsn + m_cacheSectors) {
            // The token is checked just before the drive is used; bytes already copied are still
            // delivered.
            if (stop.stop_requested())
                break;
            // A failed fill ends the whole call: bytes copied so far are not reported and
            // m_position stays put.
            if (std::optional<QString> error = fillCache(lsn))
                return {-1, *error};
        }
        const qint64 cacheOffset = (lsn - m_cacheFirstLsn) * CdDisc::kSectorBytes + pcmOffset % CdDisc::kSectorBytes;
        const qint64 cached = qint64(m_cacheSectors) * CdDisc::kSectorBytes - cacheOffset;
        // Copies up to the end of the cache or of the request; the loop fetches the rest.
        const qint64 n = std::min(cached, end - position);
        std::memcpy(out, m_cache.data() + cacheOffset, std::size_t(n));
        position += n;
        copied += n;
    }
    if (copied > 0) {
        // Stored once per call. seek() needs m_mutex too, so its new position cannot be
        // overwritten by a read in progress.
        m_position.store(position);
        return {int(copied), QString()};
    }
    return {stop.stop_requested() || m_failed.load() ? -1 : 0, QString()};
}

std::optional<QString> CdStream::fillCache(qint64 lsn)
{
    if (!m_disc)
        return i18n("The CD is no longer available.");
    if (lsn > m_lastLsn)
        return i18n("Attempted to read past the end of the CD track.");
    // Stops at the track's last sector: with m_lastLsn 19999 and lsn 19990 this is min(9, 24) + 1
    // = 10. The minimum is taken before narrowing to int.
    const int wanted = int(std::min<qint64>(m_lastLsn - lsn, CdDisc::kMaxSectorsPerRead - 1)) + 1;
    const int got = m_disc->readAudioSectors(m_cache, lsn, wanted);
    if (got > 0) {
        m_cacheFirstLsn = lsn;
        // The drive may deliver fewer than wanted; only these count as cached.
        m_cacheSectors = got;
        return std::nullopt;
    }
    qCWarning(lcAurenNetwork) << "CD read error at logical sector" << lsn;
    // No one must be handed this disc again: the next acquire opens afresh.
    m_disc->invalidate();
    const QString message = i18n("Error reading the CD. The disc may have been ejected.");
    // Must follow invalidate(), as it drops m_disc.
    fail(message);
    // The failed read may have overwritten the buffer, so its old contents no longer count.
    m_cacheFirstLsn = -1;
    m_cacheSectors = 0;
    return message;
}

qint64 CdStream::seek(qint64 offset)
{
    std::lock_guard lock(m_mutex);
    const qint64 size = m_size.load();
    if (size <= 0 || m_failed.load() || offset < 0 || m_stopped.load())
        return -1;
    // An offset past the end lands on the end, where read() returns 0. The cache is kept, so a
    // short jump within it needs no drive access.
    const qint64 position = std::min(offset, size);
    m_position.store(position);
    return position;
}

bool CdStream::isSeekable()
{
    // True in any state, though seek() still returns -1 before the track is resolved.
    return true;
}

qint64 CdStream::size() const
{
    // Counts the header as well as the audio.
    return m_size.load();
}

qint64 CdStream::position() const
{
    return m_position.load();
}

BufferProgress *CdStream::bufferProgress() const
{
    return m_progress;
}

} // namespace AurenMediaBackend
