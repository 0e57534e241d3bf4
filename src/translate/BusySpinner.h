#pragma once

#include <QTimer>
#include <QWidget>

namespace norvel {

// A small indeterminate progress indicator (16 x 16): a ring of spokes that
// turns while the spinner is shown.
class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};

} // namespace norvel
