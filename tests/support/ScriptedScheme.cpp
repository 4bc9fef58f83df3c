#include "ScriptedScheme.h"

#include "streams/StreamFactory.h"

using namespace AurenMediaBackend;

ScriptedScheme::ScriptedScheme(QString scheme, SetUp setUp)
    : m_scheme(std::move(scheme))
    , m_setUp(std::move(setUp))
{
    StreamFactory::registerTestScheme(m_scheme, [this](const QUrl &) -> std::shared_ptr<Stream> {
        auto stream = std::make_shared<ScriptedStream>();
        if (m_setUp)
            m_setUp(*stream);
        std::lock_guard lock(m_mutex);
        m_streams.append(stream);
        return stream;
    });
}

ScriptedScheme::~ScriptedScheme()
{
    StreamFactory::registerTestScheme(m_scheme, {});
}

QUrl ScriptedScheme::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_scheme);
    url.setPath(path);
    return url;
}

std::shared_ptr<ScriptedStream> ScriptedScheme::last() const
{
    std::lock_guard lock(m_mutex);
    return m_streams.isEmpty() ? nullptr : m_streams.last();
}

int ScriptedScheme::created() const
{
    std::lock_guard lock(m_mutex);
    return int(m_streams.size());
}
