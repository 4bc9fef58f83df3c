/*
 * Runs a Decoder over generated test media and judges it by what comes out: frame counts, measured
 * tone frequency, peak level, events and log lines. A test opens its file through fileDecoder, or
 * through streamDecoder over a ScriptedSource, calls initialize and then pulls events from
 * decodeLoop, either through drain or in a loop of its own. Initialize has to come first; one test
 * pins the error that follows without it. Where I/O matters, the source's read count and file
 * position are compared before and after a step.
 */
#include "decoder_support.h"

#include "TestMedia.h"

#include <QRegularExpression>
#include <QTest>

using namespace DecoderTest;
using namespace std::chrono_literals;

namespace {

// An extension not listed, such as flac or wav, gets no arguments, which leaves the codec to the
// container's default.
QStringList codecArgs(const QString &ext)
{
    if (ext == QLatin1String("mp3"))
        return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")};
    if (ext == QLatin1String("ogg"))
        return {QStringLiteral("-c:a"), QStringLiteral("libvorbis")};
    if (ext == QLatin1String("opus"))
        return {QStringLiteral("-c:a"), QStringLiteral("libopus")};
    if (ext == QLatin1String("m4a"))
        return {QStringLiteral("-c:a"), QStringLiteral("aac")};
    if (ext == QLatin1String("ts"))
        return {QStringLiteral("-c:a"), QStringLiteral("mp2")};
    return {};
}

// The name is built from frequency and extension alone: 440 and flac give tone440.flac whatever
// the length, rate or channel count.
QString toneFile(const QString &ext, double seconds, int frequency, int rate, int channels)
{
    return TestMedia::tone(QStringLiteral("tone%1.%2").arg(frequency).arg(ext), seconds, frequency, rate, channels,
                           codecArgs(ext));
}

// Two mono tones as two audio streams of one Matroska file, in this order.
QString twoAudioStreams(const QString &name, int firstHz, const QString &firstCodec, int secondHz)
{
    // The two -map options take both inputs in order, so firstHz becomes the first stream and
    // secondHz the second. Without them ffmpeg would keep a single audio stream.
    return TestMedia::generate(name, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=2").arg(firstHz),
                                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=2").arg(secondHz),
                                      QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                                      QStringLiteral("1"), QStringLiteral("-c:a:0"), firstCodec,
                                      QStringLiteral("-c:a:1"), QStringLiteral("flac")});
}

} // namespace

// The class has no fields: each test makes its own decoder and source, so tests can be added or
// reordered without carrying state along.
class tst_Decoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before each test and each data row. A test that provokes a warning of the
    // decoder's own must announce it with ignoreMessage first.
    void init() { failOnWarningsButFfmpegs(); }

    void decode_deliversKnownTone_data();
    void decode_deliversKnownTone();
    void decode_keepsLayoutAndInterleaving();
    void initialize_picksFirstDecodableAudioStream_data();
    void initialize_picksFirstDecodableAudioStream();
    void initialize_secondCallKeepsFormatWithoutIo();
    void decodeLoop_withoutInitialize_yieldsError();
    void seek_landsAtOrBeforeTarget_data();
    void seek_landsAtOrBeforeTarget();
    void seek_negativeTargetRestartsAndLaterRequestWins();
    void seek_unseekableSourceContinuesWithWarning();
    void generator_droppedMidwayStopsWithoutFlush();
    void generator_isLazy();
    void stop_endsLoopWithTailsAndEof();
    void slowOpen_hookDelaysAndWarns();
};

