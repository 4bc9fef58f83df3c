// The framework's URL transfer jobs against a real sshd (sftp) and local
// files: bytes in order, amounts, resume offsets, suspension, a quiet kill,
// and every way a transfer can fail ending in one result with a clear text.

#include "SftpServer.h"

#include "framework/OrvikIOTransferJob.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Each test gets a job from get(), wraps it in a Watch that records what the job emits, and runs
// the event loop until the expected state or a timeout. One server serves the whole class:
// initTestCase() starts it and makes the files, and init() puts the real host key and the client
// key back before each test and data row, because the failure rows change them. Resume offsets are
// set between get() and the event loop, so the tests rely on the job not having started by then.
// The metatype lets a host key state be a column of test data.
Q_DECLARE_METATYPE(SftpServer::HostKey)

namespace {

constexpr int kTimeoutMs = 20000;

// What one job reported.
struct Watch
{
    // The connections are made after get() has returned, so a signal emitted earlier would be
    // missed. Qt calls slots in connection order: a slot that a test adds later runs when the
    // chunk is already recorded here.
    explicit Watch(OrvikIO::TransferJob *job)
        : job(job)
    {
        QObject::connect(job, &OrvikIO::TransferJob::data, &context,
                         [this](OrvikIO::Job *, const QByteArray &bytes) {
                             received += bytes;
                             ++chunks;
                         });
        QObject::connect(job, &OrvikJob::result, &context, [this](OrvikJob *from) {
            ++results;
            error = from->error();
            errorString = from->errorString();
        });
        QObject::connect(job, &OrvikJob::totalAmountChanged, &context,
                         [this](OrvikJob *, OrvikJob::Unit unit, qulonglong amount) {
                             if (unit == OrvikJob::Bytes)
                                 total = amount;
                         });
        QObject::connect(job, &OrvikJob::processedAmountChanged, &context,
                         [this](OrvikJob *, OrvikJob::Unit unit, qulonglong amount) {
                             if (unit == OrvikJob::Bytes)
                                 processed.append(amount);
                         });
    }

    bool ended() const { return results > 0; }

    // Turns null when the job is deleted, so a test can check that it is gone without touching a
    // dangling pointer.
    QPointer<OrvikIO::TransferJob> job;
    // The receiver of the connections above: it dies with the Watch and cuts them, so no lambda
    // runs with a dangling "this" when a job outlives its test.
    QObject context;
    QByteArray received;
    int chunks = 0;
    int results = 0;
    // Stays -1 until a result arrives, which keeps "no result yet" apart from 0, success.
    int error = -1;
    QString errorString;
    qulonglong total = 0;
    // The whole history rather than the last value, so that a test can check that the amount never
    // goes down.
    QList<qulonglong> processed;
};

} // namespace

class TestOrvikTransferJob : public QObject
{
    Q_OBJECT

private:
    SftpServer server;
    QString samplePath;
    QByteArray sample;
    QString largePath;
    QByteArray large;

    QUrl urlOf(const QString &kind, const QString &path) const
    {
        return kind == "sftp"_L1 ? server.url(path) : QUrl::fromLocalFile(path);
    }

