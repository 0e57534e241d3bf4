#include "ui/KeyCapLabel.h"

#include "ui/NorvelTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace norvel {

KeyCapLabel::KeyCapLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(NorvelTheme::monospacedFont(10, QFont::DemiBold));
    setContentsMargins(8, 2, 8, 2);
    setAlignment(Qt::AlignCenter);
}

void KeyCapLabel::paintEvent(QPaintEvent *)
{
    // Colours are read while painting, so a light/dark switch needs no rebuild.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, NorvelTheme::bgSoft());
    p.setPen(QPen(NorvelTheme::border(), 0.5));
    p.drawPath(path);
    p.setPen(NorvelTheme::text());
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignCenter, text());
}

} // namespace norvel