// The callables rows repeat a format through ScriptedSource, so the same numbers must hold for
// both ways of opening it.
void tst_Decoder::decode_deliversKnownTone_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("throughCallables");
    QTest::addColumn<int>("maxExtraFrames"); // padding the container does not trim

    // Lossless and gapless-aware containers deliver the exact length; AAC in
    // M4A keeps the padding of its last 1024-sample frame.
    QTest::newRow("flac") << "flac" << 44100 << 2 << false << 0;
    QTest::newRow("flac via callables") << "flac" << 44100 << 2 << true << 0;
    // The one mono row, at another rate than most, so that a fixed rate or channel count in the
    // decoder would show.
    QTest::newRow("wav mono 48k") << "wav" << 48000 << 1 << false << 0;
    QTest::newRow("mp3") << "mp3" << 44100 << 2 << false << 0;
    QTest::newRow("mp3 via callables") << "mp3" << 44100 << 2 << true << 0;
    QTest::newRow("ogg vorbis") << "ogg" << 44100 << 2 << false << 0;
    // Opus decodes at 48 kHz, so its rows ask for that rate and no conversion blurs the frame
    // count.
    QTest::newRow("opus") << "opus" << 48000 << 2 << false << 0;
    QTest::newRow("opus via callables") << "opus" << 48000 << 2 << true << 0;
    // 3 s at 44100 Hz are 132300 samples, which fill 129 frames of 1024 and part of another. 130
    // whole frames hold 133120, 820 too many; 1023 is the most that a partly filled last frame can
    // add.
    QTest::newRow("aac m4a") << "m4a" << 44100 << 2 << false << 1023;
}

// Checks the format that initialize reports, then drains the decoder and holds the audio itself
// against it, so a right header with wrong samples fails too.
void tst_Decoder::decode_deliversKnownTone()
{
    QFETCH(QString, ext);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, throughCallables);
    QFETCH(int, maxExtraFrames);

    const double seconds = 3;
    const QString path = toneFile(ext, seconds, 440, rate, channels);
    QVERIFY(!path.isEmpty());
    // Declared before the decoder and so destroyed after it, because the callables variant reads
    // through this object.
    ScriptedSource source(path);
    std::unique_ptr<Decoder> decoder = throughCallables ? streamDecoder(source) : fileDecoder(path);

    const AurenMediaBackend::InitResult init = decoder->initialize();
    QVERIFY2(init.success, qPrintable(init.errorMessage));
    QCOMPARE(init.sampleRate, rate);
    QCOMPARE(init.channels, channels);
    QVERIFY(!init.cancelled);
    QVERIFY(!init.isGapless);
    QVERIFY(init.duration.has_value());
    // The reported duration may be off by about one codec frame: 1152 MP3 samples at 44100 Hz last
    // 26 ms.
    QVERIFY2(std::abs(init.duration->count() - 3000) <= 30, qPrintable(QString::number(init.duration->count())));

    const Decoded d = drain(*decoder);
    QCOMPARE(d.sampleRate, rate);
    QCOMPARE(d.channels, channels);
    QVERIFY(!d.chunkShapeMismatch);
    // The end is announced once and is the last event; a consumer may take it as final.
    QCOMPARE(d.eofCount, 1);
    QVERIFY(!d.eventAfterEof);
    QVERIFY(d.errors.isEmpty());
    QVERIFY(!decoder->hasFatalError());

    // The lower bound has no slack: one missing frame fails, while extra frames are allowed up to
    // the row's limit.
    const auto expected = std::size_t(seconds * rate);
    QVERIFY2(d.frames() >= expected && d.frames() <= expected + std::size_t(maxExtraFrames),
             qPrintable(QStringLiteral("%1 frames, expected %2").arg(d.frames()).arg(expected)));
    // The decoded audio ends where the frames delivered end.
    const std::optional<std::chrono::milliseconds> end = decoder->decodedEnd();
    QVERIFY(end);
    // The cast to a signed type lets the difference fall below zero before abs. 132300 frames at
    // 44100 Hz give 3000 ms, and 1 ms covers rounding.
    QVERIFY2(std::abs(end->count() - qint64(d.frames()) * 1000 / rate) <= 1, qPrintable(QString::number(end->count())));
    for (int c = 0; c < channels; ++c)
        QVERIFY2(std::abs(toneFrequency(d, c) - 440.0) < 1.0, qPrintable(QString::number(toneFrequency(d, c))));
    // lavfi's sine has amplitude 1/8 (-3 dB when spread to stereo): floats in [-1, 1], not integer ranges.
    QVERIFY2(peak(d) > 0.08 && peak(d) < 0.13, qPrintable(QString::number(peak(d))));
}

