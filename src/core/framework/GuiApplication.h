#pragma once

#include <QString>

// What a Qt Gui application says about itself (display name, desktop file
// name, window icon), read without linking Qt Gui: a player that only plays
// sound should not pay for loading it and D-Bus at start-up. The values come
// from Qt Gui's own functions when the process has loaded it (every
// QGuiApplication program links it), otherwise from Qt Core alone.
namespace AurenMediaBackend::GuiApplication {

/// QGuiApplication::applicationDisplayName() when Qt Gui is loaded, else
/// QCoreApplication::applicationName(), which is what it falls back to.
QString displayName();
/// QGuiApplication::desktopFileName(), or empty without Qt Gui.
QString desktopFileName();
/// The name of the application's window icon when the application object is
/// a QGuiApplication, else empty.
QString windowIconName();

} // namespace AurenMediaBackend::GuiApplication
