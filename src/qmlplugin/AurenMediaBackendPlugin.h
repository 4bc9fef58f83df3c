#pragma once

#include <QtQml/QQmlEngineExtensionPlugin>

// What the QML engine loads for `import org.orvik.aurenmediabackend` when
// the library is not loaded yet. Loading this plug-in loads the library,
// whose own registration then provides the types; the plug-in adds nothing.
class AurenMediaBackendPlugin : public QQmlEngineExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    explicit AurenMediaBackendPlugin(QObject *parent = nullptr);
};
