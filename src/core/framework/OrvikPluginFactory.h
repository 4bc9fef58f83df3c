#pragma once

#include "aurenmediabackend_export.h"

#include "OrvikPluginMetaData.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

// Creates the objects a plug-in file provides. Each plug-in exports exactly one
// factory (the Qt plug-in instance, created on first request and kept by Qt
// until the file is unloaded, which never happens here) and registers in its
// constructor one creator per class it offers.
//
// In the plug-in, after the class definitions:
//
//   ORVIK_PLUGIN_FACTORY_WITH_JSON(aurenpipewireaudiosink_factory, "aurenpipewireaudiosink.json",
//                                  registerPlugin<PipeWireAudioSink>();)
//   #include "PipeWireAudioSinkFactory.moc"   // this file's own moc output
//
// The JSON file is the plug-in's metadata (for instance {"Priority": 100,
// "OrvikPlugin": {...}}); the registered class needs Q_OBJECT and a
// constructor taking the parent QObject.
//
// In the core:
//
//   auto result = OrvikPluginFactory::instantiate<AudioSink>(metaData);
//   if (!result)
//       qCWarning(lcAurenFactory) << "Failed to load" << metaData.pluginId() << result.errorText;
//   std::unique_ptr<AudioSink> sink = std::move(result.plugin);
//
// The object is created without a parent and owned by the caller. Main thread.
class AUREN_EXPORT OrvikPluginFactory : public QObject
{
    Q_OBJECT

public:
    template<typename T>
    struct Result {
        std::unique_ptr<T> plugin; // null on failure
        QString errorText;         // translated, empty on success
        explicit operator bool() const { return plugin != nullptr; }
    };

    explicit OrvikPluginFactory(QObject *parent = nullptr);
    ~OrvikPluginFactory() override;

    // Loads the file of metaData and creates, without parent, the registered
    // class that is (or derives from) T.
    template<typename T>
    static Result<T> instantiate(const OrvikPluginMetaData &metaData)
    {
        static_assert(QtPrivate::HasQ_OBJECT_Macro<T>::Value, "T needs Q_OBJECT");
        Result<QObject> raw = instantiate(metaData, T::staticMetaObject);
        // The creator was chosen by meta-object inheritance, so the cast holds.
        return {std::unique_ptr<T>(static_cast<T *>(raw.plugin.release())), raw.errorText};
    }

    // A new object of the first registered class that is (or derives from)
    // `type`, with the given parent; null when none is registered.
    QObject *create(const QMetaObject &type, QObject *parent);

protected:
    template<typename Impl>
    void registerPlugin()
    {
        static_assert(QtPrivate::HasQ_OBJECT_Macro<Impl>::Value, "a plug-in class needs Q_OBJECT");
        m_creators.push_back({&Impl::staticMetaObject, [](QObject *parent) -> QObject * { return new Impl(parent); }});
    }

private:
    static Result<QObject> instantiate(const OrvikPluginMetaData &metaData, const QMetaObject &type);

    struct Creator {
        const QMetaObject *metaObject;
        QObject *(*create)(QObject *parent);
    };
    std::vector<Creator> m_creators; // filled in the subclass constructor, then read-only
};

Q_DECLARE_INTERFACE(OrvikPluginFactory, "org.orvik.OrvikPluginFactory")

// Declares the plug-in's factory class `name`, embeds jsonFile as its metadata
// and runs `registrations` (registerPlugin<...>(); calls) in its constructor.
#define ORVIK_PLUGIN_FACTORY_WITH_JSON(name, jsonFile, registrations)                   \
    class name : public OrvikPluginFactory                                               \
    {                                                                                    \
        Q_OBJECT                                                                         \
        Q_PLUGIN_METADATA(IID "org.orvik.OrvikPluginFactory" FILE jsonFile)               \
        Q_INTERFACES(OrvikPluginFactory)                                                 \
    public:                                                                              \
        explicit name(QObject *parent = nullptr)                                         \
            : OrvikPluginFactory(parent)                                                 \
        {                                                                                \
            registrations                                                                \
        }                                                                                \
    };
