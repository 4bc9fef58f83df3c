#pragma once

#include "network/HttpSocket.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// Records what an HttpSocket reports, connected directly as its owner would,
// until the probe is destroyed.
struct HttpSocketProbe {
    struct Failure {
        QNetworkReply::NetworkError error;
        QString message;
        bool retryable;
    };

    explicit HttpSocketProbe(AurenMediaBackend::HttpSocket &socket);

    QList<AurenMediaBackend::HttpHeaders> heads;
    QByteArray body;
    int bodyPieces = 0;
    int finished = 0;
    int encrypted = 0;
    qint64 rawBytes = 0;
    QList<Failure> failures;

    bool ended() const { return finished > 0 || !failures.isEmpty(); }

private:
    // Receiver of the connections: they go with the probe.
    QObject context;
};
