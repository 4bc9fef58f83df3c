/*
 * Registers PulseAudioSink with the plugin factory, which ties the class to the metadata in
 * aurenpulseaudiosink.json.
 */
#include "PulseAudioSink.h"

#include "framework/OrvikPluginFactory.h"

using AurenMediaBackend::PulseAudioSink;

ORVIK_PLUGIN_FACTORY_WITH_JSON(aurenpulseaudiosink_factory, "aurenpulseaudiosink.json",
                               registerPlugin<PulseAudioSink>();)

#include "PulseAudioSinkFactory.moc"
