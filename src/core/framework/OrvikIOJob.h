#pragma once

#include "aurenmediabackend_export.h"

#include "OrvikJob.h"

#include <QMap>
#include <QString>

namespace OrvikIO {

// The error() codes of the framework's I/O jobs, each with a translated
// errorString() that names the URL.
enum Error {
    ErrorUnsupportedProtocol = 101,
    ErrorUnknownHost,
    ErrorCannotConnect,
    ErrorCannotAuthenticate,
    // The server's host key is not in the user's known hosts, or differs.
    ErrorUntrustedHost,
    ErrorDoesNotExist,
    ErrorAccessDenied,
    ErrorCannotResume,
    ErrorTransferFailed,
};

enum LoadType { NoReload, Reload };
enum JobFlag { DefaultFlags = 0, HideProgressInfo = 1 };

// A job on a URL, carrying metadata its worker reads when the job starts
// (such as "resume", see TransferJob).
class AUREN_EXPORT Job : public OrvikJob
{
    Q_OBJECT

public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    // Only metadata added before the job starts has an effect.
    void addMetaData(const QString &key, const QString &value);
    QString metaData(const QString &key) const;

private:
    QMap<QString, QString> outgoing;
};

} // namespace OrvikIO
