// Loudness tags as the decoder reads them: FFmpeg's side data and tags of
// FLAC, MP3 and Ogg Vorbis files tagged by the ffmpeg tool, Opus's R128
// gains converted to ReplayGain's reference, and corrupt values ignored.
#include "decoder_support.h"
#include "decoding/ReplayGainTags.h"

#include "TestMedia.h"

#include <QTest>

#include <optional>

using namespace AurenMediaBackend;

namespace {

using OptionalFloat = std::optional<float>;

// The four loudness values all differ, so a decoder that swapped track with album or gain with
// peak would fail a comparison. The album entry is what the hasAlbum column stands for: rows that
// use this list expect an album key other than 0.
const QStringList kReplayGainTags = {
    QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.50 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.5"),
    QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-3.25 dB"), QStringLiteral("REPLAYGAIN_ALBUM_PEAK=0.75"),
    QStringLiteral("album=Alpha")};

// Two empty values are equal, one empty and one set are not, and two set values may differ by less
// than 1e-4, since the text and R128 conversions end in floats. A NaN never matches a number,
// because the comparison is then false.
bool sameOptional(OptionalFloat actual, OptionalFloat expected)
{
    // Handles the cases where at least one side is empty, so the dereferences below are reached
    // with both set.
    if (!actual || !expected)
        return actual.has_value() == expected.has_value();
    return std::abs(*actual - *expected) < 1e-4f;
}

QString describe(OptionalFloat value)
{
    return value ? QString::number(double(*value)) : QStringLiteral("none");
}

} // namespace

// Lets QTest carry the optional as a column type. It has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(std::optional<float>)

class TestReplayGainTags : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls init() before each data row, so the helper's rule is set up anew for every row.
    void init() { DecoderTest::failOnWarningsButFfmpegs(); }

    void decoder_readsTagsOfTaggedFiles_data();
    void decoder_readsTagsOfTaggedFiles();
    void parse_acceptsRealValues_ignoresCorruptOnes_data();
    void parse_acceptsRealValues_ignoresCorruptOnes();
};

// The four optional columns hold what trackGain() must report after a file was written with the
// given tags; an empty one means that the value must be absent, not zero.
void TestReplayGainTags::decoder_readsTagsOfTaggedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<OptionalFloat>("trackGain");
    QTest::addColumn<OptionalFloat>("albumGain");
    QTest::addColumn<OptionalFloat>("trackPeak");
    QTest::addColumn<OptionalFloat>("albumPeak");
    QTest::addColumn<bool>("hasAlbum");

    for (const char *extension : {"flac", "mp3", "ogg"}) {
        QTest::addRow("replaygain tags, %s", extension)
            << QStringLiteral("rg-tags.%1").arg(QLatin1String(extension)) << kReplayGainTags << OptionalFloat(-6.5f)
            << OptionalFloat(-3.25f) << OptionalFloat(0.5f) << OptionalFloat(0.75f) << true;
    }
    // -2560 / 256 = -10 dB against -23 LUFS is -5 dB against ReplayGain's reference.
    QTest::newRow("r128 tags, opus") << QStringLiteral("rg-r128.opus")
                                     << QStringList{QStringLiteral("R128_TRACK_GAIN=-2560"),
                                                    QStringLiteral("R128_ALBUM_GAIN=-1280")}
                                     << OptionalFloat(-5.0f) << OptionalFloat(0.0f) << OptionalFloat()
                                     << OptionalFloat() << false;
    // Each value is corrupt in its own way: a word, a gain out of range, a peak that is not a
    // number and a negative peak. The file must still open, with no value set.
    QTest::newRow("corrupt tags, flac")
        << QStringLiteral("rg-corrupt.flac")
        << QStringList{QStringLiteral("REPLAYGAIN_TRACK_GAIN=loud"), QStringLiteral("REPLAYGAIN_ALBUM_GAIN=+100 dB"),
                       QStringLiteral("REPLAYGAIN_TRACK_PEAK=nan"), QStringLiteral("REPLAYGAIN_ALBUM_PEAK=-1")}
        << OptionalFloat() << OptionalFloat() << OptionalFloat() << OptionalFloat() << false;
    // 99999 is above 32767, the largest value of a signed 16-bit integer.
    QTest::newRow("corrupt r128 tag, opus")
        << QStringLiteral("rg-corrupt.opus") << QStringList{QStringLiteral("R128_TRACK_GAIN=99999")} << OptionalFloat()
        << OptionalFloat() << OptionalFloat() << OptionalFloat() << false;
    // Without tags the gains stay empty; 0 dB would claim that the file had been measured.
    QTest::newRow("untagged, flac") << QStringLiteral("rg-none.flac") << QStringList{} << OptionalFloat()
                                    << OptionalFloat() << OptionalFloat() << OptionalFloat() << false;
}

