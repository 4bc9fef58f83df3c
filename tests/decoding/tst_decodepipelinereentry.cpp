// A stream's queries may take a lock of their own, which the stream's own
// work (its transport on the owner thread, the decode thread's reads) holds
// while it calls back into the pipeline. So the pipeline asks its stream
// with its state lock released: held, a stream query and a call back on
// another thread wait for each other.

#include "ScriptedScheme.h"
#include "TestMedia.h"
#include "decoding/DecodePipeline.h"

#include <QFileInfo>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <future>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

class TestDecodePipelineReentry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void streamQuery_isMadeWithoutThePipelinesLock_data()
    {
        QTest::addColumn<bool>("seekable");
        QTest::newRow("size") << false;
        QTest::newRow("seekable") << true;
    }

    void streamQuery_isMadeWithoutThePipelinesLock()
    {
        QFETCH(bool, seekable);
        const QString file = TestMedia::tone(QStringLiteral("reentry.flac"), 5.0);
        QVERIFY(!file.isEmpty());
        // The session stays on, its reads held past the open.
        ScriptedScheme scheme(QStringLiteral("reentry"), [](ScriptedStream &stream) { stream.holdReadsAt(65536); });
        DecodePipeline pipeline(nullptr);
        pipeline.setSamplesCallback([](std::span<const float>, const std::stop_token &) {});
        QVERIFY(QCoro::waitFor(pipeline.initializeSession(scheme.url(file), false)).success);
        const std::shared_ptr<ScriptedStream> stream = scheme.last();
        QVERIFY(stream);

        // Another thread calls into the pipeline while the query runs; it
        // outlives the hook, so a call that waits for the query's caller
        // does not hold the query up.
        std::future<bool> callBack;
        bool answeredDuringQuery = false;
        stream->setQueryHook([&] {
            callBack = std::async(std::launch::async, [&pipeline] { return pipeline.isActive(); });
            answeredDuringQuery = callBack.wait_for(5s) == std::future_status::ready;
        });
        if (seekable)
            QVERIFY(pipeline.streamIsSeekable());
        else
            QCOMPARE(pipeline.streamSize(), QFileInfo(file).size());
        stream->setQueryHook({});
        QVERIFY(callBack.valid());
        QVERIFY(callBack.get());
        QVERIFY(answeredDuringQuery);
        pipeline.stopSession();
    }
};

QTEST_GUILESS_MAIN(TestDecodePipelineReentry)
#include "tst_decodepipelinereentry.moc"
