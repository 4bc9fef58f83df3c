/*
 * Keeps a job's end, suspension and amounts in one place. Subclasses do the work through the
 * do...() hooks, and the ended flag lets just the first of kill() and emitResult() take effect.
 */
#include "OrvikJob.h"

OrvikJob::OrvikJob(QObject *parent)
    : QObject(parent)
{
}

OrvikJob::~OrvikJob() = default;

void OrvikJob::kill()
{
    if (ended)
        return;
    // Set before doKill(), so that a nested kill() or emitResult() returns early.
    ended = true;
    doKill();
    deleteLater();
}

bool OrvikJob::suspend()
{
    if (ended || suspendedNow)
        return false;
    suspendedNow = true;
    doSuspend();
    Q_EMIT suspended(this);
    return true;
}

bool OrvikJob::resume()
{
    if (ended || !suspendedNow)
        return false;
    suspendedNow = false;
    doResume();
    Q_EMIT resumed(this);
    return true;
}

void OrvikJob::setError(int code, const QString &text)
{
    errorCode = code;
    errorText = text;
}

void OrvikJob::setTotalAmount(Unit unit, qulonglong amount)
{
    // Amounts start at 0, so a first report of 0 emits nothing.
    if (totals[unit] == amount)
        return;
    totals[unit] = amount;
    Q_EMIT totalAmountChanged(this, unit, amount);
}

void OrvikJob::setProcessedAmount(Unit unit, qulonglong amount)
{
    if (processed[unit] == amount)
        return;
    processed[unit] = amount;
    Q_EMIT processedAmountChanged(this, unit, amount);
}

void OrvikJob::emitResult()
{
    if (ended)
        return;
    ended = true;
    Q_EMIT result(this);
    deleteLater();
}
