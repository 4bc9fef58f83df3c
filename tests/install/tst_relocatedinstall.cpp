// An installed prefix moved elsewhere after `cmake --install`, as a package
// unpacked into another directory is: the installed player must still load
// the library beside it and, through it, the output plug-ins installed with
// it, and play to a real sound server from there.
#include "InstallTree.h"
#include "TestMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Nothing from the build tree, the test's environment or a sink choice may
// point the player at the library or the plug-ins: only the moved prefix.
QProcessEnvironment playerEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"LD_LIBRARY_PATH"_s, u"QT_PLUGIN_PATH"_s, u"AUREN_AUDIO_SINK"_s,
                                u"AUREN_AUDIO_SINK_PLUGIN_DIR"_s, u"QT_LOGGING_RULES"_s})
        env.remove(name);
    return env;
}

} // namespace

class TestRelocatedInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifndef AUREN_TEST_PLAYER_NAME
        QSKIP("auren-play is not built (examples are off)");
#else
        QVERIFY(m_work.isValid());
        const QString installed = m_work.filePath(u"installed"_s);
        QString log;
        QVERIFY2(InstallTree::install(installed, &log), qPrintable(log));
        const QString moved = m_work.filePath(u"elsewhere/unpacked"_s);
        QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
        QVERIFY(QDir().rename(installed, moved));
        m_installed = installed;
        QVERIFY(!QFile::exists(installed));
        m_prefix = moved;
        m_player = moved + u"/bin/"_s + QStringLiteral(AUREN_TEST_PLAYER_NAME);
        QVERIFY2(QFile::exists(m_player), qPrintable(m_player));
        QVERIFY(!InstallTree::libraryDir(moved).isEmpty());
