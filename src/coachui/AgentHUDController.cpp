#include "coachui/AgentHUDController.h"

#include "coachui/HUDGeometry.h"
#include "coachui/HUDPanel.h"
#include "platform/FloatingWindow.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

namespace norvel {

using Kind = AgentState::HUDPhase::Kind;

// The target of the hide menu's entries; made with the menu the first time.
class AgentHUDController::SnoozeMenuHandler : public QObject
{
public:
    explicit SnoozeMenuHandler(AgentState *state) : m_state(state) {}
    SnoozeMenuHandler() = delete;

    void pick(QAction *item)
    {
        if (!m_state)
            return;
        const int tag = item->data().toInt();
        // Both go through the state's own storage; the combined subscription
        // then hides an idle bubble.
        if (tag == 0)
            m_state->setHudHidden(true);
        else
            m_state->setHudSnoozedUntil(platform::Clock::instance().nowUtc().addSecs(qint64(tag) * 60));
    }

private:
    QPointer<AgentState> m_state;
};

namespace {

AgentHUDController::Environment withDefaults(AgentHUDController::Environment environment)
{
    if (!environment.mainScreen)
        environment.mainScreen = []() -> std::optional<AgentHUDController::Screen> {
            QScreen *primary = QGuiApplication::primaryScreen();
            if (!primary)
                return std::nullopt;
            QList<AgentHUDController::Screen> screens{
                {primary->geometry(), primary->geometry(), primary->availableGeometry()}};
            for (QScreen *s : QGuiApplication::screens())
                if (s != primary)
                    screens.append({primary->geometry(), s->geometry(), s->availableGeometry()});
            return AgentHUDController::screenUnder(QCursor::pos(), screens);
        };
    if (!environment.mouseLocation)
        environment.mouseLocation = [] { return QCursor::pos(); };
    return environment;
}

} // namespace

AgentHUDController::AgentHUDController(AgentState *state, AgentController *controller, QObject *parent)
    : AgentHUDController(state, AgentHUDView::Controls::of(controller), {}, parent)
{
}

AgentHUDController::AgentHUDController(AgentState *state, AgentHUDView::Controls controls, Environment environment,
                                       QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_environment(withDefaults(std::move(environment)))
{
    m_panel = new HUDPanel;
    m_view = new AgentHUDView(state, std::move(controls), {}, {}, {}, m_panel);
    m_view->move(0, 0);
    m_panel->setWindowOpacity(0);

    QPointer<AgentHUDController> self(this);
    m_view->setCallbacks(
        [self] {
            if (self)
                self->dragChanged();
        },
        [self] {
            if (self)
                self->dragEnded();
        },
        [self] {
            if (self)
                self->presentSnoozeMenu();
        });

    // The keyboard moving to or from the program's own windows (the share
    // program's included) changes which of them the bubble must lie under;
    // the window manager may say so before Qt does, or when Qt does not.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (m_panel->isVisible())
            restack();
    });
    platform::FloatingWindow::watchActiveWindow(this, [self] {
        if (self && self->m_panel->isVisible())
            self->restack();
    });
    // A screen that shrinks or goes would leave the bubble off the screen
    // until the next phase.
    const auto watchScreen = [self](QScreen *screen) {
        for (auto signal : {&QScreen::geometryChanged, &QScreen::availableGeometryChanged})
            connect(screen, signal, self, [self] {
                if (self)
                    self->screensChanged();
            });
    };
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen *screen) {
        watchScreen(screen);
        screensChanged();
    });
    // Queued: the screen is still listed while it is being removed.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &AgentHUDController::screensChanged, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &AgentHUDController::screensChanged);

    if (!m_state)
        return;
    for (auto signal : {&AgentState::hudPhaseChanged, &AgentState::hudHiddenChanged,
                        &AgentState::hudSnoozedUntilChanged})
        m_subscriptions << connect(m_state, signal, this, &AgentHUDController::stateChanged);
    m_subscriptions << connect(m_state, &AgentState::hudSnoozedUntilChanged, this, [self] {
        if (!self || !self->m_state)
            return;
        const auto until = self->m_state->hudSnoozedUntil();
        QMetaObject::invokeMethod(
            self, [self, until] { if (self) self->scheduleSnoozeExpiry(until); }, Qt::QueuedConnection);
    });
    // Both subscriptions start with the current values, on a later turn of the loop.
    stateChanged();
    const auto until = m_state->hudSnoozedUntil();
    QMetaObject::invokeMethod(
        this, [self, until] { if (self) self->scheduleSnoozeExpiry(until); }, Qt::QueuedConnection);
}

