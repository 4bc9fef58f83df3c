#pragma once

#include "aurenmediabackend_export.h"

#include "HttpBodyFramer.h"
#include "HttpHeaders.h"
#include "HttpResponse.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QSslSocket;

namespace AurenMediaBackend {

enum class HttpSocketState {
    Idle,
    Connecting,
    TlsHandshake,
    AwaitingHeaders,
    ReceivingBody,
};

// A small HTTP/1.1 client for one long download at a time: fetches an http
// or https URL (from a byte offset when asked), follows at most five
// redirects (never from an https start to anything else), frames the body
// and hands body bytes over as they arrive, and stops reading while the
// owner's buffer is full. Every open, redirect and reconnect uses a new
// connection; only the TLS session ticket carries over, to the same host and
// port. TLS certificates are always verified.
//
// Threads: everything, the back-pressure predicate included, runs on the
// object's own thread, driven by its event loop; nothing blocks. Callers on
// other threads reach resumeReading() through a queued invocation.
class AUREN_EXPORT HttpSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kStallInterval{15000};
    static constexpr int kMaxRedirects = 5;
    static constexpr qsizetype kMaxHeadBytes = 65536;
    static constexpr qint64 kSocketReadBufferBytes = 4194304;

    struct Interim {
    };
    struct Redirect {
        QByteArray location;
    };
    struct Final {
        HttpHeaders headers;
    };
    using HeadOutcome = std::variant<HttpProtocol::Failure, Interim, Redirect, Final>;

    explicit HttpSocket(QObject *parent = nullptr);
    ~HttpSocket() override;

    // Abandons any current transfer and starts fetching `url`, from byte
    // `rangeStart` when given.
    void open(const QUrl &url, std::optional<qint64> rangeStart = std::nullopt);
    // Abandons the current transfer silently.
    void close();
    // True while the owner cannot take more body bytes; replaces any earlier one.
    void setBackpressurePredicate(std::function<bool()> predicate);
    void forgetTlsSessionUnlessFor(const QUrl &url);

    HttpSocketState state() const { return currentState; }
    // The URL being fetched, or last fetched: the one given to open() after
    // the redirects followed since. Relative references in what it sent
    // resolve against this one.
    QUrl location() const { return currentUrl; }

    // How a response head is taken, given the range start that was asked for.
    static HeadOutcome parseResponseHeaders(QByteArrayView head, std::optional<qint64> rangeStart);

    // Tests only: a stall interval shorter than kStallInterval.
    void setStallIntervalForTesting(std::chrono::milliseconds interval);

public Q_SLOTS:
    // Reads again after the owner's buffer drained.
    void resumeReading();

Q_SIGNALS:
    void tlsEncrypted();
    // Running total of the bytes read from this connection, head included.
    void rawBytesReceived(qint64 total);
    // Once per successful response, before any body bytes.
    void headersReceived(const AurenMediaBackend::HttpHeaders &headers);
    // The view is valid only during the emission: connect directly.
    void bodyDataAvailable(QByteArrayView data);
    void finished();
    // Once per failed transfer; `message` is translated.
    void failed(QNetworkReply::NetworkError error, const QString &message, bool retryable);

private:
    struct TlsSession {
        QByteArray ticket;
        QString host;
        int port = 0;
    };

    bool isActive() const { return currentState != HttpSocketState::Idle; }
    bool tlsSessionMatches(const QUrl &target) const;
    void connectToCurrentUrl();
    void prepareSocket(QSslSocket *newSocket);
    void connectSecurely();
    void connectInClear();
    void onTransportReady();
    void storeTlsSession();
    void sendRequest();
    void handleReadyRead();
    bool isPaused() const;
    void appendIncoming();
    QByteArray readAvailable();
    void takeHeads();
    std::optional<HttpProtocol::Failure> followRedirect(const QByteArray &location);
    void ingestFramedChunk(QByteArrayView data);
    void endStream();
    void handleRemoteClosed(const QString &message);
    void handleSocketError();
    void restartStallTimer();
    void fail(QNetworkReply::NetworkError error, const QString &message);
    void fail(const HttpProtocol::Failure &failure);

    QUrl url;
    QUrl currentUrl;
    std::optional<qint64> rangeStart;
    int redirectCount = 0;
    QPointer<QSslSocket> socket;
    QTimer stallTimer;
    HttpSocketState currentState = HttpSocketState::Idle;
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    bool viaForwardingProxy = false;
    QByteArray incoming;
    qint64 rawBytes = 0;
    HttpBodyFramer framer;
    std::function<bool()> backpressure;
    std::optional<TlsSession> tlsSession;
    // Counts close(): a receiver of bodyDataAvailable may close or reopen the
    // transfer while the framer is still walking its input, so the framer's
    // state must outlive that walk and its remaining pieces must be dropped.
    quint64 transfer = 0;
    bool framing = false;
};

} // namespace AurenMediaBackend
