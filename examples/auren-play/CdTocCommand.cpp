/*
 * Connects a disc reader's two outcomes to text output and an exit code: start() only places the
 * request, and the tocReady or failed signal later sends the listing to stdout with code 0 or the
 * message to stderr with code 1.
 */
#include "CdTocCommand.h"

#include <QStringList>

CdTocCommand::CdTocCommand(const QString &device, QObject *parent)
    : QObject(parent)
    , m_device(device)
    , m_out(stdout)
    , m_err(stderr)
{
    connect(&m_reader, &AurenCdTocReader::tocReady, this, [this](const AurenCdToc &toc) {
        print(toc);
        Q_EMIT finished(0);
    });
    connect(&m_reader, &AurenCdTocReader::failed, this, [this](const QString &message) {
        m_err << "auren-play: " << message << Qt::endl;
        Q_EMIT finished(1);
    });
}

void CdTocCommand::start()
{
    m_reader.requestToc(m_device);
}

void CdTocCommand::print(const AurenCdToc &toc)
{
    const QList<AurenCdTrack> tracks = toc.tracks();
    m_out << "Device: " << toc.device() << '\n';
    m_out << "Tracks: " << tracks.size() << ", total " << AurenDuration(toc.discDuration()).formatted() << '\n';
    for (const AurenCdTrack &track : tracks) {
        // The second argument of arg() is a minimum width that pads on the left, so track 3 takes
        // two columns as track 12 does; "data " has a trailing space to match "audio".
        m_out << QStringLiteral("%1  %2  %3  start %4  length %5")
                     .arg(track.number(), 2)
                     .arg(track.isAudio() ? QStringLiteral("audio") : QStringLiteral("data "))
                     .arg(AurenDuration(track.duration()).formatted(), 5)
                     .arg(track.startFrame())
                     .arg(track.lengthFrames());
        if (track.isAudio())
            m_out << "  " << track.url().toString();
        m_out << '\n';
    }
    QStringList offsets;
    for (const int offset : toc.cddbTrackOffsetList())
        offsets << QString::number(offset);
    m_out << "CDDB offsets: " << offsets.join(u' ') << '\n';
    const QString discId = toc.musicBrainzDiscId();
    // Qt::endl flushes the stream, so the listing is written out before finished(0) is emitted.
    m_out << "MusicBrainz disc ID: " << (discId.isEmpty() ? QStringLiteral("(none)") : discId) << Qt::endl;
}