AgentHUDController::~AgentHUDController()
{
    for (const auto &connection : std::as_const(m_subscriptions))
        disconnect(connection);
    delete m_menu;
    delete m_panel;
}

AgentState::HUDPhase AgentHUDController::effectivePhase(const AgentState::HUDPhase &phase, bool hudHidden,
                                                        const std::optional<QDateTime> &snoozedUntil,
                                                        const QDateTime &now)
{
    if (phase.kind != Kind::idle)
        return phase;
    if (hudHidden || (snoozedUntil && *snoozedUntil > now))
        return AgentState::HUDPhase::hidden();
    return phase;
}

AgentState::HUDPhase AgentHUDController::effectivePhase() const
{
    if (!m_state)
        return AgentState::HUDPhase::hidden();
    return effectivePhase(m_state->hudPhase(), m_state->hudHidden(), m_state->hudSnoozedUntil(),
                          platform::Clock::instance().nowUtc());
}

QString AgentHUDController::snoozeTitle(int minutes)
{
    if (minutes <= 59)
        return QString::number(minutes) + QStringLiteral(" dakika");
    return QString::number(minutes / 60) + QStringLiteral(" saat");
}

std::optional<AgentHUDController::Screen> AgentHUDController::screenUnder(QPoint pointer, const QList<Screen> &screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    for (const Screen &screen : screens)
        if (screen.full.contains(pointer))
            return screen;
    return screens.first();
}

bool AgentHUDController::isHidePending() const { return m_hideWorkItem && m_hideWorkItem->isActive(); }

bool AgentHUDController::isFading() const { return m_fade.ticker && m_fade.ticker->isActive(); }

bool AgentHUDController::isSnoozeExpiryPending() const { return m_snoozeExpiry && m_snoozeExpiry->isActive(); }

void AgentHUDController::stateChanged()
{
    const AgentState::HUDPhase phase = effectivePhase();
    if (m_lastPhase && *m_lastPhase == phase)
        return;
    m_lastPhase = phase;
    QPointer<AgentHUDController> self(this);
    QMetaObject::invokeMethod(
        this, [self, phase] { if (self) self->phaseChanged(phase); }, Qt::QueuedConnection);
}

void AgentHUDController::phaseChanged(const AgentState::HUDPhase &phase)
{
    if (phase.kind == Kind::hidden) {
        scheduleHide();
        return;
    }
    if (m_hideWorkItem)
        m_hideWorkItem->stop();
    m_hideWorkItem.reset();
    // Measured on the next turn, once the view has its new content.
    QPointer<AgentHUDController> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->resize(3); }, Qt::QueuedConnection);
}

void AgentHUDController::scheduleHide()
{
    if (!m_panel->isVisible())
        return;
    if (m_hideWorkItem)
        m_hideWorkItem->stop();
    m_hideWorkItem = platform::Clock::instance().schedule(hideDelay, false, this, [this] {
        QPointer<AgentHUDController> self(this);
        fadeTo(0, fadeOutDuration, [self] {
            // Ordered out only while still hidden: a newer phase has faded it back in.
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self && self->effectivePhase().kind == Kind::hidden)
                        self->m_panel->hide();
                },
                Qt::QueuedConnection);
        });
    });
}

void AgentHUDController::resize(int retries)
{
    if (effectivePhase().kind == Kind::hidden)
        return;
    if (m_view->layout())
        m_view->layout()->activate();
    const QSize size = m_view->sizeHint();
    if (size.width() > 1 && size.height() > 1) {
        m_contentSize = QSizeF(size);
        applyFrame(m_panel->windowOpacity() < 1);
        return;
    }
    if (retries > 0) {
        QPointer<AgentHUDController> self(this);
        QMetaObject::invokeMethod(
            this, [self, retries] { if (self) self->resize(retries - 1); }, Qt::QueuedConnection);
    }
}

