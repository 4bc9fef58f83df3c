#include "CdIoHandle.h"

#include "framework/Logging.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <QFile>

#include <mutex>

namespace AurenMediaBackend {

namespace {

// libcdio's own handler prints to stderr and ends the process on an error
// message (exit) or a failed assertion (abort); a malformed disc image must
// not take the host application with it. Its messages are diagnostics only:
// every failure also comes back as a result that the callers turn into text.
void logToQt(cdio_log_level_t level, const char *message)
{
    const QString text = QString::fromLocal8Bit(message).trimmed();
    if (level >= CDIO_LOG_ERROR)
        qCWarning(lcAurenNetwork) << "libcdio:" << text;
    else
        qCDebug(lcAurenNetwork) << "libcdio:" << text;
}

void installLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(logToQt); });
}

} // namespace

std::unique_ptr<CdIoHandle> CdIoHandle::open(const QString &device)
{
    installLogHandler();
    // The name goes to libcdio only as a path, never through a shell or as
    // a choice of driver; one with a NUL in it would name another file.
    if (device.contains(QChar(u'\0')))
        return nullptr;
    const QByteArray path = QFile::encodeName(device);
    CdIo_t *cdio = cdio_open(device.isEmpty() ? nullptr : path.constData(), DRIVER_UNKNOWN);
    if (!cdio)
        return nullptr;
    return std::unique_ptr<CdIoHandle>(new CdIoHandle(cdio));
}

CdIoHandle::~CdIoHandle()
{
    cdio_destroy(m_cdio);
}

} // namespace AurenMediaBackend
