/*
 * Reads tables of contents on the global thread pool, one at a time, and reports each result by
 * signal.
 */
#include "AurenCdTocReader.h"

#include "cd/CdTocAcquireJob.h"

#include <QThreadPool>

#include <utility>

AurenCdTocReader::AurenCdTocReader(QObject *parent)
    : QObject(parent)
    , m_mailbox(new QObject, [](QObject *mailbox) { mailbox->deleteLater(); })
{
}

AurenCdTocReader::~AurenCdTocReader() = default;

void AurenCdTocReader::requestToc(const QString &device)
{
    if (m_busy) {
        // A repeat of the device being read is dropped; another device replaces the one waiting.
        if (device != m_reading)
            m_pending = device;
        return;
    }
    m_busy = true;
    m_reading = device;
    QThreadPool::globalInstance()->start(new CdTocAcquireJob(this, m_mailbox, device));
}

void AurenCdTocReader::deliver(const AurenCdToc &toc, const QString &errorMessage)
{
    // Cleared before the signals, so a receiver that calls requestToc() at once starts a new job.
    m_busy = false;
    m_reading.clear();
    if (!errorMessage.isEmpty())
        Q_EMIT failed(errorMessage);
    else
        Q_EMIT tocReady(toc);
    if (m_pending) {
        const QString next = *std::exchange(m_pending, std::nullopt);
        requestToc(next);
    }
}
