/*
 * Turns a failed libcurl transfer into an error code for the job and a translated message. A host
 * key verdict is looked at first, then the libcurl result; two further builders cover an
 * unsupported protocol and an unusable start offset.
 */
#include "CurlFailure.h"

#include "I18n.h"
#include "OrvikIOJob.h"

CurlFailure CurlFailure::from(CURLcode result, const QUrl &url, const char *detail, SshTrust::Verdict hostKey)
{
    const QString where = url.toDisplayString();
    const QString host = url.host();
    // The transfer's own error buffer is preferred as it is more specific; a null or empty one
    // falls back to libcurl's general text for the code.
    const QString words = QString::fromUtf8(detail && *detail ? detail : curl_easy_strerror(result));
    // Both host key verdicts win over `result`, so the user reads about the key and not a general
    // connection error.
    if (hostKey == SshTrust::Verdict::Unknown)
        return {OrvikIO::ErrorUntrustedHost,
                i18n("The host key of %1 is not in your known hosts; the connection was refused.", host)};
    if (hostKey == SshTrust::Verdict::Changed)
        return {OrvikIO::ErrorUntrustedHost,
                i18n("The host key of %1 differs from the one in your known hosts; the connection was refused.", host)};
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return unsupportedProtocol(url);
    case CURLE_COULDNT_RESOLVE_HOST:
        return {OrvikIO::ErrorUnknownHost, i18n("The host %1 could not be found.", host)};
    // Both codes share one error, and the appended `words` tell a refused connection from a
    // timeout.
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return {OrvikIO::ErrorCannotConnect, i18n("Could not connect to %1: %2", host, words)};
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return {OrvikIO::ErrorCannotAuthenticate, i18n("Could not log in to %1.", host)};
    case CURLE_PEER_FAILED_VERIFICATION:
        return {OrvikIO::ErrorUntrustedHost, i18n("The identity of %1 could not be verified: %2", host, words)};
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FILE_COULDNT_READ_FILE:
        return {OrvikIO::ErrorDoesNotExist, i18n("The file %1 does not exist.", where)};
    case CURLE_REMOTE_ACCESS_DENIED:
        return {OrvikIO::ErrorAccessDenied, i18n("Access to %1 was denied.", where)};
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_RANGE_ERROR:
        return {OrvikIO::ErrorCannotResume, i18n("The transfer of %1 cannot start at the requested byte.", where)};
    // Takes every code not listed, CURLE_OK included, so call this only for a transfer that
    // failed.
    default:
        return {OrvikIO::ErrorTransferFailed, i18n("Could not read %1: %2", where, words)};
    }
}

CurlFailure CurlFailure::unsupportedProtocol(const QUrl &url)
{
    // An address without a scheme gets its own text, since the other message would show a blank
    // protocol name.
    if (url.scheme().isEmpty())
        return {OrvikIO::ErrorUnsupportedProtocol, i18n("The address %1 names no protocol.", url.toDisplayString())};
    return {OrvikIO::ErrorUnsupportedProtocol, i18n("The protocol %1 is not supported.", url.scheme())};
}

CurlFailure CurlFailure::badResumeOffset(const QUrl &url, const QString &offset)
{
    // The offset is shown exactly as the caller passed it, without being parsed.
    return {OrvikIO::ErrorCannotResume,
            i18n("The transfer of %1 cannot start at byte %2.", url.toDisplayString(), offset)};
}
