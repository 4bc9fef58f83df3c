/*
 * Runs one download at a time and reports its end to a waiting coroutine. The socket's signals and
 * the deadline timer lead to finish(), where the first call settles the outcome and later ones
 * return at once. settle() stops the timer, closes the connection and fills in the result;
 * resumeAwaiting() then posts the coroutine's resume to the event loop. fetch() resets the result
 * and flags for a new run.
 */
#include "PlaylistFetcher.h"

#include "framework/I18n.h"
#include "framework/Logging.h"
#include "network/HttpSocket.h"

namespace AurenMediaBackend {

PlaylistFetcher::PlaylistFetcher(QObject *parent)
    : QObject(parent)
    , socket(new HttpSocket(this))
{
    deadline.setSingleShot(true);
    deadline.setInterval(kDeadline);
    connect(&deadline, &QTimer::timeout, this, [this] {
        failWith(QNetworkReply::TimeoutError, i18n("The playlist took too long to arrive"), false);
    });
    connect(socket, &HttpSocket::headersReceived, this, &PlaylistFetcher::takeHead);
    // The view is valid only during the emission.
    connect(socket, &HttpSocket::bodyDataAvailable, this, &PlaylistFetcher::takeBody, Qt::DirectConnection);
    connect(socket, &HttpSocket::finished, this, [this] {
        // Frees the spare capacity that appending left, as the text may be kept for long.
        outcome.text.squeeze();
        finish(Outcome::Playlist);
    });
    connect(socket, &HttpSocket::failed, this,
            [this](QNetworkReply::NetworkError error, const QString &message, bool retryable) {
                // Worded as the radio stream words the same failure.
                failWith(error, i18n("Network error: %1", message), retryable);
            });
}

PlaylistFetcher::~PlaylistFetcher() = default;

void PlaylistFetcher::fetch(const QUrl &url)
{
    outcome = Result{};
    // Filled in up front so that a failure before any head still names a URL; takeHead() replaces
    // it with the redirected one.
    outcome.location = url;
    kind.reset();
    finished = false;
    deadline.start();
    socket->open(url);
}

void PlaylistFetcher::takeHead(const HttpHeaders &headers)
{
    outcome.location = socket->location();
    const QByteArrayView type = headers.value("Content-Type");
    kind = PlaylistFormat::fromContentType(type);
    if (!kind && PlaylistFormat::isPlainText(type))
        kind = PlaylistFormat::fromExtension(outcome.location);
    if (!kind) {
        // Closes the socket through settle(), so the body of an ordinary audio stream is not
        // downloaded.
        finish(Outcome::NotPlaylist);
        return;
    }
    bool known = false;
    const qint64 length = headers.value("Content-Length").toLongLong(&known);
    // A length that is absent or no number is let through; takeBody() enforces the limit on the
    // bytes themselves.
    if (known && length > PlaylistFormat::kMaxBytes)
        failWith(QNetworkReply::UnknownContentError, i18n("The playlist is larger than 1 MiB"), false);
}

void PlaylistFetcher::takeBody(QByteArrayView data)
{
    // Bytes delivered after the end must not be added to a result that is already settled.
    if (finished)
        return;
    if (outcome.text.size() + data.size() > PlaylistFormat::kMaxBytes) {
        failWith(QNetworkReply::UnknownContentError, i18n("The playlist is larger than 1 MiB"), false);
        return;
    }
    outcome.text.append(data);
}

void PlaylistFetcher::failWith(QNetworkReply::NetworkError error, const QString &message, bool retryable)
{
    outcome.error = error;
    outcome.message = message;
    outcome.retryable = retryable;
    finish(Outcome::Failed);
}

void PlaylistFetcher::settle(Outcome result)
{
    // Set before the socket is closed, so that a signal raised by closing finds the fetch over and
    // finish() ignores it.
    finished = true;
    deadline.stop();
    // A close from inside the transport's own emission is one it expects.
    socket->close();
    outcome.outcome = result;
    if (kind)
        outcome.kind = *kind;
    if (result != Outcome::Playlist)
        outcome.text.clear();
}

void PlaylistFetcher::finish(Outcome result)
{
    if (finished)
        return;
    settle(result);
    resumeAwaiting();
}

void PlaylistFetcher::abandon()
{
    if (finished)
        return;
    // `retryable` keeps the false that fetch() gave it: a cancelled fetch is not worth a
    // reconnect.
    outcome.error = QNetworkReply::OperationCanceledError;
    outcome.message = i18n("Session stopped");
    settle(Outcome::Failed);
    resumeAwaiting();
}

void PlaylistFetcher::abandonChildrenOf(QObject *context)
{
    const QList<PlaylistFetcher *> fetchers = context->findChildren<PlaylistFetcher *>(Qt::FindDirectChildrenOnly);
    for (PlaylistFetcher *fetcher : fetchers)
        fetcher->abandon();
}

void PlaylistFetcher::resumeAwaiting()
{
    // Emptying the member first means that one suspension is resumed at most once.
    const std::coroutine_handle<> handle = std::exchange(awaiting, {});
    if (!handle)
        return;
    // Never resumed from in here, nor in an event of this object: the
    // coroutine deletes its fetcher once it runs again.
    QObject *receiver = resumeContext ? resumeContext : new QObject;
    const bool ownReceiver = !resumeContext;
    // Qt discards a queued call when its receiver is destroyed, which is why a given context has
    // to outlive the await. Without a context, a temporary object takes the call.
    QMetaObject::invokeMethod(
        receiver,
        [handle, receiver, ownReceiver] {
            // Takes effect in a later event-loop turn, so the receiver still exists while the
            // coroutine runs from this call.
            if (ownReceiver)
                receiver->deleteLater();
            handle.resume();
        },
        Qt::QueuedConnection);
}

PlaylistFetcher::Awaiter::Awaiter(PlaylistFetcher &fetcher, QObject *context)
    : fetcher(fetcher)
    , context(context)
{
}

bool PlaylistFetcher::Awaiter::await_ready() const
{
    // A fetch that is already over would post no further resume, so the coroutine must go on
    // without suspending.
    return fetcher.finished;
}

void PlaylistFetcher::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    // Room for one waiter: a second coroutine suspended on the same fetcher would replace the
    // first one's handle.
    fetcher.awaiting = handle;
    fetcher.resumeContext = context;
}

} // namespace AurenMediaBackend
