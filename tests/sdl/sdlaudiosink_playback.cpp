/*
 * Builds a sample signal that can be told apart from silence, pushes it through a sink from a
 * second thread and checks what was recorded. The checks return an empty string on a match and
 * otherwise name the first mismatch. Feeder owns the pipe the sink reads from, so the sink must
 * outlive the Feeder.
 */
#include "sdlaudiosink_playback.h"


#include <algorithm>
#include <cmath>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace SdlPlayback {

namespace {
constexpr std::size_t kPushChunk = 4096;
constexpr auto kQueuePoll = 500us;
} // namespace

std::vector<float> makeSignal(int frames, int channels, int noiseKey)
{
    std::vector<float> samples(std::size_t(frames) * std::size_t(channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Dividing by a power of two keeps each value exact in a float. With key 0 the signal
        // starts 1/131072, -2/131072, and the magnitude stays below 0.5.
        const float magnitude = float((i + std::size_t(noiseKey)) % 65521 + 1) / 131072.0f;
        samples[i] = (i % 2) ? -magnitude : magnitude;
    }
    return samples;
}

QString compareSamples(const std::vector<float> &a, const std::vector<float> &b, float tolerance)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // The tolerance is relative to the expected sample; at 0 the values must be equal.
        if (std::fabs(a[i] - b[i]) > tolerance * std::fabs(b[i]))
            return QStringLiteral("sample %1 is %2, expected %3").arg(i).arg(a[i]).arg(b[i]);
    }
    if (a.size() != b.size())
        return QStringLiteral("%1 samples, expected %2").arg(a.size()).arg(b.size());
    return {};
}

QString compareWithSilenceAround(const std::vector<float> &recorded, const std::vector<float> &expected)
{
    const auto first = std::find_if(recorded.begin(), recorded.end(), [](float s) { return s != 0.0f; });
    const std::size_t start = std::size_t(first - recorded.begin());
    // An all-zero recording ends up here with 0 samples left. The check also keeps the iterator
    // arithmetic below inside the recording.
    if (recorded.size() - start < expected.size())
        return QStringLiteral("only %1 samples after %2 of leading silence, expected %3")
            .arg(recorded.size() - start)
            .arg(start)
            .arg(expected.size());
    const std::vector<float> played(first, first + std::ptrdiff_t(expected.size()));
    if (const QString error = compareSamples(played, expected); !error.isEmpty())
        return error + QStringLiteral(" (signal starts at %1)").arg(start);
    const auto tail = first + std::ptrdiff_t(expected.size());
    const auto loud = std::find_if(tail, recorded.end(), [](float s) { return s != 0.0f; });
    if (loud != recorded.end())
        return QStringLiteral("sound after the signal at sample %1").arg(loud - recorded.begin());
    return {};
}

std::vector<float> withoutSilence(const std::vector<float> &recorded)
{
    std::vector<float> loud;
    loud.reserve(recorded.size());
    std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(loud), [](float s) { return s != 0.0f; });
    return loud;
}

Feeder::Feeder(AudioSink &sink)
    : m_sink(sink)
{
    m_sink.setAudioPipe(&m_pipe);
}

Feeder::~Feeder()
{
    // The thread must be joined before the sink lets go of the pipe it writes to.
    stop();
    m_sink.setAudioPipe(nullptr);
}

void Feeder::start(std::vector<float> samples)
{
    // An earlier thread reads m_samples without a lock, so it has to end before they are replaced.
    stop();
    m_samples = std::move(samples);
    m_finished = false;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

bool Feeder::primed()
{
    return m_finished.load() || m_pipe.producer().available() < kPushChunk;
}

void Feeder::stop()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void Feeder::run(std::stop_token stop)
{
    auto producer = m_pipe.producer();
    std::size_t offset = 0;
    while (offset < m_samples.size() && !stop.stop_requested()) {
        if (!m_sink.isQueueReady()) {
            std::this_thread::sleep_for(kQueuePoll);
            continue;
        }
        // Read before the write, so the push is reported under the generation it began in even if
        // that changes meanwhile.
        const std::uint64_t generation = m_sink.streamGeneration();
        const std::size_t chunk = std::min(kPushChunk, m_samples.size() - offset);
        const std::uint64_t written =
            producer.write(std::span<const float>(m_samples.data() + offset, chunk), stop,
                           [this] { return !m_sink.isQueueReady(); });
        m_sink.samplesProduced(generation, written);
        // A write may take less than the chunk; the rest goes into the next round. Uninterrupted,
        // 10000 samples go in as 4096, 4096 and 1808.
        offset += written;
    }
    // A run stopped early arms no end of stream, yet still counts as finished.
    if (offset == m_samples.size())
        m_sink.boundaryEndOfStream();
    m_finished = true;
}

} // namespace SdlPlayback
