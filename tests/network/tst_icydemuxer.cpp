/*
 * Checks that IcyDemuxer separates ICY metadata from audio, however the input is cut. The parser
 * is tested alone on single blocks; the demultiplexer is fed bodies built from recognisable audio
 * and padded blocks, and both sinks are recorded for comparison with what went in. State kept
 * between calls is the other subject: a partial block, the current interval and the last reported
 * metadata. reset() starts afresh with an interval, while clearPendingBytes() followed by
 * setIcyMetaInt() models a reconnect, which forgets the partial block but remembers the last
 * title.
 */
#include "network/IcyDemuxer.h"

#include <QTest>

#include <random>

using AurenMediaBackend::IcyDemuxer;

namespace {

using Fields = QHash<QString, QString>;

// One metadata block as a server sends it: length byte, text, NUL padding
// to a multiple of 16.
QByteArray block(const QByteArray &text)
{
    // Rounds up to the next multiple of 16: 19 bytes of text give 34 / 16 * 16 = 32, so the length
    // byte is 2 and 13 NULs follow. Empty text gives a single zero byte. The length byte holds at
    // most 255, so text may not exceed 4080 bytes.
    const qsizetype padded = (text.size() + 15) / 16 * 16;
    QByteArray result(1, char(padded / 16));
    result += text;
    result += QByteArray(padded - text.size(), '\0');
    return result;
}

// Audio bytes that tell where they came from, so that a lost, doubled or
// misplaced byte shows.
QByteArray audio(qsizetype n, int origin)
{
    QByteArray bytes(n, Qt::Uninitialized);
    // The origin shifts the whole pattern: origin 0 starts 0, 7, 14 and origin 1 starts 13, 20,
    // 27, so audio from neighbouring intervals cannot be confused.
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + origin * 13) % 256);
    return bytes;
}

struct Output {
    QByteArray audio;
    QStringList titles;
};

// Feeds `body` to `demuxer` in pieces of the given sizes (the last one
// repeated until the body is used up).
Output feed(IcyDemuxer &demuxer, const QByteArray &body, const QList<qsizetype> &pieces)
{
    Output out;
    const IcyDemuxer::AudioSink toAudio = [&out](QByteArrayView bytes) {
        // A sink must not be called without bytes. QVERIFY leaves only this lambda, but the
        // failure is still recorded for the running test.
        QVERIFY(!bytes.isEmpty());
        out.audio += bytes;
    };
    const IcyDemuxer::MetadataSink toTitles = [&out](const AurenIcyMetadata &metadata) {
        out.titles << metadata.streamTitle();
    };
    qsizetype at = 0;
    for (int i = 0; at < body.size(); ++i) {
        // The index stops at the last piece, and the size is cut to what is left. With pieces {5,
        // 2, 11} and a body of 20 bytes the calls get 5, 2, 11 and 2 bytes. Piece sizes must be
        // positive, or the loop would not advance.
        const qsizetype n = std::min(pieces.at(std::min<qsizetype>(i, pieces.size() - 1)), body.size() - at);
        demuxer.demultiplex(QByteArrayView(body).sliced(at, n), toAudio, toTitles);
        at += n;
    }
    return out;
}

} // namespace

