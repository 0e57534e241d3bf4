/*
 * Draws an eight-spoke busy ring whose timer runs only between showEvent and hideEvent. Each 90 ms
 * tick advances the leading spoke one place and repaints, and paintEvent fades the spokes behind
 * it by how far back they are.
 */
#include "translate/BusySpinner.h"

#include "ui/NorvelTheme.h"

#include <QPainter>

#include <cmath>

namespace norvel {

namespace {
constexpr int spokes = 8;
}

BusySpinner::BusySpinner(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(16, 16);
    m_timer.setInterval(90);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Wrapping at spokes keeps m_step in 0..7, so the ring turns forever without overflow.
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void BusySpinner::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre, each spoke runs from radius 3.2 to 6.6, which stays inside
    // the 8 px half-width.
    p.translate(width() / 2.0, height() / 2.0);
    QColor c = NorvelTheme::text();
    for (int i = 0; i < spokes; ++i) {
        // The leading spoke is darkest; the ones behind it fade.
        const int age = (m_step - i + spokes) % spokes;
        // Example: age 0 gives alpha 0.85, and age 7 gives 0.85 - 0.63 = 0.22.
        c.setAlphaF(float(0.85 - 0.09 * age));
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double a = 2 * M_PI * i / spokes;
        p.drawLine(QPointF(3.2 * std::cos(a), 3.2 * std::sin(a)), QPointF(6.6 * std::cos(a), 6.6 * std::sin(a)));
    }
}

} // namespace norvel
