#pragma once

#include <QList>
#include <QWidget>

class QAbstractAnimation;

namespace norvel {

// The processing bubble's content: three dots that pulse between 0.55 and
// 1.0 of their size one after another while they are shown.
class PulsingDots : public QWidget
{
    Q_OBJECT
public:
    explicit PulsingDots(QWidget *parent = nullptr);
    ~PulsingDots() override;

    // The scale of each dot now.
    QList<qreal> scales() const { return m_scales; }
    bool isPulsing() const;

    QSize sizeHint() const override { return {23, 5}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QList<qreal> m_scales{0.55, 0.55, 0.55};
    QList<QAbstractAnimation *> m_animations;
};

} // namespace norvel
