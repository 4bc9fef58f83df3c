// The tags of a track joined without a gap change when that track is heard,
// together with trackChanged, although its decoding started long before.

#include "PlayerRig.h"
#include "TestMedia.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QUrl taggedTone(const QString &title, int frequency)
{
    const QString path = TestMedia::tone(u"gapless-tags-%1.flac"_s.arg(frequency), 1.5, frequency, 44100, 2,
                                         {u"-metadata"_s, u"title="_s + title});
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

} // namespace

class TestGaplessTags : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nextTracksTags_changeWhenItIsHeard()
    {
        const QUrl first = taggedTone(u"First"_s, 440);
        const QUrl second = taggedTone(u"Second"_s, 660);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        PlayerRig rig;
        QVERIFY(rig.isValid());
        rig.playQueue({first, second});
        QVERIFY(rig.renderUntil([&] { return !rig.eventsNamed(u"trackChanged"_s).empty(); }));
        QVERIFY(rig.renderToEnd());

        const std::vector<PlayerRig::Event> tags = rig.eventsNamed(u"metaDataChanged"_s);
        QCOMPARE(tags.size(), 2u);
        QCOMPARE(tags[0].value.toString(), u"First"_s);
        QCOMPARE(tags[1].value.toString(), u"Second"_s);
        const std::vector<PlayerRig::Event> switches = rig.eventsNamed(u"trackChanged"_s);
        QCOMPARE(switches.size(), 1u);
        // Reported by the same callback that reached the boundary, right after
        // the switch: the first track had played out by then.
        QCOMPARE(tags[1].heard, switches[0].heard);
        QVERIFY(switches[0].heard >= std::size_t(1.5 * 44100 * 2));
        const QStringList names = rig.eventNames();
        QCOMPARE(names.at(names.indexOf(u"trackChanged"_s) + 1), u"metaDataChanged"_s);
        QCOMPARE(rig.player().metaData().title(), u"Second"_s);
    }
};

QTEST_GUILESS_MAIN(TestGaplessTags)
#include "tst_gaplesstags.moc"
