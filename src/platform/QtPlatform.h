#pragma once

#include <QByteArray>

namespace norvel::platform {

// Norvel's shortcuts, paste, selection reading and floating windows speak
// X11, so its programs run on Qt's X11 platform (through XWayland on a
// Wayland session) whatever platform the session asks Qt for. The value
// Qt would use after this: QT_QPA_PLATFORM when every platform it lists is
// xcb or a headless one (offscreen, minimal: the tests and screenshots
// without a screen), else "xcb". Several sway and Hyprland set-ups export
// "wayland" for every program; taken as it is, Qt aborts where its Wayland
// plugin is not installed and, where it is, runs Norvel where its X11
// layers reach nothing.
QByteArray x11PlatformFor(const QByteArray &requested);

// Sets QT_QPA_PLATFORM to x11PlatformFor() of its value, saying so in the
// log when a value the session set is replaced. Called before the
// application object is made.
void useX11Platform();

} // namespace norvel::platform