void AgentHUDController::applyFrame(bool animated)
{
    if (m_contentSize.width() <= 1)
        return;
    const std::optional<Screen> screen = m_environment.mainScreen();
    if (!screen) {
        nlog(QStringLiteral("[Agent.HUD] ekran bulunamadı — HUD gizleniyor"));
        stopFade();
        m_panel->hide();
        return;
    }
    const QPointF a = m_anchor ? *m_anchor : resolvedAnchor(*screen);
    // For this frame only: the anchor keeps its place, so a bubble a wide
    // caption pushed inward comes back when it shrinks.
    const QPointF c = clampedAnchor(a, *screen);
    const QRectF frame = HUDGeometry::toQt(HUDGeometry::frameFor(c, m_contentSize), QRectF(screen->primary));
    const QRect rect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
    m_view->setGeometry(QRect(QPoint(0, 0), rect.size()));
    m_panel->setGeometry(rect);
    const bool showing = !m_panel->isVisible();
    // Without a compositor the translucent corners would show black: cut the
    // window to the bubble's shape instead, for every size it takes.
    if (showing)
        m_shapeMask = !platform::FloatingWindow::hasCompositor();
    if (m_shapeMask) {
        QPainterPath shape;
        const int m = AgentHUDView::shadowMargin;
        shape.addRoundedRect(QRectF(QPointF(0, 0), rect.size()).adjusted(m, m, -m, -m), 18, 18);
        m_panel->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    } else {
        m_panel->clearMask();
    }
    if (showing) {
        m_panel->winId();
        platform::FloatingWindow::prepareToShow(m_panel->windowHandle());
        m_panel->show();
    }
    restack();
    if (animated) {
        fadeTo(1, fadeInDuration, {});
    } else {
        stopFade();
        m_panel->setWindowOpacity(1);
    }
}

void AgentHUDController::screensChanged()
{
    if (m_panel->isVisible() && effectivePhase().kind != Kind::hidden)
        applyFrame(false);
}

void AgentHUDController::restack()
{
    // Outside the window manager's care, the bubble would lie over every
    // window, the program's own included, and take the clicks meant for
    // them. While the user works in one of those (the program has the
    // keyboard), it lies under them; while another program has it, a
    // focused full-screen one included, it is on top.
    if (!QGuiApplication::focusWindow() && !platform::FloatingWindow::shareWindowIsActive()) {
        platform::FloatingWindow::raiseAboveAll(m_panel->windowHandle());
        return;
    }
    QList<QWindow *> over;
    const QWindow *bubble = m_panel->windowHandle();
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        // Popups (the popover, menus) count; the bubble and the tray
        // icon, which a tray host embeds, bypass the window manager and do not.
        if (w != bubble && w->isVisible() && !w->flags().testFlag(Qt::X11BypassWindowManagerHint) &&
            !(w->windowStates() & Qt::WindowMinimized))
            over << w;
    }
    platform::FloatingWindow::stackBelow(m_panel->windowHandle(), over);
    // One of them going away needs no restack of its own: the windows left
    // keep their order around the bubble, and the keyboard moving on
    // (which can put another window on top) is told by Qt or the window
    // manager.
}

QPointF AgentHUDController::resolvedAnchor(const Screen &screen)
{
    const QRectF visible = HUDGeometry::toUpward(QRectF(screen.visible), QRectF(screen.primary));
    platform::Preferences &prefs = platform::Preferences::standard();
    std::optional<QPointF> saved;
    if (prefs.contains(QString::fromLatin1(anchorXKey)))
        saved = QPointF(prefs.doubleValue(QString::fromLatin1(anchorXKey)).value_or(0),
                        prefs.doubleValue(QString::fromLatin1(anchorYKey)).value_or(0));
    // A saved point too far away stays in the preferences; only this placement ignores it.
    m_anchor = HUDGeometry::resolvedAnchor(saved, visible);
    return *m_anchor;
}

QPointF AgentHUDController::clampedAnchor(const QPointF &p, const Screen &screen) const
{
    const QRectF primary(screen.primary);
    return HUDGeometry::clampedAnchor(p, m_contentSize, HUDGeometry::toUpward(QRectF(screen.full), primary),
                                      HUDGeometry::toUpward(QRectF(screen.visible), primary));
}

