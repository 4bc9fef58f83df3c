#include "framework/OrvikPluginFactory.h"

#include <QObject>

// A well-formed sink plug-in file whose one class is no AudioSink, so that
// instantiating a sink from it fails.
class NotAnAudioSink : public QObject
{
    Q_OBJECT

public:
    explicit NotAnAudioSink(QObject *parent)
        : QObject(parent)
    {
    }
};

ORVIK_PLUGIN_FACTORY_WITH_JSON(aurenwrongaudiosink_factory, "aurenwrongaudiosink.json", registerPlugin<NotAnAudioSink>();)

#include "NotAnAudioSink.moc"
