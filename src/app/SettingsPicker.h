#pragma once

#include <QComboBox>

namespace norvel {

// A picker of the preferences form. The form is taller than its window and
// is scrolled with the wheel; a picker that merely sits under the pointer
// lets the wheel scroll the form rather than change its choice. Once the
// user has clicked or tabbed into it, the wheel steps through its items.
//
// The keys that close its open list or choose in it (Escape, Return, Enter)
// stay with the list: the window's shortcuts for the same keys (the form's
// "Kapat") do not fire as well.
class SettingsPicker : public QComboBox
{
    Q_OBJECT
public:
    explicit SettingsPicker(QWidget *parent = nullptr);

    void showPopup() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};

} // namespace norvel
