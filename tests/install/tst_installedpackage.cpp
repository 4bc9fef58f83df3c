// `cmake --install` of this build into a temporary prefix, then a consumer
// project that finds the library there, once through
// find_package(AurenMediaBackend) and once through the pkg-config file, and
// runs: the public headers must stand alone, the paths must name the prefix
// installed to, and the program must load the library by its soname.
#include "InstallTree.h"

#include <QDir>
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

// Every public header, by its forwarding name and by its file name, and a
// few calls through them.
constexpr char kConsumerSource[] = R"(#include <AudioLogging>
#include <AudioSink>
#include <AudioSinkSelection>
#include <AurenAudioOutput>
#include <AurenCdToc>
#include <AurenCdTocReader>
#include <AurenCdTrack>
#include <AurenDuration>
#include <AurenFftFrame>
#include <AurenIcyMetadata>
#include <AurenPlayer>
#include <AurenQmlRegistration>
#include <AurenSpectrumAnalyzer>
#include <Diagnostics>
#include <LockFreeSpscQueue>
#include <PcmBlock>
#include <Pipe>
#include <PositionEstimator>
#include <SpeakerLayout>
#include <AudioSink.h>
#include <AurenPlayer.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AurenMediaBackend::Pipe<float> pipe(1024);
    const auto sink = AurenMediaBackend::createAudioSink(AurenAudioOutput::Backend::Null);
    sink->setAudioPipe(&pipe);
    std::printf("gain %.4f category %s\n", double(AudioSink::volumeToGain(0.5f)),
                aurenMediaBackendAudio().categoryName());
    return 0;
}
)";

constexpr char kConsumerProject[] = R"(cmake_minimum_required(VERSION 3.25)
project(auren_consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_executable(consumer main.cpp)
if(USE_PKG_CONFIG)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(AUREN REQUIRED IMPORTED_TARGET AurenMediaBackend)
  target_link_libraries(consumer PRIVATE PkgConfig::AUREN)
else()
  find_package(AurenMediaBackend REQUIRED)
  target_link_libraries(consumer PRIVATE AurenMediaBackend::AurenMediaBackend)
endif()
)";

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
        QVERIFY(writeFile(source + u"/main.cpp"_s, kConsumerSource));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PKG_CONFIG_PATH"_s, m_libDir + u"/pkgconfig"_s);
        const auto configure = run(QStringLiteral(AUREN_TEST_CMAKE),
                                   {u"-S"_s, source, u"-B"_s, build, u"-G"_s, QStringLiteral(AUREN_TEST_GENERATOR),
                                    u"-DCMAKE_MAKE_PROGRAM="_s + QStringLiteral(AUREN_TEST_MAKE_PROGRAM),
                                    u"-DCMAKE_CXX_COMPILER="_s + QStringLiteral(AUREN_TEST_CXX_COMPILER),
                                    u"-DCMAKE_PREFIX_PATH="_s + m_prefix,
                                    u"-DCMAKE_CXX_FLAGS="_s + QStringLiteral(AUREN_TEST_CONSUMER_FLAGS),
                                    u"-DCMAKE_EXE_LINKER_FLAGS="_s + QStringLiteral(AUREN_TEST_CONSUMER_FLAGS),
                                    u"-DUSE_PKG_CONFIG="_s + (usePkgConfig ? u"ON"_s : u"OFF"_s)},
                                   env);
        QVERIFY2(configure.exitCode == 0, qPrintable(configure.output));
        const auto compile = run(QStringLiteral(AUREN_TEST_CMAKE), {u"--build"_s, build}, env);
        QVERIFY2(compile.exitCode == 0, qPrintable(compile.output));

        const QString consumer = build + u"/consumer"_s;
        const auto needed = run(u"objdump"_s, {u"-p"_s, consumer});
        QVERIFY2(needed.output.contains(QRegularExpression(u"NEEDED\\s+libAurenMediaBackend\\.so\\.0\\n"_s)),
                 qPrintable(needed.output));

        // Only the installed copy can be found: the build tree's is not on the path.
        env.insert(u"LD_LIBRARY_PATH"_s, m_libDir);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const auto program = run(consumer, {}, env);
        QCOMPARE(program.exitCode, 0);
        QVERIFY2(program.output.contains(u"gain 0.1505 category org.orvik.aurenmediabackend.audio"_s),
                 qPrintable(program.output));
    }

private:
    QTemporaryDir m_work;
    QString m_prefix;
    QString m_libDir;
};

QTEST_GUILESS_MAIN(TestInstalledPackage)
#include "tst_installedpackage.moc"
