// A radio source whose playback is stopped or replaced by no source: its
// stream is told to stop (a radio stream would otherwise go on
// downloading), and what it still reports is heard no more.

#include "AurenIcyMetadata.h"
#include "AurenPlayer.h"
#include "PlayerTestSupport.h"
#include "ScriptedScheme.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace PlayerTestSupport;

class TestRadioSessionEnd : public QObject
{
    Q_OBJECT

    QString tone;

private Q_SLOTS:
    void initTestCase()
    {
        useTestSink();
        tone = flacTone(3);
        QVERIFY(!tone.isEmpty());
    }

    void endOfPlayback_stopsTheStream_andSilencesItsMetadata_data()
    {
        QTest::addColumn<bool>("emptySource");
        QTest::newRow("stop()") << false;
        QTest::newRow("setSource(QUrl())") << true;
    }

    void endOfPlayback_stopsTheStream_andSilencesItsMetadata()
    {
        QFETCH(bool, emptySource);
        ScriptedScheme scheme(u"http"_s);
        AurenPlayer player;
        QSignalSpy titles(&player, &AurenPlayer::currentPlayingForRadiosChanged);
        player.setSource(scheme.url(tone));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackState(), State::PlayingState, 10000);
        const std::shared_ptr<ScriptedStream> stream = scheme.last();
        QVERIFY(stream);
        QVERIFY(!stream->isStopped());

        if (emptySource)
            player.setSource(QUrl());
        else
            player.stop();
        QTRY_VERIFY_WITH_TIMEOUT(stream->isStopped(), 10000);

        AurenIcyMetadata late;
        late.setStreamTitle(u"From a stream that was let go"_s);
        Q_EMIT stream->metadataReady(late);
        QCOMPARE(titles.count(), 0);
        QCOMPARE(player.playbackState(), State::StoppedState);
    }
};

QTEST_GUILESS_MAIN(TestRadioSessionEnd)
#include "tst_radiosessionend.moc"
