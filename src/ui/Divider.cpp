#include "ui/Divider.h"

#include "ui/NorvelTheme.h"

#include <QPainter>

namespace norvel {

Divider::Divider(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), NorvelTheme::border());
}

} // namespace norvel
