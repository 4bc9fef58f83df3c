#include "GuiApplication.h"

#include <QCoreApplication>
#include <QVariant>

#include <dlfcn.h>

namespace AurenMediaBackend::GuiApplication {

namespace {

// Qt 6's exported names. A static member returning a QString has the same
// calling convention as a free function, and a const member function the same
// as one taking the object as its only argument.
using StaticText = QString (*)();
using MemberText = QString (*)(const void *object);

template<typename Function>
Function loaded(const char *symbol)
{
    // RTLD_DEFAULT: only what the program already has; nothing gets loaded.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, symbol));
}

} // namespace

QString displayName()
{
    static const auto function = loaded<StaticText>("_ZN15QGuiApplication22applicationDisplayNameEv");
    return function ? function() : QCoreApplication::applicationName();
}

QString desktopFileName()
{
    static const auto function = loaded<StaticText>("_ZN15QGuiApplication15desktopFileNameEv");
    return function ? function() : QString();
}

QString windowIconName()
{
    static const auto iconName = loaded<MemberText>("_ZNK5QIcon4nameEv");
    QCoreApplication *application = QCoreApplication::instance();
    if (!iconName || !application || !application->inherits("QGuiApplication"))
        return {};
    // The property holds a QIcon, which lives in the variant's storage.
    const QVariant icon = application->property("windowIcon");
    return icon.isValid() ? iconName(icon.constData()) : QString();
}

} // namespace AurenMediaBackend::GuiApplication
