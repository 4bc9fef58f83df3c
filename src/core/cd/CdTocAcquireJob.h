#pragma once

#include <QPointer>
#include <QRunnable>
#include <QString>

#include <memory>

class AurenCdTocReader;

// Opens a disc on a pool thread and hands its table of contents (or the
// reason there is none) back to the reader on the reader's thread, through
// the reader's mailbox; nothing is delivered once the reader is gone.
// Deleted by the pool after it ran.
class CdTocAcquireJob : public QRunnable
{
public:
    // Made on the reader's thread.
    CdTocAcquireJob(AurenCdTocReader *reader, std::shared_ptr<QObject> mailbox, const QString &device);
    void run() override;

private:
    QPointer<AurenCdTocReader> m_reader; // dereferenced on the reader's thread only
    std::shared_ptr<QObject> m_mailbox;
    const QString m_device;
};
