#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Placement of the coach bubble. The bubble is placed by its anchor, the middle
// of its bottom edge, so a taller bubble grows upward and a wider one grows to
// both sides. Anchors, and the frames they are measured against, are kept in
// "upward" coordinates: points from the bottom-left corner of the primary
// screen, y growing upward. That is also how a saved anchor is stored, so it
// keeps its meaning when a panel or a second display changes Qt's top-left
// based layout of the desktop. A QRectF in upward coordinates has its bottom
// edge at y() and its top edge at y() + height().
namespace norvel::HUDGeometry {

// The saved anchor when the visible frame grown by 60 points on every side
// holds it, else the default: centred, 24 points above the visible bottom.
QPointF resolvedAnchor(const std::optional<QPointF> &saved, const QRectF &visible);

// Keeps a bubble of the given size on the screen: its sides 6 points inside the
// full frame, its bottom at least 6 points above the full frame's bottom, its
// top 6 points below the visible frame's top. An empty range (a bubble too
// big for it) leaves that coordinate as it is.
QPointF clampedAnchor(const QPointF &p, const QSizeF &size, const QRectF &full, const QRectF &visible);

// The bubble's frame for an anchor, in upward coordinates.
QRectF frameFor(const QPointF &anchor, const QSizeF &size);

// Between Qt's global coordinates (top-left origin, y down) and upward
// coordinates; primary is the primary screen's geometry in Qt coordinates.
QPointF toUpward(const QPointF &qt, const QRectF &primary);
QRectF toUpward(const QRectF &qt, const QRectF &primary);
QRectF toQt(const QRectF &upward, const QRectF &primary);

} // namespace norvel::HUDGeometry
