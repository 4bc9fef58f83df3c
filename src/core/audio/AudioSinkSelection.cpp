/*
 * Decides which audio output the process uses and hands its owner a ready sink. Plug-ins are found
 * in one directory and sorted by priority. Candidates are then tried in a fixed order: the
 * requested backend, the one named in AUREN_AUDIO_SINK, the rest by priority, and last the
 * built-in silent sink. Each candidate must both load and pass its probe, and a failure only moves
 * the choice on to the next. The result is therefore never null, and the optional out parameter
 * tells which backend won.
 */
#include "AudioSinkSelection.h"

#include "AudioSink.h"
#include "audio/NullAudioSink.h"
#include "framework/Logging.h"
#include "framework/OrvikPluginFactory.h"
#include "framework/OrvikPluginMetaData.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace AurenMediaBackend {

namespace {

using Backend = AurenAudioOutput::Backend;

struct KnownPlugin
{
    Backend backend;
    const char *id;
};

constexpr std::array<KnownPlugin, 3> kKnownPlugins{{
    {Backend::PipeWire, "aurenpipewireaudiosink"},
    {Backend::PulseAudio, "aurenpulseaudiosink"},
    {Backend::SDL, "aurensdlaudiosink"},
}};
// Not in the table above, because this sink is built in and has no plug-in to find.
constexpr auto kNullSinkId = "aurennullaudiosink";
constexpr auto kPriorityKey = u"Priority";

QString pluginIdOf(Backend backend)
{
    for (const KnownPlugin &known : kKnownPlugins) {
        if (known.backend == backend)
            return QString::fromLatin1(known.id);
    }
    // Auto and Null have no row; the empty id tells createAudioSink that no particular plug-in was
    // asked for.
    return {};
}

Backend backendOf(const QString &pluginId)
{
    for (const KnownPlugin &known : kKnownPlugins) {
        if (pluginId == QLatin1String(known.id))
            return known.backend;
    }
    // A plug-in outside the table can still be selected by name or priority, and is then reported
    // as Auto.
    return Backend::Auto;
}

QString searchDirectory()
{
    // A directory of code to load: honoured only when the process runs with
    // its own privileges, as the dynamic loader does for its variables.
    const char *overridden = secure_getenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
    // A variable set to nothing counts as unset.
    if (overridden && *overridden) {
        const QString directory = QString::fromLocal8Bit(overridden);
        qCDebug(lcAurenFactory) << "Audio sink plugin search directory overridden via AUREN_AUDIO_SINK_PLUGIN_DIR:"
                                << directory;
        return directory;
    }
    return QStringLiteral(AUREN_SINK_PLUGIN_NAMESPACE);
}

// Whether a plug-in was named (by the caller or AUREN_AUDIO_SINK) or is only
// next in priority order, where an unreachable server is ordinary: PipeWire
// on a desktop that runs PulseAudio alone, say.
enum class Choice { Named, Priority };

// Null on either failure, with `chosen` left as it was, so the caller can go straight on to its
// next candidate.
std::unique_ptr<AudioSink> loadAndProbe(const OrvikPluginMetaData &metaData, Choice choice, Backend *chosen)
{
    const QString id = metaData.pluginId();
    OrvikPluginFactory::Result<AudioSink> result = OrvikPluginFactory::instantiate<AudioSink>(metaData);
    if (!result) {
        qCWarning(lcAurenFactory) << "Failed to load audio sink plugin:" << id << "-" << result.errorText;
        return nullptr;
    }
    if (!result.plugin->probe()) {
        if (choice == Choice::Named)
            qCWarning(lcAurenFactory) << "Audio sink plugin" << id << "failed runtime probe, falling through";
        else
            qCDebug(lcAurenFactory) << "Audio sink plugin" << id << "failed runtime probe, falling through";
        return nullptr;
    }
    qCDebug(lcAurenFactory) << "Audio sink plugin" << id << "passed probe, selected";
    if (chosen)
        *chosen = backendOf(id);
    // The explicit move is needed: a member of a local object is not moved implicitly on return.
    return std::move(result.plugin);
}

// The id must match exactly. The list is already sorted, so of two plug-ins with one id the higher
// priority is taken.
std::unique_ptr<AudioSink> loadById(const QList<OrvikPluginMetaData> &plugins, const QString &id, Backend *chosen)
{
    const auto found = std::find_if(plugins.cbegin(), plugins.cend(),
                                    [&id](const OrvikPluginMetaData &metaData) { return metaData.pluginId() == id; });
    if (found == plugins.cend()) {
        qCWarning(lcAurenFactory) << "Requested audio sink plugin not found:" << id;
        return nullptr;
    }
    return loadAndProbe(*found, Choice::Named, chosen);
}

std::unique_ptr<AudioSink> nullSink(NullAudioSink::Origin origin, Backend *chosen)
{
    if (chosen)
        *chosen = Backend::Null;
    return std::make_unique<NullAudioSink>(origin);
}

} // namespace

std::unique_ptr<AudioSink> createAudioSink(Backend requested, Backend *chosen)
{
    if (requested == Backend::Null)
        return nullSink(NullAudioSink::Origin::Chosen, chosen);

    QList<OrvikPluginMetaData> plugins = OrvikPluginMetaData::findPlugins(searchDirectory());
    // Highest first, with a missing priority counting as 0: 5, none, 10 becomes 10, 5, none. The
    // order among equals is unspecified.
    std::sort(plugins.begin(), plugins.end(), [](const OrvikPluginMetaData &a, const OrvikPluginMetaData &b) {
        return a.value(kPriorityKey, 0) > b.value(kPriorityKey, 0);
    });
    for (const OrvikPluginMetaData &metaData : std::as_const(plugins)) {
        qCDebug(lcAurenFactory) << "Found audio sink plugin:" << metaData.pluginId()
                                << "with priority:" << metaData.value(kPriorityKey, 0);
    }

    std::unique_ptr<AudioSink> sink;
    if (const QString id = pluginIdOf(requested); !id.isEmpty())
        sink = loadById(plugins, id, chosen);

    // The environment is consulted only when the request named no plug-in or its plug-in failed,
    // so a working explicit request wins over the variable. Naming the null sink here ends the
    // search at once.
    if (!sink) {
        const QString named = qEnvironmentVariable("AUREN_AUDIO_SINK");
        if (named == QLatin1String(kNullSinkId))
            return nullSink(NullAudioSink::Origin::Chosen, chosen);
        if (!named.isEmpty())
            sink = loadById(plugins, named, chosen);
    }

    // Starts from the top of the whole list, so a plug-in that failed by name above gets another
    // try in its turn.
    for (auto it = plugins.cbegin(); !sink && it != plugins.cend(); ++it)
        sink = loadAndProbe(*it, Choice::Priority, chosen);

    if (!sink) {
        qCWarning(lcAurenFactory) << "No audio sink plugin found or loaded, falling back to null audio sink";
        return nullSink(NullAudioSink::Origin::Fallback, chosen);
    }
    return sink;
}

} // namespace AurenMediaBackend
