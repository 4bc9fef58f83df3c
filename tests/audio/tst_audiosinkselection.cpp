// createAudioSink over real plug-in files in a temporary directory: every
// rule of the selection, its log lines, and the fall-through on bad files.
#include "AudioSink.h"
#include "AudioSinkSelection.h"
#include "TestSinkControl.h"
#include "TestSinkPlugins.h"
#include "audio/NullAudioSink.h"

#include <QFile>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace AurenMediaBackend;
using Backend = AurenAudioOutput::Backend;

namespace {

// Captures the lines of the factory category while it lives.
class FactoryLog
{
public:
    // The message handler is a plain function with no object to reach, so the lists are static and
    // each new FactoryLog empties them; two alive at once would mix their lines. The filter rule
    // turns the category's debug lines on.
    FactoryLog()
    {
        s_lines.clear();
        s_warnings.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.factory.debug=true"));
        m_previous = qInstallMessageHandler(&FactoryLog::handle);
    }
    ~FactoryLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }

    static const QStringList &lines() { return s_lines; }
    static const QStringList &warnings() { return s_warnings; }

    // Whether `expected` occurs in the log in this order (other lines between).
    static bool containsInOrder(const QStringList &expected)
    {
        // `at` is where the next search starts. Moving it past each hit means a line expected
        // twice must be logged twice, as in the row where PipeWire's probe fails once by request
        // and once by priority. An empty list is contained in any log.
        qsizetype at = 0;
        for (const QString &line : expected) {
            at = s_lines.indexOf(line, at);
            if (at < 0)
                return false;
            ++at;
        }
        return true;
    }

private:
    // Messages outside the factory's category are dropped, not passed on to the previous handler,
    // for as long as the object lives.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (!context.category || qstrcmp(context.category, "org.orvik.aurenmediabackend.factory") != 0)
            return;
        s_lines << message;
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_warnings << message;
    }

    static inline QStringList s_lines;
    static inline QStringList s_warnings;
    QtMessageHandler m_previous = nullptr;
};

// Names what the factory returned without knowing the plug-in's class: the built-in null sink
// first, then whatever TestSinkControl reports. A null pointer or a sink of another kind gives
// "unknown", which no test expects.
QString sinkId(AudioSink *sink)
{
    if (qobject_cast<NullAudioSink *>(sink))
        return QStringLiteral("null");
    auto *control = qobject_cast<TestSinkControl *>(sink);
    return control ? control->pluginId() : QStringLiteral("unknown");
}

// These helpers build whole log lines, compared for equality down to the quotes round the id, so a
// change of wording in the factory has to be made here as well.
QString found(const char *id, int priority)
{
    return QStringLiteral("Found audio sink plugin: \"%1\" with priority: %2").arg(QLatin1String(id)).arg(priority);
}

QString notFound(const char *id)
{
    return QStringLiteral("Requested audio sink plugin not found: \"%1\"").arg(QLatin1String(id));
}

// One text for two severities: the line is a warning for a plug-in asked for by name, but not
// while going down the priority order, so only FactoryLog::warnings() tells the two apart.
QString probeFailed(const char *id)
{
    return QStringLiteral("Audio sink plugin \"%1\" failed runtime probe, falling through").arg(QLatin1String(id));
}

QString selected(const char *id)
{
    return QStringLiteral("Audio sink plugin \"%1\" passed probe, selected").arg(QLatin1String(id));
}

const QString kFallback = QStringLiteral("No audio sink plugin found or loaded, falling back to null audio sink");
const QString kNullCreated = QStringLiteral("Null audio sink created; audio output will be silent");

} // namespace

// Each test prepares a temporary directory, points the factory at it through the environment, runs
// createAudioSink under a FactoryLog and checks what was chosen against the log. The usable
// plug-ins are copies of test variants, installed under the id a case needs.
class TestAudioSinkSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void select_data();
    void select();
    void select_probeFailure_warnsOnlyForANamedPlugin_data();
    void select_probeFailure_warnsOnlyForANamedPlugin();
    void select_badFiles_fallThrough();
    void select_unusableDirectory_fallsBackToNull_data();
    void select_unusableDirectory_fallsBackToNull();
};

