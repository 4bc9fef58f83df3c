#pragma once

#include "aurenmediabackend_export.h"

#include "BufferedStream.h"
#include "framework/OrvikIOTransferJob.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>

namespace AurenMediaBackend {

// The stream of every URL that is not local, http(s) or audiocd: sftp and
// whatever else the framework's transfer jobs fetch. One job per download
// fills a StreamBuffer the decoder reads; the job is suspended while the
// buffer is full and resumed once a read relieves it. A job that delivers
// nothing for kWatchdogInterval is replaced by one that resumes where the
// reader is, and a seek starts a job that resumes at the new offset.
//
// Threads: read() runs on the decode thread and blocks in the buffer; the
// buffer's relief callback runs there too and only flips `suspended` and
// emits backpressureReleased (queued). Everything else - the job, the
// watchdog and every slot - lives on the stream's own thread.
class AUREN_EXPORT OrvikIoStream : public BufferedStream
{
    Q_OBJECT

public:
    static constexpr StreamBufferOptions kBufferOptions{0, 131072, 4194304};
    static constexpr std::chrono::milliseconds kWatchdogInterval{5000};

    explicit OrvikIoStream(QObject *parent = nullptr);
    ~OrvikIoStream() override;

    void setUrl(const QUrl &url) override;
    void start() override;
    void stop() override;
    qint64 seek(qint64 offset) override;
    bool isSeekable() override;

    void applyBackpressure();
    void releaseBackpressure();

    // Tests only: the current job (null when none).
    OrvikIO::TransferJob *jobForTesting() const { return job; }

Q_SIGNALS:
    void backpressureReleased();

public Q_SLOTS:
    void onData(OrvikIO::Job *job, const QByteArray &data);
    void onResult(OrvikJob *job);
    void onTotalAmountChanged(OrvikJob *job, OrvikJob::Unit unit, qulonglong amount);
    void onProcessedAmountChanged(OrvikJob *job, OrvikJob::Unit unit, qulonglong amount);
    void onWatchdogTimeout();

private:
    // A new job delivering the source from byte `offset` into the buffer,
    // which the caller has made ready for it.
    void download(qint64 offset);
    void dropJob();
    void resumeJob();

    QUrl url;
    QPointer<OrvikIO::TransferJob> job;
    QPointer<QTimer> watchdog; // child
    std::atomic<bool> suspended{false};
};

} // namespace AurenMediaBackend
