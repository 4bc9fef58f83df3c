/*
 * Feeds raw terminal bytes to KeyParser and checks the keys that come out and whether an
 * unfinished sequence is still held. One parser lives through all reads of a row, since an escape
 * sequence may be split between calls to feed(). flush() discards what is held, after which new
 * bytes are read afresh.
 */
#include "KeyParser.h"

#include <QTest>

using Key = KeyParser::Key;
using Keys = QList<KeyParser::Key>;

// The bytes a terminal sends, fed to auren-play's key reader in pieces as
// they may arrive.
class TestAurenPlayKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void feed_readsEachSequenceToItsEnd_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<Keys>("expected");
        QTest::addColumn<bool>("pending");

        const auto row = [](const char *name, QList<QByteArray> reads, Keys keys, bool pending = false) {
            QTest::newRow(name) << reads << keys << pending;
        };
        row("plain keys", {" nqQx"}, {Key::Space, Key::Next, Key::Quit, Key::Quit});
        row("arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {Key::Up, Key::Down, Key::Right, Key::Left});
        row("arrows in application mode", {"\x1bOC\x1bOD"}, {Key::Right, Key::Left});
        row("arrow with modifiers", {"\x1b[1;5C"}, {Key::Right});
        row("arrow cut between reads", {"\x1b", "[", "1;5", "D"}, {Key::Left});
        row("lone Esc then keys", {"\x1b", " ", "q"}, {Key::Space, Key::Quit});
        row("Esc and key in one read", {"\x1b q"}, {Key::Space, Key::Quit});
        row("two Escs then an arrow", {"\x1b\x1b[A"}, {Key::Up});
        row("unknown sequence ignored whole", {"\x1b[1;2Q\x1b[5~\x1b[200~ "}, {Key::Space});
        row("unknown SS3 ignored whole", {"\x1bOP "}, {Key::Space});
        // The second Esc breaks off the unfinished first sequence and starts a new one, which is
        // then read as Right.
        row("broken sequence: the odd byte is read", {"\x1b[1\x1b[C"}, {Key::Right});
        row("unfinished Esc waits", {" \x1b"}, {Key::Space}, true);
        row("unfinished sequence waits", {"\x1b[1;"}, {}, true);
        // q is itself a valid last byte of such a sequence, so Key::Quit comes out only if the
        // parser gave up before the second read.
        row("endless sequence is dropped", {"\x1b[" + QByteArray(40, '1'), "q"}, {Key::Quit});
    }

    void feed_readsEachSequenceToItsEnd()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(Keys, expected);
        QFETCH(bool, pending);
        KeyParser parser;
        Keys keys;
        for (const QByteArray &bytes : reads)
            keys += parser.feed(bytes);
        QCOMPARE(keys, expected);
        QCOMPARE(parser.hasPending(), pending);
    }

    void flush_dropsWhatIsPending_andTheNextKeysCount()
    {
        KeyParser parser;
        QVERIFY(parser.feed("\x1b").isEmpty());
        parser.flush();
        QVERIFY(!parser.hasPending());
        // Had the Esc survived the flush, [A would complete an Up arrow; alone, its two bytes
        // yield no key.
        QCOMPARE(parser.feed("[A q"), (Keys{Key::Space, Key::Quit}));

        QVERIFY(parser.feed("\x1b[1;").isEmpty());
        parser.flush();
        // Likewise n would have ended the held sequence and been swallowed with it.
        QCOMPARE(parser.feed("n"), Keys{Key::Next});
    }
};

QTEST_GUILESS_MAIN(TestAurenPlayKeys)
#include "tst_aurenplaykeys.moc"
