/*
 * Checks how a Decoder settles on a demuxer when something outside the data names the format: a
 * declared media type for a network source, a file name for a local one. The mapping from media
 * type to demuxer is tested by itself first. The other two tests run whole sessions, from
 * initialize() through drain(), and measure the pitch of the decoded tone to prove that the right
 * audio came out. Both include hints that contradict the bytes, which must still open and play.
 */
#include "decoder_support.h"

#include "TestMedia.h"
#include "decoding/MediaTypeFormat.h"

#include <QTest>

using namespace DecoderTest;
using AurenMediaBackend::MediaTypeFormat::demuxerFor;

// A network source that declares its media type is opened with that type's
// demuxer instead of being probed: an internet radio's first bytes start in
// the middle of a frame, where FFmpeg's probe wants 128 KiB of MP3 (seconds
// of a station's real-time data) before it is sure.
class TestDecoderMediaType : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnWarningsButFfmpegs(); }

    void demuxerFor_mediaType_data()
    {
        // An empty demuxer column means that the type names none, which leaves the choice to
        // probing.
        QTest::addColumn<QByteArray>("mediaType");
        QTest::addColumn<QByteArray>("demuxer");
        QTest::newRow("mpeg") << QByteArray("audio/mpeg") << QByteArray("mp3");
        // Surrounding spaces, letter case and everything from the semicolon on must not affect the
        // lookup.
        QTest::newRow("case and parameters") << QByteArray(" Audio/MPEG ; charset=x") << QByteArray("mp3");
        QTest::newRow("aac") << QByteArray("audio/aac") << QByteArray("aac");
        QTest::newRow("aac plus") << QByteArray("audio/aacp") << QByteArray("aac");
        QTest::newRow("ogg") << QByteArray("audio/ogg") << QByteArray("ogg");
        QTest::newRow("application ogg") << QByteArray("application/ogg") << QByteArray("ogg");
        QTest::newRow("opus, in ogg") << QByteArray("audio/opus") << QByteArray("ogg");
        QTest::newRow("flac") << QByteArray("audio/flac") << QByteArray("flac");
        QTest::newRow("playlist") << QByteArray("audio/mpegurl") << QByteArray();
        QTest::newRow("any bytes") << QByteArray("application/octet-stream") << QByteArray();
        QTest::newRow("html") << QByteArray("text/html") << QByteArray();
        QTest::newRow("none") << QByteArray() << QByteArray();
        // Nothing is left once the parameters are cut off, so this has to behave like a missing
        // type and not pick a demuxer from the codec it mentions.
        QTest::newRow("only parameters") << QByteArray(";codecs=opus") << QByteArray();
    }

    void demuxerFor_mediaType()
    {
        QFETCH(QByteArray, mediaType);
        QFETCH(QByteArray, demuxer);
        // Null and empty QByteArrays compare equal, so either form of "no demuxer" satisfies the
        // rows that expect none.
        QCOMPARE(QByteArray(demuxerFor(mediaType)), demuxer);
    }

    // A live source: no seeking, no size, 4 KiB per read, joined mid-stream
    // where the format allows it (a station sends Ogg and FLAC headers
    // first). The declared type opens it within the first 32 KiB; a type
    // that names no demuxer, or the wrong one, still opens, by probing.
    void declaredType_opensALiveSourceWithoutProbing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("encoding");
        QTest::addColumn<qint64>("joinAt");
        QTest::addColumn<QByteArray>("mediaType");
        // The most bytes the source may have delivered when initialize() returns; -1 sets no
        // limit, for rows where probing is expected to read further.
        QTest::addColumn<qint64>("readBound");
        // Without an ID3v2 tag and a Xing header the file is nothing but MP3 frames, like the data
        // a station sends.
        const QStringList mp3{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                              QStringLiteral("128k"), QStringLiteral("-id3v2_version"), QStringLiteral("0"),
                              QStringLiteral("-write_xing"), QStringLiteral("0")};
        // At 128 kbit/s and 44100 Hz a frame takes 417 or 418 bytes, so byte 1001 falls inside the
        // third one and the demuxer has to find the next frame start by itself.
        QTest::newRow("mp3 mid-frame") << QStringLiteral("declared.mp3") << mp3 << qint64(1001)
                                       << QByteArray("audio/mpeg") << qint64(32768);
        QTest::newRow("adts mid-frame") << QStringLiteral("declared.aac")
                                        << QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")} << qint64(1001)
                                        << QByteArray("audio/aacp") << qint64(32768);
        QTest::newRow("ogg vorbis") << QStringLiteral("declared.ogg")
                                    << QStringList{QStringLiteral("-c:a"), QStringLiteral("libvorbis")} << qint64(0)
                                    << QByteArray("application/ogg") << qint64(32768);
        QTest::newRow("flac") << QStringLiteral("declared.flac") << QStringList() << qint64(0)
                              << QByteArray("audio/flac") << qint64(32768);
        // The first of four rows in which the declared type is no help. They need only open and
        // play, however much is read on the way.
        QTest::newRow("adts named mpeg is probed") << QStringLiteral("declared.aac")
                                                   << QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")}
                                                   << qint64(1001) << QByteArray("audio/mpeg") << qint64(-1);
        QTest::newRow("mp3 named aac is probed") << QStringLiteral("declared.mp3") << mp3 << qint64(1001)
                                                 << QByteArray("audio/aac") << qint64(-1);
        QTest::newRow("mp3 named ogg is probed") << QStringLiteral("declared.mp3") << mp3 << qint64(1001)
                                                 << QByteArray("audio/ogg") << qint64(-1);
        QTest::newRow("undeclared mp3 is probed") << QStringLiteral("declared.mp3") << mp3 << qint64(1001)
                                                  << QByteArray("application/octet-stream") << qint64(-1);
    }

    void declaredType_opensALiveSourceWithoutProbing()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, encoding);
        QFETCH(qint64, joinAt);
        QFETCH(QByteArray, mediaType);
        QFETCH(qint64, readBound);
        const QString path = TestMedia::tone(file, 20.0, 440, 44100, 2, encoding);
        QVERIFY(!path.isEmpty());
        ScriptedSource source(path);
        // Moves the source before the decoder exists, so the decoder has no way of knowing that
        // earlier bytes were skipped.
        QVERIFY(source.file.seek(joinAt));
        // Small reads keep the byte count meaningful: 32768 bytes are eight full reads, while
        // larger ones could overshoot the bound in a single call.
        source.maxRead = 4096;
        std::unique_ptr<Decoder> decoder = streamDecoder(source, false, -1);
        // Has to be set before initialize(), which is where the demuxer is chosen. The lambda
        // holds its own copy of the type.
        decoder->setMediaTypeFunction([mediaType] { return mediaType; });

        const AurenMediaBackend::InitResult result = decoder->initialize();
        QVERIFY2(result.success, qPrintable(result.errorMessage));
        QCOMPARE(result.sampleRate, 44100);
        QCOMPARE(result.channels, 2);
        // Checked before draining, because decoding goes on reading from the same source and would
        // raise the count.
        if (readBound >= 0)
            QVERIFY2(source.delivered <= readBound, qPrintable(QString::number(source.delivered)));
        const Decoded decoded = drain(*decoder, {}, 100);
        QVERIFY(decoded.errors.isEmpty());
        // More than one second of audio, which gives the pitch measurement below enough to work
        // on.
        QVERIFY(decoded.frames() > 44100);
        QVERIFY2(std::abs(toneFrequency(decoded, 0) - 440.0) < 2.0, qPrintable(QString::number(toneFrequency(decoded, 0))));
    }

    // A local file named for FLAC or WAV opens with that demuxer, without
    // the probe; a file whose name says otherwise than its bytes still
    // opens, and plays, by probing.
    void localFile_namedForAFormatOrNot_opensAndPlays_data()
    {
        // The tone is generated under encodedAs, whose extension fits its format, and its bytes
        // are then stored under namedAs. That way name and content can disagree.
        QTest::addColumn<QString>("encodedAs");
        QTest::addColumn<QString>("namedAs");
        QTest::addColumn<bool>("id3v2"); // an ID3v2 tag in front, as some taggers write to any file
        QTest::newRow("flac named flac") << QStringLiteral("local.flac") << QStringLiteral("named.flac") << false;
        QTest::newRow("flac after an id3v2 tag") << QStringLiteral("local.flac") << QStringLiteral("tagged.flac")
                                                 << true;
        QTest::newRow("wav named wav") << QStringLiteral("local.wav") << QStringLiteral("named.wav") << false;
        QTest::newRow("mp3 named flac") << QStringLiteral("local.mp3") << QStringLiteral("misnamed-mp3.flac")
                                        << false;
        // The upper-case extension is deliberate: the name must be handled in either case, and the
        // WAV bytes behind it must still play.
        QTest::newRow("wav named flac") << QStringLiteral("local.wav") << QStringLiteral("misnamed-wav.FLAC")
                                        << false;
        QTest::newRow("flac named wav") << QStringLiteral("local.flac") << QStringLiteral("misnamed-flac.wav")
                                        << false;
        QTest::newRow("ogg named wav") << QStringLiteral("local.ogg") << QStringLiteral("misnamed-ogg.wav") << false;
    }

    void localFile_namedForAFormatOrNot_opensAndPlays()
    {
        QFETCH(QString, encodedAs);
        QFETCH(QString, namedAs);
        QFETCH(bool, id3v2);
        QFile encoded(TestMedia::tone(encodedAs, 2.0));
        QVERIFY(encoded.open(QIODevice::ReadOnly));
        // Version 2.4, no flags, 100 bytes of padding (size in 7-bit bytes).
        const QByteArray tag = QByteArray("ID3\x04\x00\x00\x00\x00\x00\x64", 10) + QByteArray(100, '\0');
        // The tag is a 10-byte header and 100 zero bytes (0x64), so tagged FLAC data starts at
        // offset 110 instead of 0. The header is built with an explicit length because it contains
        // zero bytes, at which a plain C string would end.
        const QString path = TestMedia::writeFile(namedAs, (id3v2 ? tag : QByteArray()) + encoded.readAll());
        QVERIFY(!path.isEmpty());
        std::unique_ptr<Decoder> decoder = fileDecoder(path);

        const AurenMediaBackend::InitResult result = decoder->initialize();
        QVERIFY2(result.success, qPrintable(result.errorMessage));
        QCOMPARE(result.sampleRate, 44100);
        QCOMPARE(result.channels, 2);
        const Decoded decoded = drain(*decoder);
        QVERIFY(decoded.errors.isEmpty());
        // Over one of the two encoded seconds. Exact counts would not suit every row, since lossy
        // formats may add padding.
        QVERIFY(decoded.frames() > 44100);
        QVERIFY2(std::abs(toneFrequency(decoded, 0) - 440.0) < 2.0, qPrintable(QString::number(toneFrequency(decoded, 0))));
    }
};

// Runs without a GUI application; decoding and the checks need none.
QTEST_GUILESS_MAIN(TestDecoderMediaType)
#include "tst_decodermediatype.moc"
