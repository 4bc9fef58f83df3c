#pragma once

#include <curl/curl.h>

#include <QUrl>

// How a transfer over SSH (sftp, scp) proves who it talks to and who it is.
// The server must present the host key the user's ~/.ssh/known_hosts holds
// for it: an unknown or changed key is refused, never added. The user logs
// in with the ssh agent or the first of ~/.ssh/id_ed25519, id_ecdsa and
// id_rsa, and with the URL's password when it carries one; without a user
// name in the URL, the local login name is used, as ssh does.
class SshTrust
{
public:
    enum class Verdict { NotChecked, Trusted, Unknown, Changed };

    static bool appliesTo(const QUrl &url);

    // Sets the easy handle's SSH options; `this` must outlive the transfer.
    void configure(CURL *easy, const QUrl &url);
    Verdict verdict() const { return hostVerdict; }

private:
    static int onHostKey(CURL *, const curl_khkey *known, const curl_khkey *found, curl_khmatch match, void *self);

    Verdict hostVerdict = Verdict::NotChecked;
    QByteArray knownHosts;
    QByteArray privateKey;
    QByteArray publicKey;
    QByteArray userName;
};
