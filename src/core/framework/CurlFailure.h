#pragma once

#include "SshTrust.h"

#include <curl/curl.h>

#include <QString>
#include <QUrl>

// A failed transfer as the job reports it: an OrvikIO::Error code and a
// translated text naming the URL (never its password). libcurl's own words
// are kept where no text of ours says more.
struct CurlFailure {
    int code = 0;
    QString text;

    // `detail` is the transfer's error buffer (may be empty).
    static CurlFailure from(CURLcode result, const QUrl &url, const char *detail, SshTrust::Verdict hostKey);
    static CurlFailure unsupportedProtocol(const QUrl &url);
    static CurlFailure badResumeOffset(const QUrl &url, const QString &offset);
};
