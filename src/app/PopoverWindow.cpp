#include "app/PopoverWindow.h"

#include "app/MenuBarView.h"
#include "platform/Clock.h"
#include "ui/FreshLayout.h"
#include "ui/NorvelTheme.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace norvel {
namespace {
constexpr int screenMargin = 4;
constexpr int anchorGap = 4;
constexpr qint64 reopenGuardMs = 300;
// Less room than this under or over the icon (a few rows) is no place for
// the popover: it then takes the screen's height wherever it lies.
constexpr int minimumRoom = 120;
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
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_content);
    // On a short screen (a large scale on a laptop's) the rows scroll in
    // this: the popover is never taller than the screen. The scroll bar is
    // there for good while they do, as one that came and went would change
    // the rows' width, and with it the height they need.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setWidgetResizable(true);
    // The popover paints its own background and border under the rows.
    m_scroll->viewport()->setAutoFillBackground(false);
    // The rows come into sight when focused (see below): Tab goes from the
    // last row to the first, never to the area that holds them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->hide();
    m_layout->addWidget(m_scroll);
    setFixedWidth(popoverWidth);
    connect(m_content, &MenuBarView::contentChanged, this, &PopoverWindow::fitHeight);
    // A row reached from the keyboard scrolls into sight.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (rowsScroll() && now && m_content->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now, 0, 0);
    });
    fitHeight();
}

void PopoverWindow::watchWheelTakers()
{
    for (QWidget *w : m_content->findChildren<QWidget *>()) {
        if (!qobject_cast<QComboBox *>(w) && !qobject_cast<QAbstractSlider *>(w) &&
            !qobject_cast<QAbstractSpinBox *>(w))
            continue;
        // A turn of the wheel must not hand it the focus before the filter
        // looks (pickers take the focus from the wheel by default).
        if (w->focusPolicy() == Qt::WheelFocus)
            w->setFocusPolicy(Qt::StrongFocus);
        // Installing a filter again only moves it to the front.
        w->installEventFilter(this);
    }
}

bool PopoverWindow::eventFilter(QObject *watched, QEvent *event)
{
    // While the rows scroll, a turn of the wheel over a picker or a slider
    // the user has not clicked or tabbed into scrolls them, rather than
    // changing the voice or the speed on the way.
    if (event->type() == QEvent::Wheel && rowsScroll()) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && !w->hasFocus() && m_content->isAncestorOf(w)) {
            QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

PopoverWindow::~PopoverWindow()
{
    // The focus leaves the rows while the base class takes them down.
    disconnect(m_focusWatch);
}

void PopoverWindow::fitHeight()
{
    // Rows shown or hidden while the popover was closed (a sign-in that
    // came meanwhile) were never laid out.
    layOutAfresh(m_content);
    // Wrapping texts make the height depend on the fixed width.
    const int h = m_content->hasHeightForWidth() ? m_content->heightForWidth(popoverWidth)
                                                 : m_content->sizeHint().height();
    const QRect available = availableArea();
    const int most = mostHeight(m_anchor, available);
    setRowsScroll(h > most);
    setFixedHeight(std::min(h, most));
    // Rows built for a new stage come with their own pickers.
    watchWheelTakers();
    if (isVisible())
        move(placement(m_anchor, size(), available));
}

int PopoverWindow::mostHeight(const QRect &anchor, const QRect &available)
{
    if (!available.isValid())
        return QWIDGETSIZE_MAX;
    const int screen = std::max(1, available.height() - 2 * screenMargin);
    if (anchor.isNull())
        return screen;
    // Where it cannot open beside the icon (a screen hardly wider than the
    // popover), it must fit under or over it, or it would cover the icon
    // the click that closes it lands on.
    const bool besideFits = anchor.left() - anchorGap - popoverWidth >= available.left() + screenMargin ||
                            anchor.right() + 1 + anchorGap + popoverWidth <= available.right() + 1 - screenMargin;
    const int below = available.bottom() - screenMargin - anchor.bottom() - anchorGap;
    const int above = anchor.top() - anchorGap - available.top() - screenMargin;
    const int room = std::max(below, above);
    return besideFits || room < minimumRoom ? screen : std::min(screen, room);
}

bool PopoverWindow::rowsScroll() const
{
    return m_scroll->widget() == m_content;
}

void PopoverWindow::setRowsScroll(bool scroll)
{
    if (scroll == rowsScroll())
        return;
    // Where they fit, the rows lie in the popover itself, laid out as ever.
    QPointer<QWidget> focus = QApplication::focusWidget();
    const bool focusInRows = focus && m_content->isAncestorOf(focus);
    if (scroll) {
        m_layout->removeWidget(m_content);
        m_scroll->setWidget(m_content);
        m_content->setAutoFillBackground(false);
        m_scroll->show();
    } else {
        m_scroll->takeWidget();
        m_scroll->hide();
        m_layout->insertWidget(0, m_content);
        m_content->show();
    }
    if (focusInRows && focus)
        focus->setFocus();
}

QRect PopoverWindow::availableArea() const
{
    QScreen *target = QGuiApplication::screenAt(m_anchor.center());
    if (!target)
        target = QGuiApplication::primaryScreen();
    return target ? target->availableGeometry() : QRect();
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
        // A popover larger than the screen keeps its top left corner (its
        // header) on the screen.
        x = std::max(available.left() + screenMargin, std::min(x, available.right() - screenMargin - size.width() + 1));
        y = std::max(highest, std::min(y, lowest));
    }
    return {x, y};
}

void PopoverWindow::showAt(const QRect &anchor, bool byKeyboard)
{
    m_anchor = anchor;
    m_outsideCloseMs = -1;
    m_content->refresh();
    fitHeight();
    m_scroll->verticalScrollBar()->setValue(0);
    move(placement(anchor, size(), availableArea()));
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