// Runs after every row, also when a check returned early. The tests only set the variables they
// have a value for, so one left over from an earlier row would steer the next.
void TestAudioSinkSelection::cleanup()
{
    qunsetenv("AUREN_AUDIO_SINK");
    qunsetenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
    qunsetenv("AUREN_TEST_SINK_PROBE_FAIL");
}

// files: "variant=pluginId" pairs copied into the search directory.
void TestAudioSinkSelection::select_data()
{
    using namespace TestSinkPlugins;
    QTest::addColumn<Backend>("requested");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("sinkEnv");
    QTest::addColumn<QString>("probeFails");
    QTest::addColumn<Backend>("expectedChosen");
    QTest::addColumn<QString>("expectedSink");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QStringList>("forbiddenLog");

    // The variants differ in priority: 100, 50 and none, which is logged as 0. The priority order
    // is thus PipeWire, PulseAudio, SDL.
    const QStringList all{QStringLiteral("aurentestaudiosink=aurenpipewireaudiosink"),
                          QStringLiteral("aurentestaudiosink50=aurenpulseaudiosink"),
                          QStringLiteral("aurentestaudiosinknone=aurensdlaudiosink")};

    // Settled before any plug-in is looked for: select() demands that this row's log hold the one
    // expected line and nothing else.
    QTest::newRow("requested null looks at nothing")
        << Backend::Null << all << QString() << QString() << Backend::Null << QStringLiteral("null") << QStringList{kNullCreated}
        << QStringList{found("aurenpipewireaudiosink", 100), kFallback};
    // PulseAudio is selected although PipeWire has the higher priority; all three are still listed
    // beforehand, highest priority first.
    QTest::newRow("explicit backend found")
        << Backend::PulseAudio << all << QString() << QString() << Backend::PulseAudio << QStringLiteral("aurenpulseaudiosink")
        << QStringList{found("aurenpipewireaudiosink", 100), found("aurenpulseaudiosink", 50),
                       found("aurensdlaudiosink", 0), selected("aurenpulseaudiosink")}
        << QStringList{kFallback, kNullCreated};
    QTest::newRow("explicit backend missing falls to priority")
        << Backend::SDL << all.mid(0, 2) << QString() << QString() << Backend::PipeWire << QStringLiteral("aurenpipewireaudiosink")
        << QStringList{notFound("aurensdlaudiosink"), selected("aurenpipewireaudiosink")} << QStringList{kFallback};
    // Walks all three stages: PipeWire is requested and fails, SDL is named by the environment and
    // fails, then the priority order starts from the top, so PipeWire is probed and fails again
    // before PulseAudio passes.
    QTest::newRow("explicit backend failing probe, then env, then priority")
        << Backend::PipeWire << all << QStringLiteral("aurensdlaudiosink") << QStringLiteral("aurenpipewireaudiosink,aurensdlaudiosink")
        << Backend::PulseAudio << QStringLiteral("aurenpulseaudiosink")
        << QStringList{probeFailed("aurenpipewireaudiosink"), probeFailed("aurensdlaudiosink"),
                       probeFailed("aurenpipewireaudiosink"), selected("aurenpulseaudiosink")}
        << QStringList{kFallback};
    QTest::newRow("explicit backend wins over env")
        << Backend::PulseAudio << all << QStringLiteral("aurensdlaudiosink") << QString() << Backend::PulseAudio
        << QStringLiteral("aurenpulseaudiosink") << QStringList{selected("aurenpulseaudiosink")}
        << QStringList{selected("aurensdlaudiosink")};
    QTest::newRow("env names a plug-in")
        << Backend::Auto << all << QStringLiteral("aurensdlaudiosink") << QString() << Backend::SDL << QStringLiteral("aurensdlaudiosink")
        << QStringList{selected("aurensdlaudiosink")} << QStringList{selected("aurenpipewireaudiosink")};
    // Naming the null sink is a choice, not a failed search, so PipeWire must not be selected even
    // though it is installed and nothing makes its probe fail.
    QTest::newRow("env null id: null sink without the fallback warning")
        << Backend::Auto << all << QStringLiteral("aurennullaudiosink") << QString() << Backend::Null << QStringLiteral("null")
        << QStringList{kNullCreated} << QStringList{kFallback, selected("aurenpipewireaudiosink")};
    QTest::newRow("env missing id falls to priority")
        << Backend::Auto << all << QStringLiteral("aurennosuchsink") << QString() << Backend::PipeWire << QStringLiteral("aurenpipewireaudiosink")
        << QStringList{notFound("aurennosuchsink"), selected("aurenpipewireaudiosink")} << QStringList{kFallback};
    // Ids sort against their priorities here, so the order seen is the priority's.
    QTest::newRow("priority order, not name order")
        << Backend::Auto
        << QStringList{QStringLiteral("aurentestaudiosinknone=aurenpipewireaudiosink"),
                       QStringLiteral("aurentestaudiosink50=aurenpulseaudiosink"),
                       QStringLiteral("aurentestaudiosink=aurensdlaudiosink")}
        << QString() << QString() << Backend::SDL << QStringLiteral("aurensdlaudiosink")
        << QStringList{found("aurensdlaudiosink", 100), found("aurenpulseaudiosink", 50),
                       found("aurenpipewireaudiosink", 0), selected("aurensdlaudiosink")}
        << QStringList{};
    QTest::newRow("priority order skips failing probes")
        << Backend::Auto << all << QString() << QStringLiteral("aurenpipewireaudiosink,aurenpulseaudiosink") << Backend::SDL
        << QStringLiteral("aurensdlaudiosink")
        << QStringList{probeFailed("aurenpipewireaudiosink"), probeFailed("aurenpulseaudiosink"),
                       selected("aurensdlaudiosink")}
        << QStringList{kFallback};
    // The only plug-in matches none of the known backends. It is reached by priority once the
    // request has failed, and as no Backend value fits its id, Auto is reported.
    QTest::newRow("unknown id passing its probe is Auto")
        << Backend::PipeWire << QStringList{QStringLiteral("aurentestaudiosink=aurencustomsink")} << QString()
        << QString() << Backend::Auto << QStringLiteral("aurencustomsink")
        << QStringList{notFound("aurenpipewireaudiosink"), selected("aurencustomsink")} << QStringList{kFallback};
    // Of the three probe failures only the last is listed: it must come before the fallback line,
    // and that before the null sink's own line.
    QTest::newRow("every probe failing falls back to null")
        << Backend::Auto << all << QString() << QStringLiteral("aurenpipewireaudiosink,aurenpulseaudiosink,aurensdlaudiosink")
        << Backend::Null << QStringLiteral("null") << QStringList{probeFailed("aurensdlaudiosink"), kFallback, kNullCreated}
        << QStringList{};
    QTest::newRow("empty directory")
        << Backend::Auto << QStringList{} << QString() << QString() << Backend::Null << QStringLiteral("null")
        << QStringList{kFallback, kNullCreated} << QStringList{};
}

