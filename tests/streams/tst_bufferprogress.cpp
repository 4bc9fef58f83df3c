/*
 * Checks how BufferProgress turns loading stages into one figure from 0 to 1 and when it announces
 * it. The stages count in order: 0.3 after the TLS handshake, 0.5 with headers, up to 0.45 more
 * over the first 64 KiB, and 1.0 once the decoder is ready. progress() follows the current state
 * and may fall, while progressChanged is sent only for values above the highest sent since the
 * last reset().
 */
#include "streams/BufferProgress.h"

#include <QSignalSpy>
#include <QTest>

using AurenMediaBackend::BufferProgress;

namespace {

// The first argument of each recorded signal in order of emission, so a test can compare the whole
// sequence at once.
QList<double> emitted(const QSignalSpy &spy)
{
    QList<double> values;
    for (const QList<QVariant> &args : spy)
        values << args.at(0).toDouble();
    return values;
}

} // namespace

// Each test builds its own BufferProgress, so no emission mark carries over.
class TestBufferProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void progress_followsTheStages_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("headers");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("decoderReady");
        QTest::addColumn<double>("expected");
        QTest::newRow("nothing yet") << false << false << qint64(0) << false << 0.0;
        // Headers and bytes count for nothing until the handshake is complete.
        QTest::newRow("bytes before handshake") << false << true << qint64(70000) << false << 0.0;
        QTest::newRow("handshake") << true << false << qint64(0) << false << 0.3;
        QTest::newRow("bytes before headers") << true << false << qint64(32768) << false << 0.3;
        QTest::newRow("headers") << true << true << qint64(0) << false << 0.5;
        // 0.5 + 0.45 * 32768 / 65536 = 0.725.
        QTest::newRow("half of 64 KiB") << true << true << qint64(32768) << false << 0.725;
        QTest::newRow("64 KiB") << true << true << qint64(65536) << false << 0.95;
        QTest::newRow("one byte") << true << true << qint64(1) << false << 0.5 + 0.45 / 65536;
        // The byte share is capped at 64 KiB, so the last 0.05 is left to the decoder.
        QTest::newRow("far more than 64 KiB") << true << true << qint64(10'000'000) << false << 0.95;
        // Decoder readiness overrides the other stages, even when none of them is set.
        QTest::newRow("decoder ready alone") << false << false << qint64(0) << true << 1.0;
        QTest::newRow("decoder ready after data") << true << true << qint64(100) << true << 1.0;
    }

    void progress_followsTheStages()
    {
        QFETCH(bool, tls);
        QFETCH(bool, headers);
        QFETCH(qint64, bytes);
        QFETCH(bool, decoderReady);
        QFETCH(double, expected);
        BufferProgress progress;
        progress.setTlsHandshakeComplete(tls);
        progress.setHeadersReceived(headers);
        progress.setBytesReceived(bytes);
        progress.setDecoderReady(decoderReady);
        QCOMPARE(progress.progress(), expected);
        // The Qt property must give the same figure as the getter.
        QCOMPARE(progress.property("progress").toDouble(), expected);
    }

    void setters_emitOnlyRisingValues()
    {
        BufferProgress progress;
        QSignalSpy spy(&progress, &BufferProgress::progressChanged);
        progress.setBytesReceived(1000);        // 0.0: first emission
        progress.setTlsHandshakeComplete(true); // 0.3
        progress.setBytesReceived(2000);        // still 0.3: nothing
        // 0.5 + 0.45 * 2000 / 65536, about 0.5137: the bytes stored before the headers came now
        // count.
        progress.setHeadersReceived(true);      // jumps to the byte-based figure
        progress.setBytesReceived(32768);       // 0.725
        progress.setHeadersReceived(false);     // lower: nothing
        // The getter shows the fall to 0.3 although the last value sent was 0.725.
        QCOMPARE(progress.progress(), 0.3);
        progress.emitProgressIfChanged();       // still lower: nothing
        progress.setHeadersReceived(true);      // back to 0.725, equal: nothing
        progress.setDecoderReady(true);         // 1.0
        QCOMPARE(emitted(spy), (QList<double>{0.0, 0.3, 0.5 + 0.45 * 2000 / 65536, 0.725, 1.0}));
    }

    void unchangedStage_emitsNothing_evenAfterReset()
    {
        BufferProgress progress;
        progress.setTlsHandshakeComplete(true);
        // Clears the emission mark too, after which even 0.0 would count as a rise. The silence
        // below therefore shows that setters return early when the value is unchanged.
        progress.reset();
        QSignalSpy spy(&progress, &BufferProgress::progressChanged);
        progress.setTlsHandshakeComplete(false);
        progress.setHeadersReceived(false);
        progress.setBytesReceived(0);
        progress.setDecoderReady(false);
        QCOMPARE(spy.count(), 0);
    }

    void reset_emitsZeroAndAllowsLowerValuesAgain()
    {
        BufferProgress progress;
        // Sent before the spy exists, so this 1.0 is not in the expected list; it raises the mark
        // that reset() has to clear.
        progress.setDecoderReady(true);
        QSignalSpy spy(&progress, &BufferProgress::progressChanged);
        progress.reset();
        progress.reset(); // unconditional, even when already at zero
        QCOMPARE(progress.progress(), 0.0);
        // Gives 0.3 and not 1.0, which shows that reset() also cleared the decoder stage.
        progress.setTlsHandshakeComplete(true);
        progress.setDecoderReady(true);
        progress.reset();
        progress.emitProgressIfChanged(); // 0.0 is above the reset mark
        QCOMPARE(emitted(spy), (QList<double>{0.0, 0.0, 0.3, 1.0, 0.0, 0.0}));
    }
};

QTEST_GUILESS_MAIN(TestBufferProgress)
#include "tst_bufferprogress.moc"
