#pragma once

#include "PrivateServerRoot.h"

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A private Icecast server with one MP3 mount fed by ffmpeg, started with
// the project's scripts (scripts/services/icecast-*) in a temp dir and
// stopped, by the PIDs they recorded, when this object goes.
class IcecastServer
{
public:
    IcecastServer() = default;
    ~IcecastServer();
    IcecastServer(const IcecastServer &) = delete;
    IcecastServer &operator=(const IcecastServer &) = delete;

    // False (with the scripts' errors logged) when the server did not come up.
    bool start();
    QUrl url() const { return mountUrl; }

    // The now-playing title, through the server's admin interface.
    bool setTitle(const QString &title);
    // The encoder goes away (the server drops its listeners) and comes back.
    bool stopSource();
    bool startSource();

private:
    bool run(const QString &script, const QStringList &arguments, QByteArray *out = nullptr);

    QTemporaryDir dir{privateServerRoot() + QStringLiteral("/auren-ice-XXXXXX")};
    QUrl mountUrl;
};
