#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace norvel::platform {

// The placement rules of the floating panels are written in window-system
// coordinates: origin at the bottom left of the primary screen, y growing
// upwards, one unit per logical pixel. Qt's global coordinates put the origin
// at the top left of the virtual desktop with y growing downwards. The
// conversion happens here and nowhere else.
namespace ScreenGeometry {

struct Screen
{
    QRectF frame;        // the whole screen
    QRectF visibleFrame; // without panels and docks
};

// Pure conversions against the primary screen's Qt geometry.
QPointF toWindowSystem(QPointF qtPoint, const QRectF &primary);
QRectF toWindowSystem(const QRectF &qtRect, const QRectF &primary);
QRectF fromWindowSystem(const QRectF &rect, const QRectF &primary);

// The same against the primary screen of this session (main thread only).
QPointF toWindowSystem(QPointF qtPoint);
QRectF toWindowSystem(const QRectF &qtRect);
QRectF fromWindowSystem(const QRectF &rect);

// The screens in the system's order, and the main one (the primary screen),
// in window-system coordinates.
QList<Screen> screens();
std::optional<Screen> mainScreen();

// The pointer's position in window-system coordinates.
QPointF mouseLocation();

// A rectangle in X root-window device pixels (what the accessibility bus
// reports) in Qt's logical coordinates, scaled by the ratio of the screen it
// lies on.
QRectF fromDevicePixels(const QRectF &deviceRect);

} // namespace ScreenGeometry
} // namespace norvel::platform
