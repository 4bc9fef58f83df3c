/*
 * Moves data from a transfer job into the buffer, with one current job at a time. start(), seek()
 * and the watchdog each ready the buffer first and then call download(), which drops the old job
 * and connects a new one. onData() fills the buffer and may suspend the job; a relieving read
 * leads through releaseBackpressure() and the queued signal to resumeJob(). The job's slots ignore
 * a sender other than the current job.
 */
#include "OrvikIoStream.h"

#include "BufferProgress.h"
#include "framework/Logging.h"
#include "framework/OrvikIOTransferJob.h"

namespace AurenMediaBackend {

OrvikIoStream::OrvikIoStream(QObject *parent)
    : BufferedStream(kBufferOptions, parent)
    , watchdog(new QTimer(this))
{
    watchdog->setSingleShot(true);
    watchdog->setInterval(kWatchdogInterval);
    connect(watchdog, &QTimer::timeout, this, &OrvikIoStream::onWatchdogTimeout);
    // Queued, since the signal is emitted on the decode thread while the job may only be touched
    // on the stream's own.
    connect(this, &OrvikIoStream::backpressureReleased, this, &OrvikIoStream::resumeJob, Qt::QueuedConnection);
    // Runs on the decode thread.
    buffer.setBackpressureRelievedCallback([this] { releaseBackpressure(); });
}

OrvikIoStream::~OrvikIoStream()
{
    stop();
}

void OrvikIoStream::setUrl(const QUrl &newUrl)
{
    url = newUrl;
}

void OrvikIoStream::start()
{
    qCDebug(lcAurenNetwork) << "OrvikIoStream start" << url.toString(QUrl::RemovePassword);
    Q_EMIT seekableChanged(isSeekable());
    buffer.reset(0);
    download(0);
}

void OrvikIoStream::stop()
{
    // The abort is also how onWatchdogTimeout() notices that a receiver of streamStalled stopped
    // the stream.
    buffer.abort();
    if (watchdog)
        watchdog->stop();
    dropJob();
    suspended.store(false);
}

qint64 OrvikIoStream::seek(qint64 offset)
{
    stop();
    buffer.reset(offset);
    download(offset);
    return offset;
}

bool OrvikIoStream::isSeekable()
{
    return url.scheme() == QLatin1String("sftp");
}

void OrvikIoStream::download(qint64 offset)
{
    // A flag left by the previous job would make applyBackpressure() return early, and the new job
    // would not be suspended when the buffer fills.
    suspended.store(false);
    dropJob();
    job = OrvikIO::get(url, OrvikIO::Reload, OrvikIO::HideProgressInfo);
    if (offset > 0)
        job->addMetaData(QStringLiteral("resume"), QString::number(offset));
    connect(job, &OrvikIO::TransferJob::data, this, &OrvikIoStream::onData);
    connect(job, &OrvikJob::result, this, &OrvikIoStream::onResult);
    connect(job, &OrvikJob::totalAmountChanged, this, &OrvikIoStream::onTotalAmountChanged);
    connect(job, &OrvikJob::processedAmountChanged, this, &OrvikIoStream::onProcessedAmountChanged);
    watchdog->start();
}

void OrvikIoStream::dropJob()
{
    if (!job)
        return;
    // Cut off before the kill, so that nothing the dying job emits reaches the slots.
    disconnect(job, nullptr, this, nullptr);
    job->kill();
    job = nullptr;
}

void OrvikIoStream::onData(OrvikIO::Job *from, const QByteArray &data)
{
    if (from != job || data.isEmpty())
        return;
    watchdog->start();
    buffer.write(data);
    applyBackpressure();
}

void OrvikIoStream::applyBackpressure()
{
    if (suspended.load() || !job || !buffer.isFull())
        return;
    qCDebug(lcAurenNetwork) << "OrvikIO buffer full (" << buffer.depth() << "bytes), suspending job";
    suspended.store(true);
    // A suspended job delivers nothing; a running watchdog would take that for a stall and replace
    // the job.
    watchdog->stop();
    job->suspend();
}

void OrvikIoStream::releaseBackpressure()
{
    // Only the call that finds the flag set emits, so one suspension posts one resume however many
    // calls follow.
    if (suspended.exchange(false))
        Q_EMIT backpressureReleased();
}

void OrvikIoStream::resumeJob()
{
    // Suspended again since the relief was posted: the buffer is full once more.
    if (!job || suspended.load())
        return;
    job->resume();
    watchdog->start();
}

void OrvikIoStream::onResult(OrvikJob *from)
{
    if (from != job)
        return;
    watchdog->stop();
    // With job null, later signals from the finished job fail the sender test, and the next
    // download() has nothing to kill.
    job = nullptr;
    if (from->error()) {
        // The buffer passes the text on as the stream's error.
        qCDebug(lcAurenNetwork) << "OrvikIO error:" << from->errorString();
        buffer.setError(from->errorString());
        return;
    }
    qCDebug(lcAurenNetwork) << "OrvikIO job finished successfully";
    buffer.setFinished();
}

void OrvikIoStream::onTotalAmountChanged(OrvikJob *from, OrvikJob::Unit unit, qulonglong amount)
{
    if (from == job && unit == OrvikJob::Bytes)
        buffer.setTotalSize(qint64(amount));
}

void OrvikIoStream::onProcessedAmountChanged(OrvikJob *from, OrvikJob::Unit unit, qulonglong amount)
{
    if (from == job && unit == OrvikJob::Bytes)
        buffer.bufferProgress()->setBytesReceived(qint64(amount));
}

void OrvikIoStream::onWatchdogTimeout()
{
    if (buffer.isAborted())
        return;
    qCDebug(lcAurenNetwork) << "OrvikIO watchdog timeout reconnecting";
    Q_EMIT streamStalled();
    // A receiver connected directly may have stopped the stream.
    if (buffer.isAborted())
        return;
    // Where the reader is, not byte 0: what it has read already must not
    // reach it a second time. What the buffer held beyond is fetched again.
    download(buffer.restartAtReadPosition());
}

} // namespace AurenMediaBackend
