// AurenCdTocReader: tables of contents read on the thread pool and reported
// on the reader's thread; one read at a time, the latest request for
// another device remembered, a repeated one ignored.
#include "AurenCdTocReader.h"
#include "CdImage.h"

#include <cdio/cdio.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;

// Runs the reader against cue sheets and data files built once in a temporary directory, so that
// results do not hang on a drive, except in the default-drive test. A test makes its own reader,
// asks for tables and lets QTRY_* spin the event loop until the expected signal arrives. Where a
// surplus signal would be the error, settle() then drains the thread pool and the event queue
// before the final count. The images are shared between tests and stay unchanged after
// initTestCase().
class TestCdTocReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt drops these patterns at the end of each test function, so they are set anew before each
    // one.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void requestToc_deliversTableOnItsThread();
    void requestToc_sameDeviceTwice_oneResult();
    void requestToc_whileBusy_onlyTheLatestOtherRequestFollows();
    void requestToc_failures_data();
    void requestToc_failures();
    void requestToc_defaultDrive();
    void requestToc_symlink_reportsTheResolvedPath();
    void destroyedWhileReading_nothingDelivered();

private:
    // Every job has run and every delivery it posted has arrived.
    static void settle();

    QTemporaryDir m_dir;
    CdImage::Image m_a;
    CdImage::Image m_b;
    CdImage::Image m_c;
    CdImage::Image m_data;
    QString m_empty;
};

void TestCdTocReader::initTestCase()
{
    // The inner lists are tracks with their length in frames: two tracks here, three in b and one
    // in c. Differing counts keep the tables apart.
    m_a = CdImage::build(m_dir.path(), u"a"_s, {{75}, {75}});
    m_b = CdImage::build(m_dir.path(), u"b"_s, {{75}, {75}, {75}});
    m_c = CdImage::build(m_dir.path(), u"c"_s, {{150}});
    m_data = CdImage::build(m_dir.path(), u"data"_s, {{75, false}});
    // A failure here makes Qt Test skip the test functions, so they can rely on valid images.
    QVERIFY(m_a.isValid() && m_b.isValid() && m_c.isValid() && m_data.isValid());
    QVERIFY(QFile::copy(m_a.bin, m_dir.filePath(u"empty.bin"_s)));
    m_empty = CdImage::writeCue(m_dir.path(), u"empty"_s, {u"REM no tracks"_s});
}

void TestCdTocReader::settle()
{
    // The order matters: jobs must finish before the events they post can be handled. This covers
    // one round; a read started by a delivery below is not waited for.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // processEvents() leaves deferred deletions queued, so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestCdTocReader::requestToc_deliversTableOnItsThread()
{
    AurenCdTocReader reader;
    QThread *delivered = nullptr;
    AurenCdToc toc;
    connect(&reader, &AurenCdTocReader::tocReady, this, [&](const AurenCdToc &t) {
        delivered = QThread::currentThread();
        toc = t;
    });
    reader.requestToc(m_b.cue);
    QTRY_VERIFY(delivered);
    QCOMPARE(delivered, QThread::currentThread());
    QCOMPARE(toc.device(), m_b.cue);
    QCOMPARE(toc.tracks().size(), 3);
    // Three tracks of 75 frames make 225; the lead-out is expected 150 further on, at 375.
    QCOMPARE(toc.leadOutFrame(), 225 + 150);
}

void TestCdTocReader::requestToc_sameDeviceTwice_oneResult()
{
    AurenCdTocReader reader;
    QSignalSpy ready(&reader, &AurenCdTocReader::tocReady);
    reader.requestToc(m_a.cue);
    reader.requestToc(m_a.cue);
    QTRY_COMPARE(ready.size(), 1);
    // A wrongly remembered repeat would start once the first result is in, so the count is taken
    // again after that read could have ended.
    settle();
    QCOMPARE(ready.size(), 1);
}

void TestCdTocReader::requestToc_whileBusy_onlyTheLatestOtherRequestFollows()
{
    AurenCdTocReader reader;
    QStringList devices;
    connect(&reader, &AurenCdTocReader::tocReady, this, [&](const AurenCdToc &toc) { devices << toc.device(); });
    // Nothing is delivered before the event loop runs: all three arrive
    // while A is being read.
    reader.requestToc(m_a.cue);
    // B is remembered while A is read, then C replaces it, which leaves A and C as the two
    // results.
    reader.requestToc(m_b.cue);
    reader.requestToc(m_c.cue);
    QTRY_COMPARE(devices.size(), 2);
    settle();
    QCOMPARE(devices, (QStringList{m_a.cue, m_c.cue}));

    // Idle again: a new request is read at once.
    reader.requestToc(m_b.cue);
    QTRY_COMPARE(devices.size(), 3);
    QCOMPARE(devices.last(), m_b.cue);
}

void TestCdTocReader::requestToc_failures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    // Data functions run after initTestCase(), so the image paths are already set.
    QTest::newRow("no such device") << m_dir.filePath(u"nothing.cue"_s)
                                    << u"Could not open the CD device. Check that a disc is present."_s;
    QTest::newRow("no tracks") << m_empty << u"The CD has no tracks."_s;
    QTest::newRow("data only") << m_data.cue << u"The disc is not an Audio CD."_s;
}

