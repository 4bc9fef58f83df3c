/*
 * Drives one libcurl transfer from the Qt event loop. libcurl says through onSocket() and
 * onTimer() what it waits for, and these set up notifiers and a timer; when one fires, act() lets
 * libcurl proceed, records the outcome and calls `progressed`. close() ends the cycle, and after
 * it add() refuses further handles.
 */
#include "CurlMulti.h"

#include "Logging.h"

#include <QSocketNotifier>

#include <algorithm>
#include <climits>

namespace {

void drop(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    // Disabled at once, because deleteLater() leaves the notifier alive until the event loop gets
    // to it and it could fire again before then.
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

} // namespace

CurlMulti::CurlMulti(std::function<void()> progressed, QObject *parent)
    : QObject(parent)
    , multi(curl_multi_init())
    , progressed(std::move(progressed))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    // Without a multi handle the object stays inert: add() returns false and act() does nothing.
    if (!multi)
        return;
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti()
{
    close();
}

bool CurlMulti::add(CURL *handle)
{
    if (!multi || easy)
        return false;
    const CURLMcode code = curl_multi_add_handle(multi.get(), handle);
    if (code != CURLM_OK) {
        qCWarning(lcAurenNetwork) << "curl_multi_add_handle failed:" << code << curl_multi_strerror(code);
        return false;
    }
    easy = handle;
    return true;
}

void CurlMulti::close()
{
    // The easy handle has to leave before the multi handle is cleaned up.
    if (multi && easy)
        curl_multi_remove_handle(multi.get(), easy);
    easy = nullptr;
    multi.reset();
    // The timer and notifiers go after the libcurl calls, which may still invoke the callbacks and
    // set them up again.
    timer.stop();
    for (auto &[socket, watch] : watches) {
        drop(watch.read);
        drop(watch.write);
    }
    watches.clear();
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    // Only the timer is set here: libcurl must not be re-entered from its
    // own callback.
    QTimer &timer = static_cast<CurlMulti *>(self)->timer;
    // libcurl passes -1 to cancel its timer. A timeout of 0 still goes through the event loop, so
    // act() does not run inside this callback.
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    Watch &watch = watches[socket];
    // `what` is the full wish for the socket, not a change to it: going from IN to OUT drops the
    // read notifier and creates a write one.
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !watch.read) {
        watch.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(watch.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
    } else if (!wantRead) {
        drop(watch.read);
    }
    if (wantWrite && !watch.write) {
        watch.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(watch.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    } else if (!wantWrite) {
        drop(watch.write);
    }
    // Neither direction is wanted on removal, so both notifiers are already dropped. The erase
    // comes last because `watch` refers into the map.
    if (what == CURL_POLL_REMOVE)
        watches.erase(socket);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    if (!multi)
        return;
    int running = 0;
    const CURLMcode code = curl_multi_socket_action(multi.get(), socket, events, &running);
    // `!done` asks whether an outcome is set, not whether it is zero, so a recorded CURLE_OK
    // counts and the first outcome stays. CURLE_FAILED_INIT stands for the multi error, which has
    // a different type.
    if (code != CURLM_OK && !done) {
        qCWarning(lcAurenNetwork) << "curl_multi_socket_action failed:" << code << curl_multi_strerror(code);
        done = CURLE_FAILED_INIT;
    }
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && !done)
            done = message->data.result;
    }
    // Last: the callback may close the transfer or delete this object.
    progressed();
}
