#include "ServerScript.h"

#include <QProcess>

ServerScriptRun runServerScript(const QString &script, const QString &dir, const QStringList &arguments)
{
    // Starts install packages and wait for a busy machine; a stop gives each
    // process 5 s before it kills it.
    constexpr int kBoundMs = 60000;
    QProcess process;
    process.start(script, QStringList{dir} + arguments);
    const bool finished = process.waitForFinished(kBoundMs);
    if (!finished) {
        process.terminate();
        process.waitForFinished(kBoundMs);
    }
    ServerScriptRun run;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (!finished)
        run.err += script.toUtf8() + ": " + process.errorString().toUtf8();
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

ServerScriptRun startServerScript(const QString &script, const QString &dir, const QStringList &arguments)
{
    constexpr int kAttempts = 8;
    ServerScriptRun run;
    for (int attempt = 0; attempt < kAttempts && !run.ok; ++attempt)
        run = runServerScript(script, dir, arguments);
    return run;
}
