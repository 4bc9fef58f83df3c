/*
 * Each setter stores one milestone and, when its value changed, has the figure worked out afresh
 * from the whole state. The result is sent on only if it beats the last one emitted, so the
 * setters may come in whatever order the transfer produces them. progress() itself can still drop
 * when a milestone is cleared.
 */
#include "BufferProgress.h"

#include <algorithm>

namespace AurenMediaBackend {

namespace {

constexpr double kBytesForFullData = 65536.0;

template<typename T>
bool assignIfChanged(T &member, T value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

BufferProgress::BufferProgress(QObject *parent)
    : QObject(parent)
{
}

double BufferProgress::progress() const
{
    if (m_decoderReady)
        return 1.0;
    if (!m_tlsHandshakeComplete)
        return 0.0;
    if (!m_headersReceived)
        return 0.3;
    // Half of the 65536 bytes, 32768, gives 0.5 + 0.45 * 0.5 = 0.725; the min holds larger counts
    // at 0.95.
    return 0.5 + 0.45 * std::min(double(m_bytesReceived) / kBytesForFullData, 1.0);
}

void BufferProgress::setTlsHandshakeComplete(bool complete)
{
    if (assignIfChanged(m_tlsHandshakeComplete, complete))
        emitProgressIfChanged();
}

void BufferProgress::setHeadersReceived(bool received)
{
    if (assignIfChanged(m_headersReceived, received))
        emitProgressIfChanged();
}

void BufferProgress::setBytesReceived(qint64 bytes)
{
    if (assignIfChanged(m_bytesReceived, bytes))
        emitProgressIfChanged();
}

void BufferProgress::setDecoderReady(bool ready)
{
    if (assignIfChanged(m_decoderReady, ready))
        emitProgressIfChanged();
}

void BufferProgress::emitProgressIfChanged()
{
    const double p = progress();
    if (p <= m_lastEmitted)
        return;
    m_lastEmitted = p;
    Q_EMIT progressChanged(p);
}

void BufferProgress::reset()
{
    m_tlsHandshakeComplete = false;
    m_headersReceived = false;
    m_bytesReceived = 0;
    m_decoderReady = false;
    // Below every figure, so even a 0.0 passes the test in emitProgressIfChanged().
    m_lastEmitted = -1.0;
    Q_EMIT progressChanged(0.0);
}

} // namespace AurenMediaBackend
