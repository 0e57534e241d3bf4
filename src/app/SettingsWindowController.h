#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace norvel {

class AppState;
class HotkeySettings;
class SettingsView;

// Owns the preferences window: one window at a time, built on first show()
// with a fresh form (and a settings pull), brought to the front by later
// calls, let go after it closes. Lives for the whole process; main thread only.
class SettingsWindowController : public QObject
{
    Q_OBJECT
public:
    SettingsWindowController(AppState *appState, HotkeySettings *hotkeySettings, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    static constexpr int windowWidth = 480;
    static constexpr int windowHeight = 420;

    void show();

    // The open window and its form; null while no window is open.
    QWidget *window() const { return m_window; }
    SettingsView *view() const;

    // The confirmed wipe: everything the process must stop before the stored
    // data goes (the coach session, its recording), run before the wipe.
    std::function<void()> prepareWipe;
    // After the wipe: ends the program (tests replace it).
    std::function<void()> terminate;
    // The settings pull of a new window (tests count it).
    std::function<void()> pullSettings;

    // The wipe and the quit, as "Sil ve uygulamayı kapat" runs them.
    void wipeAndQuit();

Q_SIGNALS:
    void windowClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowWillClose();

    QPointer<AppState> m_appState;
    QPointer<HotkeySettings> m_hotkeySettings;
    QPointer<QWidget> m_window;
};

} // namespace norvel
