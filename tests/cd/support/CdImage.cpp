/*
 * Builds small CD images for tests and reads back the bytes a drive should return for them.
 * build() fetches one run of noise, slices it over the audio tracks, fills data tracks with a
 * computed pattern and lists each start in the CUE sheet. The same bytes stay in the Image, so
 * trackBytes() and trackFloats() answer from memory and keep the original content even after a
 * test changes the files. Failures surface as empty values: an empty byte array or path ends in an
 * Image without a CUE path.
 */
#include "CdImage.h"

#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace CdImage {

namespace {

// A short write counts as failure. Truncating matters when a longer file of that name is already
// there, since its tail would otherwise remain.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Byte i of the track at index t is (7 * i + 31 * t) modulo 256, for example 14 + 31 = 45 for byte
// 2 at index 1. The index shifts the pattern, so neighbouring data tracks differ.
QByteArray dataSectors(int sectors, int trackIndex)
{
    QByteArray bytes(qsizetype(sectors) * kSectorBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + trackIndex * 31) & 0xff);
    return bytes;
}

} // namespace

// Track numbers start at 1. Zero wraps to a huge index and at() throws, as it does for a number
// past the last track.
QByteArray Image::trackBytes(int number) const
{
    const std::size_t i = std::size_t(number - 1);
    return binBytes.mid(qsizetype(startSectors.at(i)) * kSectorBytes, qsizetype(sectors.at(i)) * kSectorBytes);
}

std::vector<float> Image::trackFloats(int number) const
{
    const QByteArray bytes = trackBytes(number);
    std::vector<float> floats(std::size_t(bytes.size() / 2));
    for (std::size_t i = 0; i < floats.size(); ++i) {
        qint16 value = 0;
        // Copying avoids an unaligned or wrongly typed read from the char buffer. The samples are
        // little-endian, so this relies on a host of the same byte order.
        std::memcpy(&value, bytes.constData() + i * 2, 2);
        floats[i] = float(value) / 32768.0f;
    }
    return floats;
}

// A second has 75 sectors. Sector 4600 gives 4600 / 4500 = 1 minute, 61 % 60 = 1 second and 4600 %
// 75 = 25 frames: "01:01:25".
QString msf(int sector)
{
    return QStringLiteral("%1:%2:%3")
        .arg(sector / (75 * 60), 2, 10, QLatin1Char('0'))
        .arg(sector / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sector % 75, 2, 10, QLatin1Char('0'));
}

QByteArray noisePcm(int sectors, int noiseKey)
{
    // 588 stereo frames of 4 bytes make one sector of 2352 bytes.
    const qint64 frames = qint64(sectors) * 588;
    // The key seeds the left channel and key + 1 the right, so two signals with neighbouring keys
    // share a channel. Use keys at least two apart for unrelated noise.
    const QString graph = QStringLiteral("anoisesrc=r=44100:a=0.5:s=%1[l];anoisesrc=r=44100:a=0.5:s=%2[r];"
                                         "[l][r]amerge=inputs=2,atrim=end_sample=%3")
                              .arg(noiseKey)
                              .arg(noiseKey + 1)
                              .arg(frames);
    // Both arguments are in the file name, so requests that differ in length or key do not share a
    // file.
    const QString path = TestMedia::generate(
        QStringLiteral("cd-noise-%1-%2.raw").arg(sectors).arg(noiseKey),
        {QStringLiteral("-filter_complex"), graph, QStringLiteral("-f"), QStringLiteral("s16le"),
         QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Output of the wrong length is dropped here, because build() would otherwise cut tracks that
    // end early and no longer match the sheet.
    return bytes.size() == qsizetype(sectors) * kSectorBytes ? bytes : QByteArray();
}

QString writeCue(const QString &dir, const QString &name, const QStringList &lines)
{
    const QString path = QDir(dir).filePath(name + QStringLiteral(".cue"));
    return writeAll(path, (lines.join(u'\n') + u'\n').toUtf8()) ? path : QString();
}

Image build(const QString &dir, const QString &name, const std::vector<Track> &tracks)
{
    // One noise signal cut into the audio tracks: one ffmpeg run however
    // many tracks there are.
    int audioSectors = 0;
    for (const Track &track : tracks)
        audioSectors += track.audio ? track.sectors : 0;
    const QByteArray noise = audioSectors > 0 ? noisePcm(audioSectors, 100) : QByteArray();
    if (audioSectors > 0 && noise.isEmpty())
        return {};

    Image image;
    // The BIN file is named without its directory, so the sheet refers to a file beside itself.
    QStringList cue{QStringLiteral("FILE \"%1.bin\" BINARY").arg(name)};
    int start = 0;
    // Moves on with audio tracks alone, unlike start, which counts the sectors of both kinds.
    qsizetype noiseAt = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track &track = tracks[i];
        const qsizetype bytes = qsizetype(track.sectors) * kSectorBytes;
        if (track.audio) {
            image.binBytes += noise.mid(noiseAt, bytes);
            noiseAt += bytes;
        } else {
            image.binBytes += dataSectors(track.sectors, int(i));
        }
        image.startSectors.push_back(start);
        image.sectors.push_back(track.sectors);
        cue << QStringLiteral("  TRACK %1 %2")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(track.audio ? QStringLiteral("AUDIO") : QStringLiteral("MODE1/2352"))
            << QStringLiteral("    INDEX 01 %1").arg(msf(start));
        start += track.sectors;
    }
    image.bin = QDir(dir).filePath(name + QStringLiteral(".bin"));
    if (!writeAll(image.bin, image.binBytes))
        return {};
    // Written last. If it fails, the path stays empty and the Image is invalid although the BIN
    // file exists.
    image.cue = writeCue(dir, name, cue);
    return image;
}

} // namespace CdImage
