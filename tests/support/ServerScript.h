#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a start or stop script of scripts/services on DIR with a bound. A
// start script that overruns it gets TERM, on which it stops what it has
// started, not the KILL of QProcess's destructor that would leave its
// servers running with no one to stop them.
struct ServerScriptRun {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};
// `arguments` follow DIR.
ServerScriptRun runServerScript(const QString &script, const QString &dir, const QStringList &arguments = {});

// A start script takes the first free ports; a run started beside this one may
// take them between the script's look and the server's bind, and the script
// then fails at once. Such a start is tried again, on the ports then free.
ServerScriptRun startServerScript(const QString &script, const QString &dir, const QStringList &arguments = {});
