#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A test CA with a server certificate it signed for 127.0.0.1, localhost and
// radio.test (a name reached through a test proxy),
// and a second, self-signed certificate for the same names that no CA
// vouches for. Made with the openssl command in `dir`.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QSslCertificate rogue;
    QSslKey rogueKey;

    // Empty on success, else what went wrong.
    QString generate(const QString &dir);
};

// Adds `ca` to the default TLS configuration of the process, as an
// application trusting a private CA would.
void trustByDefault(const QSslCertificate &ca);
