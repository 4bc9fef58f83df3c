/*
 * Makes PipeWireAudioSink available through the plugin factory, with its metadata in the named
 * JSON file.
 */
#include "PipeWireAudioSink.h"

#include "framework/OrvikPluginFactory.h"

using AurenMediaBackend::PipeWireAudioSink;

ORVIK_PLUGIN_FACTORY_WITH_JSON(aurenpipewireaudiosink_factory, "aurenpipewireaudiosink.json",
                               registerPlugin<PipeWireAudioSink>();)

#include "PipeWireAudioSinkFactory.moc"
