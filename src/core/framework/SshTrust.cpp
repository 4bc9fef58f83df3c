/*
 * Restricts an SSH transfer to hosts whose key libcurl finds in the user's known_hosts file, and
 * sets up the login. configure() stores paths and names in members, passes them to the easy handle
 * and registers onHostKey() with this object as its data. During the transfer libcurl calls
 * onHostKey(), which records a verdict for the owner to read afterwards and answers whether to go
 * on.
 */
#include "SshTrust.h"

#include "Logging.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

QByteArray loginName()
{
    // The account database comes first, looked up by real user id; the environment is asked only
    // when there is no entry.
    if (const passwd *entry = getpwuid(getuid()))
        return QByteArray(entry->pw_name);
    return qgetenv("USER");
}

} // namespace

bool SshTrust::appliesTo(const QUrl &url)
{
    return url.scheme() == QLatin1String("sftp") || url.scheme() == QLatin1String("scp");
}

void SshTrust::configure(CURL *easy, const QUrl &url)
{
    const QString sshDir = QDir::homePath() + QStringLiteral("/.ssh/");
    // A missing file leaves every host unknown, hence refused.
    knownHosts = QFile::encodeName(sshDir + QStringLiteral("known_hosts"));
    curl_easy_setopt(easy, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
    curl_easy_setopt(easy, CURLOPT_SSH_KEYFUNCTION, &SshTrust::onHostKey);
    curl_easy_setopt(easy, CURLOPT_SSH_KEYDATA, this);

    // Password and keyboard-interactive logins are offered only when the URL brings a password to
    // answer them with.
    long methods = CURLSSH_AUTH_AGENT | CURLSSH_AUTH_PUBLICKEY;
    if (!url.password().isEmpty())
        methods |= CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, methods);
    // The order is the preference: the first private key that exists is used and the loop ends
    // there.
    for (const char *name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const QString path = sshDir + QLatin1String(name);
        if (!QFileInfo::exists(path))
            continue;
        privateKey = QFile::encodeName(path);
        curl_easy_setopt(easy, CURLOPT_SSH_PRIVATE_KEYFILE, privateKey.constData());
        // Without it libssh2 derives the public half from the private key.
        if (QFileInfo::exists(path + QStringLiteral(".pub"))) {
            publicKey = QFile::encodeName(path + QStringLiteral(".pub"));
            curl_easy_setopt(easy, CURLOPT_SSH_PUBLIC_KEYFILE, publicKey.constData());
        }
        break;
    }
    if (url.userName().isEmpty()) {
        userName = loginName();
        curl_easy_setopt(easy, CURLOPT_USERNAME, userName.constData());
    }
}

// Static because libcurl takes a plain function pointer; the object comes back through `self`.
int SshTrust::onHostKey(CURL *, const curl_khkey *, const curl_khkey *, curl_khmatch match, void *self)
{
    auto *trust = static_cast<SshTrust *>(self);
    switch (match) {
    case CURLKHMATCH_OK:
        trust->hostVerdict = Verdict::Trusted;
        return CURLKHSTAT_FINE;
    case CURLKHMATCH_MISMATCH:
        trust->hostVerdict = Verdict::Changed;
        break;
    case CURLKHMATCH_MISSING:
    case CURLKHMATCH_LAST:
        trust->hostVerdict = Verdict::Unknown;
        break;
    }
    qCDebug(lcAurenNetwork) << "refusing the SSH host key: libcurl match" << int(match);
    return CURLKHSTAT_REJECT;
}
