// Seeks on short files, requested at different moments of decoding: the
// chunks that follow a request start where the demuxer landed, at or up to
// one codec frame before the target, and run to the end of the file.

#include "decoder_support.h"

#include "TestMedia.h"

#include <QRegularExpression>
#include <QTest>

using namespace DecoderTest;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;

enum class SeekMoment {
    BeforeFirstPull, // requested right after initialize()
    AfterFirstChunk,
    DuringTails, // once the demuxer reached the end and the codec gives out what it still holds
};

QString countingFile(const QString &ext, double seconds)
{
    QStringList codec;
    if (ext == QLatin1String("wav"))
        codec << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
    else if (ext == QLatin1String("flac"))
        codec << QStringLiteral("-sample_fmt") << QStringLiteral("s16");
    else
        codec << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
              << QStringLiteral("128k");
    return TestMedia::frameCounter(QStringLiteral("seek-count-%1s.%2").arg(seconds).arg(ext), seconds, kRate, codec);
}

} // namespace

Q_DECLARE_METATYPE(SeekMoment)

class tst_DecoderSeek : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnWarningsButFfmpegs(); }

    void seek_chunksAfterRequestStartAtOrJustBeforeTarget_data();
    void seek_chunksAfterRequestStartAtOrJustBeforeTarget();
};

void tst_DecoderSeek::seek_chunksAfterRequestStartAtOrJustBeforeTarget_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("targetMs");
    QTest::addColumn<SeekMoment>("moment");
    QTest::addColumn<bool>("throughCallables");
    QTest::addColumn<int>("maxEarlyMs"); // one codec frame: 4608 samples of FLAC, 1152 of MP3

    const struct
    {
        const char *ext;
        int maxEarlyMs;
        bool hasTails; // the codec still holds decoded frames when the demuxer reaches the end
    } formats[] = {{"flac", 105, true}, {"wav", 1, false}, {"mp3", 27, false}};
    const struct
    {
        SeekMoment moment;
        const char *name;
    } moments[] = {{SeekMoment::BeforeFirstPull, "before the first pull"},
                   {SeekMoment::AfterFirstChunk, "after the first chunk"},
                   {SeekMoment::DuringTails, "during the end-of-file tails"}};

    for (const auto &format : formats) {
        for (double seconds : {0.5, 1.0, 1.2, 3.0}) {
            for (int target : {0, 200, 400}) {
                for (const auto &moment : moments) {
                    if (moment.moment == SeekMoment::DuringTails && !format.hasTails)
                        continue;
                    for (bool callables : {false, true})
                        QTest::addRow("%s %.1f s, %d ms %s%s", format.ext, seconds, target, moment.name,
                                      callables ? ", via callables" : "")
                            << QString::fromLatin1(format.ext) << seconds << target << moment.moment << callables
                            << format.maxEarlyMs;
                }
            }
        }
    }
}

void tst_DecoderSeek::seek_chunksAfterRequestStartAtOrJustBeforeTarget()
{
    QFETCH(QString, ext);
    QFETCH(double, seconds);
    QFETCH(int, targetMs);
    QFETCH(SeekMoment, moment);
    QFETCH(bool, throughCallables);
    QFETCH(int, maxEarlyMs);

    const QString path = countingFile(ext, seconds);
    QVERIFY(!path.isEmpty());
    const auto total = std::size_t(std::lround(seconds * kRate)); // all three decode to the exact length
    const bool lossless = ext != QLatin1String("mp3");

    ScriptedSource source(path);
    auto decoder = throughCallables ? streamDecoder(source) : fileDecoder(path);
    QVERIFY(decoder->initialize().success);
    LogCapture log;
    bool requested = false;
    const auto request = [&] {
        decoder->requestSeek(std::chrono::milliseconds(targetMs));
        requested = true;
    };
    if (moment == SeekMoment::BeforeFirstPull)
        request();

    std::size_t after = 0; // frames yielded after the request
    long firstAfter = -1;
    int eofs = 0;
    for (DecodeEvent &event : decoder->decodeLoop({})) {
        eofs += std::holds_alternative<DecodeEof>(event);
        auto *chunk = std::get_if<DecodedChunk>(&event);
        if (!chunk)
            continue;
        if (requested) {
            if (after == 0 && lossless)
                firstAfter = TestMedia::counterFrameIndex(chunk->data);
            after += chunk->sampleCount / 2;
        } else if (moment == SeekMoment::AfterFirstChunk
                   || (moment == SeekMoment::DuringTails && log.count(QStringLiteral("flushing decoder...")) > 0)) {
            request();
        }
    }
    QVERIFY2(requested, "the codec gave out no frame after the end of the file");
    QCOMPARE(eofs, 1);
    QVERIFY(!decoder->hasFatalError());

    const long landed = long(total) - long(after);
    const double landedMs = double(landed) * 1000.0 / kRate;
    if (lossless)
        QCOMPARE(firstAfter, landed); // the chunks after the request run on without a gap to the end
    QVERIFY2(landedMs <= targetMs + 1.0 && landedMs >= targetMs - maxEarlyMs,
             qPrintable(QStringLiteral("landed at %1 ms").arg(landedMs)));
}

QTEST_GUILESS_MAIN(tst_DecoderSeek)
#include "tst_decoderseek.moc"
