/*
 * Builds the paths of the test plug-in files from one root directory and copies a plug-in under
 * another id.
 */
#include "TestSinkPlugins.h"

#include <QFile>

namespace AurenMediaBackend::TestSinkPlugins {

namespace {
QString pluginRoot()
{
    return qEnvironmentVariable("AUREN_TEST_PLUGIN_DIR");
}
} // namespace

QString directory()
{
    return pluginRoot() + QStringLiteral("/AurenMediaBackend/AudioSink");
}

QString file(const char *variant)
{
    const QString name = QString::fromLatin1(variant) + QStringLiteral(".so");
    // This variant lives in a directory of its own, outside the one directory() returns.
    if (name == QLatin1String(kNotASink) + QStringLiteral(".so"))
        return pluginRoot() + QStringLiteral("/AurenAudioTestWrong/") + name;
    return directory() + QLatin1Char('/') + name;
}

bool install(const QString &targetDir, const char *variant, const QString &pluginId)
{
    // QFile::copy() does not overwrite, so installing the same id twice into one directory returns
    // false the second time.
    return QFile::copy(file(variant), targetDir + QLatin1Char('/') + pluginId + QStringLiteral(".so"));
}

} // namespace AurenMediaBackend::TestSinkPlugins
