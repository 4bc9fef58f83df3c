// AurenPlayerPrivate, third part: what is being heard. The track's tags,
// and the radio title, which is announced when the first sample decoded
// from the bytes after its metadata block is rendered: the stream marks
// that byte, the decoder the chunk decoded from it, this controller places
// the mark in the sink at the chunk's first sample, and the sink reports it
// from the render callback.

#include "player/AurenPlayerPrivate.h"

#include "framework/Logging.h"

using namespace AurenMediaBackend;

// Decode thread, from writeToQueues, with the generation the chunk is
// written for: a flush before the chunk is in drops the marker with it.
void AurenPlayerPrivate::placeChunkMarker(AudioSink &sink, std::uint64_t generation)
{
    if (const std::uint64_t marker = pipeline.chunkMarker())
        sink.placeMarker(marker, generation);
}

void AurenPlayerPrivate::onStreamMetadataPlaced(std::uint64_t marker, const AurenIcyMetadata &metadata)
{
    placedTitles.insert(marker, metadata);
}

void AurenPlayerPrivate::onSinkMarkerReached(std::uint64_t marker)
{
    const auto it = placedTitles.constFind(marker);
    if (it == placedTitles.cend()) {
        qCDebug(lcAurenPlayer) << "stream marker" << marker << "reached, but its stream was let go";
        return;
    }
    const AurenIcyMetadata reached = *it;
    // Markers are reached in order: older ones left were dropped on the way
    // (a flush, or a title shorter than one packet) and will not come.
    placedTitles.removeIf([marker](const auto &entry) { return entry.key() <= marker; });
    if (reached == nowPlaying)
        return;
    nowPlaying = reached;
    Q_EMIT q->nowPlayingChanged(nowPlaying);
}

void AurenPlayerPrivate::onStreamTags(const AurenMetaData &tags)
{
    streamTags = tags;
    updateMetaData();
}

void AurenPlayerPrivate::setTrackTags(const AurenMetaData &tags)
{
    trackTags = tags;
    updateMetaData();
}

void AurenPlayerPrivate::updateMetaData()
{
    const AurenMetaData merged = trackTags.mergedWith(streamTags);
    if (merged == metaData)
        return;
    metaData = merged;
    Q_EMIT q->metaDataChanged(metaData);
}

// A new source or a stop: the markers on their way belong to a stream that
// is let go (the flush drops those still in the sink), and nothing is heard.
void AurenPlayerPrivate::forgetHeard()
{
    placedTitles.clear();
    if (!nowPlaying.isNull()) {
        nowPlaying.clear();
        Q_EMIT q->nowPlayingChanged(nowPlaying);
    }
}
