/*
 * Runs one libcurl download as an event-loop job. get() queues begin(), which parses the resume
 * offset, sets up the easy handle and adds it to a CurlMulti. libcurl's write callback then
 * collects bytes in pending, and onProgress() hands them to receivers outside that callback. The
 * outcome is acted on once pending is empty, and both finish() and fail() let go of the handles
 * before the result is emitted.
 */
#include "OrvikIOTransferJob.h"

#include "CurlFailure.h"
#include "CurlMulti.h"
#include "Logging.h"

#include <QPointer>

#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

namespace OrvikIO {

namespace {

// libcurl wants one global initialisation before any handle.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kConnectTimeoutMs = 30000;

} // namespace

TransferJob *get(const QUrl &url, LoadType, JobFlag)
{
    // Created without a parent: the job deletes itself after its result or a kill().
    auto *job = new TransferJob(url);
    // Queued: the caller connects and adds metadata first.
    QMetaObject::invokeMethod(job, &TransferJob::begin, Qt::QueuedConnection);
    return job;
}

TransferJob::TransferJob(const QUrl &url)
    : source(url)
{
}

TransferJob::~TransferJob()
{
    // multi is a child, destroyed by ~QObject after the members, so it is closed here while easy
    // still exists.
    release();
}

void TransferJob::begin()
{
    // The caller may have killed the job between get() and this queued call.
    if (hasEnded())
        return;
    const QString resume = metaData(QStringLiteral("resume"));
    bool valid = true;
    // No metadata means byte 0. "12x" clears valid, while "-5" parses and is refused by the sign
    // check.
    const qint64 start = resume.isEmpty() ? 0 : resume.toLongLong(&valid);
    if (!valid || start < 0) {
        fail(CurlFailure::badResumeOffset(source, resume));
        return;
    }
    if (!configure(start))
        return;
    multi = new CurlMulti([this] { onProgress(); }, this);
    if (!multi->add(easy.get()))
        fail(CurlFailure::from(CURLE_FAILED_INIT, source, nullptr, ssh.verdict()));
}

bool TransferJob::configure(qint64 start)
{
    // Without a scheme libcurl would guess one from the host name.
    scheme = source.scheme().toLatin1();
    if (scheme.isEmpty()) {
        fail(CurlFailure::unsupportedProtocol(source));
        return false;
    }
    initialiseCurl();
    easy.reset(curl_easy_init());
    if (!easy) {
        fail(CurlFailure::from(CURLE_FAILED_INIT, source, nullptr, ssh.verdict()));
        return false;
    }
    CURL *handle = easy.get();
    // Exactly the URL's protocol, also for any redirect.
    if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, scheme.constData()) != CURLE_OK
        || curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, scheme.constData()) != CURLE_OK) {
        fail(CurlFailure::unsupportedProtocol(source));
        return false;
    }
    encodedUrl = source.toEncoded();
    curl_easy_setopt(handle, CURLOPT_URL, encodedUrl.constData());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals, which would affect the whole process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A kill must not wait for a name lookup in progress.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferJob::onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &TransferJob::onOpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &TransferJob::onCloseSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
    if (start > 0)
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, curl_off_t(start));
    if (SshTrust::appliesTo(source))
        ssh.configure(handle, source);
    offset = start;
    qCDebug(lcAurenNetwork) << "transfer job for" << source.toDisplayString() << "from byte" << start;
    return true;
}

void TransferJob::onProgress()
{
    if (hasEnded())
        return;
    // -1 stands for an unknown size, and no total is reported then. The length is taken as what
    // remains after the offset: resuming at 1000 with 4000 bytes to come reports 5000.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        setTotalAmount(Bytes, qulonglong(offset + length));
    if (hasEnded())
        return;
    if (!pending.isEmpty() && !isSuspended()) {
        // Emptied before emitting, so that bytes arriving while receivers run are kept for the
        // next round and a nested call cannot send this chunk twice.
        const QByteArray chunk = std::exchange(pending, {});
        delivered += chunk.size();
        // A receiver may kill, suspend or delete the job.
        QPointer<TransferJob> alive(this);
        Q_EMIT data(this, chunk);
        if (!alive || hasEnded())
            return;
        setProcessedAmount(Bytes, qulonglong(offset + delivered));
        if (!alive || hasEnded())
            return;
    }
    // Undelivered bytes hold back the end. If the transfer completes while the job is suspended
    // with pending filled, doResume() queues the call that delivers them and then finishes.
    if (multi && multi->outcome() && pending.isEmpty())
        finish(*multi->outcome());
}

