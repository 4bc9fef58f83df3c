#include "AurenQmlRegistration.h"

#include "AurenAudioOutput.h"
#include "AurenCdTocReader.h"
#include "AurenIcyMetadata.h"
#include "AurenMetaData.h"
#include "AurenPlayer.h"
#include "AurenSpectrumAnalyzer.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlmoduleregistration.h>

#include <mutex>

namespace {

constexpr char kUri[] = "org.orvik.aurenmediabackend";

// Names, creatability and the reasons for refusing creation come from each
// class's QML class info. The enums and pointer types these use are already
// registered as the library loads (QmlMetaTypes.cpp).
void registerTypes()
{
    qmlRegisterTypesAndRevisions<AurenAudioOutput>(kUri, 1);
    qmlRegisterTypesAndRevisions<AurenCdTocReader>(kUri, 1);
    qmlRegisterTypesAndRevisions<AurenIcyMetadata>(kUri, 1);
    qmlRegisterTypesAndRevisions<AurenMetaData>(kUri, 1);
    qmlRegisterTypesAndRevisions<AurenPlayer>(kUri, 1);
    qmlRegisterTypesAndRevisions<AurenSpectrumAnalyzer>(kUri, 1);
    qmlRegisterModule(kUri, 1, 0);
}

} // namespace

// Once an engine has imported the module it protects it, so a second round
// would only be refused with a warning per type: later calls do nothing.
void qml_register_types_org_orvik_aurenmediabackend()
{
    static std::once_flag registered;
    std::call_once(registered, registerTypes);
}

// Loading the library is enough for any engine that imports the module; the
// extension plug-in only exists to get the library loaded.
static const QQmlModuleRegistration registration(kUri, qml_register_types_org_orvik_aurenmediabackend);
