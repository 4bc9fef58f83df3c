// The QML module in a process that has loaded the library through C++: what
// QML may create and what it is refused with which reason, the enumerations,
// the value types reached through bindings, and importing in several
// engines, with or without the module's import directory.

#include "AudioSink.h"
#include "AurenCdTocReader.h"
#include "AurenIcyMetadata.h"
#include "AurenPlayer.h"
#include "AurenQmlRegistration.h"
#include "QmlTestSupport.h"

#include <QFile>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace QmlTestSupport;

namespace {

// An engine that finds the module either in the build tree's import
// directory (and so could load the plug-in) or only through the library's
// own registration.
std::unique_ptr<QQmlEngine> makeEngine(bool withImportDir)
{
    auto engine = std::make_unique<QQmlEngine>();
    if (withImportDir)
        engine->addImportPath(QStringLiteral(AUREN_TEST_QML_DIR));
    return engine;
}

} // namespace

class TestQmlModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSinkPlugins(); }

    // Every path here is meant to be quiet.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void uncreatableTypes_areRefusedWithTheirReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("AurenAudioOutput") << QByteArray("AurenAudioOutput {}")
                                          << u"Instances are created and owned by AurenPlayer"_s;
        QTest::newRow("AurenSpectrumAnalyzer") << QByteArray("AurenSpectrumAnalyzer {}")
                                               << u"Construct it in C++ with a AurenPlayer"_s;
    }

    void uncreatableTypes_areRefusedWithTheirReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        const auto engine = makeEngine(false);
        const Created created = create(*engine, body);
        QVERIFY(!created.object);
        QVERIFY2(created.errors.contains(reason), qPrintable(created.errors));
    }

    // The module definition the library carries, line by line.
    void moduleDefinition_isEmbeddedInTheLibrary()
    {
        QFile qmldir(u":/qt/qml/org/orvik/aurenmediabackend/qmldir"_s);
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        QCOMPARE(qmldir.readAll(), QByteArray("module org.orvik.aurenmediabackend\n"
                                              "export 1.0\n"
                                              "linktarget aurenmediabackendplugin\n"
                                              "optional plugin aurenmediabackendplugin\n"
                                              "classname AurenMediaBackendPlugin\n"
                                              "typeinfo AurenMediaBackend.qmltypes\n"
                                              "depends QtCore\n"
                                              "prefer :/qt/qml/org/orvik/aurenmediabackend/\n"
                                              "\n"));
    }

    // Twice in each engine, in two engines at once, with and without the
    // import directory: the library is already loaded and registered.
    void player_isCreatableInEveryEngine_data()
    {
        QTest::addColumn<bool>("withImportDir");
        QTest::newRow("import directory") << true;
        QTest::newRow("no import directory") << false;
    }

    void player_isCreatableInEveryEngine()
    {
        QFETCH(bool, withImportDir);
        const auto first = makeEngine(withImportDir);
        const auto second = makeEngine(withImportDir);
        for (QQmlEngine *engine : {first.get(), second.get(), first.get()}) {
            const Created created = create(*engine, "AurenPlayer { }");
            QVERIFY2(created.object, qPrintable(created.errors));
            const auto *player = qobject_cast<AurenPlayer *>(created.object.get());
            QVERIFY(player);
            // Only the automatic choice reaches the test output, whose
            // plug-in id names no backend.
            QCOMPARE(player->audioOutput()->backend(), AurenAudioOutput::Backend::Auto);
            QCOMPARE(player->audioOutput()->sink()->metaObject()->className(), "AurenMediaBackend::TestAudioSink");
        }
        // A repeated registration leaves the types as they are.
        qml_register_types_org_orvik_aurenmediabackend();
        QVERIFY(create(*first, "AurenPlayer { }").object);
    }

    void enumerations_areReachedThroughTheirTypes()
    {
        const auto engine = makeEngine(false);
        const Created created = create(*engine, R"(import QtQml
QtObject {
    property int playing: AurenPlayer.PlayingState
    property int invalid: AurenPlayer.InvalidMedia
    property int formatError: AurenPlayer.FormatError
    property int pipeWire: AurenAudioOutput.PipeWire
    property int sdl: AurenAudioOutput.SDL
    property int bars: AurenSpectrumAnalyzer.BarsOnly
})");
        QVERIFY2(created.object, qPrintable(created.errors));
        const QObject &o = *created.object;
        QCOMPARE(o.property("playing").toInt(), int(AurenPlayer::PlaybackState::PlayingState));
        QCOMPARE(o.property("invalid").toInt(), int(AurenPlayer::MediaStatus::InvalidMedia));
        QCOMPARE(o.property("formatError").toInt(), int(AurenPlayer::Error::FormatError));
        QCOMPARE(o.property("pipeWire").toInt(), int(AurenAudioOutput::Backend::PipeWire));
        QCOMPARE(o.property("sdl").toInt(), int(AurenAudioOutput::Backend::SDL));
        QCOMPARE(o.property("bars").toInt(), 1);
    }

    // The player's radio signal carries the value type; a property of that
    // type, bound through, shows its fields.
    void player_replayGainSettings_areSetFromBindings()
    {
        const auto engine = makeEngine(false);
        const Created created = create(*engine, R"(AurenPlayer {
    replayGainMode: AurenPlayer.Album
    replayGainPreamp: 4.5
    replayGainPreventClipping: false
    replayGainFallback: -20
})");
        QVERIFY2(created.object, qPrintable(created.errors));
        const auto *player = qobject_cast<AurenPlayer *>(created.object.get());
        QVERIFY(player);
        QCOMPARE(player->replayGainMode(), AurenPlayer::ReplayGainMode::Album);
        QCOMPARE(player->replayGainPreamp(), 4.5);
        QCOMPARE(player->replayGainPreventClipping(), false);
        QCOMPARE(player->replayGainFallback(), -15.0); // clamped
        const AurenMediaBackend::ReplayGainSettings applied = player->audioOutput()->sink()->replayGain();
        QCOMPARE(applied.mode, AurenMediaBackend::ReplayGainSettings::Mode::Album);
        QCOMPARE(applied.preampDb, 4.5f);
        QCOMPARE(applied.fallbackDb, -15.0f);
    }

    void icyMetadata_fieldsReachBindings()
    {
        const auto engine = makeEngine(false);
        const Created created = create(*engine, R"(AurenPlayer {
    property aurenIcyMetadata announced
    readonly property string title: announced.streamTitle
    readonly property string station: announced.streamUrl
    readonly property bool empty: announced.isNull
    onCurrentPlayingForRadiosChanged: (metadata) => announced = metadata
})");
        QVERIFY2(created.object, qPrintable(created.errors));
        QObject &o = *created.object;
        QVERIFY(o.property("empty").toBool());

        AurenIcyMetadata metadata;
        metadata.setStreamTitle(u"Artist – Song"_s);
        metadata.setStreamUrl(u"https://radio.example/"_s);
        Q_EMIT qobject_cast<AurenPlayer *>(&o)->currentPlayingForRadiosChanged(metadata);
        QCOMPARE(o.property("title").toString(), u"Artist – Song"_s);
        QCOMPARE(o.property("station").toString(), u"https://radio.example/"_s);
        QVERIFY(!o.property("empty").toBool());
    }

    // What is being heard reaches bindings through the player's own
    // properties: the radio title and the tags, empty before any source.
    void heardProperties_reachBindings()
    {
        const auto engine = makeEngine(false);
        const Created created = create(*engine, R"(AurenPlayer {
    readonly property string heard: nowPlaying.streamTitle
    readonly property bool nothingHeard: nowPlaying.isNull
    readonly property string artist: metaData.artist
    readonly property int track: metaData.trackNumber
    readonly property bool noTags: metaData.isEmpty
})");
        QVERIFY2(created.object, qPrintable(created.errors));
        QObject &o = *created.object;
        QVERIFY(o.property("heard").toString().isEmpty());
        QVERIFY(o.property("nothingHeard").toBool());
        QVERIFY(o.property("artist").toString().isEmpty());
        QCOMPARE(o.property("track").toInt(), 0);
        QVERIFY(o.property("noTags").toBool());
    }

    // A table of contents reaches QML by value; its track list is walked as
    // a JavaScript sequence and each track read by property.
    void cdTracks_areIterated()
    {
        const auto engine = makeEngine(false);
        const Created created = create(*engine, R"(AurenCdTocReader {
    property var numbers: []
    property var urls: []
    property int audioTracks: 0
    property int seconds: 0
    onTocReady: (toc) => {
        const n = [], u = [];
        for (const track of toc.tracks) {
            n.push(track.number);
            u.push(track.url.toString());
            if (track.audio)
                ++audioTracks;
        }
        numbers = n;
        urls = u;
        seconds = toc.tracks[0].duration.seconds;
    }
})");
        QVERIFY2(created.object, qPrintable(created.errors));
        QObject &o = *created.object;
        const QList<AurenCdTrack> tracks{
            AurenCdTrack(1, true, 150, 750, QUrl(u"audiocd:/1"_s)),
            AurenCdTrack(2, true, 900, 1500, QUrl(u"audiocd:/2"_s)),
            AurenCdTrack(3, false, 2400, 600, QUrl()),
        };
        Q_EMIT qobject_cast<AurenCdTocReader *>(&o)->tocReady(AurenCdToc(u"/dev/cdrom"_s, 3000, tracks));
        QCOMPARE(o.property("numbers").toList(), QVariantList({1, 2, 3}));
        QCOMPARE(o.property("urls").toStringList(), QStringList({u"audiocd:/1"_s, u"audiocd:/2"_s, QString()}));
        QCOMPARE(o.property("audioTracks").toInt(), 2);
        QCOMPARE(o.property("seconds").toInt(), 10);
    }
};

QTEST_GUILESS_MAIN(TestQmlModule)
#include "tst_qmlmodule.moc"
