/*
 * Lays out child widgets in wrapping rows. Each layout query first measures every item with
 * idealSizes, then places the measured sizes with the pure arrange pass. heightForWidth and
 * sizeHint both go through sizeThatFits; sizeHint passes no width, so all items fall in one row.
 * setGeometry runs the same two steps for the given rectangle's width and moves each item to its
 * frame, offset by the rectangle's corner. The layout owns its QLayoutItems.
 */
#include "translate/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvel {

FlowLayout::FlowLayout(double spacing, QWidget *parent)
    : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt(0) keeps removing the first item until it returns null on an empty list. Deleting a
    // QLayoutItem does not delete the widget it wraps.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

FlowLayout::Arrangement FlowLayout::arrange(const std::vector<QSizeF> &sizes, double maxWidth, double spacing)
{
    Arrangement result;
    double x = 0, y = 0, rowHeight = 0, maxX = 0;
    for (const QSizeF &size : sizes) {
        const double w = size.width(), h = size.height();
        // The x > 0 test keeps a child that is wider than maxWidth on a fresh row by itself
        // instead of looping. Example with spacing 8 and maxWidth 100, for sizes 50x20, 40x30 and
        // 30x20: the frames are (0,0), (58,0) and (0,38), and the size is 98x58.
        if (x > 0 && x + w > maxWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.frames.emplace_back(x, y, w, h);
        x += w + spacing;
        rowHeight = std::max(rowHeight, h);
        // x - spacing is the right edge of the child just placed. With no children, the size stays
        // 0x0.
        maxX = std::max(maxX, x - spacing);
    }
    result.size = QSizeF(maxX, y + rowHeight);
    return result;
}

std::vector<QSizeF> FlowLayout::idealSizes(double maxWidth) const
{
    std::vector<QSizeF> sizes;
    sizes.reserve(m_items.size());
    for (QLayoutItem *item : m_items) {
        // An empty or hidden item still gets a 0x0 frame, so frames stay index-aligned with
        // m_items.
        if (item->isEmpty()) {
            sizes.emplace_back(0, 0);
            continue;
        }
        QSizeF size = item->sizeHint();
        if (std::isfinite(maxWidth) && size.width() > maxWidth && item->hasHeightForWidth()) {
            // The width is truncated to an int and kept at least 1, so a width below 1 still asks
            // heightForWidth for a positive width.
            const int w = std::max(1, int(maxWidth));
            size = QSizeF(w, item->heightForWidth(w));
        }
        sizes.push_back(size);
    }
    return sizes;
}

QSizeF FlowLayout::sizeThatFits(std::optional<double> proposedWidth) const
{
    // With no proposed width, the width is infinite. isfinite then skips narrowing, and x + w >
    // maxWidth never holds.
    const double w = proposedWidth ? *proposedWidth : std::numeric_limits<double>::infinity();
    return arrange(idealSizes(w), w, m_spacing).size;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
    // Invalidating makes the parent ask for the size again with the new child counted.
    invalidate();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    // Rounding up keeps a fractional last row from being clipped by one pixel.
    return int(std::ceil(sizeThatFits(double(width)).height()));
}

QSize FlowLayout::sizeHint() const
{
    const QSizeF s = sizeThatFits(std::nullopt);
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

QSize FlowLayout::minimumSize() const
{
    // Any width will do: rows wrap, and a too-wide child wraps its own text.
    return QSize(0, 0);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    // The base call records the rectangle, so geometry() reports it.
    QLayout::setGeometry(rect);
    const double w = rect.width();
    const Arrangement a = arrange(idealSizes(w), w, m_spacing);
    for (size_t i = 0; i < m_items.size(); ++i) {
        const QRectF &f = a.frames[i];
        m_items[i]->setGeometry(QRect(int(rect.x() + f.x()), int(rect.y() + f.y()), int(std::ceil(f.width())),
                                      int(std::ceil(f.height()))));
    }
}

} // namespace norvel
