#pragma once

#include "ScriptedStream.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

// Puts ScriptedStream behind a URL scheme for as long as it lives: every
// source URL of the scheme gets a new stream serving the file at the URL's
// path, prepared by `setUp` before the pipeline sees it. A scheme of the
// test's own counts as a remote source; "http" makes the source a radio
// stream to the player.
class ScriptedScheme
{
public:
    using SetUp = std::function<void(ScriptedStream &)>;

    explicit ScriptedScheme(QString scheme = QStringLiteral("scripted"), SetUp setUp = {});
    ~ScriptedScheme();
    ScriptedScheme(const ScriptedScheme &) = delete;
    ScriptedScheme &operator=(const ScriptedScheme &) = delete;

    // The URL through which the file at `path` is served.
    QUrl url(const QString &path) const;

    // The stream handed out last (null before the first); it stays alive
    // through the returned handle, also after its session has ended.
    std::shared_ptr<ScriptedStream> last() const;
    int created() const;

private:
    const QString m_scheme;
    const SetUp m_setUp;
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<ScriptedStream>> m_streams; // guarded by m_mutex
};
