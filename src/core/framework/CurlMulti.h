#pragma once

#include "CurlHandles.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>

class QSocketNotifier;

// One libcurl multi handle carrying one easy handle, driven by the event
// loop of the thread that owns this object: socket notifiers for the sockets
// libcurl asks to watch and a single-shot timer for its timeouts. No thread
// of its own.
//
// After every step of the transfer `progressed` is called, outside any
// libcurl call, so that it may release the transfer (close()) or even
// delete this object.
//
// Thread: the owner's, for everything.
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    explicit CurlMulti(std::function<void()> progressed, QObject *parent = nullptr);
    ~CurlMulti() override;

    // False when libcurl refuses the handle; it is not taken over.
    bool add(CURL *easy);
    // The outcome of the transfer once libcurl has reported it.
    std::optional<CURLcode> outcome() const { return done; }
    // Takes the easy handle out and cleans the multi handle up; no callback
    // runs afterwards. The easy handle stays the caller's.
    void close();

private:
    // Children of this object; a notifier that is no longer wanted goes
    // through deleteLater, as libcurl may drop a socket from within the
    // notifier's own activation.
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);

    CurlMultiPtr multi;
    CURL *easy = nullptr; // not owned
    std::map<curl_socket_t, Watch> watches;
    QTimer timer;
    std::optional<CURLcode> done;
    std::function<void()> progressed;
};
