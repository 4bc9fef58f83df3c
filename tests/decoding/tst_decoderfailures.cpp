/*
 * Feeds a Decoder broken media and failing sources and checks how each failure is reported.
 * Failures to open come back in the InitResult, with hasFatalError() telling which are final.
 * Failures during decoding show up when the decoder is drained: in the frame count, the number of
 * EOFs, the error events and the streamError signal. Read failures are scripted on a
 * ScriptedSource after initialize() has succeeded, counted from the bytes delivered by then, so
 * that they strike in the middle of decoding. The retry rules are also checked directly, as a
 * table over readFailureAction().
 */
#include "decoder_support.h"

#include "TestMedia.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <thread>

using namespace DecoderTest;
using namespace std::chrono_literals;
using Action = Decoder::ReadFailureAction;

// The policy table keeps a QList<Action> in a test column, which goes through Qt's metatype
// system; this declares the element type to it.
Q_DECLARE_METATYPE(Action)

namespace {

// Stereo at 44100 Hz, so one second is 44100 frames: the unit in which the tests below state their
// frame counts.
QString flacTone(double seconds)
{
    return TestMedia::tone(QStringLiteral("fail-tone.flac"), seconds, 440, 44100, 2);
}

// Uncompressed, so the decoder keeps reading from the source throughout.
QString wavTone(double seconds)
{
    return TestMedia::tone(QStringLiteral("fail-tone.wav"), seconds, 440, 44100, 2);
}

// A mono 16-bit WAV with one header field rewritten.
QString patchedWav(const QString &name, int offset, quint16 value)
{
    QByteArray bytes = fileBytes(TestMedia::tone(QStringLiteral("fail-mono.wav"), 1, 440, 44100, 1));
    // The fixed offsets hold only when the fmt chunk follows the 12-byte RIFF header directly. Any
    // other layout gives an empty path, which the test rejects before it makes a decoder.
    if (bytes.size() < 44 || bytes.mid(12, 4) != "fmt ")
        return {};
    // WAV fields are little-endian: 0x1234 is stored as 0x34, then 0x12.
    bytes[offset] = char(value & 0xff);
    bytes[offset + 1] = char(value >> 8);
    return TestMedia::writeFile(name, bytes);
}

QString textNamedMp3()
{
    return TestMedia::writeFile(QStringLiteral("text.mp3"),
                                QByteArray("This is a shopping list, not a song.\n").repeated(40));
}

// The whole text, when FFmpeg's reason is the system's.
QRegularExpression exactly(const QString &text)
{
    // Escaped and anchored, because hasMatch() alone would also accept the text inside a longer
    // message, and would read punctuation as pattern syntax.
    return QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(text)));
}

// The open failure with whatever reason FFmpeg's probing gives.
const QRegularExpression kOpenFailureWithReason(QStringLiteral("^Failed to open media container: \\S.*$"));

} // namespace

class tst_DecoderFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before every data row as well as every plain test. A test that provokes one
    // of the decoder's own warnings therefore has to announce it with ignoreMessage() beforehand.
    void init() { failOnWarningsButFfmpegs(); }

    void initialize_failsWithTranslatedText_data();
    void initialize_failsWithTranslatedText();
    void initialize_ioBufferAllocationFailure_isNotFatal();
    void initialize_garbageThroughCallables_failsToOpen();
    void initialize_playlistThroughCallables_opensNothingElse();
    void decode_truncatedInData_endsEarlyWithEof();
    void decode_corruptedPacketsAreDropped();
    void readFailures_followRetryPolicy_data();
    void readFailures_followRetryPolicy();
    void readFailure_afterQuietWindow_isFatalAtOnce();
    void readFailure_whileStopping_isNotAnError();
    void readFailureAction_policy_data();
    void readFailureAction_policy();
    void avErrorString_knownAndUnknownCodes();
};

