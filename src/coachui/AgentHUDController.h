#pragma once

#include "coach/AgentState.h"
#include "coachui/AgentHUDView.h"
#include "platform/Clock.h"

#include <QMenu>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class QAction;

namespace norvel {

class AgentController;
class HUDPanel;

// Owns the floating window of the coach bubble and turns the coach's overlay
// phase into showing, resizing and hiding it: shown on every workspace, never
// focused, faded in over 0.2 s and, 0.8 s after the phase turns hidden, out
// over 0.3 s. Keeps the bubble's place (saved, default or dragged, always on
// the screen) and offers the hide menu on a long press of the idle bubble:
// snooze for a while, or hide for good.
//
// The user's hide choices only ever hide the idle bubble: listening,
// processing and speaking always show. Main thread only; every delayed step
// holds the controller weakly. Delays go through platform::Clock.
class AgentHUDController : public QObject
{
    Q_OBJECT
public:
    // A screen in Qt's global coordinates, with the primary screen's geometry
    // that upward coordinates are measured from.
    struct Screen
    {
        QRect primary;
        QRect full;
        QRect visible;
    };
    // Where the controller learns about the desktop (tests give their own).
    struct Environment
    {
        // The screen the bubble lives on: the one under the pointer, else the
        // primary one; none without a screen.
        std::function<std::optional<Screen>()> mainScreen;
        // The pointer in Qt's global coordinates.
        std::function<QPoint()> mouseLocation;
    };

    static constexpr platform::Millis hideDelay{800};
    static constexpr platform::Millis fadeOutDuration{300};
    static constexpr platform::Millis fadeInDuration{200};
    static constexpr const char *anchorXKey = "norvel.agent.hudAnchorX";
    static constexpr const char *anchorYKey = "norvel.agent.hudAnchorY";

    AgentHUDController(AgentState *state, AgentController *controller, QObject *parent = nullptr);
    AgentHUDController(AgentState *state, AgentHUDView::Controls controls, Environment environment = {},
                       QObject *parent = nullptr);
    ~AgentHUDController() override;

    // The phase the window shows: idle turns hidden while the user has hidden
    // the bubble or a snooze runs.
    AgentState::HUDPhase effectivePhase() const;
    static AgentState::HUDPhase effectivePhase(const AgentState::HUDPhase &phase, bool hudHidden,
                                               const std::optional<QDateTime> &snoozedUntil, const QDateTime &now);
    // A hide menu entry: "30 dakika", "1 saat", "2 saat", "4 saat".
    static QString snoozeTitle(int minutes);
    // The screen the bubble lives on: of the desktop's screens (the primary
    // one first), the first whose area holds the pointer, else the primary
    // one; none without a screen.
    static std::optional<Screen> screenUnder(QPoint pointer, const QList<Screen> &screens);

    // For tests and the application's own checks.
    HUDPanel *panel() const { return m_panel; }
    AgentHUDView *view() const { return m_view; }
    std::optional<QPointF> anchor() const { return m_anchor; }
    QSizeF contentSize() const { return m_contentSize; }
    bool isHidePending() const;
    bool isFading() const;
    bool isSnoozeExpiryPending() const;
    // The hide menu while it is open.
    QMenu *snoozeMenu() const { return m_menu; }

private:
    class SnoozeMenuHandler;

    void stateChanged();
    void phaseChanged(const AgentState::HUDPhase &phase);
    void scheduleHide();
    void resize(int retries);
    void applyFrame(bool animated);
    // Puts the bubble above every window, or under the program's own ones
    // while the user works in them.
    void restack();
    // Places the shown bubble again on the screens as they are now.
    void screensChanged();
    QPointF resolvedAnchor(const Screen &screen);
    QPointF clampedAnchor(const QPointF &p, const Screen &screen) const;
    void dragChanged();
    void dragEnded();
    void presentSnoozeMenu();
    void scheduleSnoozeExpiry(const std::optional<QDateTime> &until);
    void fadeTo(qreal target, platform::Millis duration, std::function<void()> done);
    void fadeStep();
    void stopFade();

    HUDPanel *m_panel = nullptr;
    AgentHUDView *m_view = nullptr;
    QPointer<AgentState> m_state;
    Environment m_environment;
    QList<QMetaObject::Connection> m_subscriptions;
    std::unique_ptr<platform::Timer> m_hideWorkItem;
    QSizeF m_contentSize;
    std::optional<QPointF> m_anchor; // upward coordinates
    struct DragStart
    {
        QPointF anchor;
        QPointF mouse;
    };
    std::optional<DragStart> m_dragStart;
    std::unique_ptr<platform::Timer> m_snoozeExpiry;
    std::unique_ptr<SnoozeMenuHandler> m_menuHandler;
    QPointer<QMenu> m_menu;
    // No compositor was running when the window was last shown.
    bool m_shapeMask = false;
    // The last effective phase let through (equal ones are dropped).
    std::optional<AgentState::HUDPhase> m_lastPhase;

    struct Fade
    {
        std::unique_ptr<platform::Timer> ticker;
        qreal from = 0;
        qreal to = 0;
        qint64 startMs = 0;
        qint64 durationMs = 0;
        std::function<void()> done;
    } m_fade;
};

} // namespace norvel
