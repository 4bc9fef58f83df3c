// The meta-types QML and queued connections look up by name, registered as
// the library loads so that they exist before any engine or connection asks.
#include "AurenAudioOutput.h"
#include "AurenCdToc.h"
#include "AurenCdTocReader.h"
#include "AurenCdTrack.h"
#include "AurenDuration.h"
#include "AurenFftFrame.h"
#include "AurenIcyMetadata.h"
#include "AurenMetaData.h"
#include "AurenPlayer.h"
#include "AurenSpectrumAnalyzer.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtQml/qqmllist.h>

#include <chrono>
#include <optional>

namespace {

// Looking a type up by name compares text, so each string has to be the type's normalised
// spelling: scopes written out and no space after a comma. A type missing here may still work
// where the compiler sees it, yet fail when only its name is known.
void registerMetaTypes()
{
    // The pointer and the value of a class are separate meta-types. AurenIcyMetadata is registered
    // as both, here and further down.
    qRegisterMetaType<AurenPlayer *>("AurenPlayer*");
    qRegisterMetaType<AurenAudioOutput *>("AurenAudioOutput*");
    qRegisterMetaType<AurenSpectrumAnalyzer *>("AurenSpectrumAnalyzer*");
    qRegisterMetaType<AurenCdTocReader *>("AurenCdTocReader*");
    qRegisterMetaType<AurenIcyMetadata *>("AurenIcyMetadata*");
    // QQmlListProperty is the type through which QML sees a C++ list of objects; each element
    // class needs its own instance.
    qRegisterMetaType<QQmlListProperty<AurenPlayer>>("QQmlListProperty<AurenPlayer>");
    qRegisterMetaType<QQmlListProperty<AurenAudioOutput>>("QQmlListProperty<AurenAudioOutput>");
    qRegisterMetaType<QQmlListProperty<AurenSpectrumAnalyzer>>("QQmlListProperty<AurenSpectrumAnalyzer>");
    qRegisterMetaType<QQmlListProperty<AurenCdTocReader>>("QQmlListProperty<AurenCdTocReader>");
    // Nested enums carry their class name, as the same short name could exist in another class.
    qRegisterMetaType<AurenPlayer::PlaybackState>("AurenPlayer::PlaybackState");
    qRegisterMetaType<AurenPlayer::MediaStatus>("AurenPlayer::MediaStatus");
    qRegisterMetaType<AurenPlayer::Error>("AurenPlayer::Error");
    qRegisterMetaType<AurenAudioOutput::Backend>("AurenAudioOutput::Backend");
    qRegisterMetaType<AurenSpectrumAnalyzer::Mode>("AurenSpectrumAnalyzer::Mode");
    qRegisterMetaType<AurenDuration>("AurenDuration");
    qRegisterMetaType<AurenIcyMetadata>("AurenIcyMetadata");
    qRegisterMetaType<AurenMetaData>("AurenMetaData");
    qRegisterMetaType<AurenCdToc>("AurenCdToc");
    qRegisterMetaType<AurenCdTrack>("AurenCdTrack");
    qRegisterMetaType<AurenFftFrame>("AurenFftFrame");
    // Registering a container also registers its conversion to the
    // iterable QVariant view, which is how QML walks it.
    qRegisterMetaType<QList<AurenIcyMetadata>>("QList<AurenIcyMetadata>");
    qRegisterMetaType<QList<AurenCdTrack>>("QList<AurenCdTrack>");
    qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
    // The alias std::chrono::milliseconds is registered under the duration it stands for, and the
    // optional below follows the same spelling.
    qRegisterMetaType<std::chrono::milliseconds>("std::chrono::duration<qlonglong,std::ratio<1,1000>>");
    qRegisterMetaType<std::optional<std::chrono::milliseconds>>(
        "std::optional<std::chrono::duration<qlonglong,std::ratio<1,1000>>>");
}

} // namespace

// Creates a static object whose constructor calls the function, so it runs during the library's
// static initialisation, before main() when the program links to it.
Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)
