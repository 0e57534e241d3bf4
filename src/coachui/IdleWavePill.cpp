/*
 * Draws five rounded white bars, centred in the widget, whose heights lie between the rest and
 * peak tables according to m_swing. Entering the widget starts an endless up-and-down animation of
 * m_swing. Leaving or hiding it starts a 200 ms return to 0. A child PressCatcher covering the
 * whole pill turns presses into the click and long-press callbacks. Those callbacks are looked up
 * when they fire, so setCallbacks affects later presses. setHovering deletes any running animation
 * before creating the next, so at most one drives m_swing.
 */
#include "coachui/IdleWavePill.h"

#include "coachui/PressCatcher.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <cmath>

namespace norvel {

namespace {
// With 2.5 spacing, the five bars take 5×2.5 + 4×2.5 = 22.5 points, which sizeHint rounds up to
// 23.
constexpr qreal barWidth = 2.5;
constexpr qreal spacing = 2.5;
// The tallest peak bar (14) leaves one point above and below.
constexpr int frameHeight = 16;
} // namespace

// barHeights indexes peak by rest's positions, so both tables must have the same length.
const QList<qreal> IdleWavePill::rest{4, 7, 10, 7, 4};
const QList<qreal> IdleWavePill::peak{7, 11, 14, 11, 7};

IdleWavePill::IdleWavePill(std::function<void()> action, std::function<void()> onLongPress, QWidget *parent)
    : QWidget(parent)
    , m_action(std::move(action))
    , m_onLongPress(std::move(onLongPress))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Konuşmak için tıkla · Basılı tut: bubble'ı gizle"));
    setAccessibleName(toolTip());
    setFixedSize(sizeHint());
    // The catcher's lambdas check this QPointer and do nothing if the pill has already been
    // destroyed when they run.
    QPointer<IdleWavePill> self(this);
    // The first callback's bool argument is ignored here.
    m_catcher = new PressCatcher(
        [](bool) {},
        [self] {
            if (self && self->m_action)
                self->m_action();
        },
        [self] {
            if (self && self->m_onLongPress)
                self->m_onLongPress();
        },
        this);
    // The catcher must cover the whole pill so every press reaches it; resizeEvent keeps the two
    // geometries matched.
    m_catcher->setGeometry(rect());
}

IdleWavePill::~IdleWavePill() = default;

void IdleWavePill::setCallbacks(std::function<void()> action, std::function<void()> onLongPress)
{
    m_action = std::move(action);
    m_onLongPress = std::move(onLongPress);
}

QSize IdleWavePill::sizeHint() const
{
    // Computed from rest, so a longer table widens the pill; ceil keeps the last half point
    // inside.
    const qreal width = rest.size() * barWidth + (rest.size() - 1) * spacing;
    return {int(std::ceil(width)), frameHeight};
}

QList<qreal> IdleWavePill::barHeights() const
{
    QList<qreal> heights;
    for (qsizetype i = 0; i < rest.size(); ++i)
        heights << rest[i] + (peak[i] - rest[i]) * m_swing;
    return heights;
}

void IdleWavePill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    const QList<qreal> heights = barHeights();
    const qreal total = heights.size() * barWidth + (heights.size() - 1) * spacing;
    // Centres the row horizontally: at width 23 with a total of 22.5, the first bar starts at x =
    // 0.25.
    qreal x = (width() - total) / 2;
    for (qreal h : heights) {
        // Each bar is centred vertically: a 14-point bar in the 16-point height starts at y = 1.
        const QRectF bar(x, (height() - h) / 2, barWidth, h);
        p.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
        x += barWidth + spacing;
    }
}

void IdleWavePill::resizeEvent(QResizeEvent *event)
{
    m_catcher->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void IdleWavePill::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void IdleWavePill::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void IdleWavePill::hideEvent(QHideEvent *event)
{
    // No animation keeps the program awake behind a hidden bubble.
    setHovering(false);
    QWidget::hideEvent(event);
}

void IdleWavePill::setHovering(bool hovering)
{
    // Repeated enter or leave events return here, so a running animation is not restarted.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    // Removing the old animation first stops two animations from writing m_swing at once.
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
        m_animation = nullptr;
    }
    // The animations have no parent when created. The group takes ownership of the ones added to
    // it, and the return sweep is given this as its parent.
    auto sweep = [this](qreal from, qreal to, int ms) {
        auto *animation = new QVariantAnimation;
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setDuration(ms);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_swing = value.toReal();
            update();
        });
        return animation;
    };
    if (hovering) {
        // Up and down again for as long as the pointer stays.
        auto *group = new QSequentialAnimationGroup(this);
        // Both sweeps start from the current m_swing, so entering at 0.3 loops between 0.3 and 1
        // without a jump.
        group->addAnimation(sweep(m_swing, 1, 500));
        group->addAnimation(sweep(1, m_swing, 500));
        // A loop count of -1 runs until setHovering(false) stops and deletes the group.
        group->setLoopCount(-1);
        m_animation = group;
    } else {
        // Returns from wherever the swing stands, e.g. from 0.8, to the resting heights in 200 ms.
        auto *back = sweep(m_swing, 0, 200);
        back->setParent(this);
        m_animation = back;
    }
    m_animation->start();
}

} // namespace norvel
