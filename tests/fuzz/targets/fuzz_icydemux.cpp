// ICY demultiplexing of hostile bytes. The first input byte picks the
// metadata interval (bits 0-3) and the size of the reads (bits 4-7); the
// rest is the body as it arrives. Whatever comes, no more audio comes out
// than went in, no more than one incomplete block is held, and every block
// parses into some value, never a crash.
#include "network/IcyDemuxer.h"

#include <cstdint>
#include <cstdlib>

using namespace AurenMediaBackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qint64 metaInt = qint64(data[0] & 15) * 37 + 1;
    const qsizetype step = qsizetype(data[0] >> 4) * 211 + 1;
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    IcyDemuxer demuxer;
    demuxer.reset(metaInt);
    qint64 audio = 0;
    qint64 titleChars = 0;
    const IcyDemuxer::AudioSink toAudio = [&audio](QByteArrayView bytes) {
        if (bytes.isEmpty())
            std::abort();
        audio += bytes.size();
    };
    const IcyDemuxer::MetadataSink toMetadata = [&titleChars](const AurenIcyMetadata &metadata) {
        titleChars += metadata.streamTitle().size();
    };
    for (qsizetype at = 0; at < input.size(); at += step) {
        demuxer.demultiplex(input.sliced(at, std::min(step, input.size() - at)), toAudio, toMetadata);
        if (demuxer.pendingBytes() > 255 * 16)
            std::abort();
    }
    if (audio > input.size() || titleChars > input.size())
        std::abort();
    // The whole input as one block too: the parser alone, without the framing.
    (void)IcyDemuxer::parseBlock(input);
    return 0;
}