void tst_Decoder::decode_keepsLayoutAndInterleaving()
{
    // 5.1 with a different tone on each channel: a swapped or planar output
    // puts the wrong frequency on some channel.
    const int hz[6] = {300, 500, 700, 900, 1100, 1300};
    // Builds one expression per channel, joined by a bar as aevalsrc expects:
    // sin(2*PI*300*t)/8|sin(2*PI*500*t)/8 and so on. The bar is left out while the string is still
    // empty.
    QString exprs;
    for (int f : hz)
        exprs += QStringLiteral("%1sin(2*PI*%2*t)/8").arg(exprs.isEmpty() ? QString() : QStringLiteral("|")).arg(f);
    const QString path = TestMedia::generate(
        QStringLiteral("six.flac"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("aevalsrc=exprs=%1:s=48000:d=2:c=5.1").arg(exprs)});
    QVERIFY(!path.isEmpty());
    auto decoder = fileDecoder(path);
    const auto init = decoder->initialize();
    QVERIFY2(init.success, qPrintable(init.errorMessage));
    QCOMPARE(init.channels, 6);
    QCOMPARE(init.sampleRate, 48000);
    const Decoded d = drain(*decoder);
    // 2 s at 48000 Hz; FLAC is lossless and adds no padding, so the count is exact.
    QCOMPARE(d.frames(), std::size_t(96000));
    for (int c = 0; c < 6; ++c)
        QVERIFY2(std::abs(toneFrequency(d, c) - hz[c]) < 1.0, qPrintable(QStringLiteral("channel %1: %2 Hz").arg(c).arg(toneFrequency(d, c))));
}

// Each row puts a 700 Hz tone in the last stream. The frequency heard tells which stream was
// chosen, so a row needs no stream index.
void tst_Decoder::initialize_picksFirstDecodableAudioStream_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expectedHz");

    const QStringList lavfiAudio{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=700:sample_rate=44100:duration=2")};

    // Both streams can be decoded here, so hearing 700 Hz would mean that the first was passed
    // over.
    QTest::newRow("two decodable streams: first wins")
        << twoAudioStreams(QStringLiteral("two-audio.mkv"), 300, QStringLiteral("pcm_s16le"), 700) << 300;

    // The first track's codec id is made unknown: an audio stream with no decoder here.
    const QString source = twoAudioStreams(QStringLiteral("two-audio-src.mkv"), 300, QStringLiteral("pcm_s16le"), 700);
    QFile in(source);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const QByteArray id("A_PCM/INT/LIT");
    // Replace changes each match, so the id must occur just once, or audio bytes that happen to
    // match would change as well.
    QVERIFY(bytes.count(id) == 1);
    // The new id is as long as the old one, 13 bytes, so the element sizes stored in the Matroska
    // file still hold.
    bytes.replace(id, QByteArray("A_QQQ/INT/LIT"));
    QTest::newRow("first stream without decoder")
        << TestMedia::writeFile(QStringLiteral("undecodable-first.mkv"), bytes) << 700;

    // The video input is mapped first and takes stream 0, so the audio can't be found by assuming
    // the first stream.
    QTest::newRow("video stream first")
        << TestMedia::generate(QStringLiteral("video-first.mkv"),
                               QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("testsrc=size=64x64:rate=10:duration=2")}
                                   + lavfiAudio
                                   + QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                                                 QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                                 QStringLiteral("-c:a"), QStringLiteral("flac")})
        << 700;

    const QString subtitles = TestMedia::writeFile(QStringLiteral("subs.srt"),
                                                   "1\n00:00:00,000 --> 00:00:01,500\nhello\n\n");
    // The same arrangement with a text stream in front of the audio.
    QTest::newRow("subtitle stream first")
        << TestMedia::generate(QStringLiteral("subtitle-first.mkv"),
                               QStringList{QStringLiteral("-i"), subtitles} + lavfiAudio
                                   + QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                                                 QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("flac")})
        << 700;
}

