#pragma once

#include "RawFloats.h"
#include "TestMedia.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <cstring>
#include <vector>

// One continuous signal cut into consecutive files, with the decoded float
// samples of the whole as the reference a gapless join must reproduce.
//
// The signal is white noise, each channel from its own noise key, quantised to
// 16 bits: any gap, repeated or dropped sample, or swapped channel changes
// the rendered stream, and both WAV and FLAC decode it to exactly the same
// floats (s16 -> float is exact). Header-only, so that the benchmark can
// share it.
namespace GaplessMedia {

struct Track
{
    QUrl url;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<float> samples; // interleaved, as the decoder must produce them
};

struct Signal
{
    std::vector<float> whole;
    std::vector<Track> tracks;
};

inline QString noiseGraph(int sampleRate, int channels, std::int64_t frames, int noiseKey)
{
    QStringList inputs;
    QString labels;
    for (int c = 0; c < channels; ++c) {
        inputs << QStringLiteral("anoisesrc=r=%1:a=0.5:s=%2[c%3]").arg(sampleRate).arg(noiseKey + c).arg(c);
        labels += QStringLiteral("[c%1]").arg(c);
    }
    const QString merge = channels > 1 ? QStringLiteral("amerge=inputs=%1,").arg(channels) : QString();
    return inputs.join(u';') + u';' + labels + merge + QStringLiteral("atrim=end_sample=%1").arg(frames);
}

// `frames` frames of noise cut at the frame positions `cuts` (ascending,
// inside the signal) into cuts.size() + 1 files; `codec` is "wav" or "flac".
// Empty tracks when ffmpeg fails.
inline Signal split(const QString &name, const QString &codec, int sampleRate, int channels, std::int64_t frames,
                    const std::vector<std::int64_t> &cuts, int noiseKey = 11)
{
    Signal signal;
    const QString master = TestMedia::generate(
        name + QStringLiteral("-master.wav"),
        {QStringLiteral("-filter_complex"), noiseGraph(sampleRate, channels, frames, noiseKey), QStringLiteral("-c:a"),
         QStringLiteral("pcm_s16le")});
    if (master.isEmpty())
        return signal;
    signal.whole = readRawFloats(TestMedia::generate(
        name + QStringLiteral("-master.f32"),
        {QStringLiteral("-i"), master, QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-c:a"),
         QStringLiteral("pcm_f32le")}));
    if (signal.whole.size() != std::size_t(frames * channels))
        return {};

    std::vector<std::int64_t> edges{0};
    edges.insert(edges.end(), cuts.begin(), cuts.end());
    edges.push_back(frames);
    const QString encoder = codec == QLatin1String("flac") ? QStringLiteral("flac") : QStringLiteral("pcm_s16le");
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const QString path = TestMedia::generate(
            QStringLiteral("%1-part%2.%3").arg(name).arg(i).arg(codec),
            {QStringLiteral("-i"), master, QStringLiteral("-af"),
             QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=PTS-STARTPTS").arg(edges[i]).arg(edges[i + 1]),
             QStringLiteral("-c:a"), encoder});
        if (path.isEmpty())
            return {};
        Track track;
        track.url = QUrl::fromLocalFile(path);
        track.sampleRate = sampleRate;
        track.channels = channels;
        track.frames = edges[i + 1] - edges[i];
        track.samples.assign(signal.whole.begin() + edges[i] * channels, signal.whole.begin() + edges[i + 1] * channels);
        signal.tracks.push_back(std::move(track));
    }
    return signal;
}

// Empty when equal; otherwise where and how `heard` departs from `expected`.
inline QString difference(const std::vector<float> &expected, const std::vector<float> &heard)
{
    const std::size_t common = std::min(expected.size(), heard.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (std::memcmp(&expected[i], &heard[i], sizeof(float)) != 0)
            return QStringLiteral("first difference at sample %1 of %2: expected %3, heard %4")
                .arg(i)
                .arg(expected.size())
                .arg(double(expected[i]))
                .arg(double(heard[i]));
    }
    if (expected.size() != heard.size())
        return QStringLiteral("heard %1 samples, expected %2 (the common part is equal)").arg(heard.size()).arg(expected.size());
    return {};
}

} // namespace GaplessMedia
