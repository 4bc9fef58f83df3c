/*
 * Checks that i18n() looks a text up in a gettext catalogue and then puts the arguments in place
 * of %1, %2 and so on. initTestCase() compiles a catalogue with msgfmt into a temporary directory,
 * names that directory in AUREN_LOCALEDIR and selects its language for the tests that follow. The
 * language is state of the whole process, so a test that changes it has to put "xx" back.
 */
#include "framework/I18n.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

using namespace Qt::StringLiterals;

extern "C" int _nl_msg_cat_cntr;

namespace {

// gettext ignores LANGUAGE in the "C" locale, and keeps its lookups until
// told that the catalogues changed (the counter the gettext manual names).
bool setLanguage(const char *language)
{
    qputenv("LANGUAGE", language);
    ++_nl_msg_cat_cntr;
    // setlocale() returns null when the system lacks the locale, which makes this false and fails
    // the caller's QVERIFY.
    return std::setlocale(LC_MESSAGES, "C.UTF-8");
}

} // namespace

// The catalogue is compiled from a small .po file for the made-up language
// "xx" before the first lookup binds the domain to AUREN_LOCALEDIR.
class TestI18n : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_localeDir.isValid());
        const QString messages = m_localeDir.path() + u"/xx/LC_MESSAGES"_s;
        QVERIFY(QDir().mkpath(messages));
        const QString po = m_localeDir.filePath(u"xx.po"_s);
        QFile file(po);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The entry with the empty msgid is the catalogue's header; its charset tells gettext how
        // "Stücke" is encoded. The translation names %2 before %1, so filling by position in the
        // text would show.
        file.write(R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Track %1 of %2"
msgstr "%2 Stücke, davon Nr. %1"

msgid "Stream error"
msgstr "Datenstromfehler"
)");
        // Closing writes the buffered text out before msgfmt, another process, reads it.
        file.close();
        QProcess msgfmt;
        msgfmt.start(QStringLiteral(AUREN_TEST_MSGFMT),
                     {u"-o"_s, messages + u"/aurenmediabackend.mo"_s, po});
        QVERIFY(msgfmt.waitForFinished(30000));
        QCOMPARE(msgfmt.exitCode(), 0);

        qputenv("AUREN_LOCALEDIR", QFile::encodeName(m_localeDir.path()));
        QVERIFY(setLanguage("xx"));
    }

    void i18n_withCatalogue_translatesThenFillsInOrder()
    {
        QCOMPARE(i18n("Stream error"), u"Datenstromfehler"_s);
        QCOMPARE(i18n("Track %1 of %2", 3, 12), u"12 Stücke, davon Nr. 3"_s);
        QCOMPARE(i18n("No such message %1", u"here"_s), u"No such message here"_s);
    }

    void i18n_withoutCatalogue_givesEnglish()
    {
        QVERIFY(setLanguage("yy"));
        const QString text = i18n("Track %1 of %2", 3, 12);
        // Switched back before the comparison, because a failing QCOMPARE returns at once and
        // would leave "yy" to the later tests.
        QVERIFY(setLanguage("xx"));
        QCOMPARE(text, u"Track 3 of 12"_s);
    }

    void i18n_fillsPlaceholders_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no placeholders") << i18n("Session stopped") << u"Session stopped"_s;
        QTest::newRow("integers in base 10") << i18n("%1 of %2", -5, qint64(1) << 40) << u"-5 of 1099511627776"_s;
        QTest::newRow("C string") << i18n("Cannot open %1", "a.flac") << u"Cannot open a.flac"_s;
        // Filling one placeholder after the other would replace the inserted "%2" too and give "b
        // and b".
        QTest::newRow("argument not rescanned") << i18n("%1 and %2", u"%2"_s, u"b"_s) << u"%2 and b"_s;
        QTest::newRow("missing argument kept") << i18n("%1 and %2", u"a"_s) << u"a and %2"_s;
        QTest::newRow("percent without digit") << i18n("100% of %1", 7) << u"100% of 7"_s;
        // gettext answers an empty msgid with the catalogue's header, which must not show up as
        // text.
        QTest::newRow("empty text") << i18n("") << QString();
    }

    void i18n_fillsPlaceholders()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

private:
    QTemporaryDir m_localeDir;
};

QTEST_GUILESS_MAIN(TestI18n)
#include "tst_i18n.moc"