void tst_DecoderFailures::initialize_failsWithTranslatedText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QRegularExpression>("message");
    QTest::addColumn<bool>("fatal");

    const QRegularExpression noAudio = exactly(QStringLiteral("No supported audio stream found"));

    QTest::newRow("missing file") << QDir(TestMedia::mediaDir()).filePath(QStringLiteral("no-such-file.flac"))
                                  << exactly(QStringLiteral("Failed to open media container: No such file or directory"))
                                  << true;
    // mkpath() also succeeds when the directory is already there, so the row works again on a
    // media directory left from an earlier run.
    QDir(TestMedia::mediaDir()).mkpath(QStringLiteral("a-directory.flac"));
    QTest::newRow("directory") << QDir(TestMedia::mediaDir()).filePath(QStringLiteral("a-directory.flac"))
                               << exactly(QStringLiteral("Failed to open media container: Is a directory")) << true;
    // FFmpeg picks a demuxer by the extension and opens an empty stream with no known rate.
    QTest::newRow("zero-byte file") << TestMedia::writeFile(QStringLiteral("empty.flac"), QByteArray()) << noAudio << true;
    QTest::newRow("text named .mp3") << textNamedMp3() << kOpenFailureWithReason << true;
    // A FLAC file begins with a 4-byte marker, a 4-byte block header and 34 bytes of stream
    // information, 42 in all; 30 bytes end inside the last of these.
    QTest::newRow("flac cut inside its header")
        << TestMedia::writeFile(QStringLiteral("header-cut.flac"), fileBytes(flacTone(3)).left(30))
        << kOpenFailureWithReason << true;
    // The container itself is sound, so opening succeeds and the failure comes at the next step,
    // the choice of an audio stream.
    QTest::newRow("video only")
        << TestMedia::generate(QStringLiteral("video-only.mkv"),
                               {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=64x64:rate=10:duration=1"), QStringLiteral("-c:v"),
                                QStringLiteral("mpeg4")})
        << noAudio << true;
    // Offset 20 holds the format tag. A stream whose codec has no decoder is reported just like a
    // file without audio.
    QTest::newRow("audio codec without decoder") << patchedWav(QStringLiteral("unknown-codec.wav"), 20, 0x1234) << noAudio << true;
    // Offset 22 holds the channel count. This row and the next change the same field but fail at
    // successive stages: 0 is refused by the codec, while 100 gets past it and is refused by the
    // resampler.
    QTest::newRow("codec refuses zero channels")
        << patchedWav(QStringLiteral("zero-channels.wav"), 22, 0) << exactly(QStringLiteral("Audio codec setup failed"))
        << true;
    QTest::newRow("converter refuses 100 channels")
        << patchedWav(QStringLiteral("hundred-channels.wav"), 22, 100)
        << exactly(QStringLiteral("Audio resampler setup failed")) << true;
}

void tst_DecoderFailures::initialize_failsWithTranslatedText()
{
    QFETCH(QString, path);
    QFETCH(QRegularExpression, message);
    QFETCH(bool, fatal);
    // Empty when the media could not be made; without this check an unmade file could pass for an
    // expected open failure.
    QVERIFY(!path.isEmpty());

    auto decoder = fileDecoder(path);
    const AurenMediaBackend::InitResult result = decoder->initialize();
    QVERIFY(!result.success);
    QVERIFY(!result.cancelled);
    QVERIFY2(message.match(result.errorMessage).hasMatch(), qPrintable(result.errorMessage));
    QCOMPARE(decoder->hasFatalError(), fatal);

    // What is left of the session must not be decoded from.
    const Decoded d = drain(*decoder);
    // Comparing the whole list also shows that the error is reported once, not once for each
    // attempt to decode.
    QCOMPARE(d.errors, QStringList{QStringLiteral("Decoder not initialized")});
    QCOMPARE(d.chunks, 0);
}

void tst_DecoderFailures::initialize_ioBufferAllocationFailure_isNotFatal()
{
    ScriptedSource source(flacTone(1));
    auto decoder = streamDecoder(source);
    QTest::ignoreMessage(QtWarningMsg, "Failed to allocate AVIOContext buffer");
    // The limit applies to each single allocation in the whole process. One byte below the buffer
    // size refuses the I/O buffer and still lets smaller requests through.
    av_max_alloc(Decoder::kIoBufferSize - 1);
    const AurenMediaBackend::InitResult result = decoder->initialize();
    // Restored before the first check: a failing QVERIFY returns from the function and would leave
    // the limit in force for the tests that follow.
    av_max_alloc(INT_MAX);
    QVERIFY(!result.success);
    QCOMPARE(result.errorMessage, QStringLiteral("Failed to initialize media input"));
    QVERIFY(!decoder->hasFatalError());
    // The buffer is allocated before the source is touched, so a failure here has consumed no
    // input.
    QCOMPARE(source.reads, 0);
}

