#pragma once

// Shared fixtures of the decoder tests: run a decoder to its end, measure the
// decoded signal, and feed a decoder from a file through read/seek callables
// that can be told to fail.

#include "decoding/Decoder.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stop_token>
#include <vector>

namespace DecoderTest {

using AurenMediaBackend::Decoder;
using AurenMediaBackend::DecodedChunk;
using AurenMediaBackend::DecodeEof;
using AurenMediaBackend::DecodeError;
using AurenMediaBackend::DecodeEvent;

// FFmpeg's own lines carry its "[name @ 0x…] " prefix. What FFmpeg says
// about odd input varies with its version and even between runs (a guessed
// length here, a probe score there), so those lines are let through; every
// other warning fails the test.
inline void failOnWarningsButFfmpegs()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!\\[[^\\]]+ @ 0x[0-9a-f]+\\] )")));
}

struct Decoded
{
    std::vector<float> samples; // interleaved, as delivered
    int sampleRate = 0;
    int channels = 0;
    int chunks = 0;
    int eofCount = 0;
    bool eventAfterEof = false; // anything yielded after DecodeEof
    bool chunkShapeMismatch = false;
    QStringList errors;

    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
};

// Pulls every event; stops pulling chunks (dropping the generator) after maxChunks.
inline Decoded drain(Decoder &decoder, std::stop_token stop = {}, int maxChunks = -1)
{
    Decoded out;
    for (DecodeEvent &event : decoder.decodeLoop(stop)) {
        if (out.eofCount > 0)
            out.eventAfterEof = true;
        if (auto *chunk = std::get_if<DecodedChunk>(&event)) {
            if (out.chunks == maxChunks)
                break;
            if (out.chunks == 0) {
                out.sampleRate = chunk->sampleRate;
                out.channels = chunk->channels;
            }
            if (chunk->sampleRate != out.sampleRate || chunk->channels != out.channels
                || chunk->sampleCount % std::uint64_t(chunk->channels) != 0)
                out.chunkShapeMismatch = true;
            out.samples.insert(out.samples.end(), chunk->data, chunk->data + chunk->sampleCount);
            ++out.chunks;
        } else if (auto *error = std::get_if<DecodeError>(&event)) {
            out.errors << error->message;
        } else if (std::holds_alternative<DecodeEof>(event)) {
            ++out.eofCount;
        }
    }
    return out;
}

// Frequency of one channel, from the rising zero crossings between first
// and last crossing (seconds are skipped at both ends to avoid fades).
inline double toneFrequency(const Decoded &d, int channel, double skipSeconds = 0.25)
{
    const std::size_t frames = d.frames();
    const auto skip = std::size_t(skipSeconds * d.sampleRate);
    if (frames <= 2 * skip + 2)
        return 0;
    auto at = [&](std::size_t i) { return d.samples[i * std::size_t(d.channels) + std::size_t(channel)]; };
    std::size_t first = 0, last = 0;
    int crossings = 0;
    for (std::size_t i = skip + 1; i < frames - skip; ++i) {
        if (at(i - 1) < 0 && at(i) >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * d.sampleRate / double(last - first);
}

inline double peak(const Decoded &d)
{
    float p = 0;
    for (float v : d.samples)
        p = std::max(p, std::fabs(v));
    return p;
}

// A file exposed through read/seek callables, like a Stream would be. Reads
// can be scripted to fail: each entry of failures is the value the next
// read returns instead of data (negative), consumed in order once armed.
struct ScriptedSource
{
    explicit ScriptedSource(const QString &path) : file(path) { file.open(QIODevice::ReadOnly); }

    QFile file;
    int reads = 0;
    int failuresServed = 0;
    qint64 failAfterBytes = -1; // arm the script once this many bytes were delivered
    qint64 delivered = 0;
    std::vector<int> failures;
    std::size_t nextFailure = 0;
    bool seekable = true;
    int maxRead = 0; // bytes one read hands out at most, as a network source would; 0: what is asked
    std::function<void()> beforeFailure; // runs before a scripted failure is returned

    int read(std::span<char> bytes)
    {
        ++reads;
        if (failAfterBytes >= 0 && delivered >= failAfterBytes && nextFailure < failures.size()) {
            if (beforeFailure)
                beforeFailure();
            ++failuresServed;
            return failures[nextFailure++];
        }
        const qint64 wanted = maxRead > 0 ? std::min<qint64>(maxRead, qint64(bytes.size())) : qint64(bytes.size());
        const qint64 n = file.read(bytes.data(), wanted);
        if (n > 0)
            delivered += n;
        return int(n);
    }

    std::int64_t seek(std::int64_t offset, Decoder::SeekWhence whence)
    {
        if (!seekable)
            return -1;
        qint64 base = 0;
        if (whence == Decoder::SeekWhence::Current)
            base = file.pos();
        else if (whence == Decoder::SeekWhence::End)
            base = file.size();
        return file.seek(base + offset) ? file.pos() : -1;
    }
};

// A decoder reading through the source's callables (the source must outlive it).
inline std::unique_ptr<Decoder> streamDecoder(ScriptedSource &source, bool withSeek = true, qint64 size = -2)
{
    Decoder::SeekFunction seek;
    if (withSeek)
        seek = [&source](std::int64_t offset, Decoder::SeekWhence whence) { return source.seek(offset, whence); };
    return std::make_unique<Decoder>([&source](std::span<char> bytes) { return source.read(bytes); }, seek,
                                     size == -2 ? source.file.size() : size, QString());
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline std::unique_ptr<Decoder> fileDecoder(const QString &path)
{
    return std::make_unique<Decoder>(Decoder::ReadFunction(), Decoder::SeekFunction(), -1, path);
}

} // namespace DecoderTest

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

namespace DecoderTest {

// Records one category's lines (with debug ones, unless asked not to) while
// alive, and passes everything but debug lines on to the test framework's
// handler (the recorded ones too, unless asked not to). Lines may come from
// any thread.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(const char *category = "org.orvik.aurenmediabackend.decoder", bool withDebug = true,
                        bool forwardRecorded = true)
        : category(category)
        , forwardRecorded(forwardRecorded)
    {
        if (withDebug)
            QLoggingCategory::setFilterRules(QLatin1String(category) + QStringLiteral(".debug=true"));
        instance() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        instance() = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QList<Line> entries() const
    {
        QMutexLocker lock(&mutex);
        return captured;
    }
    QStringList lines() const
    {
        QStringList texts;
        for (const Line &line : entries())
            texts << line.text;
        return texts;
    }
    int count(const QString &needle) const { return int(lines().filter(needle).size()); }

private:
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *self = instance();
        const bool recorded = self && context.category && qstrcmp(context.category, self->category) == 0;
        if (recorded) {
            QMutexLocker lock(&self->mutex);
            self->captured << Line{type, message};
        }
        if (self && self->previous && type != QtDebugMsg && (!recorded || self->forwardRecorded))
            self->previous(type, context, message);
    }

    const char *const category;
    const bool forwardRecorded;
    mutable QMutex mutex;
    QList<Line> captured;
    QtMessageHandler previous = nullptr;
};

} // namespace DecoderTest
