// Allocation failures inside FFmpeg, one call site at a time. This executable
// defines av_malloc, av_mallocz and av_calloc itself: the FFmpeg libraries'
// calls into libavutil resolve to these, which fail the chosen call and hand
// every other one to the real function.

#include "decoder_support.h"

#include "TestMedia.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <atomic>
#include <cstring>

using namespace DecoderTest;

namespace {

struct Injection
{
    std::atomic<bool> armed{false};
    QByteArray symbol;  // the calling function, when exported
    QByteArray library; // or any caller inside this library
    int failOn = 0;     // fail this matching call (0: count only)
    std::atomic<int> matches{0};
} injection;

bool shouldFail(void *returnAddress)
{
    if (!injection.armed.load())
        return false;
    Dl_info info{};
    if (!dladdr(returnAddress, &info))
        return false;
    const bool match = (!injection.symbol.isEmpty() && info.dli_sname && injection.symbol == info.dli_sname)
        || (!injection.library.isEmpty() && info.dli_fname && std::strstr(info.dli_fname, injection.library.constData()));
    return match && ++injection.matches == injection.failOn;
}

template<typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Default visibility: the build hides symbols unless told, and these must
// be seen by the FFmpeg libraries.
#define AUREN_INTERPOSE extern "C" __attribute__((visibility("default")))

AUREN_INTERPOSE void *av_malloc(size_t size)
{
    static const auto next = real<void *(*)(size_t)>("av_malloc");
    return shouldFail(__builtin_return_address(0)) ? nullptr : next(size);
}
AUREN_INTERPOSE void *av_mallocz(size_t size)
{
    static const auto next = real<void *(*)(size_t)>("av_mallocz");
    return shouldFail(__builtin_return_address(0)) ? nullptr : next(size);
}
AUREN_INTERPOSE void *av_calloc(size_t n, size_t size)
{
    static const auto next = real<void *(*)(size_t, size_t)>("av_calloc");
    return shouldFail(__builtin_return_address(0)) ? nullptr : next(n, size);
}
// libavutil allocates frames with its own internal calls, out of reach of
// the functions above; a frame is failed where it is asked for.
AUREN_INTERPOSE AVFrame *av_frame_alloc()
{
    static const auto next = real<AVFrame *(*)()>("av_frame_alloc");
    return shouldFail(__builtin_return_address(0)) ? nullptr : next();
}
// Scripted read results for the decoder's own av_read_frame calls: once
// `skip` calls have gone through, each entry is answered in turn, an error
// code as that failure and 0 as a real read.
struct ReadScript
{
    std::atomic<bool> armed{false};
    int skip = 0;
    QList<int> results;
    int calls = 0;
    int next = 0;
} readScript;

AUREN_INTERPOSE int av_read_frame(AVFormatContext *format, AVPacket *packet)
{
    static const auto real_ = real<int (*)(AVFormatContext *, AVPacket *)>("av_read_frame");
    Dl_info info{};
    if (readScript.armed.load() && dladdr(__builtin_return_address(0), &info) && info.dli_fname
        && std::strstr(info.dli_fname, "libAurenMediaBackend") && readScript.calls++ >= readScript.skip
        && readScript.next < readScript.results.size()) {
        if (const int code = readScript.results.at(readScript.next++))
            return code;
    }
    return real_(format, packet);
}

// A converter that cannot be set up again, for the re-initialisation after a seek.
AUREN_INTERPOSE int swr_init(SwrContext *context)
{
    static const auto next = real<int (*)(SwrContext *)>("swr_init");
    return shouldFail(__builtin_return_address(0)) ? AVERROR(ENOMEM) : next(context);
}

namespace {

QString source()
{
    return TestMedia::tone(QStringLiteral("inject.flac"), 3, 440, 44100, 2);
}

AurenMediaBackend::InitResult initializeThroughCallables(bool &fatal)
{
    ScriptedSource src(source());
    auto decoder = streamDecoder(src);
    const auto result = decoder->initialize();
    fatal = decoder->hasFatalError();
    return result;
}

} // namespace

class tst_DecoderFaultInjection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The call sites are those of these library versions. (Calling into
    // each library also keeps it linked, which is what makes the executable
    // export the allocation functions it defines to them.)
    void initTestCase()
    {
        qInfo("libavformat %u, libavcodec %u, libswresample %u", avformat_version(), avcodec_version(),
              swresample_version());
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void cleanup()
    {
        injection.armed = false;
        readScript.armed = false;
    }

    void initialize_allocationFailure_data();
    void initialize_allocationFailure();
    void seek_converterReinitFailure_isFatalAndEndsLoop();
    void readFailures_fromTheDemuxer_followRetryPolicy_data();
    void readFailures_fromTheDemuxer_followRetryPolicy();
};

void tst_DecoderFaultInjection::initialize_allocationFailure_data()
{
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<bool>("lastCall"); // FFmpeg makes the same call earlier for itself; the decoder's is the last
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fatal");

    QTest::newRow("I/O context") << QByteArray("avio_alloc_context") << QByteArray() << false
                                 << "Failed to initialize media input" << true;
    QTest::newRow("demuxer context") << QByteArray("avformat_alloc_context") << QByteArray() << false
                                     << "Failed to open media container: Cannot allocate memory" << false;
    QTest::newRow("codec context") << QByteArray("avcodec_alloc_context3") << QByteArray() << true
                                   << "Audio codec setup failed" << true;
    QTest::newRow("converter") << QByteArray() << QByteArray("libswresample") << false
                               << "Audio resampler setup failed" << true;
    QTest::newRow("packet") << QByteArray("av_packet_alloc") << QByteArray() << true
                            << "Failed to allocate decoder resources" << true;
    // The decoder's own last allocation call is the frame's.
    QTest::newRow("frame") << QByteArray() << QByteArray("libAurenMediaBackend") << true
                           << "Failed to allocate decoder resources" << true;
}

void tst_DecoderFaultInjection::initialize_allocationFailure()
{
    QFETCH(QByteArray, symbol);
    QFETCH(QByteArray, library);
    QFETCH(bool, lastCall);
    QFETCH(QString, message);
    QFETCH(bool, fatal);

    bool wasFatal = false;
    QVERIFY(!source().isEmpty());
    injection.symbol = symbol;
    injection.library = library;
    injection.failOn = 0;
    injection.matches = 0;
    injection.armed = true;
    QVERIFY(initializeThroughCallables(wasFatal).success); // dry run: count the calls
    const int calls = injection.matches;
    QVERIFY(calls > 0);

    injection.failOn = lastCall ? calls : 1;
    injection.matches = 0;
    const auto result = initializeThroughCallables(wasFatal);
    injection.armed = false;
    QVERIFY(!result.success);
    QCOMPARE(result.errorMessage, message);
    QCOMPARE(wasFatal, fatal);
}

void tst_DecoderFaultInjection::seek_converterReinitFailure_isFatalAndEndsLoop()
{
    // The seek itself succeeds; setting the converter up again afterwards
    // fails. Nothing more is decoded, no tail either, and the end follows.
    ScriptedSource src(source());
    auto decoder = streamDecoder(src);
    QVERIFY(decoder->initialize().success);
    QSignalSpy errors(decoder.get(), &Decoder::streamError);
    injection.symbol.clear();
    injection.library = "libAurenMediaBackend";
    injection.failOn = 1;
    injection.matches = 0;
    injection.armed = true;
    decoder->requestSeek(std::chrono::milliseconds(1000));
    QTest::ignoreMessage(QtWarningMsg, "swr_init failed after seek: -12 ( \"Cannot allocate memory\" )");
    const Decoded d = drain(*decoder);
    injection.armed = false;
    QCOMPARE(injection.matches.load(), 1);
    QCOMPARE(d.chunks, 0);
    QCOMPARE(d.eofCount, 1);
    QVERIFY(d.errors.isEmpty()); // reported through streamError, not as an event
    QVERIFY(decoder->hasFatalError());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Resampler reinitialization failed after seek"));
}

void tst_DecoderFaultInjection::readFailures_fromTheDemuxer_followRetryPolicy_data()
{
    QTest::addColumn<QList<int>>("results"); // what av_read_frame answers, 0 a real read
    QTest::addColumn<int>("notes");          // retries that are logged at debug level
    QTest::addColumn<int>("warnings");       // retries that are logged as warnings
    QTest::addColumn<QString>("fatalMessage"); // empty: decoding recovers and delivers everything

    const auto times = [](int code, int n) { return QList<int>(n, code); };
    QTest::newRow("EAGAIN never gives up") << times(AVERROR(EAGAIN), 30) << 30 << 0 << QString();
    QTest::newRow("EIO x3 recovers") << times(AVERROR(EIO), 3) << 3 << 0 << QString();
    QTest::newRow("EIO x4 is fatal") << times(AVERROR(EIO), 4) << 3 << 0
                                     << QStringLiteral("Read error after 4 attempts: Input/output error");
    QTest::newRow("ETIMEDOUT x9 recovers") << times(AVERROR(ETIMEDOUT), 9) << 3 << 6 << QString();
    QTest::newRow("ETIMEDOUT x10 is fatal") << times(AVERROR(ETIMEDOUT), 10) << 3 << 6
                                            << QStringLiteral("Read error after 10 attempts: Connection timed out");
    QTest::newRow("ECONNREFUSED x10 is fatal") << times(AVERROR(ECONNREFUSED), 10) << 3 << 6
                                               << QStringLiteral("Read error after 10 attempts: Connection refused");
    QTest::newRow("a good read starts the count again")
        << times(AVERROR(ETIMEDOUT), 9) + QList<int>{0} + times(AVERROR(ECONNREFUSED), 9) << 6 << 12 << QString();
    QTest::newRow("EAGAIN counts as an attempt") << times(AVERROR(EAGAIN), 3) + QList<int>{AVERROR(EIO)} << 3 << 0
                                                 << QStringLiteral("Read error after 4 attempts: Input/output error");
}

void tst_DecoderFaultInjection::readFailures_fromTheDemuxer_followRetryPolicy()
{
    QFETCH(QList<int>, results);
    QFETCH(int, notes);
    QFETCH(int, warnings);
    QFETCH(QString, fatalMessage);

    auto decoder = fileDecoder(source());
    QVERIFY(decoder->initialize().success);
    QSignalSpy errors(decoder.get(), &Decoder::streamError);
    readScript.skip = 5;
    readScript.results = results;
    readScript.calls = 0;
    readScript.next = 0;
    readScript.armed = true;
    // The pieces of each line, separated by single spaces: "), attempt " ends in one itself.
    const QRegularExpression warning(QStringLiteral("^av_read_frame error -\\d+ \\( \".+\" \\), attempt  \\d+ / 10$"));
    const QRegularExpression note(
        QStringLiteral("^av_read_frame (EAGAIN, attempt  \\d+|transient error -\\d+ \\( \".+\" \\), attempt  \\d+)$"));
    for (int i = 0; i < warnings; ++i)
        QTest::ignoreMessage(QtWarningMsg, warning);
    if (!fatalMessage.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(fatalMessage));

    LogCapture log;
    const Decoded d = drain(*decoder);
    readScript.armed = false;
    QCOMPARE(readScript.next, int(results.size())); // every scripted answer was asked for
    QCOMPARE(log.lines().filter(note).size(), notes);
    QCOMPARE(d.eofCount, 1);
    QVERIFY(d.errors.isEmpty());
    QCOMPARE(decoder->hasFatalError(), !fatalMessage.isEmpty());
    if (fatalMessage.isEmpty()) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(d.frames(), std::size_t(3 * 44100)); // nothing lost to the retries
    } else {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), fatalMessage);
        QVERIFY(d.frames() < std::size_t(3 * 44100));
    }
}

QTEST_GUILESS_MAIN(tst_DecoderFaultInjection)
#include "tst_decoderfaultinjection.moc"
