#pragma once

#include "aurenmediabackend_export.h"

#include "PlaylistFormat.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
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
// done() is always emitted from the event loop, never from inside fetch().
class AUREN_EXPORT PlaylistFetcher : public QObject
{
    Q_OBJECT

public:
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

    // Tests only: the transport, to shorten its stall interval.
    HttpSocket *transportForTesting() const { return socket; }

Q_SIGNALS:
    void done();

private:
    void takeHead(const HttpHeaders &headers);
    void takeBody(QByteArrayView data);
    void finish(Outcome result);
    void failWith(QNetworkReply::NetworkError error, const QString &message, bool retryable);

    HttpSocket *const socket; // child
    QTimer deadline;
    std::optional<PlaylistFormat::Kind> kind; // set once the head says it is a playlist
    Result outcome;
    bool finished = false;
};

} // namespace AurenMediaBackend
