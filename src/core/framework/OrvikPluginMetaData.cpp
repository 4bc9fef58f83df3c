#include "OrvikPluginMetaData.h"

#include "OrvikPluginFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>

#include <algorithm>

#include <dlfcn.h>

namespace {

// The plug-in root of the prefix this library was loaded from, found from the
// library's own file: a prefix installed anywhere, and moved afterwards, still
// reaches the plug-ins installed with it. Empty when the loader cannot say.
QString installedPluginRoot()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&installedPluginRoot), &info) == 0 || !info.dli_fname)
        return {};
    const QDir libraryDir = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir();
    return QDir::cleanPath(libraryDir.filePath(QStringLiteral(AUREN_PLUGIN_ROOT_FROM_LIBDIR)));
}

} // namespace

OrvikPluginMetaData::OrvikPluginMetaData(const QString &fileName)
{
    // QPluginLoader::metaData() reads the ELF note without dlopen()ing the file.
    const QJsonObject root = QPluginLoader(fileName).metaData();
    if (root.value(QLatin1String("IID")).toString() != QLatin1String(qobject_interface_iid<OrvikPluginFactory *>()))
        return;
    const QFileInfo info(fileName);
    m_fileName = info.absoluteFilePath();
    m_pluginId = info.completeBaseName();
    m_metaData = root.value(QLatin1String("MetaData")).toObject();
}

QList<OrvikPluginMetaData> OrvikPluginMetaData::findPlugins(const QString &directory)
{
    QStringList searchDirs;
    if (QDir::isAbsolutePath(directory)) {
        searchDirs << directory;
    } else {
        // The plug-ins installed with this library come first: they were
        // built against it, where others in Qt's paths may be of another
        // version; under a prefix other than Qt's own (/usr/local, say) Qt's
        // paths do not reach them at all.
        static const QString installRoot = installedPluginRoot();
        QStringList roots = QCoreApplication::libraryPaths();
        if (!installRoot.isEmpty()) {
            roots.removeAll(installRoot);
            roots.prepend(installRoot);
        }
        for (const QString &root : std::as_const(roots))
            searchDirs << root + QLatin1Char('/') + directory;
    }

    QList<OrvikPluginMetaData> found;
    QSet<QString> seenIds;
    for (const QString &dir : std::as_const(searchDirs)) {
        QDirIterator it(dir, QDir::Files | QDir::Readable);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!QLibrary::isLibrary(file))
                continue;
            OrvikPluginMetaData md(file);
            if (md.isValid() && !seenIds.contains(md.pluginId())) {
                seenIds.insert(md.pluginId());
                found << std::move(md);
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const OrvikPluginMetaData &a, const OrvikPluginMetaData &b) {
        return a.pluginId() < b.pluginId();
    });
    return found;
}

bool OrvikPluginMetaData::isValid() const
{
    return !m_fileName.isEmpty();
}

QString OrvikPluginMetaData::pluginId() const
{
    return m_pluginId;
}

QString OrvikPluginMetaData::fileName() const
{
    return m_fileName;
}

QJsonObject OrvikPluginMetaData::rawData() const
{
    return m_metaData;
}

int OrvikPluginMetaData::value(QStringView key, int defaultValue) const
{
    const QJsonValue v = m_metaData.value(key);
    if (v.isDouble())
        return v.toInt(defaultValue);
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok);
        return ok ? n : defaultValue;
    }
    return defaultValue;
}
