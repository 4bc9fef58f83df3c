#pragma once

#include "decoding/Decoder.h"
#include "hls/HlsStream.h"

#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// An HLS stream decoded as the pipeline does it: the stream on this thread,
// the decoder reading it on a thread of its own. Keeps the first channel of
// what comes out, up to a bound fixed at construction.
class HlsPlayback
{
public:
    HlsPlayback(const QUrl &url, double maxSeconds, int sampleRate = 48000)
        : samples(std::size_t(maxSeconds * sampleRate))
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
    mutable std::mutex markerMutex;
    std::vector<std::pair<std::uint64_t, std::size_t>> markerFrames; // guarded by markerMutex
    QElapsedTimer clock;
    std::jthread decoding;
};
