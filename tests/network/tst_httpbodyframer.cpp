#include "network/HttpBodyFramer.h"
#include "network/HttpHeaders.h"

#include <QTest>

using namespace AurenMediaBackend;

namespace {

struct Fed {
    QList<QByteArray> pieces;
    bool wellFormed = true;
    QByteArray joined() const { return pieces.join(); }
};

// Feeds `input` in pieces of `step` bytes (all at once for 0) through the
// operation the transport uses for the current framing.
Fed feedInSteps(HttpBodyFramer &framer, const QByteArray &input, qsizetype step = 0)
{
    Fed fed;
    const HttpBodyFramer::Sink sink = [&fed](QByteArrayView piece) {
        if (piece.isEmpty())
            qWarning("empty piece");
        fed.pieces << piece.toByteArray();
    };
    const qsizetype size = step > 0 ? step : std::max<qsizetype>(input.size(), 1);
    for (qsizetype at = 0; at < input.size() && fed.wellFormed && !framer.isComplete(); at += size) {
        const QByteArrayView piece = QByteArrayView(input).sliced(at, std::min(size, input.size() - at));
        auto &state = framer.currentState();
        if (auto *fixed = std::get_if<HttpBodyFramer::FixedLength>(&state))
            framer.feedFixedLength(*fixed, piece, sink);
        else if (auto *chunked = std::get_if<HttpBodyFramer::Chunked>(&state))
            fed.wellFormed = framer.feedChunked(*chunked, piece, sink);
        else
            fed.pieces << piece.toByteArray();
    }
    return fed;
}

HttpHeaders headersOf(std::initializer_list<std::pair<QByteArray, QByteArray>> fields)
{
    HttpHeaders headers;
    for (const auto &[name, value] : fields)
        headers.append(name, value);
    return headers;
}

} // namespace

