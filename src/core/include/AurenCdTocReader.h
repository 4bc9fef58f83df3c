#pragma once

#include "aurenmediabackend_export.h"

#include "AurenCdToc.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

/// Reads a CD's table of contents in the background, so that an application
/// can show the track list without starting playback. One read runs at a
/// time; while it runs, a request for another device is remembered (a later
/// one replaces it) and one for the same device is ignored.
///
/// Lives on one thread; its signals are emitted there.
class AUREN_EXPORT AurenCdTocReader : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "AurenCdTocReader")

public:
    /// A reader with nothing to read yet.
    explicit AurenCdTocReader(QObject *parent = nullptr);
    ~AurenCdTocReader() override;

    /// `device` is a drive or a disc-image path; empty for the default drive.
    Q_INVOKABLE void requestToc(const QString &device = QString());

Q_SIGNALS:
    /// The table of contents requested by requestToc() was read.
    void tocReady(const AurenCdToc &toc);
    /// The translated reason, such as "The disc is not an Audio CD.".
    void failed(const QString &errorMessage);

private:
    friend class CdTocAcquireJob;
    void deliver(const AurenCdToc &toc, const QString &errorMessage);

    /// A plain object on this thread that a job posts its result through: the
    /// job may hold it after the reader is gone, and a queued call on it is
    /// safe where one on a reader being destroyed elsewhere would not be.
    std::shared_ptr<QObject> m_mailbox;
    bool m_busy = false;
    QString m_reading;
    std::optional<QString> m_pending;
};
