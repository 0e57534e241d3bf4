#include "ui/LogoBadge.h"

#include "ui/NorvelTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace norvel {

LogoBadge::LogoBadge(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(24, 24);
}

void LogoBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath path;
    path.addRoundedRect(r, 7, 7);
    p.fillPath(path, NorvelTheme::brandGradient(r));
    const int mark = 13;
    const QPixmap pm = NorvelTheme::iconPixmap(QStringLiteral("sparkles"), Qt::white, mark, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - mark) / 2.0, (height() - mark) / 2.0), pm);
}

} // namespace norvel
