#include "streams/BufferProgress.h"
#include "streams/Stream.h"
#include "hls/HlsStream.h"
#include "network/RadioStream.h"
#include "streams/OrvikIoStream.h"
#include "streams/StreamFactory.h"

#include <QSignalSpy>
#include <QRegularExpression>
#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;
using StreamFactory::StreamKind;

Q_DECLARE_METATYPE(StreamFactory::StreamKind)

namespace {

// Overrides only what a stream must provide, so that the defaults show.
class MinimalStream : public Stream
{
    Q_OBJECT

public:
    void setUrl(const QUrl &) override {}
    void start() override {}
    void stop() override {}
    int read(std::span<char>, const std::stop_token &) override { return 0; }
    BufferProgress *bufferProgress() const override { return m_progress.get(); }

private:
    std::unique_ptr<BufferProgress> m_progress = std::make_unique<BufferProgress>();
};

} // namespace

class TestStreamFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Routing is a pure function: it never logs.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
    }

    void routing_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<StreamKind>("kind");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("preWarm");

        QTest::newRow("local file") << QUrl::fromLocalFile(u"/music/a.flac"_s) << StreamKind::Local << true << true;
        QTest::newRow("relative local file") << QUrl::fromLocalFile(u"a.flac"_s) << StreamKind::Local << true << true;
        QTest::newRow("file url with host") << QUrl(u"file://server/share/a.flac"_s) << StreamKind::Local << true
                                            << true;
        QTest::newRow("content") << QUrl(u"content://media/external/audio/media/7"_s) << StreamKind::Local << true
                                 << true;
        QTest::newRow("http") << QUrl(u"http://radio.example/stream"_s) << StreamKind::Radio << false << false;
        QTest::newRow("https") << QUrl(u"https://radio.example/stream"_s) << StreamKind::Radio << false << false;
        QTest::newRow("upper-case scheme") << QUrl(u"HTTPS://radio.example/"_s) << StreamKind::Radio << false
                                           << false;
        QTest::newRow("audiocd") << QUrl(u"audiocd:/?device=/dev/sr0&track=3"_s) << StreamKind::Cd << false << true;
        QTest::newRow("sftp") << QUrl(u"sftp://host/music/a.mp3"_s) << StreamKind::Remote << false << false;
        QTest::newRow("other scheme") << QUrl(u"smb://host/share/a.mp3"_s) << StreamKind::Remote << false << false;
        QTest::newRow("no scheme") << QUrl(u"music/a.mp3"_s) << StreamKind::Remote << false << false;
        QTest::newRow("empty url") << QUrl() << StreamKind::Remote << false << false;
        QTest::newRow("near miss of content") << QUrl(u"contents://x/1"_s) << StreamKind::Remote << false << false;
        QTest::newRow("near miss of http") << QUrl(u"httpx://x/"_s) << StreamKind::Remote << false << false;
    }

    void routing()
    {
        QFETCH(QUrl, url);
        QFETCH(StreamKind, kind);
        QFETCH(bool, local);
        QFETCH(bool, preWarm);
        QCOMPARE(StreamFactory::streamKind(url), kind);
        QCOMPARE(StreamFactory::isLocalSource(url), local);
        QCOMPARE(StreamFactory::supportsGaplessPreWarm(url), preWarm);
    }

    void createStream_localSource_givesNone()
    {
        QVERIFY(!StreamFactory::createStream(QUrl::fromLocalFile(u"/music/a.flac"_s)));
        QVERIFY(!StreamFactory::createStream(QUrl(u"content://media/7"_s)));
    }

    void createStream_httpAndHttps_giveARadioStream_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("http") << QUrl(u"http://radio.example/stream"_s);
        QTest::newRow("https") << QUrl(u"https://radio.example/stream"_s);
    }

    void createStream_httpAndHttps_giveARadioStream()
    {
        QFETCH(QUrl, url);
        const std::shared_ptr<Stream> stream = StreamFactory::createStream(url);
        QVERIFY(qobject_cast<RadioStream *>(stream.get()));
        QVERIFY(!stream->parent());
        QVERIFY(!stream->isSeekable());
        QCOMPARE(stream->size(), -1);
        QVERIFY(stream->bufferProgress());
    }

    void createStream_m3u8Path_givesAnHlsStream_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("http") << QUrl(u"http://radio.example/live/index.m3u8"_s);
        QTest::newRow("https, upper case, query") << QUrl(u"https://radio.example/a/B.M3U8?token=1"_s);
    }
    void createStream_m3u8Path_givesAnHlsStream()
    {
        QFETCH(QUrl, url);
        const std::shared_ptr<Stream> stream = StreamFactory::createStream(url);
        QVERIFY(qobject_cast<HlsStream *>(stream.get()));
        QVERIFY(!stream->isSeekable());
        QVERIFY(!StreamFactory::supportsGaplessPreWarm(url));
    }

    void createStream_everyOtherScheme_givesAnOrvikIoStream_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("sftp") << QUrl(u"sftp://host/music/a.flac"_s);
        QTest::newRow("smb") << QUrl(u"smb://host/share/a.flac"_s);
        QTest::newRow("unknown scheme") << QUrl(u"nosuch://host/a.flac"_s);
        QTest::newRow("no scheme") << QUrl(u"music/a.flac"_s);
        QTest::newRow("empty url") << QUrl();
    }

    void createStream_everyOtherScheme_givesAnOrvikIoStream()
    {
        QFETCH(QUrl, url);
        const std::shared_ptr<Stream> stream = StreamFactory::createStream(url);
        QVERIFY(qobject_cast<OrvikIoStream *>(stream.get()));
        QVERIFY(!stream->parent());
        // The URL is the caller's to set.
        QVERIFY(!stream->isSeekable());
        QCOMPARE(stream->size(), -1);
        QVERIFY(stream->bufferProgress());
    }

    // Until a kind is part of the build its URLs get no stream; the caller
    // must be able to tell that apart from a local source and say why.
    void createStream_unavailableKind_givesNoneAndAClearError_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("cd") << QUrl(u"audiocd:/?track=1"_s) << u"audiocd:/?track=1"_s;
        QTest::newRow("remote with password") << QUrl(u"sftp://user:secret@host/a.mp3"_s)
                                              << u"sftp://user@host/a.mp3"_s;
    }

    void createStream_unavailableKind_givesNoneAndAClearError()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, shown);
        if (StreamFactory::createStream(url))
            QSKIP("this kind of stream is part of the build");
        QVERIFY(!StreamFactory::isLocalSource(url));
        const QString error = StreamFactory::unsupportedSourceError(url);
        QCOMPARE(error, u"This kind of source is not supported: "_s + shown);
        QVERIFY(!error.contains(u"secret"_s));
    }

    // The seam the player tests use: a registered scheme gets the maker's
    // stream whatever kind it routes to, until it is removed; local sources
    // never ask, and the kind stays what the URL says.
    void registerTestScheme_routesItsUrlsToTheMaker()
    {
        const auto made = std::make_shared<MinimalStream>();
        int asked = 0;
        const auto maker = [&](const QUrl &) -> std::shared_ptr<Stream> {
            ++asked;
            return made;
        };
        StreamFactory::registerTestScheme(u"scripted"_s, maker);
        StreamFactory::registerTestScheme(u"http"_s, maker);
        QCOMPARE(StreamFactory::createStream(QUrl(u"scripted:/a.flac"_s)), made);
        QCOMPARE(StreamFactory::createStream(QUrl(u"http://radio.example/"_s)), made);
        QVERIFY(!StreamFactory::createStream(QUrl::fromLocalFile(u"/a.flac"_s)));
        QCOMPARE(StreamFactory::streamKind(QUrl(u"scripted:/a.flac"_s)), StreamKind::Remote);
        QCOMPARE(StreamFactory::streamKind(QUrl(u"http://radio.example/"_s)), StreamKind::Radio);
        StreamFactory::registerTestScheme(u"scripted"_s, {});
        StreamFactory::registerTestScheme(u"http"_s, {});
        (void)StreamFactory::createStream(QUrl(u"scripted:/a.flac"_s));
        (void)StreamFactory::createStream(QUrl(u"http://radio.example/"_s));
        QCOMPARE(asked, 2);
    }

    void stream_defaults_answerUnknown()
    {
        MinimalStream stream;
        QCOMPARE(stream.seek(0), -1);
        QCOMPARE(stream.seek(100), -1);
        QCOMPARE(stream.isSeekable(), false);
        QCOMPARE(stream.size(), -1);
        QCOMPARE(stream.position(), -1);
        QVERIFY(stream.bufferProgress());
    }

    void stream_signals_carryTheirValuesAcrossQueuedConnections()
    {
        MinimalStream stream;
        QSignalSpy errors(&stream, &Stream::errorOccurred);
        QSignalSpy metadata(&stream, &Stream::metadataReady);
        QSignalSpy seekable(&stream, &Stream::seekableChanged);
        QList<AurenIcyMetadata> queued;
        QObject receiver;
        connect(&stream, &Stream::metadataReady, &receiver,
                [&queued](const AurenIcyMetadata &m) { queued << m; }, Qt::QueuedConnection);

        AurenIcyMetadata title;
        title.setStreamTitle(u"Artist - Song"_s);
        Q_EMIT stream.errorOccurred(u"gone"_s);
        Q_EMIT stream.metadataReady(title);
        Q_EMIT stream.seekableChanged(true);
        QCOMPARE(errors.value(0).value(0).toString(), u"gone"_s);
        QCOMPARE(metadata.value(0).value(0).value<AurenIcyMetadata>(), title);
        QCOMPARE(seekable.value(0).value(0).toBool(), true);
        QTRY_COMPARE(queued.size(), 1);
        QCOMPARE(queued.at(0), title);
    }
};

QTEST_GUILESS_MAIN(TestStreamFactory)
#include "tst_streamfactory.moc"
