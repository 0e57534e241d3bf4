#pragma once

#include "coach/AgentController.h"
#include "platform/Async.h"
#include "platform/GlobalHotkeys.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace norvel {

class AgentHUDController;
class AppState;
class GlobalHotkey;
class HotkeySettings;
class PopoverWindow;
class PopupController;
class SettingsWindowController;
class StatusItem;
struct HotkeyConfig;

// Owns every long-lived object of the process and wires them together: the
// translate hot key, the sign-in callback, the tray icon and its popover, and
// the quit steps. Main thread only.
//
// Objects of later work plug in here: the coach overlay (made from the
// coach), the translation popup (handleHotkey) and the preferences window
// (openSettings).
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // Creates, in order: AppState (with the session and the trust monitor), the
    // translate hot key, the translation popup, the shortcut store, the coach.
    // Tests hand in their own AppState (taken over).
    explicit AppDelegate(AppState *appState = nullptr, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Tray icon, translate hot key, popover shortcut, first launch tasks.
    void applicationDidFinishLaunching();
    // A tray icon shown before the delegate was made, taken over by launching.
    void setStatusItem(std::unique_ptr<StatusItem> item);
    // The quit steps: stop the requests of utterances under way, end the
    // coach session (its summary save gets up to quitSaveWaitMs, then is
    // stopped), then finish the open recording synchronously.
    void applicationWillTerminate();
    static constexpr int defaultQuitSaveWaitMs = 3000;
    // How long a translate press or a popover opening in the identity
    // token's last minute waits for the session's renewal before it goes on
    // by the session as it is; the renewal goes on in the background.
    static constexpr int renewalWaitMs = 1500;
    void setQuitSaveWaitMs(int ms) { m_quitSaveWaitMs = ms; }

    void bindHotkey();
    void applyHotkey(const HotkeyConfig &config);
    void handleHotkey();
    // The sign-in callback handed over by a second start; anything that is
    // not a URL is ignored without a log line.
    void handleURL(const QString &url);

    void handleStatusClick();
    void toggleMenubarPopover();
    PopoverWindow *ensurePopover();
    void popoverDidClose();

    // The coach controller made by the constructor. Tests hand in their own
    // before launching (taken over; the one it replaces is deleted).
    void setCoach(AgentController *coach);
    AgentController *coach() const { return m_agent; }
    // The coach's floating bubble, made from the coach when launching has finished.
    AgentHUDController *agentHUD() const { return m_agentHUD.get(); }

    // Seams for later work.
    // Opens the preferences window (settingsWindow()->show() unless replaced).
    std::function<void()> openSettings;
    // The preferences window's controller, made on first use.
    SettingsWindowController *settingsWindow();
    // Ends the coach session for the data wipe with its recording discarded
    // and nothing saved or uploaded (AgentController::discardSession unless replaced).
    std::function<void()> discardCoachSession;
    // Runs before the wipe removes the stored data; afterwards the quit steps
    // write nothing back (no session save, no recording).
    void prepareWipe();

    AppState *appState() const { return m_appState; }
    PopupController *popup() const { return m_popup; }
    HotkeySettings *hotkeySettings() const { return m_hotkeySettings; }
    StatusItem *statusItem() const { return m_statusItem.get(); }
    PopoverWindow *menuBarPopover() const { return m_menuBarPopover; }

private:
    void decideHotkey(QPointF mouse);
    // Renews the session (joining a renewal already on its way) and waits
    // for it, at most renewalWaitMs by the process's clock.
    QCoro::Task<void> awaitRenewal();
    void openPopover(bool greet);
    void openPopoverOnceInactive(bool greet);
    void closePopover();
    void bindPopoverShortcut();

    std::unique_ptr<StatusItem> m_statusItem;
    AppState *m_appState = nullptr;
    std::unique_ptr<GlobalHotkey> m_hotkey;
    PopupController *m_popup = nullptr;
    // A press while the selection of the last one is still being read is dropped.
    bool m_readingSelection = false;
    // So is a press while the last one waits for the session's renewal.
    bool m_renewingForHotkey = false;
    // The renewal that presses and openings wait for; later ones join it
    // while it runs instead of asking the identity provider again.
    platform::SharedTask<void> m_renewal;
    // Stops that renewal's request at the quit and with the delegate.
    platform::CancelToken m_renewalCancel;
    HotkeySettings *m_hotkeySettings = nullptr;
    PopoverWindow *m_menuBarPopover = nullptr;
    QPointer<AgentController> m_agent;
    std::unique_ptr<AgentHUDController> m_agentHUD;

    // The coach's own key monitor (AgentController::registerHotkey) takes the
    // popover shortcut; without a coach the delegate holds it, so the popover
    // stays reachable without a tray.
    platform::GlobalHotkeys::Id m_popoverShortcut = 0;
    int m_quitSaveWaitMs = defaultQuitSaveWaitMs;
    SettingsWindowController *m_settingsWindow = nullptr;
    bool m_dataWiped = false;
};

} // namespace norvel
