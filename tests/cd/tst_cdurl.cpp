// audiocd: URLs: what a table of contents puts into each track, and how a
// URL a user or a file manager hands over is read back into device and track.
#include "cd/CdUrl.h"

#include <QTest>
#include <QUrlQuery>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

using OptionalInt = std::optional<int>;
// Checks both directions of the URL handling: building a track URL from number and device, and
// getting the two back from a URL or a bare file name. The first two tests feed the output of
// makeTrackUrl() into the readers, so a change to the format must keep both sides in step. The
// other two use handwritten input to pin down which number wins and when none is found. Each test
// takes its rows from the _data function of the same name, with an empty OptionalInt for "no
// track".
Q_DECLARE_METATYPE(OptionalInt)

class TestCdUrl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makeTrackUrl_data();
    void makeTrackUrl();
    void deviceFromUrl_data();
    void deviceFromUrl();
    void trackNumberFromName_data();
    void trackNumberFromName();
    void resolveTrackNumber_data();
    void resolveTrackNumber();
};

void TestCdUrl::makeTrackUrl_data()
{
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("encoded");

    // An empty device leaves the device item out of the query altogether.
    QTest::newRow("default drive") << 7 << QString() << u"audiocd:/Track%2007.wav?track=7"_s;
    // Two digits are a minimum width: 7 is padded to 07, while 123 is not cut.
    QTest::newRow("three digits") << 123 << QString() << u"audiocd:/Track%20123.wav?track=123"_s;
    QTest::newRow("named drive") << 12 << u"/dev/sr1"_s << u"audiocd:/Track%2012.wav?track=12&device=/dev/sr1"_s;
}

void TestCdUrl::makeTrackUrl()
{
    QFETCH(int, track);
    QFETCH(QString, device);
    QFETCH(QString, encoded);
    const QUrl url = CdUrl::makeTrackUrl(track, device);
    QCOMPARE(url.toString(QUrl::FullyEncoded), encoded);
    QCOMPARE(url.scheme(), u"audiocd"_s);
    QVERIFY(url.host().isEmpty());
    QCOMPARE(url.fileName(), u"Track %1.wav"_s.arg(track, 2, 10, QLatin1Char('0')));
    // The 123 row lies outside 1 to 99 and must still come back, because the range does not apply
    // to the query item.
    QCOMPARE(CdUrl::resolveTrackNumber(url, 1, 99), OptionalInt(track));
    QCOMPARE(CdUrl::deviceFromUrl(url), device);
}

// A device path comes back exactly as it went in, whatever it holds: the
// URL must not turn part of a path into another query item.
void TestCdUrl::deviceFromUrl_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("plain") << u"/dev/sr0"_s;
    QTest::newRow("blank") << u"/home/u/My Discs/a.cue"_s;
    // Left unescaped, the ampersand would end the device at "/tmp/a" and add a second track item
    // with the value "9=b.cue".
    QTest::newRow("query delimiters") << u"/tmp/a&track=9=b.cue"_s;
    // The "%20" here is literal text and must not come back as a blank, nor may the plus.
    QTest::newRow("percent and plus") << u"/tmp/100%+25%20.cue"_s;
    // An unescaped hash would start the fragment and cut the path off there.
    QTest::newRow("hash and question mark") << u"/tmp/#1?.cue"_s;
    QTest::newRow("non-ascii") << u"/tmp/Bjørk – Début.cue"_s;
}

void TestCdUrl::deviceFromUrl()
{
    QFETCH(QString, device);
    const QUrl url = CdUrl::makeTrackUrl(4, device);
    QCOMPARE(CdUrl::deviceFromUrl(url), device);
    // Also after a trip through text, as a URL saved in a playlist makes.
    const QUrl reread(url.toString(QUrl::FullyEncoded));
    QCOMPARE(CdUrl::deviceFromUrl(reread), device);
    // The track must survive as well, which shows that "track=9" inside a device path did not
    // displace the real 4.
    QCOMPARE(CdUrl::resolveTrackNumber(reread, 1, 99), OptionalInt(4));
}

