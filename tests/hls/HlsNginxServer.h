#pragma once

#include "HlsTsPackets.h"
#include "PrivateServerRoot.h"
#include "ServerScript.h"
#include "hlsnginx_sweep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

// A private nginx (scripts/services/nginx-start.sh) serving a directory of
// this run, with ffmpeg's hls muxer writing the sweep into it.
class HlsNginxServer
{
public:
    QString dir;
    QString root; // what nginx serves
    QString httpUrl;

    // Starts nginx; false (with the script's complaint in `failure`) when it did not come up.
    bool start(QByteArray &failure)
    {
        dir = privateServerRoot() + QStringLiteral("/hls-nginx-%1").arg(QCoreApplication::applicationPid());
        root = dir + QStringLiteral("/www");
        QDir().mkpath(root);
        const ServerScriptRun run =
            startServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/nginx-start.sh"), dir);
        failure = run.err;
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.startsWith("export AUREN_TEST_HTTP_URL="))
                httpUrl = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
        }
        return run.ok && !httpUrl.isEmpty();
    }

    void stop()
    {
        if (!dir.isEmpty() && runServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/stop.sh"), dir).ok)
            QDir(dir).removeRecursively();
    }

    QUrl urlOf(const QString &path) const { return QUrl(httpUrl + QLatin1Char('/') + path); }
    QString pathOf(const QString &path) const { return root + QLatin1Char('/') + path; }

    // A finished set of `segmentSeconds` segments of the sweep under `name`.
    bool writeVod(const QString &name, int seconds, int segmentSeconds, const QStringList &options = {},
                  const QString &segments = QStringLiteral("s%d.ts"))
    {
        QDir(root).mkpath(name);
        QProcess encoder;
        encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        encoder.setWorkingDirectory(pathOf(name));
        encoder.start(QStringLiteral("ffmpeg"),
                      QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QString::fromLatin1(kSweepSource),
                       QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:a"), QStringLiteral("aac"),
                       QStringLiteral("-b:a"), QStringLiteral("128k"),
                       QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QString::number(segmentSeconds),
                       QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                       QStringLiteral("-hls_segment_filename"), segments}
                          + options + QStringList{QStringLiteral("-y"), QStringLiteral("vod.m3u8")});
        return encoder.waitForFinished(60000) && encoder.exitCode() == 0;
    }

    // A finished MPEG-TS set of one-second segments, each with a timed ID3
    // tag after its first program map: "Band - Song" for the first two,
    // "Band - Next" after.
    bool writeTimedId3Vod(const QString &name)
    {
        if (!writeVod(name, 4, 1))
            return false;
        for (int i = 0; QFile::exists(pathOf(name + QStringLiteral("/s%1.ts").arg(i))); ++i) {
            QFile segment(pathOf(name + QStringLiteral("/s%1.ts").arg(i)));
            if (!segment.open(QIODevice::ReadWrite))
                return false;
            const QByteArray tag = HlsTsPackets::id3Tag(QStringLiteral("Band"), i < 2 ? QStringLiteral("Song") : QStringLiteral("Next"));
            const std::optional<QByteArray> tagged = HlsTsPackets::withTimedId3(segment.readAll(), tag);
            if (!tagged || !segment.seek(0) || segment.write(*tagged) != tagged->size())
                return false;
        }
        return true;
    }
};