void tst_DecoderFailures::initialize_garbageThroughCallables_failsToOpen()
{
    // Empty input and 5000 identical bytes. No file name reaches FFmpeg on this route, so the
    // empty input already fails to open, unlike the zero-byte .flac in the table above, which
    // opens and then lacks an audio stream.
    for (const QByteArray &bytes : {QByteArray(), QByteArray(5000, '\x5a')}) {
        ScriptedSource source(TestMedia::writeFile(QStringLiteral("garbage.bin"), bytes));
        auto decoder = streamDecoder(source);
        const AurenMediaBackend::InitResult result = decoder->initialize();
        QVERIFY(!result.success);
        QVERIFY2(kOpenFailureWithReason.match(result.errorMessage).hasMatch(), qPrintable(result.errorMessage));
        QVERIFY(decoder->hasFatalError());
    }
}

void tst_DecoderFailures::initialize_playlistThroughCallables_opensNothingElse()
{
    // Bytes from a remote source naming a local file must not make FFmpeg
    // open it: a playlist behind custom I/O has no name to be recognised by,
    // and is not followed.
    const QString local = flacTone(2);
    // The playlist is complete and its one entry is a playable file. If FFmpeg did follow it,
    // initialize() could succeed and the check below would catch that.
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n"
        + local.toUtf8() + "\n#EXT-X-ENDLIST\n";
    ScriptedSource source(TestMedia::writeFile(QStringLiteral("remote.m3u8"), playlist));
    auto decoder = streamDecoder(source);
    const AurenMediaBackend::InitResult result = decoder->initialize();
    QVERIFY(!result.success);
    QVERIFY2(kOpenFailureWithReason.match(result.errorMessage).hasMatch(), qPrintable(result.errorMessage));
}

void tst_DecoderFailures::decode_truncatedInData_endsEarlyWithEof()
{
    // A file cut in its audio data is a short file: what is there plays, then the end.
    const QByteArray whole = fileBytes(flacTone(4));
    // Half the bytes of a steady tone hold about half its playing time, hence the range of 1.5 to
    // 2.5 seconds below rather than an exact count.
    ScriptedSource source(TestMedia::writeFile(QStringLiteral("half.flac"), whole.left(whole.size() / 2)));
    auto decoder = streamDecoder(source);
    QVERIFY(decoder->initialize().success);
    const Decoded d = drain(*decoder);
    QCOMPARE(d.eofCount, 1);
    QVERIFY(d.errors.isEmpty());
    QVERIFY(!decoder->hasFatalError());
    QVERIFY2(d.frames() > std::size_t(1.5 * 44100) && d.frames() < std::size_t(2.5 * 44100), qPrintable(QString::number(d.frames())));
    // The header still says 4 s; where the audio really ended is known once it has been decoded.
    QCOMPARE(decoder->decodedEnd(), std::optional(std::chrono::milliseconds(qint64(d.frames()) * 1000 / 44100)));

    // That is a place in the track, not an amount decoded: the same after a seek.
    ScriptedSource again(source.file.fileName());
    auto seeking = streamDecoder(again);
    QVERIFY(seeking->initialize().success);
    // Requested before anything is decoded, so the opening part of the track is missing from the
    // result. The smaller frame count below proves that the seek took effect; otherwise equal ends
    // would prove nothing.
    seeking->requestSeek(1000ms);
    const Decoded rest = drain(*seeking);
    QVERIFY(rest.frames() < d.frames());
    QCOMPARE(seeking->decodedEnd(), decoder->decodedEnd());
}

void tst_DecoderFailures::decode_corruptedPacketsAreDropped()
{
    QByteArray bytes = fileBytes(TestMedia::tone(QStringLiteral("fail-tone.mp3"), 4, 440, 44100, 2,
                                                 {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}));
    // With more than 20000 bytes, the 3000-byte stretch that starts at the middle stays inside the
    // file.
    QVERIFY(bytes.size() > 20000);
    // Changes every seventh byte, 429 in all. XOR with a nonzero value alters each byte it
    // touches, so no step leaves the data as it was.
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 3000; i += 7)
        bytes[i] = char(bytes[i] ^ 0x5b);
    auto decoder = fileDecoder(TestMedia::writeFile(QStringLiteral("corrupted.mp3"), bytes));
    QVERIFY(decoder->initialize().success);
    const Decoded d = drain(*decoder);
    QCOMPARE(d.eofCount, 1);
    QVERIFY(!decoder->hasFatalError());
    // Of 4 seconds at least 3.5 must survive: the damage may cost the packets it hits, but
    // decoding has to carry on behind them.
    QVERIFY2(d.frames() > std::size_t(3.5 * 44100), qPrintable(QString::number(d.frames())));
}

