#pragma once

#include "AurenCdTocReader.h"

#include <QObject>
#include <QString>
#include <QTextStream>

// auren-play --cd-toc: reads one disc's table of contents and prints it,
// with each track's duration, the CDDB-style offset list and the
// MusicBrainz disc ID, then emits finished().
class CdTocCommand : public QObject
{
    Q_OBJECT

public:
    // `device` is a drive or a disc image; empty for the default drive.
    explicit CdTocCommand(const QString &device, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void finished(int exitCode);

private:
    void print(const AurenCdToc &toc);

    QString m_device;
    AurenCdTocReader m_reader;
    QTextStream m_out;
    QTextStream m_err;
};
