#pragma once

namespace norvel::platform::DesktopSettings {

enum class Pane { accessibility, microphone };

// Starts the desktop's own settings program (GNOME, KDE or Xfce) at the given
// pane, with a fixed argument list, never through a shell. Returns false,
// doing nothing, when none of them is installed.
bool open(Pane pane);

} // namespace norvel::platform::DesktopSettings