// An empty path means that the media could not be made, which must fail here and not count as a
// decoder error.
void tst_Decoder::initialize_picksFirstDecodableAudioStream()
{
    QFETCH(QString, path);
    QFETCH(int, expectedHz);
    QVERIFY(!path.isEmpty());
    auto decoder = fileDecoder(path);
    const auto init = decoder->initialize();
    QVERIFY2(init.success, qPrintable(init.errorMessage));
    QCOMPARE(init.channels, 1);
    const Decoded d = drain(*decoder);
    QVERIFY2(std::abs(toneFrequency(d, 0) - expectedHz) < 1.0, qPrintable(QString::number(toneFrequency(d, 0))));
}

// A repeated initialize must answer from what the first one found: same format, no reads, unmoved
// file position.
void tst_Decoder::initialize_secondCallKeepsFormatWithoutIo()
{
    ScriptedSource source(toneFile(QStringLiteral("flac"), 1, 440, 44100, 2));
    auto decoder = streamDecoder(source);
    const auto first = decoder->initialize();
    QVERIFY(first.success);
    // Taken after the first call, since opening does read; only what the second call adds is of
    // interest.
    const int reads = source.reads;
    const qint64 position = source.file.pos();
    const auto second = decoder->initialize();
    QVERIFY(second.success);
    QCOMPARE(second.sampleRate, first.sampleRate);
    QCOMPARE(second.channels, first.channels);
    QCOMPARE(second.duration, first.duration);
    QCOMPARE(source.reads, reads);
    QCOMPARE(source.file.pos(), position);
    // The full second of audio must still come out, so the second call may not drop what was read
    // while opening.
    QCOMPARE(drain(*decoder).frames(), std::size_t(44100));
}

// The error event stands in place of the end event: one error, no chunk and no DecodeEof.
void tst_Decoder::decodeLoop_withoutInitialize_yieldsError()
{
    auto decoder = fileDecoder(toneFile(QStringLiteral("flac"), 1, 440, 44100, 2));
    const Decoded d = drain(*decoder);
    QCOMPARE(d.errors, QStringList{QStringLiteral("Decoder not initialized")});
    QCOMPARE(d.chunks, 0);
    QCOMPARE(d.eofCount, 0);
}

void tst_Decoder::seek_landsAtOrBeforeTarget_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("throughCallables");
    // The limits follow how closely a format can be entered. PCM can start almost anywhere, so wav
    // gets 50 ms; Ogg is entered at pages that may lie about a second apart, so its rows get 1500
    // ms.
    QTest::addColumn<int>("maxEarlyMs"); // how far before the target the demuxer may land

    QTest::newRow("flac") << "flac" << 44100 << false << 200;
    QTest::newRow("flac via callables") << "flac" << 44100 << true << 200;
    QTest::newRow("wav") << "wav" << 48000 << false << 50;
    QTest::newRow("mp3") << "mp3" << 44100 << false << 500;
    QTest::newRow("ogg vorbis") << "ogg" << 44100 << false << 1500;
    QTest::newRow("opus") << "opus" << 48000 << false << 1500;
    QTest::newRow("opus via callables") << "opus" << 48000 << true << 1500;
    QTest::newRow("aac m4a") << "m4a" << 44100 << false << 500;
    // MPEG-TS clocks start well above zero: targets count from the track's start.
    QTest::newRow("mp2 mpeg-ts") << "ts" << 44100 << false << 500;
}

