#pragma once

#include <QString>
#include <QtGlobal>

// Where a test puts the state of a sound server of its own. scripts/test
// names a directory of its run (AUREN_TEST_PRIVATE_DIR) and, when the tests
// are done, stops whatever a crashed test left running there, listed or not
// (every process started from a test has the directory in its environment);
// otherwise /tmp. Unix socket paths are short, so the directory is too.
inline QString privateServerRoot()
{
    return qEnvironmentVariable("AUREN_TEST_PRIVATE_DIR", QStringLiteral("/tmp"));
}
