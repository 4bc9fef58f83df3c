#pragma once

#include "aurenmediabackend_export.h"

#include <QObject>
#include <QString>

#include <array>

// An asynchronous operation of the desktop framework layer. A job runs on
// the thread that created it, reports amounts while it runs and `result`
// exactly once at its end (error() is 0 on success), then deletes itself
// through deleteLater. kill() ends it quietly: no result, and the job goes
// the same way. suspend() holds the job's output back until resume().
//
// Thread: the creating thread, for every call and signal.
class AUREN_EXPORT OrvikJob : public QObject
{
    Q_OBJECT

public:
    enum Unit { Bytes, Files, Directories };
    Q_ENUM(Unit)
    enum { NoError = 0 };

    explicit OrvikJob(QObject *parent = nullptr);
    ~OrvikJob() override;

    int error() const { return errorCode; }
    // Translated; empty on success.
    QString errorString() const { return errorText; }
    bool isSuspended() const { return suspendedNow; }

    // Ends the job without a result; no signal of it follows.
    void kill();
    // False when the job has already ended or is (not) suspended.
    bool suspend();
    bool resume();

Q_SIGNALS:
    void result(OrvikJob *job);
    void totalAmountChanged(OrvikJob *job, OrvikJob::Unit unit, qulonglong amount);
    void processedAmountChanged(OrvikJob *job, OrvikJob::Unit unit, qulonglong amount);
    void suspended(OrvikJob *job);
    void resumed(OrvikJob *job);

protected:
    bool hasEnded() const { return ended; }
    void setError(int code, const QString &text);
    void setTotalAmount(Unit unit, qulonglong amount);
    void setProcessedAmount(Unit unit, qulonglong amount);
    // Emits `result` once and schedules the deletion.
    void emitResult();

    // Releases what the job holds; no signal may follow.
    virtual void doKill() = 0;
    virtual void doSuspend() = 0;
    virtual void doResume() = 0;

private:
    int errorCode = NoError;
    QString errorText;
    bool suspendedNow = false;
    bool ended = false;
    std::array<qulonglong, 3> totals{};
    std::array<qulonglong, 3> processed{};
};
