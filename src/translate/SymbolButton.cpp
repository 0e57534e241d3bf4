#include "translate/SymbolButton.h"

#include "translate/PopupStyle.h"
#include "ui/NorvelTheme.h"

#include <QPainter>

namespace norvel {

SymbolButton::SymbolButton(const QString &symbol, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    PopupStyle::ensureIcons();
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int glyph = 12;
    const QPixmap pm =
        NorvelTheme::iconPixmap(m_symbol, PopupStyle::textMute(NorvelTheme::bg()), glyph, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - glyph) / 2.0, (height() - glyph) / 2.0), pm);
    // Reached with the keyboard: a ring shows where Space and Return go.
    if (hasFocus()) {
        p.setPen(QPen(PopupStyle::readableOn(NorvelTheme::primary(), NorvelTheme::bg(), 3.0), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

} // namespace norvel
