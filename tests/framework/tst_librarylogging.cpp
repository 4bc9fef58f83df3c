// The library inside a host program that sets no logging rules: its debug
// traces stay out of the host's log unless the host turns the library's own
// categories on.
#include "AudioLogging.h"
#include "decoding/Completion.h"
#include "framework/Logging.h"

#include <QLoggingCategory>
#include <QTest>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

namespace {

struct Message
{
    QtMsgType type;
    QString category;
    QString text;
};

// Everything that reaches the host's message handler while it lives.
class HostLog
{
public:
    // The handler is replaced for the whole process, and the messages are shared by all instances,
    // so one HostLog should live at a time.
    HostLog() { m_previous = qInstallMessageHandler(&HostLog::handle); }
    // The former handler returns first, then the list is emptied, so the next data row starts with
    // no messages. This also happens when a failing check leaves the test early.
    ~HostLog()
    {
        qInstallMessageHandler(m_previous);
        s_messages.clear();
    }

    static const QList<Message> &messages() { return s_messages; }

private:
    // The former handler is not called, so caught messages are not printed. The category arrives
    // as a bare C string and is stored as a copy.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        s_messages.append({type, QString::fromLatin1(context.category), text});
    }

    // Static because Qt takes a plain function as handler and passes it no object to store into.
    static inline QList<Message> s_messages;
    QtMessageHandler m_previous = nullptr;
};

using CategoryAccessor = const QLoggingCategory &(*)();

} // namespace

Q_DECLARE_METATYPE(CategoryAccessor)

class TestLibraryLogging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Rules from the environment would change the defaults under test. Skipping in
        // initTestCase() skips the whole class.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set: the defaults cannot be seen");
    }

    // Filter rules hold for the whole process; an empty string takes back what the row before had
    // set.
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void categories_debugOffInfoOn_byDefault_data()
    {
        QTest::addColumn<CategoryAccessor>("category");
        QTest::addColumn<QString>("name");
        QTest::newRow("player") << CategoryAccessor(&lcAurenPlayer) << u"org.orvik.aurenmediabackend.player"_s;
        QTest::newRow("decoder") << CategoryAccessor(&lcAurenDecoder) << u"org.orvik.aurenmediabackend.decoder"_s;
        QTest::newRow("decode") << CategoryAccessor(&lcAurenDecode) << u"org.orvik.aurenmediabackend.decode"_s;
        QTest::newRow("network") << CategoryAccessor(&lcAurenNetwork) << u"org.orvik.aurenmediabackend.network"_s;
        QTest::newRow("fft") << CategoryAccessor(&lcAurenFft) << u"org.orvik.aurenmediabackend.fft"_s;
        QTest::newRow("factory") << CategoryAccessor(&lcAurenFactory) << u"org.orvik.aurenmediabackend.factory"_s;
        QTest::newRow("audio") << CategoryAccessor(&aurenMediaBackendAudio) << u"org.orvik.aurenmediabackend.audio"_s;
    }

    // The name is checked as well as the levels, because a host's filter rules are matched against
    // it.
    void categories_debugOffInfoOn_byDefault()
    {
        QFETCH(CategoryAccessor, category);
        QFETCH(QString, name);
        QCOMPARE(QString::fromLatin1(category().categoryName()), name);
        QVERIFY(!category().isDebugEnabled());
        QVERIFY(category().isInfoEnabled());
        QVERIFY(category().isWarningEnabled());
    }

    void completionTraces_reachTheHostOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no rules") << QString() << false;
        // The last matching rule wins in Qt, so the second line silences the library's categories
        // again after the first turned on every debug line.
        QTest::newRow("every debug line but the library's") << u"*.debug=true\norg.orvik.*.debug=false"_s << false;
        QTest::newRow("decode category asked for") << u"org.orvik.aurenmediabackend.decode.debug=true"_s << true;
    }

    void completionTraces_reachTheHostOnlyWhenAskedFor()
    {
        QFETCH(QString, rules);
        QFETCH(bool, shown);
        QLoggingCategory::setFilterRules(rules);

        // Installed before the first Completion is made, so that no trace is missed.
        HostLog log;
        {
            const auto finishedEarly = std::make_shared<Completion>();
            // The first outcome wins: setResult() returns true, and the cancel() after it returns
            // false and changes nothing. Both leave a trace.
            QVERIFY(finishedEarly->setResult(InitResult{}));
            QVERIFY(!finishedEarly->cancel(u"late"_s));
            const auto cancelled = std::make_shared<Completion>();
            QVERIFY(cancelled->cancel(u"stopped"_s));
            // Neither finished nor cancelled, so its destructor has to give the result. That
            // happens at the closing brace, which is why the block ends before the messages are
            // read.
            const auto dropped = std::make_shared<Completion>();
        }

        QStringList texts;
        for (const Message &message : HostLog::messages()) {
            // Checked for each caught message, so a trace from another category fails the row too.
            QCOMPARE(message.type, QtDebugMsg);
            QCOMPARE(message.category, u"org.orvik.aurenmediabackend.decode"_s);
            texts << message.text;
        }
        if (!shown) {
            QVERIFY2(texts.isEmpty(), qPrintable(texts.join(u'\n')));
            return;
        }
        // Two traces come from finishedEarly, one from cancelled and one from the destructor of
        // dropped. The other two destructors must stay silent, as their objects were already
        // completed.
        QCOMPARE(texts.size(), 4);
        QVERIFY2(texts.at(0).startsWith(u"Completion::setResult() emitting finished, this:"_s), qPrintable(texts.at(0)));
        QVERIFY2(texts.at(0).endsWith(u"success: false"_s), qPrintable(texts.at(0)));
        QVERIFY2(texts.at(1).startsWith(u"Completion::cancel() already completed, skipping, this:"_s),
                 qPrintable(texts.at(1)));
        QVERIFY2(texts.at(2).startsWith(u"Completion::cancel() emitting finished, this:"_s), qPrintable(texts.at(2)));
        QVERIFY2(texts.at(3).startsWith(
                     u"Completion::~Completion() resuming suspended awaiter with cancelled result, this:"_s),
                 qPrintable(texts.at(3)));
    }
};

QTEST_GUILESS_MAIN(TestLibraryLogging)
#include "tst_librarylogging.moc"
