/*
 * Builds audio fixtures by running ffmpeg and caches them on disk by recipe. The tone and counter
 * helpers only assemble an argument list; generate() hashes it into a path, returns at once if
 * that file exists, and otherwise encodes to a partial file and renames it. Raw bytes skip the
 * hash and go straight to the media directory. Failures come back as an empty string, so callers
 * must check the path.
 */
#include "TestMedia.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtGlobal>

#include <cmath>
#include <cstdio>

namespace TestMedia {

QString mediaDir()
{
    // Evaluated on the first call only; changing the variable later in the process has no effect.
    static const QString dir = [] {
        QString d = qEnvironmentVariable("AUREN_TEST_MEDIA_DIR");
        if (d.isEmpty())
            d = QDir::tempPath() + QStringLiteral("/auren-test-media");
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

static QString hashedPath(const QString &fileName, const QStringList &args)
{
    // The separator keeps argument boundaries in the hash: {"a b"} and {"a", "b"} get different
    // tags.
    const QByteArray key = args.join(QChar(0x1f)).toUtf8();
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(10));
    return mediaDir() + QLatin1Char('/') + tag + QLatin1Char('-') + fileName;
}

QString generate(const QString &fileName, const QStringList &ffmpegArgs)
{
    const QString path = hashedPath(fileName, ffmpegArgs);
    if (QFile::exists(path))
        return path;

    // Keep the real extension last so ffmpeg still picks the muxer from it.
    const QString partial = QFileInfo(path).path() + QStringLiteral("/.partial-%1-%2")
                                .arg(QCoreApplication::applicationPid())
                                .arg(QFileInfo(path).fileName());
    QProcess ffmpeg;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin")};
    args << ffmpegArgs << QStringLiteral("-y") << partial;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // Also catches an ffmpeg that could not be started, or that runs longer than 120 seconds.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning("TestMedia: ffmpeg failed for %s: %s", qPrintable(fileName),
                 ffmpeg.readAllStandardError().constData());
        QFile::remove(partial);
        return {};
    }
    // rename(2) replaces a copy another test put there meanwhile in one
    // step; removing it first would let that test find no file at all.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0
        && !QFile::exists(path)) {
        qWarning("TestMedia: cannot move %s into place", qPrintable(partial));
        return {};
    }
    // Does nothing after a successful rename; it clears the leftover when the rename failed but
    // another process had already supplied the file.
    QFile::remove(partial);
    return path;
}

QString tone(const QString &fileName, double seconds, int frequency, int sampleRate, int channels,
             const QStringList &extraArgs)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                         .arg(frequency).arg(sampleRate).arg(seconds)};
    args << QStringLiteral("-ac") << QString::number(channels);
    // Placed after the input, so ffmpeg takes these as output options.
    args << extraArgs;
    return generate(fileName, args);
}

QStringList metadataArgs(const QStringList &tags)
{
    QStringList args;
    for (const QString &tag : tags)
        args << QStringLiteral("-metadata") << tag;
    return args;
}

QString frameCounter(const QString &fileName, double seconds, int sampleRate, const QStringList &extraArgs)
{
    // Frame 70000 gives left (4464-32768)/32768 and right (1-32768)/32768. The backslash stops the
    // filtergraph parser from splitting at the comma.
    const QString counter = QStringLiteral("(mod(n\\,65536)-32768)/32768|(floor(n/65536)-32768)/32768");
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3").arg(counter).arg(sampleRate).arg(seconds)};
    args << extraArgs;
    return generate(fileName, args);
}

long counterFrameIndex(const float *frame)
{
    // Rounding absorbs float error. For frame 70000, low is -28304 + 32768 = 4464 and high is 1,
    // so 65536 + 4464 = 70000.
    const long low = std::lround(double(frame[0]) * 32768.0) + 32768;
    const long high = std::lround(double(frame[1]) * 32768.0) + 32768;
    return high * 65536 + low;
}

QString writeFile(const QString &fileName, const QByteArray &bytes)
{
    // No hash in this name: a second call with the same name overwrites the first file.
    const QString path = mediaDir() + QLatin1Char('/') + fileName;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("TestMedia: cannot write %s", qPrintable(path));
        return {};
    }
    f.write(bytes);
    return path;
}

} // namespace TestMedia
