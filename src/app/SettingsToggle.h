#pragma once

#include <QAbstractButton>

namespace norvel {

// An on/off switch of the preferences form: a rounded track, filled in the
// primary colour when on, with a white knob. Clicking or Space flips it and
// emits clicked(bool); setChecked() from code emits no clicked(), so a view
// can show a stored value without writing it back.
class SettingsToggle : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SettingsToggle(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace norvel
