// How many frames the PipeWire sink renders into a buffer, above all when the
// server does not say (a buffer requesting 0 frames).

#include "PipeWireBufferFrames.h"

#include <QTest>

#include <optional>

using AurenMediaBackend::PipeWireCycle;
using AurenMediaBackend::pipeWireBufferFrames;

// Lets a test data column hold the optional. The macro specialises a Qt template, so it stands at
// global scope, ahead of the class that uses the type.
Q_DECLARE_METATYPE(std::optional<PipeWireCycle>)

class TestPipeWireBufferFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fix an order of rules: a non-zero request wins, otherwise the cycle decides, and
    // the capacity caps either result.
    void frames_data()
    {
        QTest::addColumn<quint64>("requested");
        QTest::addColumn<quint64>("capacity");
        QTest::addColumn<std::optional<PipeWireCycle>>("cycle");
        QTest::addColumn<quint64>("streamRate");
        QTest::addColumn<quint64>("frames");
        const PipeWireCycle graph48k{1024, 1, 48000};
        QTest::newRow("asked for") << quint64(256) << quint64(8192) << std::optional(graph48k) << quint64(48000)
                                   << quint64(256);
        QTest::newRow("asked for more than fits") << quint64(9000) << quint64(8192) << std::optional(graph48k)
                                                  << quint64(48000) << quint64(8192);
        QTest::newRow("not asked: one cycle") << quint64(0) << quint64(8192) << std::optional(graph48k)
                                              << quint64(48000) << quint64(1024);
        // The cycle is counted at the graph's rate, so it is scaled to the stream's: 1024 * 44100
        // / 48000 = 940.8, and the expected 940 shows that the fraction is dropped.
        QTest::newRow("not asked: a cycle at the stream's rate")
            << quint64(0) << quint64(8192) << std::optional(graph48k) << quint64(44100) << quint64(940);
        QTest::newRow("not asked: a short cycle") << quint64(0) << quint64(8192)
                                                  << std::optional(PipeWireCycle{128, 1, 48000}) << quint64(48000)
                                                  << quint64(128);
        QTest::newRow("not asked: a cycle larger than the buffer")
            << quint64(0) << quint64(2048) << std::optional(PipeWireCycle{4096, 1, 48000}) << quint64(48000)
            << quint64(2048);
        // The empty optional reaches the function as a null pointer, and 1024 frames are expected
        // without any cycle to derive them from.
        QTest::newRow("not asked, no position") << quint64(0) << quint64(8192) << std::optional<PipeWireCycle>()
                                                << quint64(48000) << quint64(1024);
        // With a rate of 0/0 there is nothing to scale by, so the result must come without
        // dividing by it.
        QTest::newRow("not asked, no rate yet") << quint64(0) << quint64(8192)
                                                << std::optional(PipeWireCycle{1024, 0, 0}) << quint64(48000)
                                                << quint64(1024);
        // The cap holds at zero too: the cycle suggests 1024 frames, but none fit.
        QTest::newRow("empty buffer") << quint64(0) << quint64(0) << std::optional(graph48k) << quint64(48000)
                                      << quint64(0);
    }

    void frames()
    {
        QFETCH(quint64, requested);
        QFETCH(quint64, capacity);
        QFETCH(std::optional<PipeWireCycle>, cycle);
        QFETCH(quint64, streamRate);
        QFETCH(quint64, frames);
        // The pointer refers to this function's own copy of the optional, which outlives the call.
        QCOMPARE(pipeWireBufferFrames(requested, capacity, cycle ? &*cycle : nullptr, streamRate), frames);
    }
};

QTEST_APPLESS_MAIN(TestPipeWireBufferFrames)
#include "tst_pipewirebufferframes.moc"
