#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointF>

#include <functional>

namespace norvel {

// A round, bezel-less button of the bubble: a bold symbol in its colour on a
// faint white disc that brightens under the pointer. Its tooltip is help,
// verbatim. It never takes the keyboard focus.
class HUDIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    // Movement from the press (global points) that makes it a drag of the
    // bubble rather than a click: the bubble's own drag distance.
    static constexpr double dragDistance = 8;

    HUDIconButton(QString systemName, QColor color, QString help, std::function<void()> action,
                  QWidget *parent = nullptr);

    QString systemName() const { return m_systemName; }
    QColor color() const { return m_color; }
    bool isHovering() const { return m_hovering; }
    // Later clicks call this.
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QString m_systemName;
    QColor m_color;
    std::function<void()> m_action;
    bool m_hovering = false;
    QPointF m_pressGlobal;
    // The press became a drag of the bubble: its release is no click. The
    // bubble moves with the pointer, so the pointer never leaves the button.
    bool m_dragged = false;
};

} // namespace norvel
