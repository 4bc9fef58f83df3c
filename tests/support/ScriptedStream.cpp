#include "ScriptedStream.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cstring>

using AurenMediaBackend::BufferProgress;

ScriptedStream::ScriptedStream(QObject *parent)
    : Stream(parent)
    , m_progress(std::make_unique<BufferProgress>())
{
}

void ScriptedStream::setUrl(const QUrl &url)
{
    QFile file(url.path());
    if (!file.open(QIODevice::ReadOnly))
        qWarning() << "ScriptedStream: cannot read" << url.path();
    m_data = file.readAll();
}

void ScriptedStream::start()
{
    std::lock_guard lock(m_mutex);
    m_started = true;
}

void ScriptedStream::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

int ScriptedStream::read(std::span<char> buffer, const std::stop_token &stop)
{
    std::unique_lock lock(m_mutex);
    const auto held = [this] { return m_holdAt != kNoLimit && m_position >= m_holdAt; };
    const auto failing = [this] { return m_failAt != kNoLimit && m_position >= m_failAt; };
    if (held()) {
        m_held = true;
        m_changed.wait(lock, stop, [&] { return m_stopped || failing() || !held(); });
        m_held = false;
    }
    if (m_stopped || stop.stop_requested() || failing())
        return -1;
    qint64 end = m_data.size();
    if (m_holdAt != kNoLimit)
        end = std::min(end, m_holdAt);
    if (m_failAt != kNoLimit)
        end = std::min(end, m_failAt);
    const qint64 n = std::min<qint64>(qint64(buffer.size()), end - m_position);
    if (n <= 0)
        return 0;
    std::memcpy(buffer.data(), m_data.constData() + m_position, std::size_t(n));
    m_position += n;
    return int(n);
}

qint64 ScriptedStream::seek(qint64 offset)
{
    std::lock_guard lock(m_mutex);
    if (!m_seekable || offset < 0 || offset > m_data.size())
        return -1;
    m_position = offset;
    return offset;
}

bool ScriptedStream::isSeekable()
{
    runQueryHook();
    std::lock_guard lock(m_mutex);
    return m_seekable;
}

qint64 ScriptedStream::size() const
{
    runQueryHook();
    std::lock_guard lock(m_mutex);
    return m_sizeKnown ? m_data.size() : -1;
}

void ScriptedStream::setQueryHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_queryHook = std::move(hook);
}

void ScriptedStream::runQueryHook() const
{
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_queryHook;
    }
    if (hook)
        hook();
}

qint64 ScriptedStream::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}

BufferProgress *ScriptedStream::bufferProgress() const
{
    return m_progress.get();
}

void ScriptedStream::holdReadsAt(qint64 offset)
{
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = offset;
    }
    m_changed.notify_all();
}

void ScriptedStream::failReadsAt(qint64 offset)
{
    {
        std::lock_guard lock(m_mutex);
        m_failAt = offset;
    }
    m_changed.notify_all();
}

void ScriptedStream::setSeekable(bool seekable)
{
    std::lock_guard lock(m_mutex);
    m_seekable = seekable;
}

void ScriptedStream::setSizeKnown(bool known)
{
    std::lock_guard lock(m_mutex);
    m_sizeKnown = known;
}

bool ScriptedStream::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool ScriptedStream::isStopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

bool ScriptedStream::isHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}