void AgentHUDController::dragChanged()
{
    const std::optional<Screen> screen = m_environment.mainScreen();
    if (!screen)
        return;
    // The pointer itself, not the gesture's translation: the window moves under it.
    const QPointF mouse = HUDGeometry::toUpward(QPointF(m_environment.mouseLocation()), QRectF(screen->primary));
    if (!m_dragStart) {
        const QPointF start = m_anchor ? *m_anchor : resolvedAnchor(*screen);
        m_dragStart = DragStart{start, mouse};
    }
    m_anchor = clampedAnchor(m_dragStart->anchor + (mouse - m_dragStart->mouse), *screen);
    applyFrame(false);
}

void AgentHUDController::dragEnded()
{
    m_dragStart.reset();
    if (!m_anchor)
        return;
    platform::Preferences &prefs = platform::Preferences::standard();
    prefs.setDouble(QString::fromLatin1(anchorXKey), m_anchor->x());
    prefs.setDouble(QString::fromLatin1(anchorYKey), m_anchor->y());
}

void AgentHUDController::presentSnoozeMenu()
{
    if (!m_menuHandler)
        m_menuHandler = std::make_unique<SnoozeMenuHandler>(m_state);
    delete m_menu;
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *header = menu->addAction(QStringLiteral("Bubble'ı gizle"));
    header->setEnabled(false);
    auto addChoice = [this, menu](const QString &title, int tag) {
        QAction *item = menu->addAction(title);
        item->setData(tag);
        SnoozeMenuHandler *handler = m_menuHandler.get();
        connect(item, &QAction::triggered, handler, [handler, item] { handler->pick(item); });
    };
    for (int minutes : AgentState::snoozeOptionsMinutes)
        addChoice(snoozeTitle(minutes), minutes);
    menu->addSeparator();
    addChoice(QStringLiteral("Tamamen gizle"), 0);
    m_menu = menu;
    menu->popup(m_environment.mouseLocation());
}

void AgentHUDController::scheduleSnoozeExpiry(const std::optional<QDateTime> &until)
{
    if (m_snoozeExpiry)
        m_snoozeExpiry->stop();
    m_snoozeExpiry.reset();
    if (!until)
        return;
    const qint64 ms = std::max<qint64>(0, platform::Clock::instance().nowUtc().msecsTo(*until));
    const QDateTime moment = *until;
    m_snoozeExpiry = platform::Clock::instance().schedule(platform::Millis(ms), false, this, [this, moment] {
        // A newer snooze is left alone; clearing this one brings an idle bubble back.
        if (m_state && m_state->hudSnoozedUntil() == moment)
            m_state->setHudSnoozedUntil(std::nullopt);
    });
}

void AgentHUDController::fadeTo(qreal target, platform::Millis duration, std::function<void()> done)
{
    stopFade();
    m_fade.from = m_panel->windowOpacity();
    m_fade.to = target;
    m_fade.startMs = platform::Clock::instance().monotonicMs();
    m_fade.durationMs = duration.count();
    m_fade.done = std::move(done);
    fadeStep();
}

void AgentHUDController::fadeStep()
{
    auto &clock = platform::Clock::instance();
    const qint64 elapsed = clock.monotonicMs() - m_fade.startMs;
    const qreal t = m_fade.durationMs > 0 ? std::min<qreal>(1, qreal(elapsed) / qreal(m_fade.durationMs)) : 1;
    const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
    m_panel->setWindowOpacity(m_fade.from + (m_fade.to - m_fade.from) * eased);
    if (t < 1) {
        // About one step a frame, the last one at the end; nothing ticks once it has ended.
        const qint64 next = std::min<qint64>(16, m_fade.durationMs - elapsed);
        m_fade.ticker = clock.schedule(platform::Millis(next), false, this, [this] { fadeStep(); });
        return;
    }
    auto finished = std::move(m_fade.done);
    m_fade.done = {};
    if (finished)
        finished();
}

void AgentHUDController::stopFade()
{
    if (m_fade.ticker)
        m_fade.ticker->stop();
    // An interrupted fade still completes: a fade-out then checks, as at its
    // end, whether the window is to go (a drag during the fade does not keep
    // a hidden bubble on screen).
    auto finished = std::move(m_fade.done);
    m_fade.done = {};
    if (finished)
        finished();
}

} // namespace norvel
