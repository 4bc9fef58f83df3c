// `cmake --install` of this build into a temporary prefix, then a consumer
// project that finds the library there, once through
// find_package(AurenMediaBackend) and once through the pkg-config file, and
// runs: the installed headers must be the public ones and stand alone, the
// paths must name the prefix installed to, the program must load the library
// by its soname, and an output plug-in built in the same project must load.
#include "InstallTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

using InstallTree::run;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A few calls through the public headers; every installed header is
// included ahead of it (includesOfEveryHeader).
constexpr char kConsumerSource[] = R"(#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AurenMediaBackend::Pipe<float> pipe(1024);
    const auto sink = AurenMediaBackend::createAudioSink(AurenAudioOutput::Backend::Null);
    sink->setAudioPipe(&pipe);
    std::printf("gain %.4f category %s\n", double(AudioSink::volumeToGain(0.5f)),
                aurenMediaBackendAudio().categoryName());
    AurenAudioOutput::Backend chosen = AurenAudioOutput::Backend::Null;
    const auto found = AurenMediaBackend::createAudioSink(AurenAudioOutput::Backend::Auto, &chosen);
    std::printf("sink %s chosen %d\n", found->metaObject()->className(), int(chosen));
    return 0;
}
)";

constexpr char kConsumerProject[] = R"(cmake_minimum_required(VERSION 3.25)
project(auren_consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Core)
add_executable(consumer main.cpp)
add_library(outsidesink MODULE OutsideSink.cpp outsidesink.json)
set_target_properties(outsidesink PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
set_property(TARGET outsidesink APPEND PROPERTY AUTOMOC_MACRO_NAMES ORVIK_PLUGIN_FACTORY_WITH_JSON)
if(USE_PKG_CONFIG)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(AUREN REQUIRED IMPORTED_TARGET AurenMediaBackend)
  set(AUREN_TARGET PkgConfig::AUREN)
else()
  find_package(AurenMediaBackend REQUIRED)
  set(AUREN_TARGET AurenMediaBackend::AurenMediaBackend)
endif()
target_link_libraries(consumer PRIVATE ${AUREN_TARGET})
target_link_libraries(outsidesink PRIVATE ${AUREN_TARGET})
)";

// An output plug-in built outside the tree with the installed sink contract
// and plug-in factory alone; the consumer has the library choose it.
constexpr char kPluginSource[] = R"(#include <AudioSink>
#include <framework/OrvikPluginFactory.h>

class OutsideSink : public AudioSink
{
    Q_OBJECT

public:
    explicit OutsideSink(QObject *parent)
        : AudioSink(parent)
    {
    }
    bool probe() override { return true; }
    void open(int sampleRate, int channels) override { setFormat(sampleRate, channels); }
    void close() override {}
    void pause() override {}
    void resume() override {}
    void setGain(float) override {}
    std::int64_t deviceQueuedSamples() const override { return 0; }
    bool isDeviceOpen() const override { return false; }
    bool isPaused() const override { return false; }
    void clearStream() override {}
};

ORVIK_PLUGIN_FACTORY_WITH_JSON(outsidesink_factory, "outsidesink.json", registerPlugin<OutsideSink>();)
)";
// Apart, so that this file's own moc step does not take it for its include.
constexpr char kPluginMocInclude[] = "\n#include \"OutsideSink" ".moc\"\n";

// What an application and an outside output plug-in include, and nothing
// else: the tree's other headers stay in the build.
const QStringList kInstalledHeaders{
    u"AudioLogging.h"_s,      u"AudioSink.h"_s,           u"AudioSinkSelection.h"_s, u"AurenAudioOutput.h"_s,
    u"AurenCdToc.h"_s,        u"AurenCdTocReader.h"_s,    u"AurenCdTrack.h"_s,       u"AurenDuration.h"_s,
    u"AurenFftFrame.h"_s,     u"AurenIcyMetadata.h"_s,    u"AurenMetaData.h"_s,      u"AurenPlayer.h"_s,
    u"AurenQmlRegistration.h"_s, u"AurenSpectrumAnalyzer.h"_s, u"Diagnostics.h"_s,   u"LockFreeSpscQueue.h"_s,
    u"PcmBlock.h"_s,          u"Pipe.h"_s,                u"PositionEstimator.h"_s,  u"ReplayGainSettings.h"_s,
    u"TrackGain.h"_s,         u"aurenmediabackend_export.h"_s,
    u"framework/OrvikPluginFactory.h"_s, u"framework/OrvikPluginMetaData.h"_s};

