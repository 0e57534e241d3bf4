#pragma once

#include <QRect>
#include <QWidget>

#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace norvel::platform {
class Timer;
}

namespace norvel {

class MenuBarView;

// The tray popover: a frameless popup 320 pixels wide that takes its height
// from its content, at most the screen's available height (the rows scroll
// beyond it), placed under (or, for a panel at the bottom of the
// screen, above) the tray icon, and beside an icon half-way down a side panel;
// never over the icon. It closes on a click elsewhere and on Escape;
// closing only hides it, and the same view is shown again next time.
class PopoverWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int popoverWidth = 320;

    explicit PopoverWindow(MenuBarView *content, QWidget *parent = nullptr);
    ~PopoverWindow() override;

    MenuBarView *content() const { return m_content; }

    // Shows the popover next to the anchor (the icon's rectangle, or a point
    // rectangle at the cursor where the tray does not say where the icon is).
    // byKeyboard: opened by its shortcut, so the focused row shows its ring.
    void showAt(const QRect &anchor, bool byKeyboard = false);
    // The position showAt() uses, inside the screen's available area.
    static QPoint placement(const QRect &anchor, const QSize &size, const QRect &available);
    // The most height the popover takes beside that anchor (its rows scroll
    // beyond it): the available height less the margins, or the room under
    // or over the anchor where it cannot open beside it.
    static int mostHeight(const QRect &anchor, const QRect &available);

    // Whether a click elsewhere closed the popover just now: a click on the
    // tray icon first closes the popup and then reaches the icon, which must
    // not open it again at once.
    bool justClosedByOutsideClick() const;

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fitHeight();
    // Filters the wheel of the rows' pickers and sliders (see eventFilter).
    void watchWheelTakers();
    // Whether the content is taller than the popover may be: its rows scroll.
    bool rowsScroll() const;
    void setRowsScroll(bool scroll);
    // The available area of the screen the anchor is on (else the primary one).
    QRect availableArea() const;
    // Takes the keyboard and the pointer for the open popup; false while
    // another grab (the held shortcut's) still holds the keyboard.
    bool takeGrabs();
    void stopGrabRetry();

    MenuBarView *m_content;
    QVBoxLayout *m_layout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QMetaObject::Connection m_focusWatch;
    QRect m_anchor;
    qint64 m_outsideCloseMs = -1;
    std::unique_ptr<platform::Timer> m_grabRetry;
    qint64 m_grabRetryUntilMs = 0;
};

} // namespace norvel
