// CdDisc::acquire and the process-wide cache behind it.
#include "CdDisc.h"

#include "framework/Logging.h"

#include <cdio/cdio.h>

#include <QFileInfo>

#include <map>
#include <memory>
#include <mutex>

namespace AurenMediaBackend {

namespace {

// Weak references only: a disc lives while a stream or a request holds it.
struct DiscCache
{
    std::mutex mutex;
    std::map<QString, std::weak_ptr<CdDisc>> discs; // guarded by mutex
};

DiscCache &discCache()
{
    static DiscCache cache;
    return cache;
}

QString resolvedDeviceName(const QString &device)
{
    QString name = device;
    if (name.isEmpty()) {
        if (char *defaultDevice = cdio_get_default_device(nullptr)) {
            name = QString::fromLocal8Bit(defaultDevice);
            cdio_free(defaultDevice);
        }
    }
    // A name with a NUL in it is no path; it goes on to fail as a device.
    if (!name.isEmpty() && !name.contains(QChar(u'\0'))) {
        const QString canonical = QFileInfo(name).canonicalFilePath();
        if (!canonical.isEmpty())
            name = canonical;
    }
    return name;
}

} // namespace

CdDisc::Acquired CdDisc::acquire(const QString &device)
{
    const QString name = resolvedDeviceName(device);

    DiscCache &cache = discCache();
    // Held across the device work too: two streams starting on one drive
    // must not both open it.
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.discs, [](const auto &entry) { return entry.second.expired(); });
    if (const auto found = cache.discs.find(name); found != cache.discs.end()) {
        if (std::shared_ptr<CdDisc> disc = found->second.lock(); disc && disc->stillCurrent(name))
            return {std::move(disc), QString()};
        cache.discs.erase(found);
    }
    Acquired opened = open(name, name);
    if (opened.disc)
        cache.discs[name] = opened.disc;
    return opened;
}

} // namespace AurenMediaBackend