// Works out the landing point from frame counts alone: decode the whole file once, decode it again
// with a seek, and compare what followed the seek with the total.
void tst_Decoder::seek_landsAtOrBeforeTarget()
{
    QFETCH(QString, ext);
    QFETCH(int, rate);
    QFETCH(bool, throughCallables);
    QFETCH(int, maxEarlyMs);

    const QString path = toneFile(ext, 10, 440, rate, 2);
    QVERIFY(!path.isEmpty());
    // The total is measured and not computed from the length, because codec padding is part of
    // what follows the seek too and so cancels out. The decoder that the lambda returns is a
    // temporary that lives until frames() has been read.
    const std::size_t total = drain(*[&] {
        auto d = fileDecoder(path);
        d->initialize();
        return d;
    }()).frames();

    // Seek mid-way through decoding: the frames that follow tell where the
    // demuxer landed (total minus what is left).
    ScriptedSource source(path);
    auto decoder = throughCallables ? streamDecoder(source) : fileDecoder(path);
    QVERIFY(decoder->initialize().success);
    std::size_t before = 0, after = 0;
    bool seeked = false;
    for (DecodeEvent &event : decoder->decodeLoop({})) {
        // sampleCount covers both channels, so half of it is frames. Chunks count as before until
        // the first second is reached, and the request is made once, between two chunks. Audio
        // from the old position delivered after that would swell the second count and make the
        // landing look too early.
        if (auto *chunk = std::get_if<DecodedChunk>(&event)) {
            (seeked ? after : before) += chunk->sampleCount / 2;
            if (!seeked && before >= std::size_t(rate)) {
                decoder->requestSeek(6000ms);
                seeked = true;
            }
        }
    }
    QVERIFY(!decoder->hasFatalError());
    // With 441000 frames in all and 180000 after the seek, the landing is 261000 frames in, or
    // 5918 ms. That is 82 ms early, within the 200 ms allowed for flac. The extra 1 ms above the
    // target covers rounding.
    const double landedMs = double(total - after) * 1000.0 / rate;
    QVERIFY2(landedMs <= 6000.0 + 1.0 && landedMs >= 6000.0 - maxEarlyMs,
             qPrintable(QStringLiteral("landed at %1 ms").arg(landedMs)));
}

void tst_Decoder::seek_negativeTargetRestartsAndLaterRequestWins()
{
    const QString path = toneFile(QStringLiteral("flac"), 10, 440, 44100, 2);
    const std::size_t total = 441000;

    auto decoder = fileDecoder(path);
    QVERIFY(decoder->initialize().success);
    // Requested before the loop starts and clamped to the beginning, so all 441000 frames must
    // follow.
    decoder->requestSeek(-500ms);
    QCOMPARE(drain(*decoder).frames(), total);

    auto second = fileDecoder(path);
    QVERIFY(second->initialize().success);
    second->requestSeek(2000ms);
    // Both requests are pending when the loop begins, and only the later may count. Landing near
    // 2000 ms would fail the lower limit of 7700.
    second->requestSeek(8000ms);
    const double landedMs = double(total - drain(*second).frames()) * 1000.0 / 44100;
    QVERIFY2(landedMs <= 8000.0 && landedMs > 7700.0, qPrintable(QString::number(landedMs)));
}

void tst_Decoder::seek_unseekableSourceContinuesWithWarning()
{
    // No seek callable at all, and one that refuses: both leave FFmpeg unable
    // to seek, and decoding goes on from where it was.
    for (bool withSeek : {false, true}) {
        ScriptedSource source(toneFile(QStringLiteral("ogg"), 4, 440, 44100, 2));
        auto decoder = streamDecoder(source, withSeek, -1);
        QVERIFY(decoder->initialize().success);
        // Switched off only after initialize, so in the second pass opening still had a working
        // seek and the refusal meets the requested seek alone.
        source.seekable = false;
        decoder->requestSeek(3900ms);
        // Has to be registered before the drain that triggers it, as init makes unannounced
        // warnings fail. It also fails the test if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^seek to 3900ms failed: -?\\d+ \\( \".*\" \\), continuing from current position$")));
        // FFmpeg reads ahead while it tries (that part is lost), but a jump
        // to 3.9 s would leave a tenth of a second.
        const Decoded d = drain(*decoder);
        // A jump that worked would leave 0.1 s, 4410 frames. More than 44100 of the 176400 shows
        // that decoding went on from the old place.
        QVERIFY2(d.frames() > std::size_t(44100) && d.frames() <= std::size_t(4 * 44100),
                 qPrintable(QString::number(d.frames())));
        QCOMPARE(d.eofCount, 1);
        QVERIFY(!decoder->hasFatalError());
    }
}

