#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// This build as it looks installed: `cmake --install` into a prefix, and the
// programs a test then runs from there.
namespace InstallTree {

struct Run
{
    int exitCode = -1; // -1 also when the program crashed or timed out
    QString output;    // stdout and stderr, merged
};

// Runs a program to its end (bounded wait), its standard input empty.
Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Installs this build into `prefix`; false with the installer's output in
// *log when it fails.
bool install(const QString &prefix, QString *log);

// The library directory below an installed prefix: lib/ or, where
// GNUInstallDirs picks one, lib/<multiarch>/. Empty when neither holds the library.
QString libraryDir(const QString &prefix);

} // namespace InstallTree
