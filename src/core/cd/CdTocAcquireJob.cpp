#include "CdTocAcquireJob.h"

#include "AurenCdTocReader.h"
#include "cd/CdDisc.h"

#include <QMetaObject>

CdTocAcquireJob::CdTocAcquireJob(AurenCdTocReader *reader, std::shared_ptr<QObject> mailbox, const QString &device)
    : m_reader(reader)
    , m_mailbox(std::move(mailbox))
    , m_device(device)
{
}

void CdTocAcquireJob::run()
{
    AurenMediaBackend::CdDisc::Acquired acquired = AurenMediaBackend::CdDisc::acquire(m_device);
    const AurenCdToc toc = acquired.disc ? acquired.disc->toc() : AurenCdToc();
    const QString error = acquired.error;
    QMetaObject::invokeMethod(
        m_mailbox.get(),
        [reader = m_reader, toc, error] {
            if (reader)
                reader->deliver(toc, error);
        },
        Qt::QueuedConnection);
    // The disc goes with `acquired` here, on the pool thread: closing a
    // drive may take a while.
}
