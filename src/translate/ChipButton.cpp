/*
 * Draws a pill-shaped chip whose label may wrap onto several lines when its row is narrower than
 * the label. sizeHint gives the one-line size plus padding. Because the size policy asks for
 * height-for-width, layouts call heightForWidth, which measures the wrapped label with the shared
 * layOut helper. paintEvent runs the same helper at the real width, so the drawn lines match the
 * measured height. A click runs the onTap callback, and setSelected only switches fill and label
 * colour, repainting when the flag really changes.
 */
#include "translate/ChipButton.h"

#include "translate/PopupStyle.h"
#include "ui/NorvelTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace norvel {
namespace {

// The label laid out within width, breaking anywhere a word is too long.
QSizeF layOut(QTextLayout &layout, double width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0, widest = 0;
    // Each createLine takes the next stretch of text until none is left. y sums the line heights
    // and widest keeps the broadest line.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(widest, y);
}

} // namespace

ChipButton::ChipButton(const QString &label, bool selected, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_selected(selected), m_onTap(std::move(onTap))
{
    setText(label);
    setFont(NorvelTheme::font(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // Preferred, so a flow row narrower than the label may make it taller.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void ChipButton::setSelected(bool selected)
{
    // An unchanged flag skips the repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize ChipButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2 * hPad, int(std::ceil(fm.height())) + 2 * vPad);
}

QSize ChipButton::minimumSizeHint() const
{
    // A minimum width of 2*hPad+1 leaves at least one pixel for text, so a flow row can squeeze
    // the chip down to that and let the label wrap.
    return QSize(2 * hPad + 1, sizeHint().height());
}

int ChipButton::heightForWidth(int width) const
{
    // At or above the one-line width the label does not wrap, so the font-metric height is enough.
    if (width >= sizeHint().width())
        return sizeHint().height();
    QTextLayout layout(text(), font());
    // Example: at width 50 the text gets 30 px; two 15 px lines give 30 + 2*5 = 40.
    return int(std::ceil(layOut(layout, std::max(1, width - 2 * hPad)).height())) + 2 * vPad;
}

QColor ChipButton::labelColor() const
{
    return m_selected ? QColor(Qt::white) : PopupStyle::text(NorvelTheme::bg());
}

void ChipButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the shorter side rounds both ends fully, even when a wrapped label makes the chip
    // taller than it is wide.
    const double radius = std::min(r.height(), r.width()) / 2.0;
    QPainterPath pill;
    pill.addRoundedRect(r, radius, radius);
    if (m_selected) {
        p.fillPath(pill, PopupStyle::textGradient(r));
    } else {
        p.fillPath(pill, NorvelTheme::bg());
        p.setPen(QPen(NorvelTheme::border(), 1));
        p.drawPath(pill);
    }
    p.setPen(labelColor());
    p.setFont(font());
    QTextLayout layout(text(), font());
    const QSizeF used = layOut(layout, std::max(1, width() - 2 * hPad));
    // Centres the laid-out text block vertically in the chip.
    const double top = (height() - used.height()) / 2.0;
    layout.draw(&p, QPointF(hPad, top));
}

} // namespace norvel
