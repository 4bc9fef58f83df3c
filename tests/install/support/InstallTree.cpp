/*
 * Runs outside programs to their end, and on top of that installs the build into a prefix and
 * finds where the library landed. install() goes through run() and judges by its exit code;
 * libraryDir() only looks at the disk, so it needs a finished installation.
 */
#include "InstallTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace InstallTree {

namespace {
// Building a consumer against the prefix is the slowest step, on a busy machine.
constexpr int kRunTimeoutMs = 240000;
} // namespace

Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        // kill() does not wait, so this lets the process end before QProcess is destroyed.
        process.waitForFinished();
        result.output = u"timed out: "_s + program + u' ' + args.join(u' ');
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool install(const QString &prefix, QString *log)
{
    const Run installer = run(QStringLiteral(AUREN_TEST_CMAKE),
                              {u"--install"_s, QStringLiteral(AUREN_TEST_BUILD_DIR), u"--prefix"_s, prefix});
    if (log)
        *log = installer.output;
    return installer.exitCode == 0;
}

QString libraryDir(const QString &prefix)
{
    const QString plain = prefix + u"/lib"_s;
    if (QFile::exists(plain + u"/libAurenMediaBackend.so"_s))
        return plain;
    // With no match, value(0) is a default QFileInfo with an empty path; unchecked, the lookup
    // below would search the root directory.
    const QString multiarch = QDir(plain).entryInfoList({u"*-linux-gnu"_s}, QDir::Dirs).value(0).filePath();
    if (!multiarch.isEmpty() && QFile::exists(multiarch + u"/libAurenMediaBackend.so"_s))
        return multiarch;
    return {};
}

} // namespace InstallTree
