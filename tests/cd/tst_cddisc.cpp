// CdDisc: the process-wide cache hands one disc to every user of a device
// while it is held, and a fresh one after release, after the image changed
// or after the disc was invalidated; sector reads halve their batch on
// failure and keep the smaller batch.
#include "CdImage.h"
#include "CdReadHook.h"
#include "LogWatch.h"
#include "cd/CdDisc.h"

#include <cdio/cdio.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

class TestCdDisc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt clears this setting after each test function, so it is set again before each one and each
    // data row.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }
    // Runs even after a failed check. Some tests install hooks that hold references to their local
    // lists, and a hook left behind would write to a list that is gone.
    void cleanup() { CdReadHook::reset(); }

    void acquire_whileHeld_sharesTheDisc_afterReleaseReopens();
    void acquire_concurrently_opensOnce();
    void acquire_rewrittenImage_reopensWithNewToc_data();
    void acquire_rewrittenImage_reopensWithNewToc();
    void acquire_symlink_cachedUnderItsTarget();
    void acquire_invalidatedDisc_neverHandedOutAgain();
    void acquire_defaultDrive_noneHere_cannotOpen();
    void trackQueries();

    void readAudioSectors_failingLargeReads_halveAndStaySmaller_data();
    void readAudioSectors_failingLargeReads_halveAndStaySmaller();
    void readAudioSectors_failingEverySize_triesDownToOne();
    void readAudioSectors_limitedByBufferAndInvalidation();

private:
    QTemporaryDir m_dir;
    CdImage::Image m_image;
};

void TestCdDisc::initTestCase()
{
    // Audio at sectors 0 to 99, data at 100 to 299, audio at 300 to 349. The numbers in
    // trackQueries() follow from this.
    m_image = CdImage::build(m_dir.path(), u"disc"_s, {{100}, {200, false}, {50}});
    QVERIFY(m_image.isValid());
}

void TestCdDisc::acquire_whileHeld_sharesTheDisc_afterReleaseReopens()
{
    // Not const, unlike in the other tests, because the reference is given up further down.
    CdDisc::Acquired first = CdDisc::acquire(m_image.cue);
    QVERIFY2(first.disc, qPrintable(first.error));
    CdDisc::Acquired second = CdDisc::acquire(m_image.cue);
    QCOMPARE(second.disc, first.disc);

    // The cache holds no reference of its own: once the holders let go the
    // disc is closed, and the next acquisition opens the image again.
    const std::weak_ptr<CdDisc> weak = first.disc;
    // The second holder still keeps the disc open after this; it closes when that one lets go too.
    // The weak pointer watches without counting as a holder.
    first.disc.reset();
    QVERIFY(!weak.expired());
    second.disc.reset();
    QVERIFY(weak.expired());
    // Has to exist before the next acquisition to catch its message. The log line proves a real
    // opening, which comparing pointers could not, as a new disc may land at the old address.
    const LogWatch log("org.orvik.aurenmediabackend.network");
    const CdDisc::Acquired third = CdDisc::acquire(m_image.cue);
    QVERIFY(third.disc);
    QVERIFY(log.contains(u"CdDisc opened \"%1\" tracks 1 to 3"_s.arg(m_image.cue)));
}

void TestCdDisc::acquire_concurrently_opensOnce()
{
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock. The results are read after all threads have been joined.
    std::vector<std::shared_ptr<CdDisc>> discs(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < discs.size(); ++i)
        threads.emplace_back([&discs, i, this] { discs[i] = CdDisc::acquire(m_image.cue).disc; });
    for (std::thread &thread : threads)
        thread.join();
    // Without this check, eight failed acquisitions would compare equal as null pointers.
    QVERIFY(discs.front());
    for (const auto &disc : discs)
        QCOMPARE(disc, discs.front());
}

