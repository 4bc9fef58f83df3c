#pragma once

// A Stream that serves nothing but records how the pipeline drives it: which
// seeks arrive on which thread, and where stop() is called from.

#include "streams/BufferProgress.h"
#include "streams/Stream.h"

#include <QThread>

#include <atomic>

namespace DecodePipelineTest {

class FakeStream : public AurenMediaBackend::Stream
{
public:
    void setUrl(const QUrl &) override {}
    void start() override {}
    void stop() override
    {
        stopThread = QThread::currentThread();
        ++stops;
    }
    // Blocks until the stop token fires: the decode side's only way out.
    int read(std::span<char>, const std::stop_token &stop) override
    {
        while (!stop.stop_requested())
            QThread::yieldCurrentThread();
        return -1;
    }
    qint64 seek(qint64 offset) override
    {
        seekThread = QThread::currentThread();
        lastSeek = offset;
        return offset;
    }
    bool isSeekable() override { return true; }
    qint64 size() const override { return knownSize; }
    qint64 position() const override { return knownPosition; }
    AurenMediaBackend::BufferProgress *bufferProgress() const override { return &progress; }

    qint64 knownSize = -1;
    qint64 knownPosition = -1;
    std::atomic<qint64> lastSeek{-100};
    std::atomic<QThread *> seekThread{nullptr};
    std::atomic<QThread *> stopThread{nullptr};
    std::atomic<int> stops{0};

private:
    mutable AurenMediaBackend::BufferProgress progress;
};

} // namespace DecodePipelineTest
