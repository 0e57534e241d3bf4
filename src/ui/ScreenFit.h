#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QScreen;
class QWidget;

namespace norvel {

// Where a window of a wanted size lies on a screen whose available area may
// be smaller than it (a large scale on a laptop's screen): no larger than the
// area leaves room for, its frame included, centred, and with its frame's
// corner clamped so that the title bar and the window's foot stay on the
// screen. A window that fits keeps its size and is centred as ever.
struct ScreenFit
{
    QSize size;      // the window's own size, without its frame
    QPoint position; // the top left corner of its frame

    static ScreenFit of(const QSize &wanted, const QMargins &frame, const QRect &available);
};

// Sizes and places a top-level window before it is shown, by ScreenFit on the
// screen's available area (none: the primary screen's). The window manager's
// frame is known only once it has framed the window: if the framed window
// then runs off the area, it is fitted again with that frame. resize gives
// the window a size (a fixed-size window sets its fixed size there); by
// default QWidget::resize.
void fitToScreen(QWidget *window, const QSize &wanted, QScreen *screen, std::function<void(const QSize &)> resize = {});

} // namespace norvel
