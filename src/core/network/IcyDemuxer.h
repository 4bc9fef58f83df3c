#pragma once

#include "aurenmediabackend_export.h"

#include "AurenIcyMetadata.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

namespace AurenMediaBackend {

// Separates the audio of an ICY response body from the metadata blocks the
// server interleaves every `metaInt` audio bytes (a length byte L, then
// L x 16 bytes of text such as "StreamTitle='...';"), and reports a block's
// content only when it differs from the last one reported.
//
// A hostile server gets fewer fields, never more memory: at most one
// incomplete block (4080 bytes and its length byte) is ever held.
//
// Threads: the owning stream's thread only.
class AUREN_EXPORT IcyDemuxer
{
public:
    using AudioSink = std::function<void(QByteArrayView audio)>;
    using MetadataSink = std::function<void(const AurenIcyMetadata &metadata)>;

    // A fresh start: demultiplexing with `metaInt` (0 or less: off), no
    // partial block, and the next block is reported whatever it holds.
    void reset(qint64 metaInt);
    // A new response announced `metaInt`; counting starts at its first byte.
    void setIcyMetaInt(qint64 metaInt);
    // Before a reconnect or seek: off until the next response announces its
    // interval, but an unchanged title is still not reported again.
    void clearPendingBytes();

    // Hands the audio of `data` to `audio` and each changed block to
    // `metadata`, in order, synchronously. Either receiver may reset the
    // demuxer (restart or seek the stream); the rest of `data` is then dropped.
    void demultiplex(QByteArrayView data, const AudioSink &audio, const MetadataSink &metadata);

    // The fields of one block; text that is no field is skipped.
    static AurenIcyMetadata parseBlock(QByteArrayView bytes);
    // parseBlock, and the result only when it differs from the last one.
    std::optional<AurenIcyMetadata> processBlock(QByteArrayView bytes);

    qint64 icyMetaInt() const { return metaInt; }
    qsizetype pendingBytes() const { return pending.size(); }

private:
    // Lets demultiplex() notice that a receiver reset it during an emission.
    quint64 generation = 0;
    qint64 metaInt = 0;
    qint64 audioCount = 0; // audio bytes since the last block or the body's start
    QByteArray pending;    // an incomplete block from its length byte on
    AurenIcyMetadata lastMetadata;
};

} // namespace AurenMediaBackend
