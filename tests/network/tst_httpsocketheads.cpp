#include "network/HttpSocket.h"

#include <QTest>

using namespace AurenMediaBackend;
using HttpProtocol::Failure;

class TestHttpSocketHeads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseResponseHeaders_classifiesHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("rangeStart"); // -1: none
        QTest::addColumn<QString>("outcome");   // final, interim, redirect:<location>, or the failure text
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        using E = QNetworkReply::NetworkError;
        const auto row = [](const char *name, const QByteArray &head, qint64 range, const QString &outcome,
                            E error = E::NoError) { QTest::newRow(name) << head << range << outcome << error; };
        row("200", "HTTP/1.1 200 OK", -1, "final");
        row("ICY 200", "ICY 200 OK\r\nicy-metaint: 16000", -1, "final");
        row("100", "HTTP/1.1 100 Continue", -1, "interim");
        row("199", "HTTP/1.1 199 Odd", -1, "interim");
        row("malformed", "garbage", -1, "Malformed response", E::ProtocolFailure);
        row("301", "HTTP/1.1 301 Moved\r\nLocation: /next", -1, "redirect:/next");
        row("302 without Location", "HTTP/1.1 302 Found", -1, "Server responded with status 302", E::ProtocolFailure);
        row("304 empty Location", "HTTP/1.1 304 Found\r\nLocation:", -1, "Server responded with status 304",
            E::ProtocolFailure);
        row("407", "HTTP/1.1 407 Proxy", -1, "Proxy requires authentication", E::ProxyAuthenticationRequiredError);
        row("404", "HTTP/1.1 404 Not Found", -1, "Server responded with status 404", E::ContentNotFoundError);
        row("503", "ICY 503 Busy", -1, "Server responded with status 503", E::ServiceUnavailableError);
        row("600", "HTTP/1.1 600 Odd", -1, "Server responded with status 600", E::UnknownServerError);
        row("99", "HTTP/1.1 99 Odd", -1, "Server responded with status 99", E::ProtocolFailure);
        row("200 for range 0", "HTTP/1.1 200 OK", 0, "final");
        row("200 for range 5000", "HTTP/1.1 200 OK", 5000, "Server ignored requested byte range", E::ProtocolFailure);
        row("204 for range 0", "HTTP/1.1 204 No Content", 0, "Server ignored requested byte range",
            E::ProtocolFailure);
        row("206 from elsewhere", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 4000-9999/10000", 5000,
            "Server returned unexpected byte range", E::ProtocolFailure);
        row("206 matching", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5000-9999/10000", 5000, "final");
        row("206 without Content-Range", "HTTP/1.1 206 Partial", 5000, "final");
        row("206 unparsable Content-Range", "HTTP/1.1 206 Partial\r\nContent-Range: soon", 5000, "final");
        row("206 unasked", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 4000-9999/10000", -1, "final");
    }
    void parseResponseHeaders_classifiesHeads()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, rangeStart);
        QFETCH(QString, outcome);
        QFETCH(QNetworkReply::NetworkError, error);
        const auto result = HttpSocket::parseResponseHeaders(
            head, rangeStart < 0 ? std::nullopt : std::optional<qint64>(rangeStart));
        if (const auto *failure = std::get_if<Failure>(&result)) {
            QCOMPARE(failure->message, outcome);
            QCOMPARE(failure->error, error);
        } else if (const auto *redirect = std::get_if<HttpSocket::Redirect>(&result)) {
            QCOMPARE(QStringLiteral("redirect:") + QString::fromUtf8(redirect->location), outcome);
        } else if (std::holds_alternative<HttpSocket::Interim>(result)) {
            QCOMPARE(QStringLiteral("interim"), outcome);
        } else {
            QCOMPARE(QStringLiteral("final"), outcome);
            QCOMPARE(std::get<HttpSocket::Final>(result).headers.size(), qsizetype(head.count('\n')));
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpSocketHeads)
#include "tst_httpsocketheads.moc"
