#include "app/PopoverWindow.h"

#include "app/MenuBarView.h"
#include "platform/Clock.h"
#include "ui/FreshLayout.h"
#include "ui/NorvelTheme.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace norvel {
namespace {
constexpr int screenMargin = 4;
constexpr int anchorGap = 4;
constexpr qint64 reopenGuardMs = 300;
// How often and for how long an open popup tries again to take the keyboard
// while the shortcut that opened it is still held.
constexpr platform::Millis grabRetryInterval{50};
constexpr qint64 grabRetryForMs = 10000;
} // namespace

PopoverWindow::PopoverWindow(MenuBarView *content, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAccessibleName(QStringLiteral("Norvel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_content);
    setFixedWidth(popoverWidth);
    connect(m_content, &MenuBarView::contentChanged, this, &PopoverWindow::fitHeight);
    fitHeight();
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::fitHeight()
{
    // Rows shown or hidden while the popover was closed (a sign-in that
    // came meanwhile) were never laid out.
    layOutAfresh(m_content);
    // Wrapping texts make the height depend on the fixed width.
    const int h = m_content->hasHeightForWidth() ? m_content->heightForWidth(popoverWidth)
                                                 : m_content->sizeHint().height();
    setFixedHeight(h);
    if (isVisible())
        move(placement(m_anchor, size(), screen() ? screen()->availableGeometry() : QRect()));
}

QPoint PopoverWindow::placement(const QRect &anchor, const QSize &size, const QRect &available)
{
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.bottom() + 1 + anchorGap;
    if (available.isValid()) {
        const int lowest = available.bottom() - screenMargin - size.height() + 1;
        const int highest = available.top() + screenMargin;
        if (y > lowest) {
            // A panel at the bottom of the screen: open upwards.
            y = anchor.top() - anchorGap - size.height();
            if (y < highest) {
                // An icon half-way down a side panel: neither fits, and a
                // popover pushed back into the screen would lie over the
                // icon, where the click that is to close it would land.
                // Open beside it, towards the middle of the screen.
                y = anchor.top() + anchor.height() / 2 - size.height() / 2;
                x = anchor.center().x() < available.center().x() ? anchor.right() + 1 + anchorGap
                                                                 : anchor.left() - anchorGap - size.width();
            }
        }
        x = qBound(available.left() + screenMargin, x, available.right() - screenMargin - size.width() + 1);
        y = qBound(highest, y, lowest);
    }
    return {x, y};
}

void PopoverWindow::showAt(const QRect &anchor, bool byKeyboard)
{
    m_anchor = anchor;
    m_outsideCloseMs = -1;
    m_content->refresh();
    fitHeight();
    QScreen *target = QGuiApplication::screenAt(anchor.center());
    if (!target)
        target = QGuiApplication::primaryScreen();
    const QRect available = target ? target->availableGeometry() : QRect();
    move(placement(anchor, size(), available));
    show();
    raise();
    activateWindow();
    m_content->focusFirstControl(byKeyboard);
    // Opened by its shortcut, the popup appears while the shortcut's own grab
    // still holds the keyboard (until the keys are released), so the popup's
    // grab fails and a click elsewhere would never reach it. Take the grabs
    // once that grab is over.
    stopGrabRetry();
    if (!takeGrabs()) {
        m_grabRetryUntilMs = platform::Clock::instance().monotonicMs() + grabRetryForMs;
        m_grabRetry = platform::Clock::instance().schedule(grabRetryInterval, true, this, [this] {
            if (!isVisible() || takeGrabs() || platform::Clock::instance().monotonicMs() >= m_grabRetryUntilMs)
                stopGrabRetry();
        });
    }
}

bool PopoverWindow::takeGrabs()
{
    QWindow *window = windowHandle();
    if (!window)
        return true; // nothing to grab with
    // Taking a grab this window already holds succeeds again and changes nothing.
    return window->setKeyboardGrabEnabled(true) && window->setMouseGrabEnabled(true);
}

void PopoverWindow::stopGrabRetry()
{
    // Reset later: the timer may be the one calling.
    if (m_grabRetry)
        m_grabRetry->stop();
}

bool PopoverWindow::justClosedByOutsideClick() const
{
    return m_outsideCloseMs >= 0 && platform::Clock::instance().monotonicMs() - m_outsideCloseMs < reopenGuardMs;
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    // A popup receives the press that closes it; outside its rectangle that is
    // a click elsewhere.
    if (!rect().contains(event->position().toPoint()))
        m_outsideCloseMs = platform::Clock::instance().monotonicMs();
    QWidget::mousePressEvent(event);
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    stopGrabRetry();
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

void PopoverWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), NorvelTheme::bg());
    p.setPen(NorvelTheme::border());
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace norvel