#endif
    }

    void player_loadsTheLibraryBesideIt()
    {
        const auto help = InstallTree::run(m_player, {u"--help"_s}, playerEnvironment());
        QVERIFY2(help.exitCode == 0, qPrintable(help.output));
        QVERIFY2(help.output.contains(u"--backend"_s), qPrintable(help.output));
    }

    void player_playsThroughPulseAudio()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        const QString file = TestMedia::tone(u"relocated-install-tone-1s.flac"_s, 1.0);
        QVERIFY(!file.isEmpty());

        // Only the selection's own lines are asked for: everything else the
        // library says must stay out of the host's log by default.
        QProcessEnvironment env = playerEnvironment();
        env.insert(u"QT_LOGGING_RULES"_s, u"org.orvik.aurenmediabackend.factory.debug=true"_s);
        const auto play = InstallTree::run(m_player, {u"--backend"_s, u"pulseaudio"_s, file}, env);
        QVERIFY2(play.exitCode == 0, qPrintable(play.output));
        QVERIFY2(play.output.contains(u"Audio sink plugin \"aurenpulseaudiosink\" passed probe, selected"_s),
                 qPrintable(play.output));
        QVERIFY2(!play.output.contains(u"Could not find any audio sink plugins."_s), qPrintable(play.output));
        QVERIFY2(!play.output.contains(u"Completion::"_s), qPrintable(play.output));
    }

    // A program that does not link the library (the QML plug-in test) imports
    // the module from the moved prefix: the installed plug-in must bring in
    // the installed library through its run path, with nothing else to go by.
    void qmlModule_importsFromTheMovedPrefix()
    {
        const QString libDir = InstallTree::libraryDir(m_prefix);
        QProcessEnvironment env = playerEnvironment();
        env.insert(u"AUREN_TEST_QML_IMPORT_DIR"_s, libDir + u"/qt6/qml"_s);
        env.insert(u"AUREN_TEST_EXPECTED_LIBRARY_DIR"_s, libDir);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const auto qml = InstallTree::run(QStringLiteral(AUREN_TEST_QML_PLUGIN_PROGRAM), {}, env);
        QVERIFY2(qml.exitCode == 0, qPrintable(qml.output));
    }

    // pkg-config finds the prefix from where its file lies: after the move
    // the library's flags name the moved prefix, not the one installed to,
    // and a program built with them compiles, links and runs.
    void pkgConfig_namesTheMovedPrefix_andBuildsAProgram()
    {
        const QString libDir = InstallTree::libraryDir(m_prefix);
        QProcessEnvironment env = playerEnvironment();
        env.insert(u"PKG_CONFIG_PATH"_s, libDir + u"/pkgconfig"_s);
        const auto flags =
            InstallTree::run(u"pkg-config"_s, {u"--cflags"_s, u"--libs"_s, u"AurenMediaBackend"_s}, env);
        QVERIFY2(flags.exitCode == 0, qPrintable(flags.output));
        QVERIFY2(!flags.output.contains(m_installed), qPrintable(flags.output));
        const QStringList args = flags.output.simplified().split(u' ', Qt::SkipEmptyParts);
        const auto named = [&args](const QString &option, const QString &directory) {
            const QString wanted = QDir(directory).canonicalPath();
            return !wanted.isEmpty() && std::any_of(args.cbegin(), args.cend(), [&](const QString &arg) {
                return arg.startsWith(option) && QDir(arg.mid(option.size())).canonicalPath() == wanted;
            });
        };
        QVERIFY2(named(u"-I"_s, m_prefix + u"/include/AurenMediaBackend"_s), qPrintable(flags.output));
        QVERIFY2(named(u"-L"_s, libDir), qPrintable(flags.output));

        const QString source = m_work.filePath(u"pc-program.cpp"_s);
        const QString program = m_work.filePath(u"pc-program"_s);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#include <AurenDuration>\n#include <AurenPlayer>\n#include <cstdio>\n"
                   "int main() { std::printf(\"seconds %.1f\\n\", AurenDuration(std::chrono::milliseconds(1500))"
                   ".toSeconds()); }\n");
        file.close();
        QStringList compile{u"-std=c++20"_s, u"-fPIC"_s, source, u"-o"_s, program};
        compile << args << u"-Wl,-rpath,"_s + libDir
                << QStringLiteral(AUREN_TEST_CONSUMER_FLAGS).split(u' ', Qt::SkipEmptyParts);
        const auto built = InstallTree::run(QStringLiteral(AUREN_TEST_CXX_COMPILER), compile, env);
        QVERIFY2(built.exitCode == 0, qPrintable(built.output));
        const auto ran = InstallTree::run(program, {}, env);
        QVERIFY2(ran.exitCode == 0, qPrintable(ran.output));
        QVERIFY2(ran.output.contains(u"seconds 1.5"_s), qPrintable(ran.output));
    }

    // The README's minimal program, built as an outside project against the
    // moved prefix: it plays a file to its end, and names the reason when a
    // file cannot be played.
    void minimalPlayer_buildsAgainstTheMovedPrefixAndPlays()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        const QString build = m_work.filePath(u"minimal-player-build"_s);
        const auto configure = InstallTree::run(
            QStringLiteral(AUREN_TEST_CMAKE),
            {u"-S"_s, QStringLiteral(AUREN_TEST_SOURCE_DIR) + u"/examples/minimal-player"_s, u"-B"_s, build,
             u"-G"_s, QStringLiteral(AUREN_TEST_GENERATOR),
             u"-DCMAKE_MAKE_PROGRAM="_s + QStringLiteral(AUREN_TEST_MAKE_PROGRAM),
             u"-DCMAKE_CXX_COMPILER="_s + QStringLiteral(AUREN_TEST_CXX_COMPILER),
             u"-DCMAKE_PREFIX_PATH="_s + m_prefix,
             u"-DCMAKE_CXX_FLAGS="_s + QStringLiteral(AUREN_TEST_CONSUMER_FLAGS),
             u"-DCMAKE_EXE_LINKER_FLAGS="_s + QStringLiteral(AUREN_TEST_CONSUMER_FLAGS)});
        QVERIFY2(configure.exitCode == 0, qPrintable(configure.output));
        const auto compile = InstallTree::run(QStringLiteral(AUREN_TEST_CMAKE), {u"--build"_s, build});
        QVERIFY2(compile.exitCode == 0, qPrintable(compile.output));

        const QString program = build + u"/minimal-player"_s;
        const QString file = TestMedia::tone(u"minimal-player-tone-half-s.flac"_s, 0.5);
        QVERIFY(!file.isEmpty());
        // The program takes the automatic output, which would be the shared
        // PipeWire server whose monitor other tests record: it is sent to
        // this test's PulseAudio by name, a plug-in it must still find from
        // the moved prefix.
        QProcessEnvironment env = playerEnvironment();
        env.insert(u"AUREN_AUDIO_SINK"_s, u"aurenpulseaudiosink"_s);
        const auto play = InstallTree::run(program, {file}, env);
        QVERIFY2(play.exitCode == 0, qPrintable(play.output));
        const auto missing = InstallTree::run(program, {m_work.filePath(u"no-such-file.flac"_s)}, env);
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.output.contains(u"Failed to open media container"_s), qPrintable(missing.output));
    }

private:
    QTemporaryDir m_work;
    QString m_installed; // where the prefix was installed to, before the move
    QString m_prefix;
    QString m_player;
};

QTEST_GUILESS_MAIN(TestRelocatedInstall)
#include "tst_relocatedinstall.moc"
