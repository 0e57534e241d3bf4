#pragma once

#include <QWidget>

namespace norvel {

// The bubble's window: a frameless, translucent window outside the window
// manager's care (override-redirect on X11) that floats above other windows,
// full-screen ones included, and never takes the keyboard focus or becomes
// active, so the window the user types (and pastes) in keeps it. Its first click is handled
// at once; tooltips show although it is never the active window.
class HUDPanel : public QWidget
{
    Q_OBJECT
public:
    explicit HUDPanel(QWidget *parent = nullptr);
};

} // namespace norvel
