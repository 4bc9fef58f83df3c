#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a program of the build as a script would: no terminal, stdin from
// the null device, output collected.
namespace ProgramRun {

struct Result
{
    int code = -1; // -1 when the program crashed or ran for more than 30 s
    QString out;
    QString err;
};

Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

} // namespace ProgramRun
