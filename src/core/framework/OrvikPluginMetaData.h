#pragma once

#include "aurenmediabackend_export.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// What is known about one plug-in file without loading it: its id (the file's
// base name), its file name and the JSON metadata embedded by
// Q_PLUGIN_METADATA. Only files whose interface id is that of
// OrvikPluginFactory count as plug-ins.
//
//   for (const OrvikPluginMetaData &md : OrvikPluginMetaData::findPlugins(u"AurenMediaBackend/AudioSink"_s))
//       qDebug() << md.pluginId() << md.value(u"Priority", 0);
//
// Main thread; reading the metadata maps the file but runs none of its code.
class AUREN_EXPORT OrvikPluginMetaData
{
public:
    OrvikPluginMetaData() = default;
    // Reads the metadata of one file; invalid when it is no OrvikPluginFactory plug-in.
    explicit OrvikPluginMetaData(const QString &fileName);

    // A relative namespace ("AurenMediaBackend/AudioSink") is looked up below
    // the plug-in directory of the prefix this library was loaded from, then
    // below every QCoreApplication::libraryPaths() entry, which includes the
    // executable's directory; an absolute path is searched as it is. When two
    // directories hold the same id, the first in search order wins. The result
    // is sorted by id so that callers see a stable order.
    static QList<OrvikPluginMetaData> findPlugins(const QString &directory);

    bool isValid() const;
    QString pluginId() const;
    QString fileName() const;
    // The plug-in's own JSON object (the file named in Q_PLUGIN_METADATA).
    QJsonObject rawData() const;
    // An integer metadata value; numbers and numeric strings are accepted,
    // anything else gives defaultValue.
    int value(QStringView key, int defaultValue) const;

private:
    QString m_fileName;
    QString m_pluginId;
    QJsonObject m_metaData;
};
