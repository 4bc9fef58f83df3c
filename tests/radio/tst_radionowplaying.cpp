// The radio title when it is heard: an ICY stream whose audio changes from
// one tone to another at a known byte, with a metadata block at that byte,
// played on the test sink callback by callback. The title is announced when
// the block arrives (currentPlayingForRadiosChanged), and becomes nowPlaying
// when the first sample decoded from the bytes after it is rendered.

#include "PlayerRig.h"
#include "RawFloats.h"
#include "ScriptedHttpServer.h"
#include "TestMedia.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMp3FrameSamples = 1152;
constexpr int kChannels = 2;

QString mp3Tone(const QString &name, int frequency, double volume)
{
    return TestMedia::generate(name, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                      u"sine=frequency=%1:sample_rate=44100:duration=3,volume=%2"_s.arg(frequency).arg(volume),
                                      u"-ac"_s, u"2"_s, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s,
                                      u"-write_xing"_s, u"0"_s, u"-id3v2_version"_s, u"0"_s});
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray icyBlock(const QByteArray &text)
{
    const qsizetype padded = (text.size() + 15) / 16 * 16;
    return char(padded / 16) + text + QByteArray(padded - text.size(), '\0');
}

float peak(const std::vector<float> &samples, qint64 fromFrame, qint64 toFrame)
{
    float loudest = 0.0f;
    for (qint64 i = fromFrame * kChannels; i < toFrame * kChannels && i < qint64(samples.size()); ++i)
        loudest = std::max(loudest, std::abs(samples[std::size_t(i)]));
    return loudest;
}

} // namespace

class TestRadioNowPlaying : public QObject
{
    Q_OBJECT

    ScriptedHttpServer server;
    QByteArray response;
    // Connections that get the first part of the response only, then the
    // server closes them (a station dropping its listeners).
    int droppedConnections = 0;
    // Sample frames decoded from the bytes before the block: the first one
    // after it has this index.
    qint64 changeFrame = 0;
    QString tone;

    // Renders until the decoder has gone past the block while what was heard
    // stops short of it: the title's mark waits in the sink.
    bool playUpToTheMark(PlayerRig &rig)
    {
        const std::size_t mark = std::size_t(changeFrame * kChannels);
        return rig.renderUntil([&] { return rig.sink()->samplesProducedCount() > mark + 8192; }, false, 1000,
                               mark - 8192);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString first = mp3Tone(u"icy-first.mp3"_s, 440, 0.5);
        const QString second = mp3Tone(u"icy-second.mp3"_s, 880, 6.0);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const QString decoded = TestMedia::generate(u"icy-first.f32"_s, {u"-i"_s, first, u"-f"_s, u"f32le"_s});
        changeFrame = qint64(readRawFloats(decoded).size()) / kChannels;
        QVERIFY(changeFrame > 44100);
        // Longer than the station's first tone: the count of samples heard
        // passes the place the title's mark had in the stream let go.
        tone = TestMedia::tone(u"icy-after.flac"_s, 8.0);
        QVERIFY(!tone.isEmpty());

        // A block every metaInt bytes, the first one where the second tone begins.
        const QByteArray before = fileBytes(first);
        const QByteArray after = fileBytes(second);
        const qsizetype metaInt = before.size();
        QByteArray body = before + icyBlock("StreamTitle='Second';");
        for (qsizetype at = 0; at < after.size(); at += metaInt) {
            body += after.mid(at, metaInt);
            if (at + metaInt <= after.size())
                body += '\0';
        }
        response = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: " + QByteArray::number(metaInt)
            + "\r\nicy-name: Test Station\r\nicy-genre: Test\r\nicy-url: http://station.example/\r\n\r\n" + body;
        server.setResponder([this](ScriptedConnection &connection) {
            if (server.connectionCount() > droppedConnections) {
                connection.send(response);
                return;
            }
            connection.send(response.first(response.size() - 40000));
            connection.closeAfterSending();
        });
        QVERIFY(server.start());
    }

