/*
 * Splits an ICY body into audio and metadata with a small state machine that keeps its place
 * between calls. audioCount tells how far the current audio run has come; when it reaches metaInt,
 * the next byte is a length byte and a block follows. Audio is passed on as views without copying,
 * while a block cut off by the end of the input waits in pending for the next call. Every reset
 * raises generation, which ends a running demultiplex() loop.
 */
#include "IcyDemuxer.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstring>

namespace AurenMediaBackend {

namespace {

// A closing quote counts only before ";" or the end, so "Rock 'n' Roll"
// survives inside a title.
const QRegularExpression &fieldPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(([^\s=;]+)='(.*?)'(?=;|$))"));
    return pattern;
}

} // namespace

void IcyDemuxer::reset(qint64 newMetaInt)
{
    ++generation;
    metaInt = newMetaInt;
    audioCount = 0;
    pending.clear();
    lastMetadata.clear();
}

void IcyDemuxer::setIcyMetaInt(qint64 newMetaInt)
{
    ++generation;
    metaInt = newMetaInt;
    audioCount = 0;
}

void IcyDemuxer::clearPendingBytes()
{
    ++generation;
    metaInt = 0;
    audioCount = 0;
    pending.clear();
}

void IcyDemuxer::demultiplex(QByteArrayView data, const AudioSink &audio, const MetadataSink &metadata)
{
    if (metaInt <= 0) {
        if (!data.isEmpty())
            audio(data);
        return;
    }
    QByteArray joined;
    QByteArrayView input = data;
    if (!pending.isEmpty()) {
        // Moved into a local, so the views handed out stay valid even when a receiver clears
        // pending.
        joined = std::exchange(pending, {});
        joined.append(data);
        input = joined;
    }
    const quint64 started = generation;
    while (!input.isEmpty()) {
        if (audioCount < metaInt) {
            // With metaInt 8, audioCount 5 and 10 bytes of input, 3 bytes go out as audio and the
            // fourth is read as the length byte.
            const qsizetype n = qsizetype(std::min<qint64>(metaInt - audioCount, input.size()));
            // Counted before the call: a receiver that resets the demuxer must find its zero left
            // alone.
            audioCount += n;
            audio(input.first(n));
            if (generation != started)
                return;
            input = input.sliced(n);
            continue;
        }
        const qsizetype length = qsizetype(static_cast<unsigned char>(input.front())) * 16;
        // The input still includes the length byte, hence >= and not >. A length byte of 2 means
        // 32 bytes of text, so 33 must be there; with 32 the block waits, and its length byte is
        // read again next time.
        if (length >= input.size()) {
            pending = input.toByteArray();
            return;
        }
        audioCount = 0;
        input = input.sliced(1);
        // An empty block says nothing new, so the last metadata stays as it is.
        if (length == 0)
            continue;
        if (std::optional<AurenIcyMetadata> changed = processBlock(input.first(length))) {
            metadata(*changed);
            if (generation != started)
                return;
        }
        input = input.sliced(length);
    }
}

AurenIcyMetadata IcyDemuxer::parseBlock(QByteArrayView bytes)
{
    AurenIcyMetadata result;
    // An empty view may have no data pointer at all, which memchr must not see.
    if (bytes.isEmpty())
        return result;
    const char *const nul = static_cast<const char *>(std::memchr(bytes.data(), '\0', std::size_t(bytes.size())));
    if (nul)
        bytes = bytes.first(nul - bytes.data());
    if (bytes.isEmpty())
        return result;
    // Servers send whatever their source sent: UTF-8 mostly, Latin-1 often.
    const QString text = bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    QHash<QString, QString> custom;
    QRegularExpressionMatchIterator matches = fieldPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString key = match.captured(1);
        QString value = match.captured(2).trimmed();
        // A quote doubled by the sender becomes one: "Don''t" is reported as "Don't".
        value.replace(QLatin1String("''"), QLatin1String("'"));
        if (key == QLatin1String("StreamTitle"))
            result.setStreamTitle(value);
        else if (key == QLatin1String("StreamUrl"))
            result.setStreamUrl(value);
        else
            custom.insert(key, value);
    }
    if (!custom.isEmpty())
        result.setCustomFields(custom);
    return result;
}

std::optional<AurenIcyMetadata> IcyDemuxer::processBlock(QByteArrayView bytes)
{
    AurenIcyMetadata parsed = parseBlock(bytes);
    if (parsed == lastMetadata)
        return std::nullopt;
    lastMetadata = parsed;
    return parsed;
}

} // namespace AurenMediaBackend
