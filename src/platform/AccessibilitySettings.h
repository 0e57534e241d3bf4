#pragma once

namespace norvel::platform::AccessibilitySettings {

// Asks the desktop to turn on its accessibility bus for applications (the
// org.a11y.Status.IsEnabled switch on the session bus), which is what lets
// other programs share their selected text. Fire and forget; nothing happens
// where no accessibility bus runs. Linux has no trust prompt of its own.
void requestAccess();

// Starts the desktop's accessibility settings (GNOME, KDE or Xfce) with a
// fixed argument list, never through a shell. Returns false, doing nothing,
// when none of them is installed.
bool openSettings();

} // namespace norvel::platform::AccessibilitySettings
