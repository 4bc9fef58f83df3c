#include "StatusLine.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// auren-play's status line, fitted to the terminal it is drawn on: a line
// wider than the terminal wraps, and redrawing it in place then scrolls.
class TestAurenPlayStatusLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_fitsTheTerminal_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("expected");
        const QString longTitle = u"a-rather-long-file-name-of-a-recording-from-the-archive-session-one.flac"_s;
        QTest::newRow("width unknown: whole") << longTitle << 0
                                              << u"[Playing] "_s + longTitle
                + u" [######..................] 0:01 / 0:04  vol 100%"_s;
        QTest::newRow("fits: whole") << u"song.flac"_s << 80
                                     << u"[Playing] song.flac [######..................] 0:01 / 0:04  vol 100%"_s;
        // One column is left free: a line that fills the last column makes
        // some terminals wrap at once.
        QTest::newRow("one too wide: the title's end gives way")
            << u"song-with-a-longer-name.flac"_s << 87
            << u"[Playing] song-with-a-longer-name.fl\u2026 [######..................] 0:01 / 0:04  vol 100%"_s;
        QTest::newRow("long title, 80 columns")
            << longTitle << 80
            << u"[Playing] a-rather-long-file-\u2026 [######..................] 0:01 / 0:04  vol 100%"_s;
        QTest::newRow("narrower than the rest: cut at the edge")
            << longTitle << 40 << u"[Playing] \u2026 [######..................] "_s;
    }

    void format_fitsTheTerminal()
    {
        QFETCH(QString, title);
        QFETCH(int, columns);
        QFETCH(QString, expected);
        StatusLine line;
        line.state = u"Playing"_s;
        line.title = title;
        line.position = 1000ms;
        line.duration = 4000ms;
        line.columns = columns;
        const QString text = line.format();
        QCOMPARE(text, expected);
        if (columns > 0)
            QVERIFY(text.size() < columns);
    }
};

QTEST_GUILESS_MAIN(TestAurenPlayStatusLine)
#include "tst_aurenplaystatusline.moc"
