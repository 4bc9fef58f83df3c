/*
 * Checks how OrvikFormat writes milliseconds as a duration: h:mm:ss by default, or m:ss when
 * FoldHours turns the hours into minutes. A table covers padding, limits and locales given
 * explicitly; a separate test covers the format built without a locale, which follows the
 * application's default.
 */
#include "framework/OrvikFormat.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestOrvikFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatDuration_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<bool>("foldHours");
        QTest::addColumn<QString>("expected");

        const QString c = u"C"_s;
        QTest::newRow("zero, folded") << c << qint64(0) << true << u"0:00"_s;
        QTest::newRow("zero, unfolded") << c << qint64(0) << false << u"0:00:00"_s;
        // Parts of a second are cut off, not rounded: 999 ms is still 0:00.
        QTest::newRow("below a second") << c << qint64(999) << true << u"0:00"_s;
        QTest::newRow("seconds padded") << c << qint64(65000) << true << u"1:05"_s;
        QTest::newRow("minutes unpadded") << c << qint64(125999) << true << u"2:05"_s;
        QTest::newRow("last moment below an hour") << c << qint64(3599999) << true << u"59:59"_s;
        QTest::newRow("one hour") << c << qint64(3600000) << false << u"1:00:00"_s;
        QTest::newRow("minutes padded under hours") << c << qint64(3605000) << false << u"1:00:05"_s;
        QTest::newRow("hours, minutes, seconds") << c << qint64(5025000) << false << u"1:23:45"_s;
        // 5025000 ms are 5025 s, which is 83 * 60 + 45; unfolded, the same time is 1:23:45.
        QTest::newRow("hours folded into minutes") << c << qint64(5025000) << true << u"83:45"_s;
        // A negative duration is shown as zero.
        QTest::newRow("negative") << c << qint64(-5000) << true << u"0:00"_s;
        // 36000000000 ms are 10000 hours, which German would otherwise group as 10.000.
        QTest::newRow("no group separator") << u"de_DE"_s << qint64(36000000000) << false << u"10000:00:00"_s;
        QTest::newRow("locale digits") << u"ar_EG"_s << qint64(125000) << true << u"\u0662:\u0660\u0665"_s;
    }

    void formatDuration()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, msecs);
        QFETCH(bool, foldHours);
        QFETCH(QString, expected);
        const OrvikFormat format{QLocale(locale)};
        QCOMPARE(format.formatDuration(msecs, foldHours ? OrvikFormat::FoldHours : OrvikFormat::DefaultDuration),
                 expected);
    }

    void formatDuration_usesDefaultLocale()
    {
        // A QLocale made without arguments is the current default, kept here to be restored before
        // the comparison can leave the test.
        const QLocale saved;
        QLocale::setDefault(QLocale(u"ar_EG"_s));
        const QString text = OrvikFormat().formatDuration(125000, OrvikFormat::FoldHours);
        QLocale::setDefault(saved);
        QCOMPARE(text, u"\u0662:\u0660\u0665"_s);
    }
};

QTEST_GUILESS_MAIN(TestOrvikFormat)
#include "tst_orvikformat.moc"
