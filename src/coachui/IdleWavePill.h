#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QAbstractAnimation;

namespace norvel {

class PressCatcher;

// The idle bubble's content: five small white bars. Under the pointer they
// swing between their resting and peak heights; a click calls action and a
// long press onLongPress.
class IdleWavePill : public QWidget
{
    Q_OBJECT
public:
    static const QList<qreal> rest; // 4, 7, 10, 7, 4
    static const QList<qreal> peak; // 7, 11, 14, 11, 7

    IdleWavePill(std::function<void()> action, std::function<void()> onLongPress, QWidget *parent = nullptr);
    ~IdleWavePill() override;

    void setCallbacks(std::function<void()> action, std::function<void()> onLongPress);

    bool isHovering() const { return m_hovering; }
    // The bar heights drawn now.
    QList<qreal> barHeights() const;
    PressCatcher *pressCatcher() const { return m_catcher; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovering(bool hovering);

    std::function<void()> m_action;
    std::function<void()> m_onLongPress;
    bool m_hovering = false;
    // 0 = resting heights, 1 = peak heights.
    qreal m_swing = 0;
    QAbstractAnimation *m_animation = nullptr;
    PressCatcher *m_catcher = nullptr;
};

} // namespace norvel
