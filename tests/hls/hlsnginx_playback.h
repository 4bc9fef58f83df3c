#pragma once

#include "decoding/Decoder.h"
#include "hls/HlsStream.h"

#include <QElapsedTimer>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A seek to `seekToMs` once `seekAfterSeconds` of audio came (decoding runs
// ahead of real time, so only the decode thread can pick the moment).
struct HlsPlaybackSeek
{
    double seekAfterSeconds = -1;
    std::int64_t seekToMs = 0;
};

// An HLS stream decoded as the pipeline does it: the stream on this thread,
// the decoder reading it on a thread of its own. Keeps the first channel of
// what comes out, up to a bound fixed at construction.
class HlsPlayback
{
public:
    HlsPlayback(const QUrl &url, double maxSeconds, HlsPlaybackSeek seek = {}, int sampleRate = 48000)
        : samples(std::size_t(maxSeconds * sampleRate))
        , seekAfterFrames(seek.seekAfterSeconds < 0 ? -1 : std::int64_t(seek.seekAfterSeconds * sampleRate))
        , seekToMs(seek.seekToMs)
    {
        stream.setUrl(url);
        stream.start();
        clock.start();
        decoding = std::jthread([this](std::stop_token stop) { decode(stop); });
    }
    ~HlsPlayback()
    {
        decoding.request_stop();
        stream.stop();
    }

    double seconds(int sampleRate = 48000) const { return double(frames.load()) / sampleRate; }
    std::vector<float> decoded() const { return {samples.begin(), samples.begin() + std::ptrdiff_t(frames.load())}; }
    // Stream markers as the decoder placed them: marker, first frame of its chunk.
    std::vector<std::pair<std::uint64_t, std::size_t>> markers() const
    {
        std::lock_guard lock(markerMutex);
        return markerFrames;
    }

    // Where the audio from the seek's target begins.
    std::size_t seekFrame() const { return seekStart.load(); }

    AurenMediaBackend::HlsStream stream;
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> openFailed{false};
    std::atomic<qint64> firstAudioMs{-1};

private:
    void decode(const std::stop_token &stop)
    {
        using namespace AurenMediaBackend;
        Decoder decoder(
            [this, stop](std::span<char> bytes, std::uint64_t &marker) {
                const int n = stream.read(bytes, stop);
                marker = n > 0 ? stream.lastReadMarker() : 0;
                return n;
            },
            {}, -1, QString());
        // As the pipeline asks it: on the stream's thread, bounded.
        decoder.setTimeSeekFunction([this](std::int64_t ms) -> std::int64_t {
            auto answer = std::make_shared<std::promise<std::int64_t>>();
            std::future<std::int64_t> answered = answer->get_future();
            QMetaObject::invokeMethod(&stream, [this, answer, ms] { answer->set_value(stream.seekTime(ms)); },
                                      Qt::QueuedConnection);
            return answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? answered.get() : -1;
        });
        decoder.setPartFunction([this] { return stream.nextPartFollows(); });
        if (!decoder.initialize().success) {
            openFailed = true;
            return;
        }
        for (DecodeEvent &event : decoder.decodeLoop(stop)) {
            const auto *chunk = std::get_if<DecodedChunk>(&event);
            if (!chunk) {
                ended = true;
                continue;
            }
            if (firstAudioMs.load() < 0)
                firstAudioMs = clock.elapsed();
            std::size_t at = frames.load();
            // Requested from this thread, the seek is applied before the
            // next chunk comes: that one is the first from the target.
            if (seekAfterFrames >= 0 && std::int64_t(at) >= seekAfterFrames) {
                seekAfterFrames = -1;
                decoder.requestSeek(std::chrono::milliseconds(seekToMs));
                seeking = true;
                continue;
            }
            if (std::exchange(seeking, false))
                seekStart = at;
            if (chunk->marker) {
                std::lock_guard lock(markerMutex);
                markerFrames.emplace_back(chunk->marker, at);
            }
            for (std::uint64_t i = 0; i < chunk->sampleCount && at < samples.size(); i += chunk->channels)
                samples[at++] = chunk->data[i];
            frames.store(at);
        }
    }

    std::vector<float> samples; // written by the decode thread below `frames`
    std::int64_t seekAfterFrames; // the decode thread only, -1 once done
    const std::int64_t seekToMs;
    bool seeking = false; // the decode thread only
    std::atomic<std::size_t> seekStart{0};
    mutable std::mutex markerMutex;
    std::vector<std::pair<std::uint64_t, std::size_t>> markerFrames; // guarded by markerMutex
    QElapsedTimer clock;
    std::jthread decoding;
};