void TestAudioSinkSelection::select()
{
    QFETCH(Backend, requested);
    QFETCH(QStringList, files);
    QFETCH(QString, sinkEnv);
    QFETCH(QString, probeFails);
    QFETCH(Backend, expectedChosen);
    QFETCH(QString, expectedSink);
    QFETCH(QStringList, expectedLog);
    QFETCH(QStringList, forbiddenLog);

    // Declared before the sink and so removed after it, which keeps the plug-in's file on disk for
    // as long as the sink lives.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &file : std::as_const(files)) {
        // Element 0 is the variant to copy, element 1 the id the copy is to have:
        // "aurentestaudiosink50=aurenpulseaudiosink" makes the priority 50 variant pose as
        // PulseAudio.
        const QStringList parts = file.split(u'=');
        QVERIFY(TestSinkPlugins::install(dir.path(), qPrintable(parts[0]), parts[1]));
    }
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", dir.path().toLocal8Bit());
    if (!sinkEnv.isEmpty())
        qputenv("AUREN_AUDIO_SINK", sinkEnv.toLocal8Bit());
    if (!probeFails.isEmpty())
        qputenv("AUREN_TEST_SINK_PROBE_FAIL", probeFails.toLocal8Bit());

    FactoryLog log;
    // A value no row expects, so a result the factory never wrote would fail even the rows
    // expecting Auto or Null.
    Backend chosen = Backend(-1);
    const std::unique_ptr<AudioSink> sink = createAudioSink(requested, &chosen);
    QVERIFY(sink);
    QCOMPARE(chosen, expectedChosen);
    QCOMPARE(sinkId(sink.get()), expectedSink);
    QVERIFY2(FactoryLog::containsInOrder(expectedLog), qPrintable(FactoryLog::lines().join(u'\n')));
    for (const QString &line : std::as_const(forbiddenLog))
        QVERIFY2(!FactoryLog::lines().contains(line), qPrintable(line));
    // The null output is a fault to warn of only where the search failed;
    // asked for, it is what the application wanted.
    QCOMPARE(FactoryLog::warnings().contains(kNullCreated), FactoryLog::lines().contains(kFallback));
    // For a null request the log is compared whole, so not even the line about the overridden
    // search directory may appear; in the other rows that line has to come first, ahead of the
    // listing.
    if (requested == Backend::Null)
        QCOMPARE(FactoryLog::lines(), expectedLog);
    else
        QCOMPARE(FactoryLog::lines().first(),
                 QStringLiteral("Audio sink plugin search directory overridden via AUREN_AUDIO_SINK_PLUGIN_DIR: \"%1\"")
                     .arg(dir.path()));
}

