#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

// The project's private nginx (scripts/services/nginx-start.sh) in a
// directory of its own under privateServerRoot(), with the script's test CA
// trusted by the process's default TLS configuration. Stopped, and its
// directory removed, on destruction.
class NginxServer
{
public:
    // `name` tells the directory apart from other servers of the same test run.
    explicit NginxServer(const QString &name);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Empty on success, else what went wrong.
    QString start();

    // What the script exported as `variable` (AUREN_TEST_HTTP_URL, ...).
    QString value(const char *variable) const;
    // `path` on the server that `variable` names the base URL of.
    QUrl url(const char *variable, const QString &path) const;
    // Where nginx keeps its configuration and logs.
    QString directory() const { return dir; }

private:
    QString dir;
    QHash<QString, QString> exported;
    bool started = false;
};
