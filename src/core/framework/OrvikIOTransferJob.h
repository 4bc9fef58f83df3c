#pragma once

#include "aurenmediabackend_export.h"

#include "CurlHandles.h"
#include "OrvikIOJob.h"
#include "SshTrust.h"

#include <QByteArray>
#include <QUrl>

#include <set>

class CurlMulti;
struct CurlFailure;

namespace OrvikIO {

// Downloads one URL through libcurl: any protocol libcurl was built with
// (sftp, scp, ftp, ftps, smb, file, ...). The job starts when control
// returns to the event loop, after the caller has connected and attached
// its metadata; "resume" with a decimal byte offset makes it deliver the
// resource from that byte. Amounts are in Bytes and count the whole
// resource: the total is its size, the processed amount the offset plus
// what was delivered. While suspended, no `data` is emitted and libcurl
// stops reading. Over SSH the server's host key is checked (SshTrust).
//
// Thread: the creating thread's event loop drives the transfer.
class AUREN_EXPORT TransferJob : public Job
{
    Q_OBJECT

public:
    ~TransferJob() override;

Q_SIGNALS:
    // Bytes of the resource in order; never empty.
    void data(OrvikIO::Job *job, const QByteArray &data);

private:
    friend AUREN_EXPORT TransferJob *get(const QUrl &url, LoadType reload, JobFlag flags);
    explicit TransferJob(const QUrl &url);

    void begin();
    bool configure(qint64 offset);
    void onProgress();
    void finish(CURLcode code);
    void fail(const CurlFailure &failure);
    void release();
    void doKill() override;
    void doSuspend() override;
    void doResume() override;

    static size_t onWrite(char *bytes, size_t size, size_t count, void *self);
    static curl_socket_t onOpenSocket(void *self, curlsocktype, curl_sockaddr *address);
    static int onCloseSocket(void *self, curl_socket_t socket);

    const QUrl source;
    QByteArray encodedUrl;
    QByteArray scheme;
    CurlEasyPtr easy;
    CurlMulti *multi = nullptr; // child
    SshTrust ssh;
    // Sockets the transfer has open: shut down before the handles go, so
    // that libcurl's polite goodbye to a silent server cannot block.
    std::set<curl_socket_t> sockets;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Received while the caller could not take it (inside libcurl, or while
    // suspended); handed out after libcurl returns.
    QByteArray pending;
    bool curlPaused = false;
    qint64 offset = 0;
    qint64 delivered = 0;
};

// A new job fetching `url`. This layer keeps no cache and shows no progress,
// so `reload` and `flags` change nothing; callers state them all the same.
AUREN_EXPORT TransferJob *get(const QUrl &url, LoadType reload = NoReload, JobFlag flags = DefaultFlags);

} // namespace OrvikIO
