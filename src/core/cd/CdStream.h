#pragma once

#include "aurenmediabackend_export.h"

#include "streams/Stream.h"

#include <QUrl>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace AurenMediaBackend {

class BufferProgress;
class CdDisc;

// The stream of an "audiocd" URL: one audio track presented as a complete
// WAV file, a 44-byte header followed by the track's raw sectors, read on
// demand through a shared CdDisc into a cache of one drive read. There is no
// producer and no buffer: read() pulls from the drive on the calling thread.
//
// Threads: setUrl, start, stop and seek run on the stream's thread, read on
// the decode (or pre-warm) thread. m_mutex is held during drive reads, so
// stop() waits for a read in progress; a read also honours its stop token
// between cache fills.
class AUREN_EXPORT CdStream : public Stream
{
    Q_OBJECT

public:
    static constexpr int kHeaderBytes = 44;
    using WavHeader = std::array<char, kHeaderBytes>;

    explicit CdStream(QObject *parent = nullptr);
    ~CdStream() override;

    void setUrl(const QUrl &url) override;
    // Opens the disc (blocking while the drive spins up) and resolves the
    // track; failures are reported through errorOccurred.
    void start() override;
    void stop() override;
    int read(std::span<char> buffer, const std::stop_token &stop) override;
    qint64 seek(qint64 offset) override;
    bool isSeekable() override;
    qint64 size() const override;
    qint64 position() const override;
    BufferProgress *bufferProgress() const override;

    // A canonical PCM WAV header: 44.1 kHz, 2 channels, 16 bits.
    static WavHeader makeWavHeader(quint32 dataSize);

private:
    // A read's count, or the message of the failure that ended it.
    struct Filled
    {
        int bytes = 0;
        QString error;
    };

    // The failure of start() for this URL and disc, if any; m_mutex held.
    std::optional<QString> prepareTrackLocked();
    // Sets m_failed and drops the disc; emits nothing. m_mutex held.
    void fail(const QString &message);
    Filled readLocked(std::span<char> buffer, const std::stop_token &stop);
    // Caches the sectors from `lsn`; the error text on failure. m_mutex held.
    std::optional<QString> fillCache(qint64 lsn);

    QUrl m_url;
    BufferProgress *m_progress;

    std::mutex m_mutex;
    // Guarded by m_mutex:
    std::shared_ptr<CdDisc> m_disc;
    std::vector<char> m_cache;
    qint64 m_cacheFirstLsn = -1;
    int m_cacheSectors = 0;
    WavHeader m_header{};
    qint64 m_firstLsn = 0;
    qint64 m_lastLsn = -1;

    // Read without m_mutex:
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_failed{false};
    std::atomic<qint64> m_size{-1};
    std::atomic<qint64> m_position{0};
};

} // namespace AurenMediaBackend