// A server that is not running (PipeWire on a desktop with PulseAudio alone)
// is ordinary while going down the priority order; only a plug-in someone
// named is worth a warning when it cannot be used.
void TestAudioSinkSelection::select_probeFailure_warnsOnlyForANamedPlugin_data()
{
    QTest::addColumn<Backend>("requested");
    QTest::addColumn<QString>("sinkEnv");
    QTest::addColumn<QStringList>("expectedWarnings");
    QTest::newRow("priority order") << Backend::Auto << QString() << QStringList{};
    // PipeWire's probe fails twice here, once as the requested plug-in and once by priority, yet
    // one warning is expected: the second failure must be logged at a lower level.
    QTest::newRow("requested backend") << Backend::PipeWire << QString()
                                       << QStringList{probeFailed("aurenpipewireaudiosink")};
    QTest::newRow("named in the environment") << Backend::Auto << QStringLiteral("aurenpipewireaudiosink")
                                              << QStringList{probeFailed("aurenpipewireaudiosink")};
}

void TestAudioSinkSelection::select_probeFailure_warnsOnlyForANamedPlugin()
{
    QFETCH(Backend, requested);
    QFETCH(QString, sinkEnv);
    QFETCH(QStringList, expectedWarnings);
    using namespace TestSinkPlugins;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With priorities 100 and 50, PipeWire is tried first and is the only one made to fail, so
    // each row ends at PulseAudio and they differ only in how PipeWire came to be tried.
    QVERIFY(install(dir.path(), "aurentestaudiosink", QStringLiteral("aurenpipewireaudiosink")));
    QVERIFY(install(dir.path(), "aurentestaudiosink50", QStringLiteral("aurenpulseaudiosink")));
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", dir.path().toLocal8Bit());
    qputenv("AUREN_TEST_SINK_PROBE_FAIL", "aurenpipewireaudiosink");
    if (!sinkEnv.isEmpty())
        qputenv("AUREN_AUDIO_SINK", sinkEnv.toLocal8Bit());

    FactoryLog log;
    Backend chosen = Backend::Auto;
    const std::unique_ptr<AudioSink> sink = createAudioSink(requested, &chosen);
    QCOMPARE(chosen, Backend::PulseAudio);
    QVERIFY2(FactoryLog::containsInOrder({probeFailed("aurenpipewireaudiosink"), selected("aurenpulseaudiosink")}),
             qPrintable(FactoryLog::lines().join(u'\n')));
    QCOMPARE(FactoryLog::warnings(), expectedWarnings);
}

