// The tags of the current source, as ffmpeg wrote them into each container
// this engine plays, with the cover picture attached to the file.

#include "AurenMetaData.h"
#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

namespace {

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// How Ogg files carry a cover: a FLAC picture block in a comment, in base64.
QByteArray pictureBlock(const QByteArray &png)
{
    const QByteArray mime = "image/png";
    return bigEndian(3) + bigEndian(quint32(mime.size())) + mime + bigEndian(0) + bigEndian(16) + bigEndian(16)
        + bigEndian(24) + bigEndian(0) + bigEndian(quint32(png.size())) + png;
}

const QStringList kTags{u"title=Night Shift"_s, u"artist=The Testers"_s, u"album=Generated"_s,
                        u"album_artist=Various Testers"_s, u"track=3/12"_s, u"disc=2/2"_s, u"date=2024"_s,
                        u"genre=Ambient"_s, u"comment=Made by ffmpeg"_s};

} // namespace

class TestPlayerTags : public QObject
{
    Q_OBJECT

    QString coverPath;
    QByteArray cover;

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        coverPath = TestMedia::generate(u"tags-cover.png"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=16x16"_s,
                                                               u"-frames:v"_s, u"1"_s});
        QFile file(coverPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        cover = file.readAll();
        QVERIFY(!cover.isEmpty());
    }

    void tagsAndCover_comeFromTheFile_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("codec");
        QTest::addColumn<bool>("coverInComment");
        QTest::newRow("FLAC") << u"flac"_s << QStringList() << false;
        QTest::newRow("MP3") << u"mp3"_s << QStringList{u"-c:a"_s, u"libmp3lame"_s} << false;
        QTest::newRow("Ogg Vorbis") << u"ogg"_s << QStringList{u"-c:a"_s, u"libvorbis"_s} << true;
        QTest::newRow("Opus") << u"opus"_s << QStringList{u"-c:a"_s, u"libopus"_s} << true;
        QTest::newRow("M4A") << u"m4a"_s << QStringList{u"-c:a"_s, u"aac"_s} << false;
    }

    void tagsAndCover_comeFromTheFile()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, codec);
        QFETCH(bool, coverInComment);
        QStringList args{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=48000:duration=1"_s};
        if (coverInComment) {
            args << u"-metadata"_s << u"METADATA_BLOCK_PICTURE="_s + QString::fromLatin1(pictureBlock(cover).toBase64());
        } else {
            args << u"-i"_s << coverPath << u"-map"_s << u"0:a"_s << u"-map"_s << u"1:v"_s << u"-c:v"_s << u"copy"_s
                 << u"-disposition:v"_s << u"attached_pic"_s;
        }
        args << codec;
        for (const QString &tag : kTags)
            args << u"-metadata"_s << tag;
        const QString path = TestMedia::generate(u"tagged."_s + extension, args);
        QVERIFY(!path.isEmpty());

        AurenPlayer player;
        QSignalSpy changes(&player, &AurenPlayer::metaDataChanged);
        QVERIFY(player.metaData().isEmpty());
        player.setSource(fileUrl(path));
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), AurenPlayer::MediaStatus::LoadedMedia, 10000);

        const AurenMetaData tags = player.metaData();
        QCOMPARE(tags.title(), u"Night Shift"_s);
        QCOMPARE(tags.artist(), u"The Testers"_s);
        QCOMPARE(tags.album(), u"Generated"_s);
        QCOMPARE(tags.albumArtist(), u"Various Testers"_s);
        QCOMPARE(tags.trackNumber(), 3);
        QCOMPARE(tags.discNumber(), 2);
        QCOMPARE(tags.date(), u"2024"_s);
        QCOMPARE(tags.genre(), u"Ambient"_s);
        QCOMPARE(tags.comment(), u"Made by ffmpeg"_s);
        QCOMPARE(tags.value(u"TITLE"_s), u"Night Shift"_s);
        QVERIFY(tags.cover() == cover);
        QCOMPARE(tags.coverMimeType(), u"image/png"_s);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).value<AurenMetaData>(), tags);

        // The tags go with their source.
        const QString plain = TestMedia::tone(u"untagged.wav"_s, 0.5, 440, 44100, 2,
                                              {u"-map_metadata"_s, u"-1"_s, u"-fflags"_s, u"+bitexact"_s});
        player.setSource(fileUrl(plain));
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), AurenPlayer::MediaStatus::LoadedMedia, 10000);
        QVERIFY(player.metaData().title().isEmpty());
        QVERIFY(player.metaData().cover().isEmpty());
        QVERIFY(changes.count() >= 2);
    }

    // Numbers are read from what taggers write, and nothing else passes.
    void numbers_areReadFromTheirTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("plain") << u"7"_s << 7;
        QTest::newRow("of a total") << u"03/12"_s << 3;
        QTest::newRow("spaces") << u" 4 / 9 "_s << 4;
        QTest::newRow("zero") << u"0"_s << 0;
        QTest::newRow("negative") << u"-2"_s << 0;
        QTest::newRow("text") << u"side A"_s << 0;
    }

    void numbers_areReadFromTheirTags()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        const AurenMetaData tags({{u"TRACKNUMBER"_s, text}, {u"disc"_s, text}}, {}, {});
        QCOMPARE(tags.trackNumber(), number);
        QCOMPARE(tags.discNumber(), number);
    }
};

QTEST_GUILESS_MAIN(TestPlayerTags)
#include "tst_playertags.moc"
