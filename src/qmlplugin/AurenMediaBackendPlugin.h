#pragma once

#include <QtQml/QQmlEngineExtensionPlugin>

// What the QML engine loads for `import org.orvik.aurenmediabackend` when
// the module's library (libAurenMediaBackendQml) is not loaded yet. Loading
// this plug-in loads that library and the engine's, whose own registration
// then provides the types; the plug-in adds nothing.
class AurenMediaBackendPlugin : public QQmlEngineExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    explicit AurenMediaBackendPlugin(QObject *parent = nullptr);
};