void TestCdTocReader::requestToc_failures()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    AurenCdTocReader reader;
    QSignalSpy ready(&reader, &AurenCdTocReader::tocReady);
    QSignalSpy failed(&reader, &AurenCdTocReader::failed);
    reader.requestToc(device);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), message);
    settle();
    QCOMPARE(ready.size(), 0);
}

void TestCdTocReader::requestToc_defaultDrive()
{
    // libcdio hands over an allocated string, or null without a drive; it is converted before it
    // is freed.
    char *drive = cdio_get_default_device(nullptr);
    const QString expected = drive ? QString::fromLocal8Bit(drive) : QString();
    cdio_free(drive);
    AurenCdTocReader reader;
    QSignalSpy ready(&reader, &AurenCdTocReader::tocReady);
    QSignalSpy failed(&reader, &AurenCdTocReader::failed);
    reader.requestToc();
    // The outcome depends on the machine, so either signal will do, but just one in total.
    QTRY_COMPARE(ready.size() + failed.size(), 1);
    // Without a drive the message is fixed. With one, a failure is accepted as it is, since the
    // drive may hold no readable audio disc.
    if (expected.isEmpty())
        QCOMPARE(failed.first().first().toString(), u"Could not open the CD device. Check that a disc is present."_s);
    else if (!ready.isEmpty())
        QVERIFY(!ready.first().first().value<AurenCdToc>().device().isEmpty());
}

void TestCdTocReader::requestToc_symlink_reportsTheResolvedPath()
{
    const QString link = m_dir.filePath(u"link.cue"_s);
    QVERIFY(QFile::link(m_c.cue, link));
    AurenCdTocReader reader;
    QSignalSpy ready(&reader, &AurenCdTocReader::tocReady);
    reader.requestToc(link);
    QTRY_COMPARE(ready.size(), 1);
    const AurenCdToc toc = ready.first().first().value<AurenCdToc>();
    QCOMPARE(toc.device(), m_c.cue);
    // The resolved path must also reach the track URLs, not just device().
    QCOMPARE(toc.tracks().first().url().query(QUrl::FullyDecoded), u"track=1&device="_s + m_c.cue);
}

void TestCdTocReader::destroyedWhileReading_nothingDelivered()
{
    int delivered = 0;
    {
        auto *reader = new AurenCdTocReader;
        connect(reader, &AurenCdTocReader::tocReady, this, [&] { ++delivered; });
        reader->requestToc(m_a.cue);
        reader->requestToc(m_b.cue);
        // Deleted with one read requested and another remembered, before the event loop has run.
        // The counter outlives settle(), so a late delivery would still have a valid target.
        delete reader;
    }
    settle();
    QCOMPARE(delivered, 0);
}

QTEST_GUILESS_MAIN(TestCdTocReader)
#include "tst_cdtocreader.moc"
