/*
 * Checks the default values of two result structs, the lookup of InitResult by name in Qt's
 * meta-type system, and its passage between threads. For the passage, a small sender object is
 * moved to a worker thread and emits there; the queued connection brings a copy back to a slot on
 * the test's thread, which stores it for a field-by-field comparison.
 */
#include "decoding/FormatReady.h"
#include "decoding/InitResult.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using AurenMediaBackend::FormatReady;
using AurenMediaBackend::InitResult;

// Emits an InitResult from whichever thread calls send().
class ResultSender : public QObject
{
    Q_OBJECT
public:
    void send(const InitResult &result) { Q_EMIT finished(result); }
Q_SIGNALS:
    void finished(const AurenMediaBackend::InitResult &result);
};

class tst_DecoderResults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults_areEmpty();
    void metaType_isRegisteredByName();
    void queuedSignal_carriesAllFields();

public Q_SLOTS:
    void receive(const AurenMediaBackend::InitResult &result) { received.push_back(result); }

private:
    std::vector<InitResult> received;
};

void tst_DecoderResults::defaults_areEmpty()
{
    const InitResult r;
    QVERIFY(!r.success);
    QVERIFY(!r.cancelled);
    QVERIFY(!r.isGapless);
    QCOMPARE(r.sampleRate, 0);
    QCOMPARE(r.channels, 0);
    QVERIFY(!r.duration.has_value()); // unknown, not zero
    QVERIFY(r.errorMessage.isEmpty());

    const FormatReady f;
    QCOMPARE(f.sampleRate, 0);
    QCOMPARE(f.channels, 0);
    QVERIFY(!f.duration.has_value());
}

void tst_DecoderResults::metaType_isRegisteredByName()
{
    // A name that is not registered gives an invalid type here, so the namespace has to be spelled
    // out exactly as registered.
    const QMetaType type = QMetaType::fromName("AurenMediaBackend::InitResult");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<InitResult>());
}

void tst_DecoderResults::queuedSignal_carriesAllFields()
{
    ResultSender sender;
    // Queued, so the slot runs from the event loop of the test's own thread and the vector needs
    // no lock.
    connect(&sender, &ResultSender::finished, this, &tst_DecoderResults::receive, Qt::QueuedConnection);
    InitResult r;
    r.cancelled = true;
    r.sampleRate = 48000;
    r.channels = 6;
    r.duration = std::chrono::milliseconds(123456);
    r.isGapless = true;
    r.errorMessage = QStringLiteral("Session stopped");

    // Emitted on another thread, delivered on this one: a copy through the meta-type system.
    QThread thread;
    sender.moveToThread(&thread);
    thread.start();
    // The lambda holds its own copy of r and runs in the sender's new thread. Calling send()
    // directly would emit from the test's thread instead.
    QMetaObject::invokeMethod(&sender, [&sender, r] { sender.send(r); }, Qt::QueuedConnection);
    // Keeps the event loop running while it waits; without that the queued call would not be
    // delivered.
    QTRY_COMPARE(received.size(), std::size_t(1));
    thread.quit();
    QVERIFY(thread.wait(5000));
    const InitResult &got = received.front();
    QCOMPARE(got.success, false);
    QCOMPARE(got.cancelled, true);
    QCOMPARE(got.sampleRate, 48000);
    QCOMPARE(got.channels, 6);
    QCOMPARE(got.duration, std::optional<std::chrono::milliseconds>(123456));
    QCOMPARE(got.isGapless, true);
    QCOMPARE(got.errorMessage, QStringLiteral("Session stopped"));
}

QTEST_GUILESS_MAIN(tst_DecoderResults)
#include "tst_decoderresults.moc"
