#pragma once

#include <QAbstractButton>

namespace norvel {

// A popover row drawn like a menu item: a 16-pixel icon, the label, and a soft
// background while the pointer is over it. The whole row is clickable.
class MenuBarItem : public QAbstractButton
{
    Q_OBJECT
public:
    MenuBarItem(const QString &label, const QString &icon, QWidget *parent = nullptr);

    QString iconName() const { return m_icon; }
    bool isHovering() const { return m_hovering; }
    // The ring around the focused row shows only when the focus came from the
    // keyboard: a row focused for a popover opened with the mouse shows none.
    bool isFocusRingShown() const { return hasFocus() && m_ringWanted; }
    void setFocusRingWanted(bool wanted);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    virtual void paintIcon(QPainter &p, const QRectF &box);

private:
    QString m_icon;
    bool m_hovering = false;
    bool m_ringWanted = false;
};

// The same row with a radio mark for its icon: filled in the primary colour
// when on, an empty circle in the muted colour when off.
class MenuBarRadioItem : public MenuBarItem
{
    Q_OBJECT
public:
    MenuBarRadioItem(const QString &label, bool isOn, QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);

protected:
    void paintIcon(QPainter &p, const QRectF &box) override;

private:
    bool m_on = false;
};

} // namespace norvel