    // Runs a second transfer of the sample to its end: a bound on time during
    // which a job under test must stay quiet, without sleeping.
    bool runAnotherTransfer()
    {
        // Waiting runs the event loop, so a late signal of the job under test would be delivered
        // meanwhile. A timeout or wrong bytes return false and fail the caller, instead of passing
        // for silence.
        Watch other(OrvikIO::get(server.url(samplePath)));
        return QTest::qWaitFor([&] { return other.ended(); }, kTimeoutMs) && other.received == sample;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.start());
        samplePath = server.samplePath();
        sample = server.sample();
        // The offsets in the data rows are built on this size: 1048575 is the last byte and
        // 1048576 the end.
        QCOMPARE(sample.size(), 1048576);
        // libcurl may hand a megabyte out in one go: this one takes several.
        large = server.makeRandomFile(u"large.bin"_s, 16 * 1048576);
        QVERIFY(!large.isEmpty());
        largePath = server.filesDir() + u"/large.bin"_s;
    }

    void init()
    {
        QVERIFY(server.setKnownHostKey(SftpServer::HostKey::Real));
        QVERIFY(server.setClientKeyPresent(true));
    }

    void get_deliversTheResourceInOrderWithItsAmounts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("offset");
        for (const QString &kind : {u"sftp"_s, u"file"_s}) {
            QTest::addRow("%s whole", qPrintable(kind)) << kind << qint64(0);
            QTest::addRow("%s from byte 1", qPrintable(kind)) << kind << qint64(1);
            QTest::addRow("%s from the middle", qPrintable(kind)) << kind << qint64(100000);
            QTest::addRow("%s last byte", qPrintable(kind)) << kind << qint64(1048575);
        }
        // An offset equal to the size is still a success, with no bytes delivered; only an offset
        // beyond it is an error, as the failure rows check.
        QTest::addRow("sftp at the end") << u"sftp"_s << qint64(1048576);
    }

    void get_deliversTheResourceInOrderWithItsAmounts()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, offset);
        OrvikIO::TransferJob *job = OrvikIO::get(urlOf(kind, samplePath), OrvikIO::Reload, OrvikIO::HideProgressInfo);
        if (offset > 0)
            job->addMetaData(u"resume"_s, QString::number(offset));
        Watch watch(job);
        QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), kTimeoutMs);
        QCOMPARE(watch.error, 0);
        QVERIFY(watch.errorString.isEmpty());
        // From offset 100000, 948576 bytes must arrive.
        QCOMPARE(watch.received.size(), sample.size() - offset);
        QVERIFY(watch.received == sample.mid(offset));
        // At the end of the file there is nothing to move and no amount is demanded; last() must
        // not be called on an empty list.
        if (offset < sample.size()) {
            // Amounts count the whole file, skipped part included: from offset 1048575 a single
            // byte arrives, yet the total and the last processed amount are both 1048576.
            QCOMPARE(watch.total, qulonglong(sample.size()));
            QCOMPARE(watch.processed.last(), qulonglong(sample.size()));
            QVERIFY(std::is_sorted(watch.processed.cbegin(), watch.processed.cend()));
        }
        // The job goes once it has reported.
        QTRY_VERIFY(!watch.job);
        // Counted again only now that the job is gone, so that a second result sent on the way out
        // would show.
        QCOMPARE(watch.results, 1);
    }

    void kill_endsTheJobWithoutAnotherSignal()
    {
        Watch watch(OrvikIO::get(server.url(largePath)));
        // At the first data: on loopback much of a file comes in one turn of
        // the event loop.
        QObject::connect(watch.job.data(), &OrvikIO::TransferJob::data, &watch.context,
                         [](OrvikIO::Job *job) { job->kill(); }, Qt::SingleShotConnection);
        QTRY_VERIFY_WITH_TIMEOUT(watch.chunks > 0, kTimeoutMs);
        QVERIFY(runAnotherTransfer());
        // The Watch was connected first, so it counted the chunk whose delivery triggered the
        // kill; a second one would mean that data went on after it.
        QCOMPARE(watch.chunks, 1);
        // Shows that the kill came midway: had the first chunk been the whole file, the silence
        // after it would prove nothing.
        QVERIFY(watch.received.size() < large.size());
        QCOMPARE(watch.results, 0);
        QVERIFY(!watch.job);
    }

    void kill_beforeTheJobRuns_reportsNothing()
    {
        Watch watch(OrvikIO::get(server.url(samplePath)));
        // The event loop has not run since get(), so the job is killed before it can deliver
        // anything.
        watch.job->kill();
        QVERIFY(runAnotherTransfer());
        QCOMPARE(watch.chunks, 0);
        QCOMPARE(watch.results, 0);
    }

    void suspend_holdsTheDataBackUntilResume()
    {
        Watch watch(OrvikIO::get(server.url(largePath)));
        QSignalSpy suspended(watch.job.data(), &OrvikJob::suspended);
        QSignalSpy resumed(watch.job.data(), &OrvikJob::resumed);
        // Suspends from inside the delivery of the first chunk, once only; otherwise the job would
        // suspend itself again at each chunk after resume().
        QObject::connect(watch.job.data(), &OrvikIO::TransferJob::data, &watch.context,
                         [](OrvikIO::Job *job) { job->suspend(); }, Qt::SingleShotConnection);
        QTRY_VERIFY_WITH_TIMEOUT(watch.job->isSuspended(), kTimeoutMs);
        // What had arrived by the time of the suspension; it must not grow while the other
        // transfer runs.
        const qsizetype held = watch.received.size();
        QVERIFY(held < large.size());
        QVERIFY(runAnotherTransfer());
        QCOMPARE(watch.received.size(), held);
        QVERIFY(!watch.ended());

        QVERIFY(watch.job->resume());
        QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), kTimeoutMs);
        QCOMPARE(watch.error, 0);
        // Comparing all the bytes shows that the pause neither lost nor repeated any.
        QVERIFY(watch.received == large);
        QCOMPARE(suspended.size(), 1);
        QCOMPARE(resumed.size(), 1);
    }

    void failures_endInOneResultWithAClearText_data()
    {
        QTest::addColumn<QString>("url"); // "%port" and "%dir" are filled in
        QTest::addColumn<SftpServer::HostKey>("hostKey");
        QTest::addColumn<bool>("clientKey");
        QTest::addColumn<QString>("resume");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        const auto real = SftpServer::HostKey::Real;
        QTest::newRow("missing file") << u"sftp://root@127.0.0.1:%port/%dir/none.flac"_s << real << true << QString()
                                      << int(OrvikIO::ErrorDoesNotExist)
                                      << u"The file sftp://root@127.0.0.1:%port/%dir/none.flac does not exist."_s;
        QTest::newRow("unknown scheme") << u"nosuch://host/a.flac"_s << real << true << QString()
                                        << int(OrvikIO::ErrorUnsupportedProtocol)
                                        << u"The protocol nosuch is not supported."_s;
        QTest::newRow("no scheme") << u"music/a.flac"_s << real << true << QString()
                                   << int(OrvikIO::ErrorUnsupportedProtocol)
                                   << u"The address music/a.flac names no protocol."_s;
        // The .invalid domain is reserved and never resolves, so the row does not depend on the
        // network's names.
        QTest::newRow("host that does not resolve")
            << u"sftp://root@no-such-host.invalid/a.flac"_s << real << true << QString()
            << int(OrvikIO::ErrorUnknownHost) << u"The host no-such-host.invalid could not be found."_s;
        // Relies on nothing listening on port 9 of the loopback. The expected text stops after the
        // colon because only the start of the message is compared.
        QTest::newRow("refused connection") << u"sftp://root@127.0.0.1:9/a.flac"_s << real << true << QString()
                                            << int(OrvikIO::ErrorCannotConnect) << u"Could not connect to 127.0.0.1: "_s;
        QTest::newRow("unknown host key")
            << u"sftp://root@127.0.0.1:%port/%dir/sample.bin"_s << SftpServer::HostKey::Missing << true << QString()
            << int(OrvikIO::ErrorUntrustedHost)
            << u"The host key of 127.0.0.1 is not in your known hosts; the connection was refused."_s;
        // Same error code as for the unknown key: only the text tells the two cases apart.
        QTest::newRow("changed host key")
            << u"sftp://root@127.0.0.1:%port/%dir/sample.bin"_s << SftpServer::HostKey::Other << true << QString()
            << int(OrvikIO::ErrorUntrustedHost)
            << u"The host key of 127.0.0.1 differs from the one in your known hosts; the connection was refused."_s;
        QTest::newRow("authentication failure")
            << u"sftp://root@127.0.0.1:%port/%dir/sample.bin"_s << real << false << QString()
            << int(OrvikIO::ErrorCannotAuthenticate) << u"Could not log in to 127.0.0.1."_s;
        // 2000000 lies past the 1048576 bytes of the sample. This row and the next share an error
        // code and differ in the text, which quotes an offset only when it is no number.
        QTest::newRow("resume beyond the end")
            << u"sftp://root@127.0.0.1:%port/%dir/sample.bin"_s << real << true << u"2000000"_s
            << int(OrvikIO::ErrorCannotResume)
            << u"The transfer of sftp://root@127.0.0.1:%port/%dir/sample.bin cannot start at the requested byte."_s;
        QTest::newRow("resume offset that is no number")
            << u"sftp://root@127.0.0.1:%port/%dir/sample.bin"_s << real << true << u"12ab"_s
            << int(OrvikIO::ErrorCannotResume)
            << u"The transfer of sftp://root@127.0.0.1:%port/%dir/sample.bin cannot start at byte 12ab."_s;
    }

    void failures_endInOneResultWithAClearText()
    {
        QFETCH(QString, url);
        QFETCH(SftpServer::HostKey, hostKey);
        QFETCH(bool, clientKey);
        QFETCH(QString, resume);
        QFETCH(int, error);
        QFETCH(QString, text);
        const QUrl serverUrl = server.url(server.filesDir());
        const auto fill = [&](QString s) {
            // The slash belongs to the pattern because the path brings its own: with files in
            // /tmp/x, "/%dir/none.flac" becomes "/tmp/x/none.flac". Text without placeholders
            // comes back unchanged.
            return s.replace(u"%port"_s, QString::number(serverUrl.port())).replace(u"/%dir"_s, serverUrl.path());
        };
        QVERIFY(server.setKnownHostKey(hostKey));
        QVERIFY(server.setClientKeyPresent(clientKey));

        // The placeholders are filled in before QUrl parses the address, as "%port" is not a valid
        // port number.
        OrvikIO::TransferJob *job = OrvikIO::get(QUrl(fill(url)), OrvikIO::Reload, OrvikIO::HideProgressInfo);
        if (!resume.isEmpty())
            job->addMetaData(u"resume"_s, resume);
        Watch watch(job);
        QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), kTimeoutMs);
        QCOMPARE(watch.error, error);
        QVERIFY2(watch.errorString.startsWith(fill(text)), qPrintable(watch.errorString));
        // A failed transfer must not hand out a single byte, even where the file itself exists, as
        // in the host key and resume rows.
        QVERIFY(watch.received.isEmpty());
        QTRY_VERIFY(!watch.job);
        QCOMPARE(watch.results, 1);
    }
};

QTEST_GUILESS_MAIN(TestOrvikTransferJob)
#include "tst_orviktransferjob.moc"
