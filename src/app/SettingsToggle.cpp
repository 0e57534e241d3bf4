#include "app/SettingsToggle.h"

#include "ui/NorvelTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace norvel {

namespace {
constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
} // namespace

SettingsToggle::SettingsToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsToggle::sizeHint() const
{
    return {trackWidth + 4, trackHeight + 4};
}

bool SettingsToggle::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void SettingsToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    QPainterPath path;
    path.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);

    QColor fill = isChecked() ? NorvelTheme::primary() : NorvelTheme::textMute();
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45f);
    p.fillPath(path, fill);
    if (hasFocus()) {
        p.setPen(QPen(NorvelTheme::primary(), 1.5));
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), trackHeight / 2.0 + 1.5, trackHeight / 2.0 + 1.5);
    }

    const qreal knob = trackHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    QColor knobColor(Qt::white);
    if (!isEnabled())
        knobColor.setAlphaF(0.8f);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(knobColor);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace norvel
