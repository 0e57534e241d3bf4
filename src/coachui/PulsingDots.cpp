#include "coachui/PulsingDots.h"

#include <QPainter>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace norvel {

namespace {
constexpr qreal dot = 5;
constexpr qreal spacing = 4;
constexpr qreal low = 0.55;
} // namespace

PulsingDots::PulsingDots(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

PulsingDots::~PulsingDots() = default;

bool PulsingDots::isPulsing() const
{
    return !m_animations.isEmpty() && m_animations.first()->state() == QAbstractAnimation::Running;
}

void PulsingDots::showEvent(QShowEvent *event)
{
    qDeleteAll(m_animations);
    m_animations.clear();
    for (int i = 0; i < 3; ++i) {
        m_scales[i] = low;
        auto sweep = [this, i](qreal from, qreal to) {
            auto *animation = new QVariantAnimation;
            animation->setStartValue(from);
            animation->setEndValue(to);
            animation->setDuration(500);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            connect(animation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant &value) {
                m_scales[i] = value.toReal();
                update();
            });
            return animation;
        };
        auto *pulse = new QSequentialAnimationGroup;
        pulse->addAnimation(sweep(low, 1.0));
        pulse->addAnimation(sweep(1.0, low));
        pulse->setLoopCount(-1);
        // Each dot starts 0.15 s after the one before it.
        auto *run = new QSequentialAnimationGroup(this);
        if (i > 0)
            run->addPause(i * 150);
        run->addAnimation(pulse);
        m_animations << run;
        run->start();
    }
    QWidget::showEvent(event);
}

void PulsingDots::hideEvent(QHideEvent *event)
{
    qDeleteAll(m_animations);
    m_animations.clear();
    QWidget::hideEvent(event);
}

void PulsingDots::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    qreal x = (width() - (3 * dot + 2 * spacing)) / 2;
    for (qreal scale : m_scales) {
        const QPointF centre(x + dot / 2, height() / 2.0);
        const qreal r = dot / 2 * scale;
        p.drawEllipse(centre, r, r);
        x += dot + spacing;
    }
}

} // namespace norvel
