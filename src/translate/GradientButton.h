#pragma once

#include <QAbstractButton>

class QLabel;

namespace norvel {

class BusySpinner;

// A plain button whose label is white text, padded, on the brand gradient in a
// rounded rectangle: the save button and the sign-in button. While busy it
// shows only a small spinner, with no background. Disabled, it is drawn as an
// outlined box with readable muted text instead of the gradient, so its label
// can still be read.
class GradientButton : public QAbstractButton
{
    Q_OBJECT
public:
    GradientButton(const QString &text, int pixelSize, int hPad, int vPad, double radius, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    void setBusy(bool busy, int busyVPad);
    // The label's colour in the current state.
    QColor labelColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_hPad;
    int m_vPad;
    int m_busyVPad = 0;
    double m_radius;
    bool m_busy = false;
    BusySpinner *m_spinner;
};

} // namespace norvel
