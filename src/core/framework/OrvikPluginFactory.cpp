/*
 * Loads a plug-in file through Qt and asks its factory for an object by meta-object. instantiate()
 * turns each failing step into a translated text.
 */
#include "OrvikPluginFactory.h"

#include "I18n.h"

#include <QPluginLoader>

OrvikPluginFactory::OrvikPluginFactory(QObject *parent)
    : QObject(parent)
{
}

OrvikPluginFactory::~OrvikPluginFactory() = default;

QObject *OrvikPluginFactory::create(const QMetaObject &type, QObject *parent)
{
    for (const Creator &creator : m_creators) {
        // inherits() also holds for the type itself; registration order decides when several
        // classes fit.
        if (creator.metaObject->inherits(&type))
            return creator.create(parent);
    }
    return nullptr;
}

OrvikPluginFactory::Result<QObject> OrvikPluginFactory::instantiate(const OrvikPluginMetaData &metaData,
                                                                    const QMetaObject &type)
{
    if (!metaData.isValid())
        return {nullptr, i18n("Invalid plugin metadata")};

    // The loader is not unloaded on destruction: objects it created keep
    // their code mapped for the life of the process.
    QPluginLoader loader(metaData.fileName());
    QObject *instance = loader.instance();
    if (!instance)
        return {nullptr, i18n("Could not load plugin from %1: %2", metaData.fileName(), loader.errorString())};

    // The cast checks the meta-object, so a Qt plug-in of another kind gives null here and not a
    // wrongly typed pointer.
    auto *factory = qobject_cast<OrvikPluginFactory *>(instance);
    if (!factory)
        return {nullptr, i18n("The library %1 does not offer a plugin factory", metaData.fileName())};

    // No parent, because the unique_ptr below becomes the owner and a parent would delete the
    // object as well.
    QObject *object = factory->create(type, nullptr);
    if (!object)
        return {nullptr,
                i18n("The plugin %1 does not provide an object of type %2", metaData.pluginId(),
                     type.className())};
    return {std::unique_ptr<QObject>(object), QString()};
}
