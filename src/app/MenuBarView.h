#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace norvel {

class AgentController;
class AppState;
class HotkeySettings;
class KeyCapLabel;
class MenuBarItem;
class MenuBarRadioItem;
class SignInLinkNote;
class UpdateController;

// The content of the tray popover: who is signed in, the translate shortcut
// (once the coach is set up), the coach panel, and a short menu of actions.
// It follows its observed objects and re-reads everything on refresh().
class MenuBarView : public QWidget
{
    Q_OBJECT
public:
    MenuBarView(AppState *appState, HotkeySettings *hotkeySettings, AgentController *coach,
                std::function<void()> onOpenSettings, UpdateController *updater, QWidget *parent = nullptr);

    // Browser and quit actions; tests replace them.
    std::function<bool(const QUrl &)> openUrl;
    std::function<void()> quit;

    // Re-reads every observed value (also time-dependent ones: the token's
    // expiry and the bubble's snooze end).
    void refresh();

    // Keyboard focus on the first control, so the popover works without a
    // mouse; its focus ring shows when the popover was opened by keyboard.
    void focusFirstControl(bool byKeyboard = false);

    bool bubbleShown() const;
    QString bubbleLabel() const;
    void openLibrary();

    // Parts the tests look at.
    QLabel *titleLabel() const { return m_title; }
    QLabel *accountLabel() const { return m_account; }
    QWidget *translateRow() const { return m_translateRow; }
    KeyCapLabel *keyCap() const { return m_keyCap; }
    QWidget *coachPanel() const { return m_coachPanel; }
    // The no-browser note of the sign-in offered without a coach.
    SignInLinkNote *signInNote() const { return m_signInNote; }
    MenuBarRadioItem *bubbleItem() const { return m_bubbleItem; }
    MenuBarItem *libraryItem() const { return m_libraryItem; }
    MenuBarItem *settingsItem() const { return m_settingsItem; }
    MenuBarItem *updatesItem() const { return m_updatesItem; }
    MenuBarItem *signOutItem() const { return m_signOutItem; }
    MenuBarItem *quitItem() const { return m_quitItem; }
    // The visible menu rows' labels, top to bottom.
    QStringList visibleMenuLabels() const;

Q_SIGNALS:
    // Rows appeared or disappeared: the popover adjusts its height.
    void contentChanged();

private:
    QWidget *buildCoachPanel();
    bool isReady() const;

    QPointer<AppState> m_appState;
    QPointer<HotkeySettings> m_hotkeySettings;
    QPointer<AgentController> m_coach;
    std::function<void()> m_onOpenSettings;
    QPointer<UpdateController> m_updater;

    QLabel *m_title = nullptr;
    QLabel *m_account = nullptr;
    QWidget *m_translateRow = nullptr;
    QWidget *m_translateDivider = nullptr;
    KeyCapLabel *m_keyCap = nullptr;
    QWidget *m_coachPanel = nullptr;
    QWidget *m_coachDivider = nullptr;
    SignInLinkNote *m_signInNote = nullptr;
    QWidget *m_menu = nullptr;
    MenuBarRadioItem *m_bubbleItem = nullptr;
    MenuBarItem *m_libraryItem = nullptr;
    MenuBarItem *m_settingsItem = nullptr;
    MenuBarItem *m_updatesItem = nullptr;
    MenuBarItem *m_signOutItem = nullptr;
    MenuBarItem *m_quitItem = nullptr;
};

} // namespace norvel
