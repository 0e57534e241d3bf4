#include "coachui/WaveHistory.h"

#include <QPainter>
#include <QVariantAnimation>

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
    , m_previous(m_history)
    , m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(tickInterval.count()));
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_glide = value.toReal();
        update();
    });
}

WaveHistory::~WaveHistory() = default;

QSize WaveHistory::sizeHint() const
{
    return {int(std::ceil(length * barWidth + (length - 1) * spacing)), frameHeight};
}

void WaveHistory::showEvent(QShowEvent *event)
{
    m_history = QList<float>(length, 0.0f);
    m_previous = m_history;
    m_glide = 1;
    m_ticker = platform::Clock::instance().schedule(tickInterval, true, this, [this] { tick(); });
    QWidget::showEvent(event);
}

void WaveHistory::hideEvent(QHideEvent *event)
{
    m_ticker.reset();
    m_animation->stop();
    QWidget::hideEvent(event);
}

void WaveHistory::tick()
{
    m_previous = m_history;
    m_history.removeFirst();
    m_history.append(m_level);
    m_glide = 0;
    m_animation->stop();
    m_animation->start();
    update();
}

void WaveHistory::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    qreal x = (width() - (length * barWidth + (length - 1) * spacing)) / 2;
    for (qsizetype i = 0; i < m_history.size(); ++i) {
        const qreal h = barHeight(m_previous[i]) + (barHeight(m_history[i]) - barHeight(m_previous[i])) * m_glide;
        p.drawRoundedRect(QRectF(x, (height() - h) / 2, barWidth, h), barWidth / 2, barWidth / 2);
        x += barWidth + spacing;
    }
}

} // namespace norvel
