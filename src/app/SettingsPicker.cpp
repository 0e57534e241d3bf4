#include "app/SettingsPicker.h"

#include <QWheelEvent>

namespace norvel {

SettingsPicker::SettingsPicker(QWidget *parent) : QComboBox(parent)
{
    // Not WheelFocus: a turn of the wheel must not hand it the focus first.
    setFocusPolicy(Qt::StrongFocus);
}

void SettingsPicker::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        // Ignored, the turn goes on to the scrolling form.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

} // namespace norvel