void TestCdDisc::acquire_rewrittenImage_reopensWithNewToc_data()
{
    QTest::addColumn<bool>("sameSize");
    QTest::newRow("size changed") << false;
    QTest::newRow("only the time changed") << true;
}

void TestCdDisc::acquire_rewrittenImage_reopensWithNewToc()
{
    QFETCH(bool, sameSize);
    QTemporaryDir dir;
    // Uses a directory and image of its own because the sheet is rewritten, and the shared image
    // has to stay as it is for the other tests.
    const CdImage::Image image = CdImage::build(dir.path(), u"rewritten"_s, {{100}, {100}});
    QVERIFY(image.isValid());
    // Held to the end of the test. Were it released, the next acquisition would open the image
    // afresh anyway and prove nothing about noticing the change.
    const CdDisc::Acquired before = CdDisc::acquire(image.cue);
    QVERIFY(before.disc);

    QFile cue(image.cue);
    QVERIFY(cue.open(QIODevice::ReadWrite));
    const QByteArray text = cue.readAll();
    // Track 2 moves from 00:01:25 to 00:01:26 (same length of text), or
    // the sheet gains a comment line.
    const QByteArray changed = sameSize ? QByteArray(text).replace("00:01:25", "00:01:26") : "REM rewritten\n" + text;
    // Guards the test itself: if the sheet did not contain the expected time, the replacement
    // would change nothing.
    QVERIFY(changed != text);
    QVERIFY(cue.resize(0));
    // Reading left the position at the old end, and writing from there would put a gap of zero
    // bytes before the text.
    QVERIFY(cue.seek(0));
    QCOMPARE(cue.write(changed), changed.size());
    // Rewritten within the clock's resolution, only the time set by hand
    // tells the two apart.
    QVERIFY(cue.flush());
    // Comes after the flush, since writing buffered text later would set the time again. Five
    // seconds ahead is clearly apart from the time of the first writing.
    if (sameSize)
        QVERIFY(cue.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    cue.close();

    const CdDisc::Acquired after = CdDisc::acquire(image.cue);
    QVERIFY(after.disc);
    QVERIFY(after.disc != before.disc);
    // 00:01:26 is 75 + 26 = 101 sectors. The table of contents counts frames 150 higher than the
    // image does.
    if (sameSize)
        QCOMPARE(after.disc->toc().tracks().at(1).startFrame(), 101 + 150);
    // The old disc stays usable by whoever holds it.
    QCOMPARE(before.disc->toc().tracks().at(1).startFrame(), 100 + 150);
}

void TestCdDisc::acquire_symlink_cachedUnderItsTarget()
{
    const QString link = m_dir.filePath(u"link-to-disc.cue"_s);
    QVERIFY(QFile::link(m_image.cue, link));
    // The link is used first, so the direct path finds the same disc only if the cache resolved
    // the link before storing it.
    const CdDisc::Acquired viaLink = CdDisc::acquire(link);
    QVERIFY(viaLink.disc);
    const CdDisc::Acquired direct = CdDisc::acquire(m_image.cue);
    QCOMPARE(direct.disc, viaLink.disc);
    QCOMPARE(viaLink.disc->device(), m_image.cue);
    QCOMPARE(viaLink.disc->toc().device(), m_image.cue);
}

void TestCdDisc::acquire_invalidatedDisc_neverHandedOutAgain()
{
    const CdDisc::Acquired first = CdDisc::acquire(m_image.cue);
    QVERIFY(first.disc);
    // The return value tells whether the disc was already invalid, so the first call gives false
    // and the second true.
    QCOMPARE(first.disc->invalidate(), false);
    QCOMPARE(first.disc->invalidate(), true);
    QVERIFY(!first.disc->stillCurrent(m_image.cue));
    const CdDisc::Acquired fresh = CdDisc::acquire(m_image.cue);
    QVERIFY(fresh.disc);
    // The first disc is still held and its image unchanged, so invalidation is the one reason for
    // getting another.
    QVERIFY(fresh.disc != first.disc);
    QVERIFY(fresh.disc->stillCurrent(m_image.cue));
    std::vector<char> buffer(CdDisc::kSectorBytes);
    // An invalid disc reads nothing, while the fresh one reads the same sector of the same image.
    QCOMPARE(first.disc->readAudioSectors(buffer, 0, 1), 0);
    QCOMPARE(fresh.disc->readAudioSectors(buffer, 0, 1), 1);
}

void TestCdDisc::acquire_defaultDrive_noneHere_cannotOpen()
{
    char *drive = cdio_get_default_device(nullptr);
    // Remembered before the string is freed, as the pointer may not be used afterwards.
    const bool hasDrive = drive != nullptr;
    cdio_free(drive);
    if (hasDrive)
        QSKIP("this machine has a CD drive");
    // An empty device name asks for the default drive.
    const CdDisc::Acquired acquired = CdDisc::acquire(QString());
    QVERIFY(!acquired.disc);
    QCOMPARE(acquired.error, u"Could not open the CD device. Check that a disc is present."_s);
}

void TestCdDisc::trackQueries()
{
    const CdDisc::Acquired acquired = CdDisc::acquire(m_image.cue);
    QVERIFY(acquired.disc);
    const CdDisc &disc = *acquired.disc;
    QCOMPARE(disc.firstTrack(), 1);
    QCOMPARE(disc.lastTrack(), 3);
    QVERIFY(disc.isAudioTrack(1));
    QVERIFY(!disc.isAudioTrack(2));
    QVERIFY(disc.isAudioTrack(3));
    QVERIFY(!disc.isAudioTrack(4));
    // Ranges include both ends and count from the start of the image, without the 150 frames of
    // the table of contents: 100 sectors from 0 end at 99. The extra parentheses keep the comma in
    // the template arguments from splitting the macro's argument.
    QCOMPARE(disc.trackLogicalSectorRange(1), (std::pair<qint64, qint64>(0, 99)));
    QCOMPARE(disc.trackLogicalSectorRange(3), (std::pair<qint64, qint64>(300, 349)));
    // An unknown track number gives a pair of -1 and not an empty range.
    QCOMPARE(disc.trackLogicalSectorRange(0), (std::pair<qint64, qint64>(-1, -1)));
}

// Each failure halves the count, rounding down, until one fits. With a limit of 4, 25 goes to 12,
// 6 and then 3, which works; starting from 10 it goes to 5 and then 2.
void TestCdDisc::readAudioSectors_failingLargeReads_halveAndStaySmaller_data()
{
    QTest::addColumn<int>("largestWorking");
    QTest::addColumn<int>("maxSectors");
    QTest::addColumn<QList<int>>("attempts"); // sector counts asked for, in order
    QTest::addColumn<int>("laterBatch");

    QTest::newRow("25 fails, 12 works") << 12 << 25 << QList<int>{25, 12} << 12;
    QTest::newRow("down to 3") << 4 << 25 << QList<int>{25, 12, 6, 3} << 3;
    // The smaller batch stays even when the first attempt was limited by
    // the caller rather than by the disc.
    QTest::newRow("limited by the caller") << 4 << 10 << QList<int>{10, 5, 2} << 2;
}

void TestCdDisc::readAudioSectors_failingLargeReads_halveAndStaySmaller()
{
    QFETCH(int, largestWorking);
    QFETCH(int, maxSectors);
    QFETCH(QList<int>, attempts);
    QFETCH(int, laterBatch);

    QTemporaryDir dir;
    const CdImage::Image image = CdImage::build(dir.path(), u"adaptive"_s, {{300}});
    QVERIFY(image.isValid());
    const CdDisc::Acquired acquired = CdDisc::acquire(image.cue);
    QVERIFY(acquired.disc);

    QList<int> asked;
    // The hook runs before the limit is applied, so the list includes the attempts that fail.
    CdReadHook::onRead([&asked](int, int sectors) { asked.append(sectors); });
    CdReadHook::failReadsLargerThan(largestWorking);
    const LogWatch log("org.orvik.aurenmediabackend.network");
    std::vector<char> buffer(std::size_t(CdDisc::kMaxSectorsPerRead) * CdDisc::kSectorBytes);
    // Returns the sectors actually read, which may be fewer than asked for; a caller has to
    // advance by this count.
    QCOMPARE(acquired.disc->readAudioSectors(buffer, 10, maxSectors), attempts.last());
    QCOMPARE(asked, attempts);
    // Track 1 starts at sector 0, so disc sector 10 is also the tenth sector into the track. This
    // shows that the retry still reads from the requested place.
    QCOMPARE(QByteArray(buffer.data(), attempts.last() * CdDisc::kSectorBytes),
             image.trackBytes(1).mid(10 * CdDisc::kSectorBytes, attempts.last() * CdDisc::kSectorBytes));
    QVERIFY(log.contains(u"CD read of %1 sectors at logical sector 10 failed:"_s.arg(attempts[0])));
    QVERIFY(log.contains(u"- retrying with %1 sectors"_s.arg(attempts[1])));

    asked.clear();
    // Another position and a full request of 25: a single read of the reduced size shows that the
    // disc remembers it and does not try the large one again.
    QCOMPARE(acquired.disc->readAudioSectors(buffer, 100, 25), laterBatch);
    QCOMPARE(asked, QList<int>{laterBatch});
}

void TestCdDisc::readAudioSectors_failingEverySize_triesDownToOne()
{
    QTemporaryDir dir;
    const CdImage::Image image = CdImage::build(dir.path(), u"dead"_s, {{100}});
    QVERIFY(image.isValid());
    const CdDisc::Acquired acquired = CdDisc::acquire(image.cue);
    QVERIFY(acquired.disc);
    QList<int> asked;
    CdReadHook::onRead([&asked](int, int sectors) { asked.append(sectors); });
    // No sector count passes a limit of 0, so the halving goes all the way down.
    CdReadHook::failReadsLargerThan(0);
    const LogWatch log("org.orvik.aurenmediabackend.network");
    std::vector<char> buffer(std::size_t(CdDisc::kMaxSectorsPerRead) * CdDisc::kSectorBytes);
    // Zero is returned after a single sector has failed as well. Halving 1 gives 0, which ends the
    // attempts.
    QCOMPARE(acquired.disc->readAudioSectors(buffer, 0, 25), 0);
    QCOMPARE(asked, (QList<int>{25, 12, 6, 3, 1}));
    QVERIFY(log.contains(u"CD read error at logical sector 0 :"_s));
    // A read error alone does not invalidate: the caller decides.
    QVERIFY(acquired.disc->stillCurrent(image.cue));
}

void TestCdDisc::readAudioSectors_limitedByBufferAndInvalidation()
{
    const CdDisc::Acquired acquired = CdDisc::acquire(m_image.cue);
    QVERIFY(acquired.disc);
    // 7156 bytes hold three whole sectors of 2352 and 100 bytes more; the remainder is not filled
    // with part of a sector.
    std::vector<char> buffer(3 * CdDisc::kSectorBytes + 100);
    QCOMPARE(acquired.disc->readAudioSectors(buffer, 0, 25), 3);
    QCOMPARE(acquired.disc->readAudioSectors(std::span<char>(buffer).first(100), 0, 25), 0);
    QCOMPARE(acquired.disc->readAudioSectors(buffer, 0, 0), 0);
    // Counts from the reset in cleanup(). The read of three sectors is the one that reached
    // libcdio; the too small buffer and the request for zero sectors returned without a read.
    QCOMPARE(CdReadHook::readsPassed(), 1);
}

QTEST_GUILESS_MAIN(TestCdDisc)
#include "tst_cddisc.moc"
