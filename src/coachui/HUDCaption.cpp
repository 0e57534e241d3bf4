/*
 * Lays out and paints the caption. setCaption stores the text and the bright length, and rebuilds
 * the lines only when the text changed. relayout breaks the text into at most maxLines lines of
 * fixedWidth, records where each line starts in the text, and sizes the widget and its click
 * catcher to fit. paintEvent lays each stored line out again on its own, draws its part before
 * m_bright bright and the rest dim, and centres it.
 */
#include "coachui/HUDCaption.h"

#include "coachui/ClickCatcher.h"
#include "ui/NorvelTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace norvel {

HUDCaption::HUDCaption(std::function<void()> onLeft, std::function<void()> onRight, QWidget *parent)
    : QWidget(parent)
    , m_font(NorvelTheme::font(13, QFont::DemiBold))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Sol tık: kopyala · Sağ tık: kapat"));
    // The catcher is a child laid over the whole caption; relayout and resizeEvent keep it at
    // rect().
    m_catcher = new ClickCatcher(std::move(onLeft), std::move(onRight), this);
    relayout();
}

void HUDCaption::setCaption(const QString &text, qsizetype brightLength)
{
    // Line breaks depend only on the text, so a new brightLength alone just repaints.
    const bool textChanged = text != m_text;
    m_text = text;
    m_bright = brightLength;
    if (textChanged)
        relayout();
    update();
}

void HUDCaption::relayout()
{
    m_lines.clear();
    QFontMetricsF metrics(m_font);
    // Rounded up to whole points, so the widget's height is a whole number of lines.
    m_lineHeight = int(std::ceil(metrics.height()));
    // A line feed in the reply ends its line, as the reply was written; the
    // text layout itself only breaks at the Unicode line separator. One
    // character for one keeps every position, so the spoken part still maps.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, m_font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(fixedWidth);
        // Once 11 lines are stored, this 12th line takes all the rest, with its line breaks turned
        // into spaces, elided to fixedWidth.
        if (m_lines.size() == maxLines - 1) {
            // The last line that fits takes the rest of the text, cut with an ellipsis.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            QString shown = metrics.elidedText(rest, Qt::ElideRight, fixedWidth);
            m_lines.append({line.textStart(), shown});
            break;
        }
        m_lines.append({line.textStart(), text.mid(line.textStart(), line.textLength())});
    }
    layout.endLayout();
    // An empty text yields no line; one empty line keeps the caption one line tall.
    if (m_lines.isEmpty())
        m_lines.append({0, QString()});
    // Three lines at a line height of 17 give a fixed size of 440 by 51.
    const QSize size(fixedWidth, int(m_lines.size()) * m_lineHeight);
    setFixedSize(size);
    m_catcher->setGeometry(rect());
    updateGeometry();
}

QSize HUDCaption::sizeHint() const { return {fixedWidth, int(m_lines.size()) * m_lineHeight}; }

void HUDCaption::resizeEvent(QResizeEvent *event)
{
    m_catcher->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void HUDCaption::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor bright(255, 255, 255);
    const QColor dim(255, 255, 255, 128);
    qreal y = 0;
    for (const Line &line : m_lines) {
        // Trailing spaces take no room in a centred line.
        QString drawn = line.text;
        while (!drawn.isEmpty() && drawn.back().isSpace())
            drawn.chop(1);
        QTextLayout layout(drawn, m_font);
        QTextCharFormat brightFormat;
        brightFormat.setForeground(bright);
        QTextCharFormat dimFormat;
        dimFormat.setForeground(dim);
        // With m_bright at 30, a line starting at 25 gets split 5 and its first 5 characters
        // bright; a line starting at 40 gets a negative value, clamped to 0, and is all dim.
        const qsizetype split = std::clamp<qsizetype>(m_bright - line.start, 0, drawn.size());
        QList<QTextLayout::FormatRange> formats;
        if (split > 0)
            formats.append({0, int(split), brightFormat});
        if (split < drawn.size())
            formats.append({int(split), int(drawn.size() - split), dimFormat});
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        if (textLine.isValid())
            textLine.setLineWidth(1e6);
        layout.endLayout();
        if (textLine.isValid()) {
            // Centred by the width of the text after trailing spaces were chopped.
            const qreal x = (width() - textLine.naturalTextWidth()) / 2;
            p.setPen(dim);
            layout.draw(&p, QPointF(x, y));
        }
        y += m_lineHeight;
    }
}

} // namespace norvel