class TestHttpBodyFramer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startFromHeaders_choosesTheFraming_data()
    {
        QTest::addColumn<QByteArray>("transferEncoding"); // empty: absent
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<int>("framing"); // variant index
        QTest::addColumn<bool>("complete");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << 0 << false;
        QTest::newRow("length") << QByteArray() << QByteArray("10") << 1 << false;
        QTest::newRow("length 0") << QByteArray() << QByteArray("0") << 1 << true;
        QTest::newRow("length not a number") << QByteArray() << QByteArray("10 bytes") << 0 << false;
        QTest::newRow("negative length") << QByteArray() << QByteArray("-4") << 0 << false;
        QTest::newRow("chunked") << QByteArray("chunked") << QByteArray() << 2 << false;
        QTest::newRow("chunked wins over length") << QByteArray("gzip, Chunked") << QByteArray("10") << 2 << false;
        QTest::newRow("chunked with length 0") << QByteArray("CHUNKED") << QByteArray("0") << 2 << false;
        QTest::newRow("other coding") << QByteArray("gzip") << QByteArray("10") << 1 << false;
    }
    void startFromHeaders_choosesTheFraming()
    {
        QFETCH(QByteArray, transferEncoding);
        QFETCH(QByteArray, contentLength);
        HttpHeaders headers;
        if (!transferEncoding.isEmpty())
            headers.append("Transfer-Encoding", transferEncoding);
        if (!contentLength.isEmpty())
            headers.append("Content-Length", contentLength);
        HttpBodyFramer framer;
        framer.startFromHeaders(headers);
        QTEST(int(framer.currentState().index()), "framing");
        QTEST(framer.isComplete(), "complete");
    }

    void fixedLength_deliversTheDeclaredBytesOnly()
    {
        HttpBodyFramer framer;
        framer.startFromHeaders(headersOf({{"Content-Length", "10"}}));
        Fed fed = feedInSteps(framer, "0123");
        QCOMPARE(fed.joined(), QByteArray("0123"));
        QVERIFY(!framer.isComplete());
        QVERIFY(framer.isTruncated());
        fed = feedInSteps(framer, "456789abcde");
        QCOMPARE(fed.joined(), QByteArray("456789"));
        QVERIFY(framer.isComplete());
        QVERIFY(!framer.isTruncated());
        QCOMPARE(framer.feed("more"), std::optional<QByteArray>(QByteArray()));
    }

    void lengthZeroAndUntilClose_areNeverTruncated()
    {
        HttpBodyFramer framer;
        framer.start(false, 0);
        QVERIFY(framer.isComplete());
        QVERIFY(!framer.isTruncated());
        QCOMPARE(framer.feed("ignored"), std::optional<QByteArray>(QByteArray()));
        framer.start(false, -1);
        QVERIFY(!framer.isTruncated());
        QCOMPARE(framer.feed("every byte"), std::optional<QByteArray>(QByteArray("every byte")));
        QVERIFY(!framer.isTruncated());
        QVERIFY(!framer.isComplete());
    }

    void chunked_decodesWellFormedBodies_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("complete");
        QTest::newRow("one chunk") << QByteArray("5\r\nhello\r\n0\r\n\r\n") << QByteArray("hello") << true;
        QTest::newRow("two chunks") << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                                    << QByteArray("hello world") << true;
        QTest::newRow("extension") << QByteArray("1A;name=value\r\n" + QByteArray(26, 'x') + "\r\n0\r\n\r\n")
                                   << QByteArray(26, 'x') << true;
        QTest::newRow("lower-case hex") << QByteArray("1a\r\n" + QByteArray(26, 'y') + "\r\n0\r\n\r\n")
                                        << QByteArray(26, 'y') << true;
        QTest::newRow("leading zeros") << QByteArray("001A\r\n" + QByteArray(26, 'z') + "\r\n0\r\n\r\n")
                                       << QByteArray(26, 'z') << true;
        QTest::newRow("blanks around size") << QByteArray(" 3 ; ext \r\nabc\r\n0\r\n\r\n") << QByteArray("abc")
                                            << true;
        QTest::newRow("trailers") << QByteArray("3\r\nabc\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n")
                                  << QByteArray("abc") << true;
        QTest::newRow("data without CR LF after") << QByteArray("3\r\nabc3\r\ndef\r\n0\r\n\r\n")
                                                  << QByteArray("abcdef") << true;
        QTest::newRow("no last chunk yet") << QByteArray("3\r\nabc\r\n") << QByteArray("abc") << false;
        QTest::newRow("in trailers") << QByteArray("0\r\nExpires: never\r\n") << QByteArray() << false;
    }
    void chunked_decodesWellFormedBodies()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, body);
        QFETCH(bool, complete);
        for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(7)}) {
            HttpBodyFramer framer;
            framer.start(true, -1);
            const Fed fed = feedInSteps(framer, input, step);
            QVERIFY2(fed.wellFormed, qPrintable(QString::number(step)));
            QCOMPARE(fed.joined(), body);
            QCOMPARE(framer.isComplete(), complete);
            QCOMPARE(framer.isTruncated(), !complete);
        }
    }

    void chunked_oneByteFeeds_deliverEachDataByteAsItArrives()
    {
        HttpBodyFramer framer;
        framer.start(true, 10);
        const QByteArray input = "5\r\nhello\r\n0\r\n\r\n";
        const Fed fed = feedInSteps(framer, input, 1);
        QVERIFY(fed.wellFormed);
        QCOMPARE(fed.pieces, (QList<QByteArray>{"h", "e", "l", "l", "o"}));
        QVERIFY(framer.isComplete());
    }

    void chunked_completesOnlyWithTheLastByte()
    {
        HttpBodyFramer framer;
        framer.start(true, -1);
        const QByteArray input = "5\r\nhello\r\n0\r\n\r\n";
        QVERIFY(feedInSteps(framer, input.chopped(1)).wellFormed);
        QVERIFY(!framer.isComplete());
        QVERIFY(framer.isTruncated());
        QVERIFY(feedInSteps(framer, input.right(1)).wellFormed);
        QVERIFY(framer.isComplete());
    }

    void chunked_refusesMalformedCoding_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty size line") << QByteArray("\r\n");
        QTest::newRow("empty size line after data") << QByteArray("5\r\nhello\r\n\r\n0\r\n\r\n");
        QTest::newRow("not hex") << QByteArray("xyz\r\n");
        QTest::newRow("negative") << QByteArray("-5\r\n");
        QTest::newRow("only extension") << QByteArray(";ext\r\n");
        QTest::newRow("0x prefix") << QByteArray("0x5\r\nhello");
        QTest::newRow("plus") << QByteArray("+5\r\nhello");
        QTest::newRow("overflow") << QByteArray("8000000000000000\r\n");
        QTest::newRow("after data") << QByteArray("3\r\nabcZZ\r\n");
        QTest::newRow("size line too long") << QByteArray(65537, '1');
        QTest::newRow("trailer line too long") << QByteArray("0\r\n" + QByteArray(65537, 't'));
        QTest::newRow("trailers too long") << QByteArray("0\r\n" + QByteArray(32767, 't') + "\r\n"
                                                         + QByteArray(32767, 'u') + "\r\n\r\n");
        QTest::newRow("too much after the end") << QByteArray("0\r\n\r\n" + QByteArray(65537, 'g'));
    }
    void chunked_refusesMalformedCoding()
    {
        QFETCH(QByteArray, input);
        HttpBodyFramer framer;
        framer.start(true, -1);
        QCOMPARE(framer.feed(input), std::nullopt);
    }

    void chunked_heldBackBytesStopAtTheLimit_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("size line") << QByteArray();
        QTest::newRow("trailer line") << QByteArray("0\r\n");
    }
    void chunked_heldBackBytesStopAtTheLimit()
    {
        QFETCH(QByteArray, prefix);
        HttpBodyFramer framer;
        framer.start(true, -1);
        QVERIFY(framer.feed(prefix).has_value());
        // Exactly the limit is held back and the call succeeds; one byte more
        // is refused, also when it comes in a later call.
        QCOMPARE(framer.feed(QByteArray(65536, '1')), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(framer.feed("1"), std::nullopt);
    }

    void chunked_trailersAtTheLimit_complete()
    {
        HttpBodyFramer framer;
        framer.start(true, -1);
        // Two trailer lines of 32765 bytes and the empty line: 65536 bytes of
        // trailers with their CR LFs.
        const QByteArray input = "0\r\n" + QByteArray(32765, 't') + "\r\n" + QByteArray(32765, 'u') + "\r\n\r\n";
        QCOMPARE(framer.feed(input), std::optional<QByteArray>(QByteArray()));
        QVERIFY(framer.isComplete());
    }

    void restart_dropsTheEarlierBody()
    {
        HttpBodyFramer framer;
        framer.start(true, -1);
        QVERIFY(framer.feed("5\r\nhel").has_value());
        framer.start(true, -1);
        QCOMPARE(framer.feed("2\r\nok\r\n0\r\n\r\n"), std::optional<QByteArray>(QByteArray("ok")));
        QVERIFY(framer.isComplete());
    }
};

QTEST_GUILESS_MAIN(TestHttpBodyFramer)
#include "tst_httpbodyframer.moc"
