#include "AurenMediaBackendPlugin.h"

#include "AurenQmlRegistration.h"

AurenMediaBackendPlugin::AurenMediaBackendPlugin(QObject *parent)
    : QQmlEngineExtensionPlugin(parent)
{
    // A use of the library's registration function that the linker cannot
    // drop: without it --as-needed would leave the library out of the
    // plug-in's dependencies, and loading the plug-in would register nothing.
    volatile auto registration = &qml_register_types_org_orvik_aurenmediabackend;
    Q_UNUSED(registration);
}