// Every file under the installed include directory, relative to it.
QStringList installedIncludes(const QString &includeDir)
{
    QStringList files;
    QDirIterator it(includeDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(includeDir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// An #include of each installed file, by its forwarding name and by its
// file name: each must stand alone, on the installed directory alone.
QByteArray includesOfEveryHeader(const QString &includeDir)
{
    QByteArray lines;
    for (const QString &file : installedIncludes(includeDir))
        lines += "#include <" + file.toUtf8() + ">\n";
    return lines;
}

} // namespace

class TestInstalledPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_prefix = m_work.filePath(u"prefix"_s);
        QString log;
        QVERIFY2(InstallTree::install(m_prefix, &log), qPrintable(log));
        m_libDir = InstallTree::libraryDir(m_prefix);
        QVERIFY2(!m_libDir.isEmpty(), qPrintable(m_prefix));
    }

    void installedFiles_nameThePrefixAndSoname()
    {
        QVERIFY(QFile::exists(m_libDir + u"/libAurenMediaBackend.so.0"_s));
        QVERIFY(QFile::exists(m_libDir + u"/cmake/AurenMediaBackend/AurenMediaBackendConfig.cmake"_s));
        QVERIFY(QFile::exists(m_prefix + u"/include/AurenMediaBackend/aurenmediabackend_export.h"_s));
        // The pkg-config file names no absolute path: its prefix is where
        // the file lies, so the prefix may move (tst_relocatedinstall).
        QFile pc(m_libDir + u"/pkgconfig/AurenMediaBackend.pc"_s);
        QVERIFY(pc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(pc.readAll());
        QVERIFY2(text.startsWith(u"prefix=${pcfiledir}/"_s), qPrintable(text));
        QVERIFY2(!text.contains(m_prefix), qPrintable(text));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PKG_CONFIG_PATH"_s, m_libDir + u"/pkgconfig"_s);
        for (const auto &[variable, directory] : {std::pair(u"prefix"_s, m_prefix), std::pair(u"libdir"_s, m_libDir)}) {
            const auto value = run(u"pkg-config"_s, {u"--variable="_s + variable, u"AurenMediaBackend"_s}, env);
            QCOMPARE(value.exitCode, 0);
            QCOMPARE(QDir(value.output.trimmed()).canonicalPath(), QDir(directory).canonicalPath());
        }
    }

    // Playing sound needs no window system: a player that links the library
    // does not load Qt Gui and D-Bus at start-up (several milliseconds and
    // megabytes before its first sound).
    void library_needsNoQtGui()
    {
        const auto needed = run(u"objdump"_s, {u"-p"_s, m_libDir + u"/libAurenMediaBackend.so.0"_s});
        QVERIFY2(needed.output.contains(QRegularExpression(u"NEEDED\\s+libQt6Core\\.so\\.6\\n"_s)),
                 qPrintable(needed.output));
        QVERIFY2(!needed.output.contains(QRegularExpression(u"NEEDED\\s+libQt6(Gui|DBus)"_s)), qPrintable(needed.output));
    }

    // The QML import directory: the module definition naming the plug-in,
    // the type description, and the plug-in, which finds the library five
    // levels up from itself wherever the prefix goes, then Qt's.
    void qmlModule_isInstalledWithItsPlugin()
    {
        const QString module = m_libDir + u"/qt6/qml/org/orvik/aurenmediabackend"_s;
        QFile qmldir(module + u"/qmldir"_s);
        QVERIFY2(qmldir.open(QIODevice::ReadOnly), qPrintable(qmldir.fileName()));
        const QByteArray definition = qmldir.readAll();
        QVERIFY2(definition.startsWith("module org.orvik.aurenmediabackend\n"), definition.constData());
        QVERIFY(definition.contains("\noptional plugin aurenmediabackendplugin\n"));
        QVERIFY(QFileInfo(module + u"/AurenMediaBackend.qmltypes"_s).size() > 0);
        const auto plugin = run(u"objdump"_s, {u"-p"_s, module + u"/libaurenmediabackendplugin.so"_s});
        QVERIFY2(plugin.output.contains(QRegularExpression(u"RUNPATH\\s+\\$ORIGIN/\\.\\./\\.\\./\\.\\./\\.\\./\\.\\.:/"_s)),
                 qPrintable(plugin.output));
        QVERIFY(plugin.output.contains(QRegularExpression(u"NEEDED\\s+libAurenMediaBackend\\.so\\.0\\n"_s)));
    }

    void installedHeaders_areTheApplicationsAndThePluginsOnly()
    {
        QStringList expected = kInstalledHeaders;
        for (const QString &header : kInstalledHeaders) {
            if (!header.contains(u'/') && header != u"aurenmediabackend_export.h"_s)
                expected << header.chopped(2); // its forwarding header
        }
        expected.sort();
        QCOMPARE(installedIncludes(m_prefix + u"/include/AurenMediaBackend"_s), expected);
    }

    void consumer_buildsLinksAndRuns_data()
    {
        QTest::addColumn<bool>("usePkgConfig");
        QTest::newRow("find_package") << false;
        QTest::newRow("pkg-config") << true;
    }

    void consumer_buildsLinksAndRuns()
    {
        QFETCH(bool, usePkgConfig);
        const QString source = m_work.filePath(usePkgConfig ? u"pc-src"_s : u"cmake-src"_s);
        const QString build = source + u"-build"_s;
        QVERIFY(QDir().mkpath(source));
        QVERIFY(writeFile(source + u"/CMakeLists.txt"_s, kConsumerProject));
        QVERIFY(writeFile(source + u"/main.cpp"_s,
                          includesOfEveryHeader(m_prefix + u"/include/AurenMediaBackend"_s) + kConsumerSource));
        QVERIFY(writeFile(source + u"/OutsideSink.cpp"_s, QByteArray(kPluginSource) + kPluginMocInclude));
        QVERIFY(writeFile(source + u"/outsidesink.json"_s,
                          R"({"Priority": 10, "OrvikPlugin": {"Name": "Outside Sink", "Category": "Audio"}})"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PKG_CONFIG_PATH"_s, m_libDir + u"/pkgconfig"_s);
        const InstallTree::Run built = configureAndBuild(
            source, build, {u"-DUSE_PKG_CONFIG="_s + (usePkgConfig ? u"ON"_s : u"OFF"_s)}, env);
        QVERIFY2(built.exitCode == 0, qPrintable(built.output));

        const QString consumer = build + u"/consumer"_s;
        const auto needed = run(u"objdump"_s, {u"-p"_s, consumer});
        QVERIFY2(needed.output.contains(QRegularExpression(u"NEEDED\\s+libAurenMediaBackend\\.so\\.0\\n"_s)),
                 qPrintable(needed.output));

        // Only the installed copy can be found: the build tree's is not on the path.
        env.insert(u"LD_LIBRARY_PATH"_s, m_libDir);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // The outside plug-in is the one in the search directory, so the
        // installed library loads and chooses it (an unknown id: Auto).
        env.insert(u"AUREN_AUDIO_SINK_PLUGIN_DIR"_s, build + u"/plugins"_s);
        env.remove(u"AUREN_AUDIO_SINK"_s);
        const auto program = run(consumer, {}, env);
        QCOMPARE(program.exitCode, 0);
        QVERIFY2(program.output.contains(u"gain 0.1505 category org.orvik.aurenmediabackend.audio"_s),
                 qPrintable(program.output));
        QVERIFY2(program.output.contains(u"sink OutsideSink chosen 0"_s), qPrintable(program.output));
    }

private:
    // Configures an outside project against the prefix and builds it; the
    // configure step's result when that fails.
    InstallTree::Run configureAndBuild(const QString &source, const QString &build, const QStringList &extra,
                                       const QProcessEnvironment &env) const
    {
        const QString flags = QStringLiteral(AUREN_TEST_CONSUMER_FLAGS);
        const InstallTree::Run configure =
            run(QStringLiteral(AUREN_TEST_CMAKE),
                QStringList{u"-S"_s, source, u"-B"_s, build, u"-G"_s, QStringLiteral(AUREN_TEST_GENERATOR),
                            u"-DCMAKE_MAKE_PROGRAM="_s + QStringLiteral(AUREN_TEST_MAKE_PROGRAM),
                            u"-DCMAKE_CXX_COMPILER="_s + QStringLiteral(AUREN_TEST_CXX_COMPILER),
                            u"-DCMAKE_PREFIX_PATH="_s + m_prefix, u"-DCMAKE_CXX_FLAGS="_s + flags,
                            u"-DCMAKE_EXE_LINKER_FLAGS="_s + flags, u"-DCMAKE_MODULE_LINKER_FLAGS="_s + flags}
                    + extra,
                env);
        if (configure.exitCode != 0)
            return configure;
        return run(QStringLiteral(AUREN_TEST_CMAKE), {u"--build"_s, build}, env);
    }

    QTemporaryDir m_work;
    QString m_prefix;
    QString m_libDir;
};

QTEST_GUILESS_MAIN(TestInstalledPackage)
#include "tst_installedpackage.moc"