    void title_isHeardAtTheFirstSampleAfterItsBlock()
    {
        PlayerRig rig;
        QVERIFY(rig.isValid());
        rig.player().setSource(server.url(u"/station"_s));
        rig.player().play();
        QVERIFY(rig.renderUntil([&] { return !rig.eventsNamed(u"nowPlayingChanged"_s).empty(); }, false, 512));

        const std::vector<PlayerRig::Event> announced = rig.eventsNamed(u"currentPlayingForRadiosChanged"_s);
        const std::vector<PlayerRig::Event> heard = rig.eventsNamed(u"nowPlayingChanged"_s);
        QCOMPARE(announced.size(), 1u);
        QCOMPARE(announced[0].value.toString(), u"Second"_s);
        QCOMPARE(heard.size(), 1u);
        QCOMPARE(heard[0].value.toString(), u"Second"_s);
        const qint64 heardAt = qint64(heard[0].heard) / kChannels;
        qInfo("new tone from frame %lld, title heard after frame %lld", changeFrame, heardAt);
        QVERIFY(heardAt >= changeFrame);
        QVERIFY(heardAt <= changeFrame + kMp3FrameSamples);
        // Announced as the block arrived, about the whole first tone earlier.
        QVERIFY(qint64(announced[0].heard) / kChannels + 44100 <= changeFrame);
        QCOMPARE(rig.player().nowPlaying().streamTitle(), u"Second"_s);

        // The title came with the tone: quiet before, loud after (the second
        // file begins with the encoder's own short lead-in).
        QVERIFY(rig.renderUntil([&] { return rig.heard().size() >= std::size_t((changeFrame + 5000) * kChannels); },
                                false, 512));
        QVERIFY(peak(rig.heard(), changeFrame - 3000, changeFrame - 1200) < 0.2f);
        QVERIFY(peak(rig.heard(), changeFrame + 2500, changeFrame + 5000) > 0.5f);

        const AurenMetaData station = rig.player().metaData();
        QCOMPARE(station.value(u"icy-name"_s), u"Test Station"_s);
        QCOMPARE(station.value(u"icy-url"_s), u"http://station.example/"_s);
        QCOMPARE(station.genre(), u"Test"_s);
    }

    // A station that drops its listeners sends the title again on the new
    // connection (the stream starts over): announced twice, heard once.
    void titleRepeatedAfterAReconnect_isHeardOnce()
    {
        droppedConnections = server.connectionCount() + 1;
        PlayerRig rig;
        QVERIFY(rig.isValid());
        rig.player().setSource(server.url(u"/station"_s));
        rig.player().play();
        QVERIFY(rig.renderUntil([&] { return rig.eventsNamed(u"currentPlayingForRadiosChanged"_s).size() == 2; }));
        // Past the mark of the second connection: what the first one left
        // in the sample queue, then the first tone again.
        const std::size_t past = rig.heard().size() + 65536 + std::size_t((changeFrame + 4096) * kChannels);
        QVERIFY(rig.renderUntil([&] { return rig.heard().size() >= past; }));
        QCOMPARE(rig.eventsNamed(u"nowPlayingChanged"_s).size(), 1u);
        QCOMPARE(rig.player().nowPlaying().streamTitle(), u"Second"_s);
    }

    void titleOfAStreamLetGo_isNeverHeard_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("replaced by a file") << false;
        QTest::newRow("stopped, then a file") << true;
    }

    void titleOfAStreamLetGo_isNeverHeard()
    {
        QFETCH(bool, stopFirst);
        PlayerRig rig;
        QVERIFY(rig.isValid());
        AurenPlayer &player = rig.player();
        player.setSource(server.url(u"/station"_s));
        player.play();
        QVERIFY(playUpToTheMark(rig));
        QCOMPARE(rig.eventsNamed(u"currentPlayingForRadiosChanged"_s).size(), 1u);

        if (stopFirst) {
            player.stop();
            PlayerRig::deliverEvents();
        }
        player.setSource(QUrl::fromLocalFile(tone));
        player.play();
        const std::size_t from = rig.heard().size();
        QVERIFY(rig.renderUntil([&] { return rig.heard().size() >= from + std::size_t(2 * changeFrame * kChannels); }));
        QVERIFY(rig.eventsNamed(u"nowPlayingChanged"_s).empty());
        QVERIFY(player.nowPlaying().isNull());
        QVERIFY(player.metaData().value(u"icy-name"_s).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRadioNowPlaying)
#include "tst_radionowplaying.moc"
