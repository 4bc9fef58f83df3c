#pragma once

#include <QString>

namespace AurenMediaBackend::TestSinkPlugins {

// The built plug-in files of the test sink and of the plug-in that offers no
// sink, found through AUREN_TEST_PLUGIN_DIR (set for every test).
inline constexpr auto kPriority100 = "aurentestaudiosink";
inline constexpr auto kPriority50 = "aurentestaudiosink50";
inline constexpr auto kNoPriority = "aurentestaudiosinknone";
inline constexpr auto kNotASink = "aurenwrongaudiosink";

// Directory holding the test sink plug-ins, for AUREN_AUDIO_SINK_PLUGIN_DIR.
QString directory();
// Path of the built plug-in file `variant` (one of the names above).
QString file(const char *variant);
// Copies `variant` into `targetDir` as "<pluginId>.so", so that it stands in
// for the plug-in of that id. False when the copy fails.
bool install(const QString &targetDir, const char *variant, const QString &pluginId);

} // namespace AurenMediaBackend::TestSinkPlugins