void TestCdUrl::trackNumberFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<OptionalInt>("expected");

    QTest::newRow("file manager name") << u"Track 05.wav"_s << 1 << 12 << OptionalInt(5);
    // 12 equals the upper limit and is accepted, so the range includes its last number.
    QTest::newRow("two digits first") << u"12 - Song 7.flac"_s << 1 << 12 << OptionalInt(12);
    // 2009 is above 12 and drops out, which leaves the single digit 7.
    QTest::newRow("year out of range") << u"Song 7 of 2009"_s << 1 << 12 << OptionalInt(7);
    // Two digits beat one even when they come later: 03 is chosen over 1 and 2.
    QTest::newRow("two-digit run wins") << u"1 2 03"_s << 1 << 12 << OptionalInt(3);
    QTest::newRow("no digits") << u"Intro"_s << 1 << 12 << OptionalInt();
    QTest::newRow("below range") << u"01.wav"_s << 2 << 12 << OptionalInt();
    QTest::newRow("extension digits dropped") << u"Track 3.mp3"_s << 1 << 12 << OptionalInt(3);
    // Cutting at the first dot would leave "Vol" and lose the number; cutting at the last keeps
    // 04.
    QTest::newRow("only the last dot") << u"Vol. 2.Track 04.wav"_s << 1 << 12 << OptionalInt(4);
    QTest::newRow("no extension") << u"Track 09"_s << 1 << 12 << OptionalInt(9);
    // A run that overflows is passed over and the search goes on to 08.
    QTest::newRow("too long for an int") << u"99999999999999999999 08"_s << 1 << 12 << OptionalInt(8);
    // Digits count by their Unicode value, so these two read as 0 and 6.
    QTest::newRow("arabic-indic digits") << u"Track \u0660\u0666"_s << 1 << 12 << OptionalInt(6);
    QTest::newRow("fullwidth digits") << u"\uFF11\uFF11"_s << 1 << 12 << OptionalInt(11);
    QTest::newRow("empty") << QString() << 1 << 12 << OptionalInt();
    QTest::newRow("leading zeros") << u"Track 007"_s << 1 << 12 << OptionalInt(7);
}

void TestCdUrl::trackNumberFromName()
{
    QFETCH(QString, name);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(OptionalInt, expected);
    QCOMPARE(CdUrl::trackNumberFromName(name, first, last), expected);
}

void TestCdUrl::resolveTrackNumber_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<OptionalInt>("expected");

    // The query item is taken as it stands: the stream says "not found".
    QTest::newRow("query beyond the disc") << QUrl(u"audiocd:/Track%2003.wav?track=40"_s) << OptionalInt(40);
    // A query value that does not parse falls back to the file name, here 03.
    QTest::newRow("query not a number") << QUrl(u"audiocd:/Track%2003.wav?track=three"_s) << OptionalInt(3);
    QTest::newRow("negative query") << QUrl(u"audiocd:/Track%2003.wav?track=-2"_s) << OptionalInt(-2);
    QTest::newRow("name only") << QUrl(u"audiocd:/Track%2011.wav"_s) << OptionalInt(11);
    // Unlike the query item, a number from the name is held to the range: 13 is above 12.
    QTest::newRow("name out of range") << QUrl(u"audiocd:/Track%2013.wav"_s) << OptionalInt();
    // The 0 in the device path is not mistaken for a track number.
    QTest::newRow("no file name") << QUrl(u"audiocd:/?device=/dev/sr0"_s) << OptionalInt();
    // The name is decoded before digits are sought: %30%35 is "05".
    QTest::newRow("encoded digits in name") << QUrl(u"audiocd:/Track%20%30%35.wav"_s) << OptionalInt(5);
    QTest::newRow("empty query value") << QUrl(u"audiocd:/Track%2002.wav?track="_s) << OptionalInt(2);
}

void TestCdUrl::resolveTrackNumber()
{
    QFETCH(QUrl, url);
    QFETCH(OptionalInt, expected);
    QCOMPARE(CdUrl::resolveTrackNumber(url, 1, 12), expected);
}

QTEST_GUILESS_MAIN(TestCdUrl)
#include "tst_cdurl.moc"
