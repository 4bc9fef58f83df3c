#pragma once

#include "streams/BufferProgress.h"
#include "streams/Stream.h"

#include <QByteArray>

#include <condition_variable>
#include <functional>
#include <mutex>

// A stream a test scripts, standing in for a network source: it serves the
// bytes of the file at its URL's path and can hold its reads at a byte
// position (data that has not arrived yet) or fail them (a dropped
// connection). What a network stream reports (errors, metadata, buffering,
// seekability, progress) the test emits itself through the Stream signals
// and bufferProgress(), on the stream's thread.
//
// Threads: read() runs on the decode thread, everything else on the
// stream's thread, as for every Stream; the script setters and the
// observers may be called from any thread.
class ScriptedStream : public AurenMediaBackend::Stream
{
    Q_OBJECT

public:
    static constexpr qint64 kNoLimit = -1;

    explicit ScriptedStream(QObject *parent = nullptr);

    void setUrl(const QUrl &url) override;
    void start() override;
    void stop() override;
    int read(std::span<char> buffer, const std::stop_token &stop) override;
    qint64 seek(qint64 offset) override;
    bool isSeekable() override;
    qint64 size() const override;
    qint64 position() const override;
    AurenMediaBackend::BufferProgress *bufferProgress() const override;

    // Script. Reads that reach `offset` block until the hold is moved past
    // it or lifted (kNoLimit), or the read is stopped.
    void holdReadsAt(qint64 offset);
    // Reads from `offset` on fail (kNoLimit: never).
    void failReadsAt(qint64 offset);
    // Whether seek() works and size() is known (a radio stream has neither).
    void setSeekable(bool seekable);
    void setSizeKnown(bool known);
    // Runs inside isSeekable() and size(), on the caller's thread, as a
    // stream's own work (a lock of its own, a worker) would.
    void setQueryHook(std::function<void()> hook);

    // Observations.
    bool isStarted() const;
    bool isStopped() const;
    // A read is blocked at the hold.
    bool isHeld() const;

private:
    void runQueryHook() const;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QByteArray m_data;               // written in setUrl, before the first read
    qint64 m_position = 0;           // guarded by m_mutex, as are the members below
    qint64 m_holdAt = kNoLimit;
    qint64 m_failAt = kNoLimit;
    bool m_seekable = true;
    bool m_sizeKnown = true;
    bool m_started = false;
    bool m_stopped = false;
    bool m_held = false;
    std::function<void()> m_queryHook; // guarded by m_mutex, run without it
    std::unique_ptr<AurenMediaBackend::BufferProgress> m_progress;
};
