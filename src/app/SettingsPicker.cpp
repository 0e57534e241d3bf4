#include "app/SettingsPicker.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QWheelEvent>

namespace norvel {

SettingsPicker::SettingsPicker(QWidget *parent) : QComboBox(parent)
{
    // Not WheelFocus: a turn of the wheel must not hand it the focus first.
    setFocusPolicy(Qt::StrongFocus);
}

void SettingsPicker::showPopup()
{
    // Installed anew at each opening, so that it runs before the list's own
    // filter, which takes Return without letting later filters see it.
    view()->installEventFilter(this);
    QComboBox::showPopup();
}

bool SettingsPicker::eventFilter(QObject *watched, QEvent *event)
{
    // A key is first offered to the open list as a shortcut check; left
    // unclaimed, the window's shortcuts for it fire too: for Escape while the
    // list is still open, for Return after the list's own filter has chosen
    // and closed it. Claimed here, the key does only what the list does.
    if (watched == view() && event->type() == QEvent::ShortcutOverride && view()->isVisible()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
            event->accept();
    }
    return QComboBox::eventFilter(watched, event);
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
