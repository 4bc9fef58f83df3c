#pragma once

// A pipeline with recording callbacks and recorders of its reports, for the
// pipeline tests. The samples callback can park the decode thread on a chunk
// (until released or until its session is stopped), and the boundary
// callback records every event and answers TrackStart through a hook.

#include "decoding/DecodePipeline.h"

#include "SignalRecorder.h"
#include "TestMedia.h"

#include <QLoggingCategory>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace DecodePipelineTest {

using AurenMediaBackend::DecodePipeline;
using AurenMediaBackend::InitResult;
using namespace std::chrono_literals;

inline QUrl toneUrl(const QString &name, double seconds, int rate = 44100, int channels = 2)
{
    return QUrl::fromLocalFile(TestMedia::tone(name, seconds, 440, rate, channels));
}

// Keeps a started task's result; the task runs on by itself.
inline QCoro::Task<> collect(QCoro::Task<InitResult> task, std::optional<InitResult> *out)
{
    *out = co_await std::move(task);
}

// Records the pipeline's debug lines (enabled while it lives), for tests
// that must wait for a moment only the log shows. Everything but those debug
// lines still reaches the test framework's handler.
class DecodeLogWatch
{
public:
    DecodeLogWatch()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.decode.debug=true"));
        previous() = qInstallMessageHandler(&DecodeLogWatch::record);
    }
    ~DecodeLogWatch()
    {
        qInstallMessageHandler(previous());
        QLoggingCategory::setFilterRules(QString());
        std::lock_guard lock(linesMutex());
        lines().clear();
    }

    bool contains(const QString &text) const
    {
        std::lock_guard lock(linesMutex());
        return std::any_of(lines().begin(), lines().end(), [&](const QString &line) { return line.contains(text); });
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && qstrcmp(context.category, "org.orvik.aurenmediabackend.decode") == 0) {
            std::lock_guard lock(linesMutex());
            lines().append(message);
            return;
        }
        previous()(type, context, message);
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static std::mutex &linesMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static QStringList &lines()
    {
        static QStringList list;
        return list;
    }
};

class Fixture
{
public:
    Fixture()
        : pipeline(std::make_unique<DecodePipeline>(nullptr))
        , finished(pipeline.get(), &DecodePipeline::sessionFinished)
        , errors(pipeline.get(), &DecodePipeline::sessionError)
        , progress(pipeline.get(), &DecodePipeline::bufferProgressChanged)
    {
        pipeline->setSamplesCallback([this](std::span<const float> samples, const std::stop_token &stop) {
            samplesSeen += samples.size();
            if (holdNextChunk.exchange(false))
                park(stop);
        });
        pipeline->setBoundaryCallback([this](const DecodePipeline::BoundaryEvent &event) {
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
                finishedAtBoundary.push_back(finished.size());
            }
            return event.kind == DecodePipeline::BoundaryEvent::TrackStart ? onTrackStart(event) : false;
        });
    }

    // The decode thread runs the callbacks above until the pipeline is gone:
    // it must go before the members they use.
    ~Fixture() { pipeline.reset(); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    InitResult start(const QUrl &url) { return QCoro::waitFor(pipeline->initializeSession(url, false)); }

    // Starts `url` with its first chunk held back, so the track cannot end
    // before the test has done what it needs while decoding runs.
    bool startParked(const QUrl &url, int timeoutMs)
    {
        holdNextChunk = true;
        return start(url).success && QTest::qWaitFor([this] { return isParked(); }, timeoutMs);
    }

    bool isParked()
    {
        std::lock_guard lock(mutex);
        return parked;
    }

    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    bool wasReleasedByStop()
    {
        std::lock_guard lock(mutex);
        return releasedByStop;
    }

    std::vector<DecodePipeline::BoundaryEvent> boundaries()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    std::vector<int> boundaryKinds()
    {
        std::vector<int> kinds;
        for (const auto &event : boundaries())
            kinds.push_back(event.kind);
        return kinds;
    }

    std::unique_ptr<DecodePipeline> pipeline;
    // The decode thread emits these directly.
    SignalRecorder finished;
    SignalRecorder errors;
    SignalRecorder progress;
    std::atomic<std::uint64_t> samplesSeen{0};
    std::atomic<bool> holdNextChunk{false};
    // Decode thread: the answer to a TrackStart boundary.
    std::function<bool(const DecodePipeline::BoundaryEvent &)> onTrackStart = [](const auto &) { return true; };

    std::mutex mutex;
    std::vector<qsizetype> finishedAtBoundary; // guarded by mutex: sessionFinished count at each boundary

private:
    // The bound only turns a broken stop into a failure instead of a hang.
    void park(const std::stop_token &stop)
    {
        std::unique_lock lock(mutex);
        parked = true;
        changed.wait_for(lock, stop, 30s, [this] { return released; });
        released = false; // each release lets one parked chunk go
        parked = false;
        releasedByStop = stop.stop_requested();
    }

    std::condition_variable_any changed;
    bool parked = false;                                // guarded by mutex
    bool released = false;                              // guarded by mutex; consumed by park()
    bool releasedByStop = false;                        // guarded by mutex
    std::vector<DecodePipeline::BoundaryEvent> events; // guarded by mutex
};

} // namespace DecodePipelineTest
