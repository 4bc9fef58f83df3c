#include "network/HttpProtocol.h"

#include <QTest>

using namespace AurenMediaBackend;
using namespace AurenMediaBackend::HttpProtocol;


namespace {

IcyResponse parsed(QByteArrayView head)
{
    auto result = parseIcyResponse(head);
    if (auto *response = std::get_if<IcyResponse>(&result))
        return std::move(*response);
    qWarning() << "not parsed:" << head;
    return {};
}

QList<QByteArray> fieldList(const HttpHeaders &headers)
{
    QList<QByteArray> list;
    for (qsizetype i = 0; i < headers.size(); ++i)
        list << headers.nameAt(i).toByteArray() + '=' + headers.valueAt(i).toByteArray();
    return list;
}

} // namespace

class TestHttpResponse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headers_keepArrivalOrderAndCompareNamesIgnoringCase()
    {
        HttpHeaders headers;
        QVERIFY(headers.append("Content-Type", "audio/mpeg"));
        QVERIFY(headers.append("icy-metaint", "16000"));
        QVERIFY(headers.append("Set-Cookie", "a=1"));
        QVERIFY(headers.append("set-cookie", "b=2"));
        QCOMPARE(fieldList(headers), (QList<QByteArray>{"Content-Type=audio/mpeg", "icy-metaint=16000",
                                                        "Set-Cookie=a=1", "set-cookie=b=2"}));
        QCOMPARE(headers.value("ICY-METAINT"), QByteArrayView("16000"));
        QCOMPARE(headers.values("SET-COOKIE"), (QList<QByteArray>{"a=1", "b=2"}));
        QVERIFY(headers.contains("content-type"));
        QVERIFY(!headers.contains("Content-Length"));
        QCOMPARE(headers.value("Content-Length", "none"), QByteArrayView("none"));
    }

    void headers_refuseInvalidFields_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("token") << QByteArray("X-Custom_1.2~") << QByteArray("v") << true;
        QTest::newRow("empty value") << QByteArray("X") << QByteArray() << true;
        QTest::newRow("latin-1 value") << QByteArray("X") << QByteArray("caf\xe9") << true;
        QTest::newRow("blank in name") << QByteArray("Content-Type ") << QByteArray("v") << false;
        QTest::newRow("empty name") << QByteArray() << QByteArray("v") << false;
        QTest::newRow("colon in name") << QByteArray("a:b") << QByteArray("v") << false;
        QTest::newRow("non-ascii name") << QByteArray("N\xe4me") << QByteArray("v") << false;
        QTest::newRow("CR in value") << QByteArray("X") << QByteArray("a\rInjected: 1") << false;
        QTest::newRow("NUL in value") << QByteArray("X") << QByteArray("a\0b", 3) << false;
        QTest::newRow("DEL in value") << QByteArray("X") << QByteArray("a\x7f") << false;
    }
    void headers_refuseInvalidFields()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(bool, accepted);
        HttpHeaders headers;
        QCOMPARE(headers.append(name, value), accepted);
        QCOMPARE(headers.size(), accepted ? 1 : 0);
    }

    void parseIcyResponse_readsStatusLines_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("failure"); // -1: parsed
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("ICY") << QByteArray("ICY 200 OK") << -1 << 200 << QByteArray();
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\n") << -1 << 200 << QByteArray();
        QTest::newRow("no reason") << QByteArray("HTTP/1.1 200") << -1 << 200 << QByteArray();
        QTest::newRow("blank runs") << QByteArray(" \tHTTP/1.1   404\t Not Found \r") << -1 << 404 << QByteArray();
        QTest::newRow("leading zeros") << QByteArray("HTTP/1.1 0206 Partial") << -1 << 206 << QByteArray();
        QTest::newRow("negative") << QByteArray("HTTP/1.1 -1 Odd") << -1 << -1 << QByteArray();
        QTest::newRow("any version") << QByteArray("HTTP/9 200") << -1 << 200 << QByteArray();
        QTest::newRow("empty") << QByteArray() << int(IcyParseFailureKind::NoStatusLine) << 0 << QByteArray();
        QTest::newRow("blank") << QByteArray(" \r\n") << int(IcyParseFailureKind::NoStatusLine) << 0 << QByteArray();
        QTest::newRow("one word") << QByteArray("HTTP/1.1\r\nA: b") << int(IcyParseFailureKind::NoStatusLine) << 0
                                  << QByteArray("HTTP/1.1");
        QTest::newRow("lower-case icy") << QByteArray("icy 200 OK") << int(IcyParseFailureKind::UnknownProtocol) << 0
                                        << QByteArray("icy 200 OK");
        QTest::newRow("RTSP") << QByteArray("RTSP/1.0 200 OK") << int(IcyParseFailureKind::UnknownProtocol) << 0
                              << QByteArray("RTSP/1.0 200 OK");
        QTest::newRow("letters O") << QByteArray("HTTP/1.1 2OO OK\r\n") << int(IcyParseFailureKind::BadStatusCode)
                                   << 0 << QByteArray("HTTP/1.1 2OO OK");
        QTest::newRow("plus") << QByteArray("HTTP/1.1 +200") << int(IcyParseFailureKind::BadStatusCode) << 0
                              << QByteArray("HTTP/1.1 +200");
        QTest::newRow("overflow") << QByteArray("HTTP/1.1 2147483648") << int(IcyParseFailureKind::BadStatusCode)
                                  << 0 << QByteArray("HTTP/1.1 2147483648");
    }
    void parseIcyResponse_readsStatusLines()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, failure);
        QFETCH(int, status);
        QFETCH(QByteArray, statusLine);
        const auto result = parseIcyResponse(head);
        if (failure < 0) {
            QVERIFY(std::holds_alternative<IcyResponse>(result));
            QCOMPARE(std::get<IcyResponse>(result).statusCode, status);
            return;
        }
        QVERIFY(std::holds_alternative<IcyParseFailure>(result));
        const auto &parseFailure = std::get<IcyParseFailure>(result);
        QCOMPARE(int(parseFailure.kind), failure);
        QCOMPARE(parseFailure.statusLine, statusLine);
        QCOMPARE(parseFailure.message(), QStringLiteral("Malformed response"));
    }

    void parseIcyResponse_readsHeaderLines_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QList<QByteArray>>("fields");
        QTest::newRow("CR LF") << QByteArray("\r\nContent-Type: audio/mpeg\r\nicy-metaint: 16000")
                               << QList<QByteArray>{"Content-Type=audio/mpeg", "icy-metaint=16000"};
        QTest::newRow("bare LF") << QByteArray("\nContent-Type: audio/mpeg\nicy-metaint: 16000")
                                 << QList<QByteArray>{"Content-Type=audio/mpeg", "icy-metaint=16000"};
        QTest::newRow("no blank after colon") << QByteArray("\nContent-Type:audio/mpeg")
                                              << QList<QByteArray>{"Content-Type=audio/mpeg"};
        QTest::newRow("blank before colon lost") << QByteArray("\nContent-Type : audio/mpeg\nA: 1")
                                                 << QList<QByteArray>{"A=1"};
        QTest::newRow("value keeps later colons") << QByteArray("\nLocation: http://a.example:8000/x")
                                                  << QList<QByteArray>{"Location=http://a.example:8000/x"};
        QTest::newRow("skipped lines") << QByteArray("\n\nno colon here\n: empty name\n  \nB:  2  ")
                                       << QList<QByteArray>{"B=2"};
        QTest::newRow("folded line stands alone") << QByteArray("\nA: 1\n  continued: 2")
                                                  << QList<QByteArray>{"A=1", "continued=2"};
        QTest::newRow("empty value") << QByteArray("\nX-Empty:") << QList<QByteArray>{"X-Empty="};
        QTest::newRow("control byte in value lost") << QByteArray("\nA: x\ry\nB: 2") << QList<QByteArray>{"B=2"};
    }
    void parseIcyResponse_readsHeaderLines()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QList<QByteArray>, fields);
        QCOMPARE(fieldList(parsed("ICY 200 OK" + lines).headers), fields);
    }

    void parseContentRange_acceptsOnlyTheGrammar_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");
        QTest::newRow("full") << QByteArray("bytes 0-99/1000") << true << qint64(0) << qint64(99) << qint64(1000);
        QTest::newRow("unknown total") << QByteArray("BYTES 0-99/*") << true << qint64(0) << qint64(99) << qint64(-1);
        QTest::newRow("blank runs") << QByteArray("  bytes \t 5-5/6 ") << true << qint64(5) << qint64(5) << qint64(6);
        QTest::newRow("last beyond total") << QByteArray("bytes 0-99/10") << true << qint64(0) << qint64(99)
                                           << qint64(10);
        QTest::newRow("largest") << QByteArray("bytes 0-9223372036854775807/9223372036854775807") << true << qint64(0)
                                 << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max();
        QTest::newRow("last below first") << QByteArray("bytes 99-0/1000") << false << qint64(0) << qint64(0)
                                          << qint64(0);
        QTest::newRow("negative first") << QByteArray("bytes -1-5/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("empty last") << QByteArray("bytes 0-/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("unsatisfied") << QByteArray("bytes */1000") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("one word") << QByteArray("bytes=0-99/1000") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("three words") << QByteArray("bytes 0-9/10 x") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("other unit") << QByteArray("items 0-9/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("two slashes") << QByteArray("bytes 0-9/10/11") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("negative total") << QByteArray("bytes 0-9/-10") << false << qint64(0) << qint64(0)
                                        << qint64(0);
        QTest::newRow("total with letters") << QByteArray("bytes 0-9/10k") << false << qint64(0) << qint64(0)
                                            << qint64(0);
        QTest::newRow("overflow") << QByteArray("bytes 0-9223372036854775808/*") << false << qint64(0) << qint64(0)
                                  << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
    }
    void parseContentRange_acceptsOnlyTheGrammar()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        const auto range = parseContentRange(value);
        QCOMPARE(range.has_value(), valid);
        if (!valid)
            return;
        QTEST(range->first, "first");
        QTEST(range->last, "last");
        QTEST(range->total, "total");
    }

    void errorForStatus_mapsStatusClasses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        using E = QNetworkReply::NetworkError;
        const QList<std::pair<int, E>> rows{
            {400, E::ProtocolInvalidOperationError}, {418, E::ProtocolInvalidOperationError},
            {401, E::AuthenticationRequiredError},   {403, E::ContentAccessDenied},
            {404, E::ContentNotFoundError},          {405, E::ContentOperationNotPermittedError},
            {407, E::ProxyAuthenticationRequiredError}, {409, E::ContentConflictError},
            {410, E::ContentGoneError},              {500, E::InternalServerError},
            {501, E::OperationNotImplementedError},  {503, E::ServiceUnavailableError},
            {502, E::UnknownServerError},            {600, E::UnknownServerError},
            {429, E::UnknownContentError},           {499, E::UnknownContentError},
            {302, E::ProtocolFailure},               {200, E::ProtocolFailure},
            {-5, E::ProtocolFailure},
        };
        for (const auto &[status, error] : rows)
            QTest::addRow("%d", status) << status << error;
    }
    void errorForStatus_mapsStatusClasses()
    {
        QFETCH(int, status);
        QTEST(errorForStatus(status), "error");
    }
};

QTEST_GUILESS_MAIN(TestHttpResponse)
#include "tst_httpresponse.moc"
