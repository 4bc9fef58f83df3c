// Which formats a sink accepts, and what an unsupported one leaves behind:
// every buffer is sized from rate x channels, so a refused format must cost
// no allocation and leave no format that a render callback could use.
#include "AudioSink.h"
#include "TestAudioSink.h"

#include <QRegularExpression>
#include <QTest>

#include <climits>

using namespace AurenMediaBackend;

class TestAudioSinkFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isSupportedFormat_data();
    void isSupportedFormat();
    void setFormat_unsupported_allocatesNothingAndClearsFormat_data();
    void setFormat_unsupported_allocatesNothingAndClearsFormat();
    void setFormat_unsupportedAfterSupported_dropsOldBuffer();
    void open_ignoringRefusal_allocatesNothing();
};

void TestAudioSinkFormat::isSupportedFormat_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("CD stereo") << 44100 << 2 << true;
    QTest::newRow("1 Hz mono") << 1 << 1 << true;
    QTest::newRow("768 kHz") << 768000 << 2 << true;
    QTest::newRow("64 channels") << 48000 << 64 << true;
    QTest::newRow("highest of both") << 768000 << 64 << true;
    QTest::newRow("rate 0") << 0 << 2 << false;
    QTest::newRow("negative rate") << -44100 << 2 << false;
    QTest::newRow("768 kHz + 1") << 768001 << 2 << false;
    QTest::newRow("rate 10 MHz") << 10'000'000 << 2 << false;
    QTest::newRow("largest int rate") << INT_MAX << 2 << false;
    QTest::newRow("no channels") << 44100 << 0 << false;
    QTest::newRow("negative channels") << 44100 << -2 << false;
    QTest::newRow("65 channels") << 44100 << 65 << false;
    QTest::newRow("largest int channels") << 44100 << INT_MAX << false;
    QTest::newRow("both absurd") << INT_MAX << INT_MAX << false;
    QTest::newRow("both negative") << INT_MIN << INT_MIN << false;
}

void TestAudioSinkFormat::isSupportedFormat()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(bool, accepted);
    QCOMPARE(AudioSink::isSupportedFormat(sampleRate, channels), accepted);

    TestAudioSink sink;
    if (!accepted)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^setFormat\\(\\) refused unsupported format")));
    QCOMPARE(sink.setFormat(sampleRate, channels), accepted);
    QCOMPARE(sink.hasFormat(sampleRate, channels), accepted);
}

void TestAudioSinkFormat::setFormat_unsupported_allocatesNothingAndClearsFormat_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::newRow("largest ints") << INT_MAX << INT_MAX;
    QTest::newRow("rate 10 MHz") << 10'000'000 << 2;
    QTest::newRow("1000 channels") << 48000 << 1000;
    QTest::newRow("negative channels") << 48000 << -2;
}

void TestAudioSinkFormat::setFormat_unsupported_allocatesNothingAndClearsFormat()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    TestAudioSink sink;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^setFormat\\(\\) refused unsupported format")));
    QVERIFY(!sink.setFormat(sampleRate, channels));
    QCOMPARE(sink.sampleRate(), 0);
    QCOMPARE(sink.channels(), 0);
    // What a backend that skipped its own check would ask for next; a
    // product of two ints, well beyond what can be allocated.
    sink.preAllocateCallbackBuffer(std::uint64_t(std::uint32_t(sampleRate)) * std::uint64_t(std::uint32_t(channels)));
    QCOMPARE(sink.callbackBufferSize(), std::uint64_t(0));
    QVERIFY(!sink.isDeviceOpen());
    QCOMPARE(sink.position(), std::chrono::milliseconds(0));
}

void TestAudioSinkFormat::setFormat_unsupportedAfterSupported_dropsOldBuffer()
{
    TestAudioSink sink;
    QVERIFY(sink.setFormat(48000, 2));
    sink.preAllocateCallbackBuffer(96000);
    QCOMPARE(sink.callbackBufferSize(), std::uint64_t(96000));

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^setFormat\\(\\) refused unsupported format")));
    QVERIFY(!sink.setFormat(48000, 0));
    QVERIFY(!sink.hasFormat(48000, 2));
    QCOMPARE(sink.callbackBufferSize(), std::uint64_t(0));

    QVERIFY(sink.setFormat(44100, 1));
    sink.preAllocateCallbackBuffer(44100);
    QCOMPARE(sink.callbackBufferSize(), std::uint64_t(44100));
}

void TestAudioSinkFormat::open_ignoringRefusal_allocatesNothing()
{
    // The test sink opens whatever it is asked for and sizes its buffer from
    // the request without checking setFormat()'s verdict: the backend that
    // forgot, which must still not bring the process down.
    TestAudioSink sink;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^setFormat\\(\\) refused unsupported format")));
    sink.open(INT_MAX, INT_MAX);
    QCOMPARE(sink.callbackBufferSize(), std::uint64_t(0));
    QCOMPARE(sink.sampleRate(), 0);
    QCOMPARE(sink.channels(), 0);
    QCOMPARE(sink.position(), std::chrono::milliseconds(0));
    sink.close();

    sink.open(48000, 2);
    QVERIFY(sink.isDeviceOpen());
    QVERIFY(sink.hasFormat(48000, 2));
    QCOMPARE(sink.callbackBufferSize(), std::uint64_t(96000));
    sink.close();
}

QTEST_GUILESS_MAIN(TestAudioSinkFormat)
#include "tst_audiosinkformat.moc"