void tst_DecoderFailures::readFailures_followRetryPolicy_data()
{
    QTest::addColumn<int>("code");       // what the read callable returns
    QTest::addColumn<int>("failures");   // consecutive failing reads
    QTest::addColumn<bool>("fatal");

    // A byte source reports failure as a bare negative count, so every
    // failure reaches the policy as an I/O error: retried at once three
    // times, fatal on the fourth consecutive one.
    const int codes[] = {-EIO, -EAGAIN, -ETIMEDOUT, -ECONNREFUSED, -1};
    for (int code : codes) {
        // The counts sit around the limit: 3 is the last that recovers, 4 the first that is fatal,
        // and 6 shows that no further read follows the fourth. The -1 gets its own label because
        // strerror(1) would name an unrelated error.
        for (int failures : {1, 3, 4, 6})
            QTest::addRow("%s x%d", code == -1 ? "-1" : strerror(-code), failures) << code << failures << (failures >= 4);
    }
}

void tst_DecoderFailures::readFailures_followRetryPolicy()
{
    QFETCH(int, code);
    QFETCH(int, failures);
    QFETCH(bool, fatal);

    ScriptedSource source(wavTone(3));
    auto decoder = streamDecoder(source);
    QVERIFY(decoder->initialize().success);
    // Opening has already consumed part of the file, so the offset is counted from there. Another
    // 65536 bytes is well short of the end: 3 seconds of 16-bit stereo take 529200 bytes.
    source.failAfterBytes = source.delivered + 65536;
    source.failures.assign(std::size_t(failures), code);
    QSignalSpy errors(decoder.get(), &Decoder::streamError);
    // The same text for every code in the table, since the code the source returned does not get
    // through to the message.
    const QString message = QStringLiteral("Read error after 4 attempts: Input/output error");
    // Only for fatal rows: ignoreMessage() fails a test in which the message does not appear, and
    // in the other rows an unexpected warning fails it through init().
    if (fatal)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));

    const Decoded d = drain(*decoder);
    QCOMPARE(decoder->hasFatalError(), fatal);
    // The end is signalled once after a fatal error too, so whoever consumes the events can rely
    // on it to finish.
    QCOMPARE(d.eofCount, 1);
    QVERIFY(d.errors.isEmpty()); // reported through streamError, not as an event
    if (fatal) {
        QCOMPARE(source.failuresServed, 4); // the source is asked again on every attempt
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), message);
        QVERIFY(d.frames() < std::size_t(3 * 44100));
    } else {
        QCOMPARE(source.failuresServed, failures);
        QCOMPARE(errors.count(), 0);
        // PCM has no encoder padding, so the count can be exact: 132300 frames.
        QCOMPARE(d.frames(), std::size_t(3 * 44100)); // recovered without losing data
    }
}

void tst_DecoderFailures::readFailure_afterQuietWindow_isFatalAtOnce()
{
    // The source stalls past the quiet window, then fails once.
    ScriptedSource source(wavTone(3));
    auto decoder = streamDecoder(source);
    QVERIFY(decoder->initialize().success);
    source.failAfterBytes = source.delivered + 65536;
    // Two failures are scripted though one is expected to be served; a retry would consume the
    // second and show in failuresServed.
    source.failures = {-1, -1};
    // Sleeps inside the read, so the time since the last good read has passed the window when the
    // failure is judged. The extra 100 ms keeps it clear of the boundary.
    source.beforeFailure = [] { std::this_thread::sleep_for(Decoder::kQuietWindow + 100ms); };
    QSignalSpy errors(decoder.get(), &Decoder::streamError);
    QTest::ignoreMessage(QtWarningMsg, "Read error after 1 attempts: Input/output error");
    drain(*decoder);
    QVERIFY(decoder->hasFatalError());
    QCOMPARE(source.failuresServed, 1);
    QCOMPARE(errors.count(), 1);
}

void tst_DecoderFailures::readFailure_whileStopping_isNotAnError()
{
    // A stop wakes a stalled read, which then reports failure: that ends
    // decoding quietly, however long the stall was.
    ScriptedSource source(wavTone(3));
    auto decoder = streamDecoder(source);
    QVERIFY(decoder->initialize().success);
    std::stop_source stop;
    source.failAfterBytes = source.delivered + 65536;
    source.failures = {-1};
    source.beforeFailure = [&stop] {
        std::this_thread::sleep_for(Decoder::kQuietWindow + 100ms);
        // Requested from within the stalled read, before it returns, so the decoder finds the stop
        // already set when it sees the failure. The same stall without a stop is fatal, as the
        // test above shows.
        stop.request_stop();
    };
    QSignalSpy errors(decoder.get(), &Decoder::streamError);
    const Decoded d = drain(*decoder, stop.get_token());
    QCOMPARE(source.failuresServed, 1);
    QCOMPARE(d.eofCount, 1);
    QVERIFY(!decoder->hasFatalError());
    QCOMPARE(errors.count(), 0);
}

