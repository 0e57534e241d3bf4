#include "translate/SpeakerButton.h"

#include "translate/PopupStyle.h"
#include "ui/NorvelTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace norvel {

SpeakerButton::SpeakerButton(bool isActive, bool disabled, const QString &help, std::function<void()> action,
                             QWidget *parent)
    : QAbstractButton(parent), m_isActive(isActive), m_action(std::move(action))
{
    PopupStyle::ensureIcons();
    setFixedSize(22, 22);
    setToolTip(help);
    setEnabled(!disabled);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void SpeakerButton::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    update();
}

void SpeakerButton::setDisabled(bool disabled)
{
    setEnabled(!disabled);
    update();
}

QString SpeakerButton::symbolName() const
{
    return m_isActive ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.wave.2");
}

void SpeakerButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    QColor symbol;
    if (m_isActive) {
        p.fillPath(shape, NorvelTheme::brandGradient(r));
        symbol = Qt::white;
    } else {
        p.fillPath(shape, NorvelTheme::bgSoft());
        p.setPen(QPen(NorvelTheme::border(), 0.5));
        p.drawPath(shape);
        symbol = PopupStyle::textSoft(NorvelTheme::bgSoft());
    }
    // An 11-point symbol: the glyph box is a little taller than the point size.
    const int glyph = 13;
    const QPixmap pm = NorvelTheme::iconPixmap(symbolName(), symbol, glyph, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - glyph) / 2.0, (height() - glyph) / 2.0), pm);
}

} // namespace norvel