class TestIcyDemuxer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseBlock_readsTheFields_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<Fields>("custom");
        QTest::newRow("title and empty url") << QByteArray("StreamTitle='Artist - Song';StreamUrl='';") << "Artist - Song"
                                             << "" << Fields{};
        QTest::newRow("doubled apostrophe") << QByteArray("StreamTitle='It''s here';") << "It's here" << "" << Fields{};
        // A lone apostrophe does not end the value: only the one followed by the semicolon does.
        QTest::newRow("quotes inside") << QByteArray("StreamTitle='Rock 'n' Roll';") << "Rock 'n' Roll" << ""
                                       << Fields{};
        QTest::newRow("padded") << QByteArray("StreamTitle=' Padded ';") << "Padded" << "" << Fields{};
        // Keys are compared exactly, so the lower-case spelling ends up among the custom fields
        // and leaves the title empty.
        QTest::newRow("case matters") << QByteArray("streamtitle='x';") << "" << ""
                                      << Fields{{QStringLiteral("streamtitle"), QStringLiteral("x")}};
        QTest::newRow("custom fields") << QByteArray("StreamTitle='x';Genre='Jazz';Bitrate='128';") << "x" << ""
                                       << Fields{{QStringLiteral("Genre"), QStringLiteral("Jazz")},
                                                 {QStringLiteral("Bitrate"), QStringLiteral("128")}};
        QTest::newRow("url") << QByteArray("StreamTitle='a';StreamUrl='http://x/';") << "a" << "http://x/"
                             << Fields{};
        QTest::newRow("no closing semicolon") << QByteArray("StreamTitle='end'") << "end" << "" << Fields{};
        // The later value replaces the earlier one.
        QTest::newRow("repeated key") << QByteArray("StreamTitle='one';StreamTitle='two';") << "two" << ""
                                      << Fields{};
        // The explicit size is needed because the literal contains a NUL: 16 bytes of title field,
        // the NUL, and 10 bytes that must be ignored.
        QTest::newRow("cut at NUL") << QByteArray("StreamTitle='a';\0Genre='b';", 27) << "a" << "" << Fields{};
        QTest::newRow("starts with NUL") << QByteArray("\0StreamTitle='a';", 17) << "" << "" << Fields{};
        QTest::newRow("utf-8") << QByteArray("StreamTitle='Caf\xc3\xa9';") << QString::fromUtf8("Caf\xc3\xa9") << ""
                               << Fields{};
        // A lone 0xe9 is not valid UTF-8, so the text is read as Latin-1 and gives the same title
        // as the two-byte form in the row above.
        QTest::newRow("latin-1") << QByteArray("StreamTitle='Caf\xe9';") << QString::fromUtf8("Caf\xc3\xa9") << ""
                                 << Fields{};
        QTest::newRow("field without quotes is skipped") << QByteArray("Genre=Jazz;StreamTitle='t';") << "t" << ""
                                                         << Fields{};
        // Without a closing quote the field is dropped, not reported with the text read so far.
        QTest::newRow("unterminated quote") << QByteArray("StreamTitle='open;") << "" << "" << Fields{};
        QTest::newRow("garbage") << QByteArray("=;=';''';;=''") << "" << "" << Fields{};
        QTest::newRow("empty") << QByteArray() << "" << "" << Fields{};
    }

    void parseBlock_readsTheFields()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(Fields, custom);
        const AurenIcyMetadata parsed = IcyDemuxer::parseBlock(bytes);
        QCOMPARE(parsed.streamTitle(), title);
        QCOMPARE(parsed.streamUrl(), url);
        QCOMPARE(parsed.customFields(), custom);
    }

    void parseBlock_ofNothing_equalsADefaultValue()
    {
        // A block of padding alone carries no fields, so it has to compare equal to a
        // default-constructed value.
        QVERIFY(IcyDemuxer::parseBlock(QByteArray(32, '\0')).isNull());
        QCOMPARE(IcyDemuxer::parseBlock(QByteArray(32, '\0')), AurenIcyMetadata());
    }

    // The same body cut into pieces of every kind: blocks split after their
    // length byte, inside their text, pieces of one byte, and pieces larger
    // than an interval. The audio arrives whole and in order, without a
    // block's byte, and each changed title once.
    void demultiplex_deliversAudioAndTitles_whateverThePieces_data()
    {
        QTest::addColumn<qint64>("metaInt");
        QTest::addColumn<QList<qsizetype>>("pieces");
        // Larger than any body here, so feed() passes everything in one call.
        QTest::newRow("whole body") << qint64(16000) << QList<qsizetype>{1 << 30};
        QTest::newRow("one byte at a time") << qint64(16000) << QList<qsizetype>{1};
        // The first piece is 16000 audio bytes plus the length byte; the text then comes 7 bytes
        // at a time.
        QTest::newRow("split after the length byte") << qint64(16000) << QList<qsizetype>{16001, 7};
        // 16000 audio bytes, the length byte and the first 9 bytes of text, then the rest in large
        // pieces.
        QTest::newRow("split inside the text") << qint64(16000) << QList<qsizetype>{16010, 100000};
        QTest::newRow("split right before the length byte") << qint64(16000) << QList<qsizetype>{16000, 3};
        QTest::newRow("pieces of a socket read") << qint64(16000) << QList<qsizetype>{16384};
        QTest::newRow("odd pieces") << qint64(16000) << QList<qsizetype>{4999, 13, 1, 40000, 17};
        // With an interval of 1 each audio byte is followed by a block, which exercises the switch
        // between audio and metadata most often.
        QTest::newRow("tiny interval, one byte") << qint64(1) << QList<qsizetype>{1};
        QTest::newRow("tiny interval, odd pieces") << qint64(3) << QList<qsizetype>{5, 2, 11};
    }

    void demultiplex_deliversAudioAndTitles_whateverThePieces()
    {
        QFETCH(qint64, metaInt);
        QFETCH(QList<qsizetype>, pieces);
        // Three of the six blocks give a title. The second repeats the first, and the two empty
        // ones are a single zero byte, which means nothing has changed and must not clear the
        // title.
        const QList<QByteArray> texts{"StreamTitle='first';", "StreamTitle='first';", "",
                                      "StreamTitle='It''s the second one, longer than sixteen bytes';",
                                      "", "StreamTitle='third';StreamUrl='';"};
        QByteArray body;
        QByteArray expectedAudio;
        for (int i = 0; i < texts.size(); ++i) {
            const QByteArray part = audio(metaInt, i);
            body += part + block(texts.at(i));
            expectedAudio += part;
        }
        // The body ends inside an interval, so audio must come out without waiting for the next
        // block: 8001 of 16000 bytes, or 2 of 3. For an interval of 1 the tail is that one byte,
        // and left() keeps it from exceeding the interval.
        body += audio(metaInt / 2 + 1, 99).left(metaInt);
        expectedAudio += audio(metaInt / 2 + 1, 99).left(metaInt);

        IcyDemuxer demuxer;
        demuxer.reset(metaInt);
        const Output out = feed(demuxer, body, pieces);
        QCOMPARE(out.audio.size(), expectedAudio.size());
        QVERIFY(out.audio == expectedAudio);
        QCOMPARE(out.titles, (QStringList{"first", "It's the second one, longer than sixteen bytes", "third"}));
        // No block is open at the end, so nothing may be held back.
        QCOMPARE(demuxer.pendingBytes(), 0);
    }

    // 16000 audio bytes, a length byte 2 and 32 metadata bytes, then more
    // audio: exactly the audio reaches the buffer.
    void demultiplex_withTheIcecastInterval_keepsExactlyTheAudio()
    {
        const QByteArray first = audio(16000, 1);
        // The text takes 28 bytes and the four NULs fill it up to 32, matching the length byte 2
        // written below.
        const QByteArray text("StreamTitle='Artist - Song';\0\0\0\0", 32);
        const QByteArray second = audio(5000, 2);
        IcyDemuxer demuxer;
        demuxer.reset(16000);
        const Output out = feed(demuxer, first + char(2) + text + second, {1 << 30});
        QVERIFY(out.audio == first + second);
        QCOMPARE(out.titles, QStringList{"Artist - Song"});
    }

    void demultiplex_withoutInterval_passesEveryByte()
    {
        // With interval 0 there is no metadata, so even a well-formed block has to come out as
        // audio, its length byte and padding included.
        const QByteArray body = audio(40000, 3) + block("StreamTitle='not metadata';");
        IcyDemuxer demuxer;
        demuxer.reset(0);
        const Output out = feed(demuxer, body, {777});
        QVERIFY(out.audio == body);
        QVERIFY(out.titles.isEmpty());
    }

    void repeats_areSuppressed_untilAFreshStart()
    {
        IcyDemuxer demuxer;
        demuxer.reset(10);
        const QByteArray round = audio(10, 0) + block("StreamTitle='same';");
        QCOMPARE(feed(demuxer, round + round + round, {1 << 30}).titles, QStringList{"same"});

        // A reconnect: off until the new response announces its interval,
        // and the unchanged title stays unreported.
        demuxer.clearPendingBytes();
        // Clearing also sets the interval to 0. The 5 bytes fed next therefore pass through as
        // plain audio and do not count towards the next interval.
        QCOMPARE(demuxer.icyMetaInt(), 0);
        QCOMPARE(feed(demuxer, audio(5, 0), {1 << 30}).audio.size(), 5);
        demuxer.setIcyMetaInt(10);
        QVERIFY(feed(demuxer, round, {1 << 30}).titles.isEmpty());

        // reset(), unlike the reconnect above, forgets the last title, so the same block is
        // reported again.
        demuxer.reset(10);
        QCOMPARE(feed(demuxer, round, {1 << 30}).titles, QStringList{"same"});

        // Emptied metadata after a title is a change, reported once.
        const QByteArray silent = audio(10, 0) + block(QByteArray(16, '\0'));
        // The block has length byte 1 and 16 NULs, so it is a real block without fields, not the
        // zero byte for no change. The first one empties the title and the second repeats that
        // state.
        QCOMPARE(feed(demuxer, silent + silent, {1 << 30}).titles, QStringList{QString()});
    }

    void aPartialBlock_isDroppedByAReconnect()
    {
        IcyDemuxer demuxer;
        demuxer.reset(10);
        const QByteArray whole = audio(10, 0) + block("StreamTitle='cut short by the reconnect';");
        Output out = feed(demuxer, whole.left(20), {1 << 30});
        QCOMPARE(out.audio.size(), 10);
        // Of the 20 bytes, 10 were audio. The other 10 are the length byte and 9 bytes of text, so
        // the length byte counts as pending.
        QCOMPARE(demuxer.pendingBytes(), 10);
        demuxer.clearPendingBytes();
        QCOMPARE(demuxer.pendingBytes(), 0);
        demuxer.setIcyMetaInt(10);
        out = feed(demuxer, audio(10, 4) + block("StreamTitle='after';"), {1 << 30});
        // If the old 10 bytes had survived, the new audio would have been taken for the rest of
        // the cut block.
        QVERIFY(out.audio == audio(10, 4));
        QCOMPARE(out.titles, QStringList{"after"});
    }

    // A receiver that restarts the stream while it is told of a title: the
    // rest of that input belongs to the old transfer and is dropped.
    void aResetDuringAnEmission_dropsTheRestOfTheInput()
    {
        IcyDemuxer demuxer;
        demuxer.reset(10);
        QByteArray delivered;
        int titles = 0;
        const QByteArray body = audio(10, 0) + block("StreamTitle='a';") + audio(10, 1) + block("StreamTitle='b';");
        demuxer.demultiplex(
            body, [&delivered](QByteArrayView bytes) { delivered += bytes; },
            [&](const AurenIcyMetadata &) {
                ++titles;
                demuxer.clearPendingBytes();
            });
        // The second block and the audio before it were in the same call, yet neither sink sees
        // them once the first title's receiver has cleared the demultiplexer.
        QCOMPARE(titles, 1);
        QVERIFY(delivered == audio(10, 0));
        QCOMPARE(demuxer.pendingBytes(), 0);
    }

    // The largest block a length byte can announce, arriving a byte at a
    // time: held until complete, never more than that.
    void theLargestBlock_isHeldUntilComplete_andNoMore()
    {
        IcyDemuxer demuxer;
        demuxer.reset(4);
        QByteArray text = "StreamTitle='" + QByteArray(4000, 'z') + "';";
        // Length byte 255 announces 255 * 16 = 4080 bytes. The text has 4015, so 65 NULs complete
        // the block. The byte has to be read as unsigned, since a signed char would make it -1.
        QByteArray body = audio(4, 0) + char(255) + text + QByteArray(4080 - text.size(), '\0') + audio(4, 1);
        qsizetype most = 0;
        Output out;
        for (qsizetype i = 0; i < body.size(); ++i) {
            demuxer.demultiplex(
                QByteArrayView(body).sliced(i, 1), [&out](QByteArrayView bytes) { out.audio += bytes; },
                [&out](const AurenIcyMetadata &metadata) { out.titles << metadata.streamTitle(); });
            most = std::max(most, demuxer.pendingBytes());
        }
        // Before the last byte arrives, the length byte and 4079 of the 4080 are held, which makes
        // 4080. The last byte completes the block within its call, so a reading taken after the
        // call finds nothing pending.
        QCOMPARE(most, 4080);
        QVERIFY(out.audio == audio(4, 0) + audio(4, 1));
        QCOMPARE(out.titles, QStringList{QString(4000, u'z')});
    }
};

QTEST_GUILESS_MAIN(TestIcyDemuxer)
#include "tst_icydemuxer.moc"
