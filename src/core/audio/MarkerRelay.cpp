/*
 * Moves markers through two rings and a wake-up pipe. place() fills the first ring, advance()
 * passes on those whose sample has been consumed and writes a byte to the pipe, and deliver()
 * empties the pipe and emits the signal. The ring indices only count upwards; the slot is the
 * index modulo kCapacity.
 */
#include "MarkerRelay.h"

#include "AudioLogging.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace AurenMediaBackend {

MarkerRelay::MarkerRelay(QObject *parent)
    : QObject(parent)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        qCWarning(aurenMediaBackendAudio) << "stream markers will not be reported: pipe2 failed:" << std::strerror(errno);
        return;
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    if (!QAbstractEventDispatcher::instance(thread()))
        return; // made on a thread without an event loop: nobody to report to
    m_notifier = new QSocketNotifier(m_wakeRead, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MarkerRelay::deliver);
}

MarkerRelay::~MarkerRelay()
{
    delete m_notifier; // before the descriptor it watches
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

bool MarkerRelay::place(std::uint64_t marker, std::uint64_t generation, std::uint64_t position)
{
    const std::uint64_t write = m_placedWrite.load(std::memory_order_relaxed);
    // With write at 20 and read at 4, 16 markers wait and the ring is full. The acquire pairs with
    // the release in advance(), so a slot is reused only after its entry was copied out.
    if (write - m_placedRead.load(std::memory_order_acquire) >= kCapacity)
        return false;
    m_placed[write % kCapacity] = Entry{marker, generation, position};
    m_placedWrite.store(write + 1, std::memory_order_release);
    return true;
}

void MarkerRelay::advance(std::uint64_t generation, std::uint64_t consumed)
{
    std::uint64_t read = m_placedRead.load(std::memory_order_relaxed);
    const std::uint64_t write = m_placedWrite.load(std::memory_order_acquire);
    bool heardAny = false;
    // `continue` still frees the slot through the loop's step, while `break` keeps the entry for a
    // later call.
    for (; read != write; m_placedRead.store(++read, std::memory_order_release)) {
        const Entry entry = m_placed[read % kCapacity];
        if (entry.generation != generation)
            continue;
        // Positions count from 0: with 100 samples consumed the last is 99, so a marker at 100
        // waits until 101.
        if (entry.position >= consumed)
            break;
        const std::uint64_t heard = m_heardWrite.load(std::memory_order_relaxed);
        if (heard - m_heardRead.load(std::memory_order_acquire) >= kCapacity)
            break; // the main thread is behind: the next callback tries again
        m_heard[heard % kCapacity] = entry.marker;
        m_heardWrite.store(heard + 1, std::memory_order_release);
        heardAny = true;
    }
    if (heardAny && m_wakeWrite >= 0) {
        // A full pipe already holds a wake-up that the main thread will read.
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &wake, 1);
    }
}

void MarkerRelay::dropPending()
{
    m_placedRead.store(m_placedWrite.load(std::memory_order_acquire), std::memory_order_release);
}

void MarkerRelay::deliver()
{
    // Emptied before the ring is read: a marker added after the last look at the ring then brings
    // a fresh byte and another call.
    char drained[64];
    while (::read(m_wakeRead, drained, sizeof drained) > 0) {
    }
    for (std::uint64_t read = m_heardRead.load(std::memory_order_relaxed);
         read != m_heardWrite.load(std::memory_order_acquire); read = m_heardRead.load(std::memory_order_relaxed)) {
        const std::uint64_t marker = m_heard[read % kCapacity];
        // Freed before the signal, and the index is reloaded each round, so a receiver that runs a
        // nested event loop does not get the same marker twice.
        m_heardRead.store(read + 1, std::memory_order_release);
        Q_EMIT reached(marker);
    }
}

} // namespace AurenMediaBackend