// Leaving the loop early is not a stop: the generator is destroyed where it stands, with no flush
// and no end event.
void tst_Decoder::generator_droppedMidwayStopsWithoutFlush()
{
    ScriptedSource source(toneFile(QStringLiteral("flac"), 10, 440, 44100, 2));
    auto decoder = streamDecoder(source);
    QVERIFY(decoder->initialize().success);
    // Opened after initialize, so only lines from the decode loop are counted.
    LogCapture log;
    const Decoded d = drain(*decoder, {}, 5);
    QCOMPARE(d.chunks, 5);
    QCOMPARE(d.eofCount, 0);
    const int reads = source.reads;
    QCOMPARE(log.count(QStringLiteral("flushing decoder...")), 0);
    QCOMPARE(log.count(QStringLiteral("decodeLoop finished")), 0);
    // Shows that the capture does work, without which the two zero counts would prove nothing.
    QCOMPARE(log.count(QStringLiteral("first frame")), 1);
    // Five chunks may pull in only a small part of the 10 s file; reading ahead through the whole
    // file would break both limits.
    QVERIFY(reads < 20);
    QVERIFY(source.file.pos() < source.file.size() / 2);
    decoder.reset();
    // Destroying the decoder must not read from the source either.
    QCOMPARE(source.reads, reads);
}

// Creating the generator runs none of its body; work starts when the first event is pulled.
void tst_Decoder::generator_isLazy()
{
    ScriptedSource source(toneFile(QStringLiteral("flac"), 1, 440, 44100, 2));
    auto decoder = streamDecoder(source);
    QVERIFY(decoder->initialize().success);
    const int reads = source.reads;
    const qint64 position = source.file.pos();
    {
        LogCapture log;
        // Never iterated, and destroyed with the scope before the decoder is drained below. That
        // later loop must still deliver the whole second.
        AurenMediaBackend::DecodeGenerator generator = decoder->decodeLoop({});
        QCOMPARE(source.reads, reads);
        QCOMPARE(source.file.pos(), position);
        QVERIFY(log.lines().isEmpty());
    }
    QCOMPARE(drain(*decoder).frames(), std::size_t(44100));
}

// Unlike dropping the generator, a stop request ends the loop in the regular way, with a flush and
// one end event.
void tst_Decoder::stop_endsLoopWithTailsAndEof()
{
    auto decoder = fileDecoder(toneFile(QStringLiteral("opus"), 10, 440, 48000, 2));
    QVERIFY(decoder->initialize().success);
    std::stop_source stop;
    int chunks = 0, eof = 0, afterStop = 0;
    LogCapture log;
    for (DecodeEvent &event : decoder->decodeLoop(stop.get_token())) {
        if (std::holds_alternative<DecodedChunk>(event)) {
            // Tested before the counter moves, so the tenth chunk, which makes the request, is not
            // itself counted as late.
            if (stop.stop_requested())
                ++afterStop;
            if (++chunks == 10)
                stop.request_stop();
        }
        // The bool adds 0 or 1, so eof counts the end events.
        eof += std::holds_alternative<DecodeEof>(event);
    }
    QCOMPARE(eof, 1);
    QVERIFY(afterStop <= 2); // only what the codec still held
    QCOMPARE(log.count(QStringLiteral("flushing decoder...")), 1);
    QVERIFY(!decoder->hasFatalError());
}

void tst_Decoder::slowOpen_hookDelaysAndWarns()
{
    qputenv("AUREN_TEST_SLOW_OPEN", "1");
    auto decoder = fileDecoder(toneFile(QStringLiteral("flac"), 1, 440, 44100, 2));
    // Matched as a whole string, so the variable's name and the delay in the message are pinned
    // too.
    QTest::ignoreMessage(QtWarningMsg, "AUREN_TEST_SLOW_OPEN is set, sleeping 1000ms");
    QElapsedTimer timer;
    timer.start();
    const bool ok = decoder->initialize().success;
    // Cleared before any check, because a failing QVERIFY returns at once and would leave the
    // delay on for later tests.
    qunsetenv("AUREN_TEST_SLOW_OPEN");
    QVERIFY(ok);
    QVERIFY(timer.elapsed() >= 1000);
}

QTEST_GUILESS_MAIN(tst_Decoder)
#include "tst_decoder.moc"
