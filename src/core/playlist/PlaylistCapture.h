#pragma once

#include "aurenmediabackend_export.h"

#include "PlaylistFormat.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <utility>

namespace AurenMediaBackend {

class HttpHeaders;

// Tells from the answer of an http or https source whether it is a station
// playlist, so that the one connection its stream opens serves both: a
// playlist's media type in the head (or "text/plain" with a playlist's
// extension) says so at once; any other "text/plain" body is held until its
// first bytes tell (an M3U, PLS or XSPF start, or a bare URL line); any
// other answer is the stream's own at once. A playlist's text is kept, at
// most PlaylistFormat::kMaxBytes.
//
// Threads: the owning stream's, like its transport.
class AUREN_EXPORT PlaylistCapture
{
public:
    enum class State {
        AwaitingHead, // no answer yet
        Sniffing,     // a "text/plain" body whose first bytes are held until they tell
        Reading,      // a playlist: its text is being kept
        Complete,     // a playlist, read to its end
        NotPlaylist,  // the body is the stream's (held bytes, if any, in takeHeld())
        Failed,       // a playlist that cannot be used (error())
    };

    // Held at most, after any leading blanks, before a "text/plain" body
    // counts as no playlist.
    static constexpr qsizetype kMaxSniffBytes = 4096;

    void reset();
    // The head of an answer in AwaitingHead; `location` is the URL it answers, after redirects.
    void takeHead(const HttpHeaders &headers, const QUrl &location);
    // Body bytes in Sniffing or Reading.
    void takeBody(QByteArrayView data);
    // The body ended in Sniffing or Reading.
    void takeEnd();
    // Reading: the playlist will not be used (a server trickling it too slowly).
    void giveUp(const QString &reason);

    State state() const { return current; }
    bool holdsBody() const { return current == State::Sniffing || current == State::Reading; }
    // NotPlaylist after Sniffing: the body bytes held so far, in order, once.
    QByteArray takeHeld() { return std::exchange(kept, {}); }

    PlaylistFormat::Kind kind() const { return found; } // Reading, Complete
    const QByteArray &text() const { return kept; }      // Complete
    const QUrl &location() const { return answered; }
    const QString &error() const { return failure; }     // Failed

private:
    void keep(QByteArrayView data);
    void sniff();

    State current = State::AwaitingHead;
    PlaylistFormat::Kind found = PlaylistFormat::Kind::M3u;
    QByteArray kept; // the held or kept body bytes
    QUrl answered;
    QString failure;
};

} // namespace AurenMediaBackend
