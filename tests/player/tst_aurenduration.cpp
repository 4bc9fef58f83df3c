/*
 * Pins down how a duration that may be missing behaves: an unset one reads as zero in number form
 * but as "--:--" in text, so isValid() is what tells it from a true zero. Further cases check
 * conversion between seconds and milliseconds, the text format, and the same operations reached by
 * name through the meta-object.
 */
#include "AurenDuration.h"

#include <QMetaProperty>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestAurenDuration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyOptional_isInvalid()
    {
        const AurenDuration d{std::optional<std::chrono::milliseconds>()};
        QVERIFY(!d.isValid());
        QCOMPARE(d.toMilliseconds(), 0);
        QCOMPARE(d.toSeconds(), 0.0);
        QCOMPARE(std::chrono::milliseconds(d), 0ms);
        QCOMPARE(d.formatted(), u"--:--"_s);
        QVERIFY(!AurenDuration().isValid());
    }

    void conversions()
    {
        const AurenDuration d{std::optional<std::chrono::milliseconds>(1500ms)};
        QVERIFY(d.isValid());
        QCOMPARE(d.toSeconds(), 1.5);
        QCOMPARE(std::chrono::milliseconds(AurenDuration(-20ms)), -20ms);

        AurenDuration s;
        // 1.9999 s is 1999.9 ms and must become 1999, so the fraction is cut off, not rounded up
        // to 2000.
        s.setSeconds(1.9999);
        QVERIFY(s.isValid());
        QCOMPARE(s.toMilliseconds(), 1999);
        // -1.5 ms becomes -1: the cut goes toward zero, where a floor would give -2.
        s.setSeconds(-0.0015);
        QCOMPARE(s.toMilliseconds(), -1);

        AurenDuration m;
        m.setMilliseconds(0);
        QVERIFY(m.isValid());
    }

    void formatted_foldsHoursBelowOneHour_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0:00"_s;
        // 3599 s is 59 * 60 + 59, the last whole second shown without an hours field; one second
        // more adds it and pads the minutes to two digits.
        QTest::newRow("a second under an hour") << qint64(3599000) << u"59:59"_s;
        QTest::newRow("one hour") << qint64(3600000) << u"1:00:00"_s;
        QTest::newRow("125 s") << qint64(125000) << u"2:05"_s;
    }

    void formatted_foldsHoursBelowOneHour()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(AurenDuration(std::chrono::milliseconds(ms)).formatted(), text);
    }

    void metaObject_exposesProperties()
    {
        AurenDuration d(2500ms);
        const QMetaObject &mo = AurenDuration::staticMetaObject;
        QCOMPARE(mo.property(mo.indexOfProperty("milliseconds")).readOnGadget(&d).toLongLong(), 2500);
        QCOMPARE(mo.property(mo.indexOfProperty("seconds")).readOnGadget(&d).toDouble(), 2.5);
        QVERIFY(mo.property(mo.indexOfProperty("valid")).isConstant());
        // A write by property name must change the stored value itself, so 4.0 s reads back as
        // 4000 ms below.
        QVERIFY(mo.property(mo.indexOfProperty("seconds")).writeOnGadget(&d, 4.0));
        QCOMPARE(d.toMilliseconds(), 4000);
        QString out;
        QVERIFY(mo.method(mo.indexOfMethod("formatted()")).invokeOnGadget(&d, Q_RETURN_ARG(QString, out)));
        QCOMPARE(out, u"0:04"_s);
        QCOMPARE(QString::fromLatin1(mo.classInfo(mo.indexOfClassInfo("QML.Element")).value()), u"aurenDuration"_s);
    }
};

QTEST_GUILESS_MAIN(TestAurenDuration)
#include "tst_aurenduration.moc"
