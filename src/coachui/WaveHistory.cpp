#include "coachui/WaveHistory.h"

#include <QPainter>

#include <cmath>

namespace norvel {

namespace {
constexpr qreal barWidth = 2.5;
constexpr qreal spacing = 2;
constexpr int frameHeight = 24;
} // namespace

WaveHistory::WaveHistory(QWidget *parent)
    : QWidget(parent)
    , m_history(length, 0.0f)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

WaveHistory::~WaveHistory() = default;

QSize WaveHistory::sizeHint() const
{
    return {int(std::ceil(length * barWidth + (length - 1) * spacing)), frameHeight};
}

void WaveHistory::showEvent(QShowEvent *event)
{
    m_history = QList<float>(length, 0.0f);
    m_ticker = platform::Clock::instance().schedule(tickInterval, true, this, [this] { tick(); });
    QWidget::showEvent(event);
}

void WaveHistory::hideEvent(QHideEvent *event)
{
    m_ticker.reset();
    QWidget::hideEvent(event);
}

void WaveHistory::tick()
{
    m_history.removeFirst();
    m_history.append(m_level);
    update();
}

void WaveHistory::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    qreal x = (width() - (length * barWidth + (length - 1) * spacing)) / 2;
    for (float value : m_history) {
        const qreal h = barHeight(value);
        p.drawRoundedRect(QRectF(x, (height() - h) / 2, barWidth, h), barWidth / 2, barWidth / 2);
        x += barWidth + spacing;
    }
}

} // namespace norvel
