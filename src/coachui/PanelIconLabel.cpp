#include "coachui/PanelIconLabel.h"

#include "coachui/CoachPanelStyle.h"

namespace norvel {

PanelIconLabel::PanelIconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
    : QLabel(parent)
    , m_size(size)
{
    setAlignment(Qt::AlignCenter);
    setIcon(name, color);
}

void PanelIconLabel::setIcon(const QString &name, const QColor &color)
{
    if (name == m_name && color == m_color && !pixmap().isNull())
        return;
    m_name = name;
    m_color = color;
    setPixmap(CoachPanelStyle::icon(name, color, m_size, devicePixelRatioF()));
}

} // namespace norvel
