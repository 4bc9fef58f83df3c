#pragma once

#include "aurenmediabackend_export.h"

#include "AurenAudioOutput.h"

#include <memory>

class AudioSink;

namespace AurenMediaBackend {

/// Finds the output plug-ins, tries them and returns the first sink that
/// passes its probe; falls back to a silent NullAudioSink, so it never
/// returns null. Order: an explicit `requested` backend, then the plug-in id
/// named by AUREN_AUDIO_SINK ("aurennullaudiosink" picks the null sink), then
/// every plug-in by descending "Priority". Plug-ins are searched in the
/// namespace "AurenMediaBackend/AudioSink", or in AUREN_AUDIO_SINK_PLUGIN_DIR
/// when that is set. `chosen`, when given, receives what was selected (Auto
/// for a plug-in of an unknown id).
///
/// Main thread; a probe may block briefly.
AUREN_EXPORT std::unique_ptr<AudioSink> createAudioSink(AurenAudioOutput::Backend requested,
                                                        AurenAudioOutput::Backend *chosen = nullptr);

} // namespace AurenMediaBackend