void TestAudioSinkSelection::select_badFiles_fallThrough()
{
    // A file that is no plug-in at all, a Qt plug-in of another interface,
    // and a plug-in of the right kind whose class is no AudioSink (with the
    // highest priority, so it is tried first): all are passed over for the
    // next plug-in.
    using namespace TestSinkPlugins;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile garbage(dir.filePath(QStringLiteral("aurengarbage.so")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is not a shared object");
    garbage.close();
    // Qt's own offscreen platform plug-in serves as the foreign one: a real Qt plug-in with
    // another interface. The test needs it installed under this Linux file name.
    const QString foreign = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqoffscreen.so");
    QVERIFY2(QFile::copy(foreign, dir.filePath(QStringLiteral("aurenforeignplugin.so"))), qPrintable(foreign));
    // kNotASink has priority 1000 and kNoPriority counts as 0, so the unusable plug-in is tried
    // before the usable one.
    QVERIFY(install(dir.path(), kNotASink, QStringLiteral("aurenwrongaudiosink")));
    QVERIFY(install(dir.path(), kNoPriority, QStringLiteral("aurensdlaudiosink")));
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", dir.path().toLocal8Bit());

    FactoryLog log;
    Backend chosen = Backend::Auto;
    const std::unique_ptr<AudioSink> sink = createAudioSink(Backend::Auto, &chosen);
    QCOMPARE(chosen, Backend::SDL);
    QCOMPARE(sinkId(sink.get()), QStringLiteral("aurensdlaudiosink"));
    const QStringList lines = FactoryLog::lines();
    QVERIFY2(FactoryLog::containsInOrder({found("aurenwrongaudiosink", 1000), found("aurensdlaudiosink", 0)}),
             qPrintable(lines.join(u'\n')));
    // Only the start of the line is fixed. The reason after the dash is not spelled out here but
    // must not be empty, which the endsWith check below ensures.
    const auto failed = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("Failed to load audio sink plugin: \"aurenwrongaudiosink\" - "));
    });
    QVERIFY2(failed != lines.cend(), qPrintable(lines.join(u'\n')));
    QVERIFY(!failed->endsWith(QLatin1String(" - ")));
    // The other two files must leave no trace in the factory's log, unlike the plug-in that was
    // listed and then failed to load.
    QVERIFY(!lines.join(u'\n').contains(QLatin1String("aurengarbage")));
    QVERIFY(!lines.join(u'\n').contains(QLatin1String("aurenforeignplugin")));
}

void TestAudioSinkSelection::select_unusableDirectory_fallsBackToNull_data()
{
    // `entry` is what the directory variable will name inside the temporary directory: a path that
    // does not exist, or a regular file where a directory is needed.
    QTest::addColumn<QString>("entry");
    QTest::newRow("missing") << QStringLiteral("absent");
    QTest::newRow("a file") << QStringLiteral("file.so");
}

void TestAudioSinkSelection::select_unusableDirectory_fallsBackToNull()
{
    QFETCH(QString, entry);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file.so")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", dir.filePath(entry).toLocal8Bit());

    FactoryLog log;
    Backend chosen = Backend::Auto;
    // PipeWire is requested so that the log has to show the request failing first and the fallback
    // after it.
    const std::unique_ptr<AudioSink> sink = createAudioSink(Backend::PipeWire, &chosen);
    QCOMPARE(chosen, Backend::Null);
    QCOMPARE(sinkId(sink.get()), QStringLiteral("null"));
    QVERIFY(FactoryLog::containsInOrder({notFound("aurenpipewireaudiosink"), kFallback}));
    // The search directory is still unusable here, so this call too must return a sink and not a
    // null pointer.
    QVERIFY(createAudioSink(Backend::Auto)); // without `chosen`
}

QTEST_GUILESS_MAIN(TestAudioSinkSelection)
#include "tst_audiosinkselection.moc"
