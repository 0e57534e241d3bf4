#include "coachui/CappedTextBox.h"

#include "coachui/CoachPanelStyle.h"

#include <QLabel>
#include <QScrollBar>

namespace norvel {

CappedTextBox::CappedTextBox(int maxHeight, const QFont &font, const QColor &color, QWidget *parent)
    : QScrollArea(parent)
    , m_maxHeight(maxHeight)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The label is sized here, at the viewport's width: a resizable widget
    // would keep the label's own minimum height and scroll short texts.
    setWidgetResizable(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The text sits on the panel's own background.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_label = CoachPanelStyle::wrappingLabel(QString(), font, color, this);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setAutoFillBackground(false);
    setWidget(m_label);
}

void CappedTextBox::setText(const QString &text)
{
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    layoutLabel();
    updateGeometry();
}

void CappedTextBox::layoutLabel()
{
    int w = width();
    int h = m_label->heightForWidth(w);
    if (h > height()) {
        // The scroll bar takes its width from the text.
        w -= verticalScrollBar()->sizeHint().width();
        h = m_label->heightForWidth(w);
    }
    m_label->resize(std::max(w, 0), std::max(h, 0));
}

void CappedTextBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layoutLabel();
}

QString CappedTextBox::text() const { return m_label->text(); }

int CappedTextBox::heightForWidth(int width) const
{
    const int full = m_label->heightForWidth(width);
    if (full <= m_maxHeight)
        return std::max(full, 0);
    return m_maxHeight;
}

QSize CappedTextBox::sizeHint() const
{
    const int w = width() > 0 ? width() : 296;
    return {w, heightForWidth(w)};
}

QSize CappedTextBox::minimumSizeHint() const { return {0, std::min(sizeHint().height(), m_maxHeight)}; }

} // namespace norvel
