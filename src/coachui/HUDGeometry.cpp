/*
 * Placement arithmetic with no state. Small helpers read a rectangle's bottom and top in upward
 * coordinates, and clampInto bounds one coordinate. The public functions resolve, clamp and frame
 * an anchor, and convert between Qt's y-down coordinates and upward ones by flipping around the
 * primary screen's bottom edge.
 */
#include "coachui/HUDGeometry.h"

#include <algorithm>

namespace norvel::HUDGeometry {

namespace {
double minY(const QRectF &r) { return r.y(); }
double maxY(const QRectF &r) { return r.y() + r.height(); }
double primaryBottom(const QRectF &primary) { return primary.y() + primary.height(); }

// Clamped into [lower, upper]; an empty range leaves the value.
double clampInto(double value, double lower, double upper)
{
    // Value 50 in [10, 40] gives 40; in the empty range [30, 20] it stays 50.
    return upper >= lower ? std::min(upper, std::max(lower, value)) : value;
}
} // namespace

QPointF resolvedAnchor(const std::optional<QPointF> &saved, const QRectF &visible)
{
    if (saved && visible.adjusted(-60, -60, 60, 60).contains(*saved))
        return *saved;
    return {visible.center().x(), minY(visible) + 24};
}

QPointF clampedAnchor(const QPointF &p, const QSizeF &size, const QRectF &full, const QRectF &visible)
{
    const double w = size.width();
    const double h = size.height();
    const double x = clampInto(p.x(), full.left() + 6 + w * 0.5, full.left() + full.width() - 6 - w * 0.5);
    // In upward coordinates maxY(visible) is the visible frame's top, so the bubble's top, y + h,
    // stays 6 points below it.
    const double y = clampInto(p.y(), minY(full) + 6, maxY(visible) - 6 - h);
    return {x, y};
}

QRectF frameFor(const QPointF &anchor, const QSizeF &size)
{
    return {anchor.x() - size.width() * 0.5, anchor.y(), size.width(), size.height()};
}

QPointF toUpward(const QPointF &qt, const QRectF &primary)
{
    // With the primary screen at (0, 0, 1920, 1080), the Qt point (100, 1000) becomes the upward
    // point (100, 80).
    return {qt.x() - primary.x(), primaryBottom(primary) - qt.y()};
}

QRectF toUpward(const QRectF &qt, const QRectF &primary)
{
    // The rectangle's Qt bottom edge, y + height, becomes its upward y.
    return {qt.x() - primary.x(), primaryBottom(primary) - (qt.y() + qt.height()), qt.width(), qt.height()};
}

QRectF toQt(const QRectF &upward, const QRectF &primary)
{
    return {upward.x() + primary.x(), primaryBottom(primary) - (upward.y() + upward.height()), upward.width(),
            upward.height()};
}

} // namespace norvel::HUDGeometry
