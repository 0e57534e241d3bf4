#include "ui/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace norvel {
namespace {

// The window manager's frame around a window, in points; none before it
// has framed the window (or when there is no window manager).
QMargins frameOf(const QWidget *window)
{
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    // Rounded to points, a border thinner than a point (a pixel at 300 %)
    // counts as none: at a larger scale each side counts a point more.
    if (!frame.isNull() && window->devicePixelRatioF() > 1)
        frame += QMargins(1, 1, 1, 1);
    return frame;
}

// Waits for the window manager's frame of a window fitted without it, and
// fits the window again when the frame takes it off the available area.
class FrameWatch : public QObject
{
public:
    FrameWatch(QWidget *window, QSize wanted, QScreen *screen, std::function<void(const QSize &)> resize)
        : QObject(window), m_window(window), m_wanted(wanted), m_screen(screen), m_resize(std::move(resize))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (watched == m_window && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show))
            check();
        return false;
    }

private:
    void check()
    {
        if (!m_window || !m_window->isVisible())
            return;
        const QMargins frame = frameOf(m_window);
        if (frame.isNull())
            return; // not framed yet (or by no window manager at all)
        // Once: a window the user moves later stays where it is put.
        m_window->removeEventFilter(this);
        deleteLater();
        const QRect available = m_screen ? m_screen->availableGeometry() : QRect();
        if (!available.isValid() || available.contains(m_window->geometry().marginsAdded(frame)))
            return;
        const ScreenFit fit = ScreenFit::of(m_wanted, frame, available);
        m_resize(fit.size);
        // Placed by its own corner: the toolkit's frame, rounded to points,
        // may be thinner than the one counted here.
        m_window->setGeometry(QRect(fit.position + QPoint(frame.left(), frame.top()), m_window->size()));
    }

    QPointer<QWidget> m_window;
    QSize m_wanted;
    QPointer<QScreen> m_screen;
    std::function<void(const QSize &)> m_resize;
};

} // namespace

ScreenFit ScreenFit::of(const QSize &wanted, const QMargins &frame, const QRect &available)
{
    if (!available.isValid())
        return {wanted, QPoint()};
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(available.center());
    // Pushed back from the right and the bottom first, then from the left
    // and the top: a frame larger than the area keeps its title bar on it.
    const int x = std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width()));
    const int y = std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height()));
    return {size, QPoint(x, y)};
}

void fitToScreen(QWidget *window, const QSize &wanted, QScreen *screen, std::function<void(const QSize &)> resize)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!resize)
        resize = [window](const QSize &size) { window->resize(size); };
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // The frame is not known before the window is shown: fitted without it
    // first, then again with it where it does not fit.
    const ScreenFit fit = ScreenFit::of(wanted, frameOf(window), available);
    resize(fit.size);
    if (available.isValid())
        window->move(fit.position);
    new FrameWatch(window, wanted, screen, std::move(resize));
}

} // namespace norvel
