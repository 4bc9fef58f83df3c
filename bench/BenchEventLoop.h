#pragma once

// Running the event loop of a benchmark that drives a player or a server.

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace BenchEventLoop {

// Runs the event loop until `done` holds, looking every 2 ms, or until
// `seconds` have passed; without `done`, for `seconds`, with no polling that
// would add its own cost.
inline bool runUntil(const std::function<bool()> &done, int seconds)
{
    QEventLoop loop;
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(2);
    }
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    if (!done || !done())
        loop.exec();
    return done && done();
}

} // namespace BenchEventLoop
