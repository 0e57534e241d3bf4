#pragma once

#include <QLayout>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace norvel {

// Sets its widgets in rows from the leading edge, each at its ideal size, and
// starts a new row when the next one no longer fits with the gap before it.
// The first widget of a row always stays on it. spacing is both the gap in a
// row and between rows. Nothing is cached between measuring and placing.
class FlowLayout : public QLayout
{
public:
    struct Arrangement
    {
        std::vector<QRectF> frames; // one per child, in child order
        QSizeF size;                // right edge of the widest row x bottom of the last
    };

    explicit FlowLayout(double spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    double flowSpacing() const { return m_spacing; }

    // The rows for children of the given ideal sizes within maxWidth (infinite:
    // one row). Pure.
    static Arrangement arrange(const std::vector<QSizeF> &sizes, double maxWidth, double spacing);

    // The container's size for a proposed width; none leaves it open.
    QSizeF sizeThatFits(std::optional<double> proposedWidth) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The children's ideal sizes; a child wider than a finite maxWidth is
    // given that width and the height it needs there (a chip wraps its text
    // rather than run past the window's edge).
    std::vector<QSizeF> idealSizes(double maxWidth) const;

    double m_spacing;
    std::vector<QLayoutItem *> m_items;
};

} // namespace norvel
