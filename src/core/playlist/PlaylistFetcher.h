#pragma once

#include "aurenmediabackend_export.h"

#include "PlaylistFormat.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <optional>

namespace AurenMediaBackend {

class HttpHeaders;
class HttpSocket;

// Fetches an http or https source far enough to tell whether it is a
// station playlist, through the engine's own transport (its proxies, TLS
// settings, redirect rules and user agent, as the radio stream uses them):
// a source whose answer is no playlist is let go right after its head; a
// playlist is read to its end, at most PlaylistFormat::kMaxBytes.
//
// Threads: lives and works on its own thread's event loop; nothing blocks.
class AUREN_EXPORT PlaylistFetcher : public QObject
{
    Q_OBJECT

public:
    // co_await PlaylistFetcher::Awaiter(fetcher, context) resumes once the
    // fetch is over, through the event loop. The resume is posted to
    // `context` when one is given (an object on this thread that outlives
    // the await), so that its owner can deliver it at once with
    // QCoreApplication::sendPostedEvents(context, QEvent::MetaCall) when no
    // event-loop turn will follow; a fetcher made a child of that context
    // can be given up there first with abandonChildrenOf().
    class AUREN_EXPORT Awaiter
    {
    public:
        Awaiter(PlaylistFetcher &fetcher, QObject *context);

        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> awaiting);
        void await_resume() const {}

    private:
        PlaylistFetcher &fetcher;
        QObject *context;
    };

    // A trickling server cannot hold a load up longer than this.
    static constexpr std::chrono::milliseconds kDeadline{30000};

    enum class Outcome { NotPlaylist, Playlist, Failed };

    struct Result {
        Outcome outcome = Outcome::Failed;
        PlaylistFormat::Kind kind = PlaylistFormat::Kind::M3u; // Playlist only
        QByteArray text;                                       // Playlist only
        QUrl location;                                         // the URL answered, after redirects
        QNetworkReply::NetworkError error = QNetworkReply::NoError; // Failed only
        QString message;                                       // Failed only, translated, for the user
        bool retryable = false;                                // Failed only: worth a reconnect
    };

    explicit PlaylistFetcher(QObject *parent = nullptr);
    ~PlaylistFetcher() override;

    void fetch(const QUrl &url);
    const Result &result() const { return outcome; }
    // Gives the fetch up at once (Failed): an awaiting coroutine's resume is
    // posted before this returns.
    void abandon();
    // abandon() on every fetcher that is a direct child of `context`.
    static void abandonChildrenOf(QObject *context);

    // Tests only: the transport, to shorten its stall interval.
    HttpSocket *transportForTesting() const { return socket; }

private:
    void takeHead(const HttpHeaders &headers);
    void takeBody(QByteArrayView data);
    void finish(Outcome result);
    void settle(Outcome result);
    void resumeAwaiting();
    void failWith(QNetworkReply::NetworkError error, const QString &message, bool retryable);

    HttpSocket *const socket; // child
    QTimer deadline;
    std::optional<PlaylistFormat::Kind> kind; // set once the head says it is a playlist
    Result outcome;
    bool finished = false;
    std::coroutine_handle<> awaiting; // set while a coroutine waits for the end
    QObject *resumeContext = nullptr;
};

} // namespace AurenMediaBackend