void TestReplayGainTags::decoder_readsTagsOfTaggedFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, tags);
    QFETCH(OptionalFloat, trackGain);
    QFETCH(OptionalFloat, albumGain);
    QFETCH(OptionalFloat, trackPeak);
    QFETCH(OptionalFloat, albumPeak);
    QFETCH(bool, hasAlbum);

    const QString path = TestMedia::tone(file, 0.3, 440, 48000, 2, TestMedia::metadataArgs(tags));
    QVERIFY(!path.isEmpty());
    Decoder decoder({}, {}, -1, path);
    // The gains are asked for after initialize() has succeeded, as that is the step that opens the
    // file.
    QVERIFY(decoder.initialize().success);
    const TrackGain gain = decoder.trackGain();
    QVERIFY2(sameOptional(gain.trackGainDb, trackGain), qPrintable(describe(gain.trackGainDb)));
    QVERIFY2(sameOptional(gain.albumGainDb, albumGain), qPrintable(describe(gain.albumGainDb)));
    QVERIFY2(sameOptional(gain.trackPeak, trackPeak), qPrintable(describe(gain.trackPeak)));
    QVERIFY2(sameOptional(gain.albumPeak, albumPeak), qPrintable(describe(gain.albumPeak)));
    // Only the presence of a key is compared, not its value: 0 stands for no album.
    QCOMPARE(gain.albumKey != 0, hasAlbum);
    QVERIFY(!gain.albumContinues);
}

// Each text goes through all three parsers, so a row also shows which of them must refuse a text
// that another accepts.
void TestReplayGainTags::parse_acceptsRealValues_ignoresCorruptOnes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalFloat>("gain");
    QTest::addColumn<OptionalFloat>("peak");
    QTest::addColumn<OptionalFloat>("r128");

    // The unit is allowed in a gain alone: the same text is neither a peak nor an R128 integer.
    QTest::newRow("negative with unit") << QByteArray("-6.50 dB") << OptionalFloat(-6.5f) << OptionalFloat()
                                        << OptionalFloat();
    // Surrounding blanks, a plus sign, a missing space before the unit and the unit's case make no
    // difference.
    QTest::newRow("plus sign, unit in other case") << QByteArray(" +3.2DB ") << OptionalFloat(3.2f)
                                                   << OptionalFloat() << OptionalFloat();
    // Without a unit the number is both a valid gain and a valid peak, but its fraction rules it
    // out as R128.
    QTest::newRow("plain number") << QByteArray("0.988553") << OptionalFloat(0.988553f) << OptionalFloat(0.988553f)
                                  << OptionalFloat();
    // -1280 / 256 = -5 dB, and the 5 dB between the references bring it to 0. As a gain the number
    // is out of range, as a peak it is negative.
    QTest::newRow("r128 integer") << QByteArray("-1280") << OptionalFloat() << OptionalFloat() << OptionalFloat(0.0f);
    // 512 / 256 = 2 dB, plus 5 gives 7.
    QTest::newRow("r128 positive") << QByteArray("512") << OptionalFloat() << OptionalFloat() << OptionalFloat(7.0f);
    QTest::newRow("r128 beyond 16 bits") << QByteArray("40000") << OptionalFloat() << OptionalFloat()
                                         << OptionalFloat();
    QTest::newRow("r128 as dB text") << QByteArray("-3 dB") << OptionalFloat(-3.0f) << OptionalFloat()
                                     << OptionalFloat();
    QTest::newRow("+100 dB") << QByteArray("+100 dB") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    QTest::newRow("-100 dB") << QByteArray("-100 dB") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    // Common number parsers read "nan" and "inf" as floats, so a successful conversion is not
    // enough to accept a value.
    QTest::newRow("nan") << QByteArray("nan") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    QTest::newRow("inf") << QByteArray("inf dB") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    QTest::newRow("words") << QByteArray("loud") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    // Neither an empty text nor a unit without a number may turn into 0 dB.
    QTest::newRow("empty") << QByteArray("") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    QTest::newRow("unit alone") << QByteArray("dB") << OptionalFloat() << OptionalFloat() << OptionalFloat();
    // Zero is a real gain of 0 dB, and as R128 it gives 0 / 256 + 5 = 5 dB. Only as a peak does it
    // count as absent.
    QTest::newRow("peak of zero: unmeasured") << QByteArray("0") << OptionalFloat(0.0f) << OptionalFloat()
                                              << OptionalFloat(5.0f);
    // 1000 / 256 = 3.90625 dB, plus 5 gives 8.90625.
    QTest::newRow("peak far above full scale") << QByteArray("1000") << OptionalFloat() << OptionalFloat()
                                               << OptionalFloat(8.90625f);
}

void TestReplayGainTags::parse_acceptsRealValues_ignoresCorruptOnes()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalFloat, gain);
    QFETCH(OptionalFloat, peak);
    QFETCH(OptionalFloat, r128);
    // Not a warning: a corrupt tag is the file's fault, noted at debug level.
    QVERIFY2(sameOptional(ReplayGainTags::parseGain(text), gain), qPrintable(describe(ReplayGainTags::parseGain(text))));
    QVERIFY2(sameOptional(ReplayGainTags::parsePeak(text), peak), qPrintable(describe(ReplayGainTags::parsePeak(text))));
    QVERIFY2(sameOptional(ReplayGainTags::parseR128Gain(text), r128),
             qPrintable(describe(ReplayGainTags::parseR128Gain(text))));
}

QTEST_GUILESS_MAIN(TestReplayGainTags)
#include "tst_replaygaintags.moc"
