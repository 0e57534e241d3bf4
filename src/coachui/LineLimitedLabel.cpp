/*
 * A QLabel that paints its own text and reports a height for a given width, capped at m_maxLines
 * lines. lineCount and paintEvent lay out the text with QTextLayout using the same wrap mode and
 * the same line-feed conversion, so measured and painted lines agree. heightForWidth multiplies
 * the capped line count by the font's line spacing and adds the margins. The last allowed line is
 * elided when text remains after it.
 */
#include "coachui/LineLimitedLabel.h"

#include <QPainter>
#include <QTextLayout>

namespace norvel {

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget *parent)
    : QLabel(parent)
    , m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A vertical Minimum policy with height-for-width lets layouts size the label through
    // heightForWidth.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace {

// A line feed in the message ends its line; the text layout itself only breaks
// at the Unicode line separator. One character for one keeps every position.
QString laidOut(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

} // namespace

int LineLimitedLabel::lineCount(int width) const
{
    QTextLayout layout(laidOut(text()), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Clamped to at least 1, so a zero or negative width from a squeezed widget still gives a
        // positive line width.
        line.setLineWidth(std::max(width, 1));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // Example: text that wraps to 5 lines with maxLines 3, 16-point line spacing and no margins
    // gives 48.
    const int lines = std::min(lineCount(width - m.left() - m.right()), m_maxLines);
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize LineLimitedLabel::sizeHint() const
{
    // Before the label has been given a width, 296 is used as the width to measure at.
    const int w = width() > 0 ? width() : 296;
    return {w, heightForWidth(w)};
}

// Width 0 lets the label shrink horizontally; the height follows sizeHint at the current width.
QSize LineLimitedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void LineLimitedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QRect area = contentsRect();
    const QFontMetrics fm = fontMetrics();
    const QString shown = laidOut(text());
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    for (int n = 0; n < m_maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        const bool last = n == m_maxLines - 1;
        const int end = line.textStart() + line.textLength();
        // end is the first character after this line in shown, so any characters left after it
        // mean the text continues past the cut.
        if (last && end < shown.size()) {
            // The rest of the text does not fit: end the last line in an ellipsis.
            const QString rest = shown.mid(line.textStart()).simplified();
            // Baselines sit one ascent below each line's top, with lines fm.lineSpacing() apart.
            p.drawText(QPoint(area.left(), area.top() + y + fm.ascent()),
                       fm.elidedText(rest, Qt::ElideRight, area.width()));
        } else {
            p.drawText(QPoint(area.left(), area.top() + y + fm.ascent()),
                       shown.mid(line.textStart(), line.textLength()).trimmed());
        }
        y += fm.lineSpacing();
    }
    layout.endLayout();
}

} // namespace norvel
