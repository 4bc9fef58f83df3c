/*
 * Runs the openssl command step by step in one directory, then loads the resulting PEM files into
 * the members. The first failing step ends the work and its output becomes the returned error.
 * Loading is checked once at the end, where an unreadable file shows up as a null certificate or
 * key.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace {

QString runOpenssl(const QString &dir, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    // Merged so that what openssl prints on stderr is part of the returned message.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // The wait also fails when the program cannot be started or takes more than 60 seconds; in the
    // latter case the destructor of QProcess kills it.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QStringLiteral("openssl %1: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(openssl.readAll()));
    return {};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString TestCertificates::generate(const QString &dir)
{
    // Shared by the signed and the self-signed certificate, so that a client refusing the second
    // does so for lack of trust, not for a wrong name.
    const QString names = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:radio.test");
    // The order matters: the third step signs the request made by the second with the CA made by
    // the first. File names are relative to the working directory.
    const QList<QStringList> steps{
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-keyout", "ca.key", "-out",
         "ca.pem", "-subj", "/CN=Auren Scripted Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", "server.key", "-out", "server.csr", "-subj",
         "/CN=127.0.0.1"},
        {"x509", "-req", "-sha256", "-days", "30", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem"},
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-keyout", "rogue.key", "-out",
         "rogue.pem", "-subj", "/CN=127.0.0.1", "-addext", names},
    };
    // Written before the steps run, as the signing step reads its extensions from here; closing it
    // flushes the text to disk.
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return ext.errorString();
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n" + names.toUtf8() + '\n');
    ext.close();
    for (const QStringList &step : steps) {
        if (const QString failure = runOpenssl(dir, step); !failure.isEmpty())
            return failure;
    }
    ca = QSslCertificate(readFile(dir + QStringLiteral("/ca.pem")));
    server = QSslCertificate(readFile(dir + QStringLiteral("/server.pem")));
    // The algorithm has to match the rsa:2048 of the steps, and -nodes leaves the key without a
    // passphrase.
    serverKey = QSslKey(readFile(dir + QStringLiteral("/server.key")), QSsl::Rsa);
    rogue = QSslCertificate(readFile(dir + QStringLiteral("/rogue.pem")));
    rogueKey = QSslKey(readFile(dir + QStringLiteral("/rogue.key")), QSsl::Rsa);
    if (ca.isNull() || server.isNull() || serverKey.isNull() || rogue.isNull() || rogueKey.isNull())
        return QStringLiteral("openssl output unreadable in %1").arg(dir);
    return {};
}

void trustByDefault(const QSslCertificate &ca)
{
    // This is a copy, so the added CA takes effect only when it is set back. Configurations taken
    // earlier do not change.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
