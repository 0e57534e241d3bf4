#include "platform/ScreenGeometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace norvel::platform::ScreenGeometry {
namespace {

QRectF primaryGeometry()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

Screen screenOf(const QScreen *screen)
{
    const QRectF primary = primaryGeometry();
    return {toWindowSystem(QRectF(screen->geometry()), primary),
            toWindowSystem(QRectF(screen->availableGeometry()), primary)};
}

} // namespace

QPointF toWindowSystem(QPointF qtPoint, const QRectF &primary)
{
    return {qtPoint.x() - primary.left(), primary.top() + primary.height() - qtPoint.y()};
}

QRectF toWindowSystem(const QRectF &qtRect, const QRectF &primary)
{
    return {qtRect.x() - primary.left(), primary.top() + primary.height() - (qtRect.y() + qtRect.height()),
            qtRect.width(), qtRect.height()};
}

QRectF fromWindowSystem(const QRectF &rect, const QRectF &primary)
{
    return {rect.x() + primary.left(), primary.top() + primary.height() - (rect.y() + rect.height()), rect.width(),
            rect.height()};
}

QPointF toWindowSystem(QPointF qtPoint) { return toWindowSystem(qtPoint, primaryGeometry()); }
QRectF toWindowSystem(const QRectF &qtRect) { return toWindowSystem(qtRect, primaryGeometry()); }
QRectF fromWindowSystem(const QRectF &rect) { return fromWindowSystem(rect, primaryGeometry()); }

QList<Screen> screens()
{
    QList<Screen> result;
    for (const QScreen *screen : QGuiApplication::screens())
        result.append(screenOf(screen));
    return result;
}

std::optional<Screen> mainScreen()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return std::nullopt;
    return screenOf(primary);
}

QPointF mouseLocation() { return toWindowSystem(QPointF(QCursor::pos())); }

QRectF fromDevicePixels(const QRectF &deviceRect)
{
    // Qt keeps each screen's top left where the device puts it and scales
    // the rest by the screen's ratio.
    for (const QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        const QPointF origin = screen->geometry().topLeft();
        const QRectF device(origin, QSizeF(screen->geometry().size()) * ratio);
        if (device.contains(deviceRect.center()) && ratio > 0)
            return {origin + (deviceRect.topLeft() - origin) / ratio, deviceRect.size() / ratio};
    }
    return deviceRect;
}

} // namespace norvel::platform::ScreenGeometry