void TransferJob::finish(CURLcode code)
{
    if (code == CURLE_OK) {
        qCDebug(lcAurenNetwork) << "transfer of" << source.toDisplayString() << "done," << delivered << "bytes";
        release();
        emitResult();
        return;
    }
    qCDebug(lcAurenNetwork) << "transfer of" << source.toDisplayString() << "failed: curl code" << int(code)
                            << curl_easy_strerror(code) << errorBuffer;
    fail(CurlFailure::from(code, source, errorBuffer, ssh.verdict()));
}

void TransferJob::fail(const CurlFailure &failure)
{
    // The job has not ended until the queued emitResult() runs, so a kill() in between still
    // suppresses the result.
    setError(failure.code, failure.text);
    release();
    // Never from inside the caller's get(): it has not connected yet.
    QMetaObject::invokeMethod(this, &TransferJob::emitResult, Qt::QueuedConnection);
}

void TransferJob::release()
{
    // Shut down but not closed: the descriptors still belong to libcurl, which closes them through
    // onCloseSocket().
    for (const curl_socket_t socket : sockets)
        ::shutdown(socket, SHUT_RDWR);
    // libcurl wants an easy handle out of its multi handle before it is cleaned up, hence close()
    // before easy.reset().
    if (multi)
        multi->close();
    easy.reset();
    pending.clear();
}

void TransferJob::doKill()
{
    // kill() has already marked the job as ended, so a begin() or onProgress() still queued
    // returns at its first check.
    qCDebug(lcAurenNetwork) << "transfer of" << source.toDisplayString() << "killed";
    release();
}

void TransferJob::doSuspend()
{
    // The next write of libcurl's pauses the transfer (onWrite).
}

void TransferJob::doResume()
{
    // resume() has cleared the suspended state before this hook, so an onWrite() made from inside
    // curl_easy_pause() appends its bytes instead of pausing again.
    if (curlPaused && easy) {
        curlPaused = false;
        // May hand the held-back bytes to onWrite at once.
        const CURLcode code = curl_easy_pause(easy.get(), CURLPAUSE_CONT);
        if (code != CURLE_OK)
            qCWarning(lcAurenNetwork) << "curl_easy_pause failed:" << int(code) << curl_easy_strerror(code);
    }
    // Bytes may be waiting in pending from before the suspension, with no further libcurl event to
    // announce them.
    QMetaObject::invokeMethod(this, &TransferJob::onProgress, Qt::QueuedConnection);
}

size_t TransferJob::onWrite(char *bytes, size_t size, size_t count, void *self)
{
    auto *job = static_cast<TransferJob *>(self);
    if (job->isSuspended()) {
        // Pausing takes none of these bytes: libcurl keeps them and offers them again later, so
        // appending them here would duplicate them. The flag tells doResume() to unpause.
        job->curlPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Stored, not emitted: a receiver could delete the job, and its handle, while libcurl is still
    // running this callback.
    job->pending.append(bytes, qsizetype(size * count));
    return size * count;
}

curl_socket_t TransferJob::onOpenSocket(void *self, curlsocktype, curl_sockaddr *address)
{
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD)
        static_cast<TransferJob *>(self)->sockets.insert(socket);
    return socket;
}

int TransferJob::onCloseSocket(void *self, curl_socket_t socket)
{
    // A number left in the set could be reused by the kernel for another socket, which release()
    // would then shut down.
    static_cast<TransferJob *>(self)->sockets.erase(socket);
    return ::close(socket);
}

} // namespace OrvikIO
