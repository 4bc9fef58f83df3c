/*
 * Checks the metadata value type from several sides: its null state, copying, comparison, and its
 * use through the meta-object system. The tests build their values with make() and are independent
 * of each other. The last one sends a value from a second thread, where delivery depends on the
 * type being copyable through its meta-type.
 */
#include "AurenIcyMetadata.h"

#include <QMetaClassInfo>
#include <QMetaProperty>
#include <QSequentialIterable>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Goes through the setters even for empty arguments, so a value made from nothing also shows what
// setting empty fields does.
AurenIcyMetadata make(const QString &title, const QString &url, const QHash<QString, QString> &fields = {})
{
    AurenIcyMetadata m;
    m.setStreamTitle(title);
    m.setStreamUrl(url);
    m.setCustomFields(fields);
    return m;
}

// Emits from its own thread so that a receiver on the test thread gets the
// value through a queued connection.
class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void metadataReady(const AurenIcyMetadata &metadata);
};

} // namespace

class TestAurenIcyMetadata : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultValue_isNullAndEmpty()
    {
        const AurenIcyMetadata m;
        QVERIFY(m.isNull());
        QVERIFY(m.streamTitle().isEmpty());
        QVERIFY(m.streamUrl().isEmpty());
        QVERIFY(m.customFields().isEmpty());
        QCOMPARE(m, AurenIcyMetadata());
        // Setting empty fields must leave no trace: the result equals a value that was never
        // touched.
        QCOMPARE(make(QString(), QString()), AurenIcyMetadata());
    }

    void isNull_data()
    {
        QTest::addColumn<AurenIcyMetadata>("metadata");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("title") << make(u"t"_s, QString()) << false;
        QTest::newRow("url") << make(QString(), u"http://x"_s) << false;
        // The key alone counts as content, even though its value is empty.
        QTest::newRow("custom field with empty value") << make(QString(), QString(), {{u"Genre"_s, QString()}})
                                                       << false;
        QTest::newRow("all empty") << make(QString(), QString(), {}) << true;
    }

    void isNull()
    {
        QFETCH(AurenIcyMetadata, metadata);
        QFETCH(bool, isNull);
        QCOMPARE(metadata.isNull(), isNull);
    }

    void copies_areIndependentOnceModified()
    {
        AurenIcyMetadata original = make(u"Artist - Song"_s, u"http://a"_s, {{u"Genre"_s, u"Jazz"_s}});
        AurenIcyMetadata copy = original;
        // Default-constructed first, so that the next line exercises assignment and not copy
        // construction.
        AurenIcyMetadata assigned;
        assigned = original;

        // Each copy has a different field changed. The checks then look both for changes leaking
        // into the original and for fields lost in the copies.
        copy.setStreamTitle(u"Other"_s);
        assigned.setCustomFields({});
        QCOMPARE(original.streamTitle(), u"Artist - Song"_s);
        QCOMPARE(original.customFields().value(u"Genre"_s), u"Jazz"_s);
        QCOMPARE(copy.streamUrl(), u"http://a"_s);
        QCOMPARE(assigned.streamTitle(), u"Artist - Song"_s);

        AurenIcyMetadata cleared = original;
        // Clearing replaces the content of this copy only; writing to it again afterwards must not
        // reach the original either.
        cleared.clear();
        QVERIFY(cleared.isNull());
        QVERIFY(!original.isNull());
        cleared.setStreamTitle(u"after clear"_s);
        QCOMPARE(original.streamTitle(), u"Artist - Song"_s);
    }

    void equality_data()
    {
        QTest::addColumn<AurenIcyMetadata>("a");
        QTest::addColumn<AurenIcyMetadata>("b");
        QTest::addColumn<bool>("equal");

        // The same two pairs are inserted in opposite order, since equality of the hashes must not
        // depend on how they were filled.
        QHash<QString, QString> forward;
        forward.insert(u"Genre"_s, u"Jazz"_s);
        forward.insert(u"Bitrate"_s, u"128"_s);
        QHash<QString, QString> backward;
        backward.insert(u"Bitrate"_s, u"128"_s);
        backward.insert(u"Genre"_s, u"Jazz"_s);

        QTest::newRow("same fields, other insertion order")
            << make(u"x"_s, u"u"_s, forward) << make(u"x"_s, u"u"_s, backward) << true;
        QTest::newRow("title differs") << make(u"x"_s, u"u"_s) << make(u"y"_s, u"u"_s) << false;
        QTest::newRow("url differs") << make(u"x"_s, u"u"_s) << make(u"x"_s, u"v"_s) << false;
        QTest::newRow("custom value differs")
            << make(u"x"_s, QString(), {{u"Genre"_s, u"Jazz"_s}}) << make(u"x"_s, QString(), {{u"Genre"_s, u"Rock"_s}})
            << false;
        // The right side's only field matches the left, which has two. A comparison that looked up
        // just the right side's keys would wrongly call them equal.
        QTest::newRow("extra custom field") << make(u"x"_s, QString(), forward)
                                            << make(u"x"_s, QString(), {{u"Genre"_s, u"Jazz"_s}}) << false;
        QTest::newRow("title case matters") << make(u"X"_s, QString()) << make(u"x"_s, QString()) << false;
    }

    void equality()
    {
        QFETCH(AurenIcyMetadata, a);
        QFETCH(AurenIcyMetadata, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Swapping the operands catches a comparison that examines the fields of one side only,
        // and != is checked as the exact opposite of ==.
        QCOMPARE(b == a, equal);
        QCOMPARE(a != b, !equal);
    }

    void metaType_isRegisteredByName()
    {
        // A name that is not registered gives an invalid type, so validity is checked before the
        // comparison.
        const QMetaType type = QMetaType::fromName("AurenIcyMetadata");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<AurenIcyMetadata>());

        const QMetaType listType = QMetaType::fromName("QList<AurenIcyMetadata>");
        QVERIFY(listType.isValid());
        const QVariant list = QVariant::fromValue(QList<AurenIcyMetadata>{make(u"a"_s, {}), make(u"b"_s, {})});
        // Conversion to an iterable lets generic code walk the list without knowing its element
        // type; the loop below reads the titles that way and also proves the order is kept.
        QVERIFY(list.canConvert<QSequentialIterable>());
        QStringList titles;
        for (const QVariant &item : list.value<QSequentialIterable>())
            titles << item.value<AurenIcyMetadata>().streamTitle();
        QCOMPARE(titles, (QStringList{u"a"_s, u"b"_s}));
    }

    void gadget_exposesPropertiesAndQmlName()
    {
        const QMetaObject &mo = AurenIcyMetadata::staticMetaObject;
        // The index is -1 when the class info is absent. The QML registration macros store the
        // element name under this key.
        const int info = mo.indexOfClassInfo("QML.Element");
        QVERIFY(info >= 0);
        QCOMPARE(mo.classInfo(info).value(), "aurenIcyMetadata");

        AurenIcyMetadata m;
        const QMetaProperty title = mo.property(mo.indexOfProperty("streamTitle"));
        // A gadget is no QObject, so the property is written through a pointer to the value. A
        // misspelt or missing property makes the write return false.
        QVERIFY(title.writeOnGadget(&m, u"via property"_s));
        QCOMPARE(m.streamTitle(), u"via property"_s);
        const QMetaProperty fields = mo.property(mo.indexOfProperty("customFields"));
        QVERIFY(fields.writeOnGadget(&m, QVariant::fromValue(QHash<QString, QString>{{u"k"_s, u"v"_s}})));
        QCOMPARE(m.customFields().value(u"k"_s), u"v"_s);
        const QMetaProperty isNull = mo.property(mo.indexOfProperty("isNull"));
        QVERIFY(isNull.isReadable());
        QVERIFY(!isNull.isWritable());
        // False because the title and a custom field were set through the properties above.
        QCOMPARE(isNull.readOnGadget(&m).toBool(), false);
    }

    void queuedSignal_deliversAnEqualCopy()
    {
        QThread thread;
        Emitter emitter;
        // From here on, calls invoked on the emitter run in the thread's event loop, while the
        // receiver stays in the test's thread.
        emitter.moveToThread(&thread);
        QList<AurenIcyMetadata> received;
        QObject receiver;
        // The receiver as context makes the lambda run in the test's thread, so the list needs no
        // lock.
        connect(&emitter, &Emitter::metadataReady, &receiver,
                [&received](const AurenIcyMetadata &m) { received << m; }, Qt::QueuedConnection);
        thread.start();
        const AurenIcyMetadata sent = make(u"Artist - Song"_s, u"http://a"_s, {{u"Genre"_s, u"Jazz"_s}});
        // The value is captured by copy, because the lambda runs later and in the other thread.
        QMetaObject::invokeMethod(&emitter, [&emitter, sent] { Q_EMIT emitter.metadataReady(sent); });
        // Runs the event loop while waiting; without it the queued call would not be delivered.
        QTRY_COMPARE(received.size(), 1);
        thread.quit();
        // The thread has to be finished before it goes out of scope, as destroying a running
        // QThread aborts the program.
        QVERIFY(thread.wait(5000));
        QCOMPARE(received.at(0), sent);
    }
};

QTEST_GUILESS_MAIN(TestAurenIcyMetadata)
#include "tst_aurenicymetadata.moc"
