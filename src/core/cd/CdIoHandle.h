#pragma once

#include <QString>

#include <memory>

typedef struct _CdIo CdIo_t;

namespace AurenMediaBackend {

// Owns one libcdio handle; destruction closes it.
class CdIoHandle
{
public:
    // Opens `device` (a drive or a disc-image file; empty: libcdio's default
    // drive) with whichever driver accepts it. Null when libcdio refuses.
    static std::unique_ptr<CdIoHandle> open(const QString &device);
    ~CdIoHandle();

    CdIoHandle(const CdIoHandle &) = delete;
    CdIoHandle &operator=(const CdIoHandle &) = delete;

    CdIo_t *get() const { return m_cdio; }

private:
    explicit CdIoHandle(CdIo_t *cdio) : m_cdio(cdio) {}

    CdIo_t *m_cdio;
};

} // namespace AurenMediaBackend