void tst_DecoderFailures::readFailureAction_policy_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("sinceLastSuccessMs");
    QTest::addColumn<QList<Action>>("actions"); // for attempts 1, 2, ...

    const QList<Action> quiet3{Action::RetryAtOnce, Action::RetryAtOnce, Action::RetryAtOnce};
    const QList<Action> warned6(6, Action::RetryWithWarning);
    // Ten attempts in all: three quiet retries, six with a warning, and the tenth gives up.
    const QList<Action> recoverable = quiet3 + warned6 + QList<Action>{Action::GiveUp};

    QTest::newRow("EIO recent") << AVERROR(EIO) << 0 << quiet3 + QList<Action>{Action::GiveUp};
    QTest::newRow("EIO at 4.9 s") << AVERROR(EIO) << 4900 << quiet3 + QList<Action>{Action::GiveUp};
    // The window excludes its end: at 4900 ms an I/O error still gets its three quiet retries, at
    // 5000 ms none.
    QTest::newRow("EIO at 5 s") << AVERROR(EIO) << 5000 << QList<Action>{Action::GiveUp};
    QTest::newRow("ETIMEDOUT recent") << AVERROR(ETIMEDOUT) << 0 << recoverable;
    QTest::newRow("ECONNREFUSED recent") << AVERROR(ECONNREFUSED) << 0 << recoverable;
    QTest::newRow("EINTR recent") << AVERROR(EINTR) << 0 << recoverable;
    // Past the window a recoverable error loses only the quiet part. The limit stays at ten
    // attempts, with all nine retries logged as warnings.
    QTest::newRow("ETIMEDOUT at 5 s") << AVERROR(ETIMEDOUT) << 5000 << QList<Action>(9, Action::RetryWithWarning) + QList<Action>{Action::GiveUp};
    QTest::newRow("ECONNREFUSED at 60 s") << AVERROR(ECONNREFUSED) << 60000 << QList<Action>(9, Action::RetryWithWarning) + QList<Action>{Action::GiveUp};
    // Thirty attempts go far beyond the limit of ten for the other recoverable codes, and the long
    // gap since the last success makes no difference either.
    QTest::newRow("EAGAIN never gives up") << AVERROR(EAGAIN) << 60000 << QList<Action>(30, Action::RetryAfterPause);
    QTest::newRow("invalid data") << AVERROR_INVALIDDATA << 0 << quiet3 + QList<Action>{Action::GiveUp};
}

void tst_DecoderFailures::readFailureAction_policy()
{
    QFETCH(int, code);
    QFETCH(int, sinceLastSuccessMs);
    QFETCH(QList<Action>, actions);
    // Attempts count from 1, the list from 0. Attempt number and elapsed time are passed in, so
    // each step is checked on its own and nothing has to wait.
    for (int attempt = 1; attempt <= actions.size(); ++attempt)
        QVERIFY2(Decoder::readFailureAction(code, attempt, std::chrono::milliseconds(sinceLastSuccessMs))
                     == actions.at(attempt - 1),
                 qPrintable(QStringLiteral("attempt %1").arg(attempt)));

    // Wider than the codes that end in GiveUp after ten attempts: EAGAIN counts as recoverable
    // too, though its retries have no limit.
    const bool recoverable = code == AVERROR(ETIMEDOUT) || code == AVERROR(ECONNREFUSED) || code == AVERROR(EINTR)
        || code == AVERROR(EAGAIN);
    QCOMPARE(Decoder::isRecoverableReadError(code), recoverable);
}

void tst_DecoderFailures::avErrorString_knownAndUnknownCodes()
{
    QCOMPARE(Decoder::avErrorString(AVERROR(EIO)), QStringLiteral("Input/output error"));
    QCOMPARE(Decoder::avErrorString(AVERROR_EOF), QStringLiteral("End of file"));
    // A code FFmpeg has no text for is given in decimal: 0x7654321 is 124076833.
    QCOMPARE(Decoder::avErrorString(-0x7654321), QStringLiteral("Unknown FFmpeg error -124076833"));
}

// Nothing here needs a GUI, so a core application is enough. The .moc include has to follow the
// class, because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_DecoderFailures)
#include "tst_decoderfailures.moc"
