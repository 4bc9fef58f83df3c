/*
 * Gathers the text tags and cover image of an opened FFmpeg source into one AurenMetaData.
 * Container and stream tags go through the same helper into one map, then the streams are searched
 * for a picture, whose type comes from its codec or its own tags.
 */
#include "decoding/DecoderTags.h"

#include "decoding/DecoderHandles.h"

namespace AurenMediaBackend::DecoderTags {

namespace {

// The first value stored for a key stays, so call order sets priority. Keys are lower-cased before
// the check: "TITLE" after "title" is ignored.
void addTags(QVariantMap &values, const AVDictionary *dictionary)
{
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(entry->key).toLower();
        if (!values.contains(key))
            values.insert(key, QString::fromUtf8(entry->value));
    }
}

struct PictureType
{
    AVCodecID codec;
    const char *mimeType;
};

constexpr PictureType kPictureTypes[] = {
    {AV_CODEC_ID_MJPEG, "image/jpeg"}, {AV_CODEC_ID_PNG, "image/png"},   {AV_CODEC_ID_GIF, "image/gif"},
    {AV_CODEC_ID_BMP, "image/bmp"},    {AV_CODEC_ID_WEBP, "image/webp"}, {AV_CODEC_ID_TIFF, "image/tiff"},
};

QString mimeTypeOf(const AVStream &picture)
{
    for (const PictureType &type : kPictureTypes) {
        if (type.codec == picture.codecpar->codec_id)
            return QString::fromLatin1(type.mimeType);
    }
    // A codec outside the table falls back to the type the stream declares, or an empty string.
    const AVDictionaryEntry *declared = av_dict_get(picture.metadata, "mimetype", nullptr, 0);
    return declared ? QString::fromUtf8(declared->value) : QString();
}

} // namespace

AurenMetaData read(const AVFormatContext &format, const AVStream &audio)
{
    QVariantMap values;
    addTags(values, format.metadata);
    addTags(values, audio.metadata);
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream &stream = *format.streams[i];
        const AVPacket &picture = stream.attached_pic;
        // A flagged stream without picture bytes is passed over and the search goes on. QByteArray
        // copies the bytes, so the cover outlives the format context.
        if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) && picture.data && picture.size > 0)
            return AurenMetaData(values, QByteArray(reinterpret_cast<const char *>(picture.data), picture.size),
                                 mimeTypeOf(stream));
    }
    return AurenMetaData(values, {}, {});
}

} // namespace AurenMediaBackend::DecoderTags
