/*
 * Opens, raises and tears down the preferences window. show() either brings the current window
 * forward, or builds a new one: it triggers the settings pull, puts a SettingsView into a plain
 * top-level window fitted to the primary screen, and watches that window with an event filter. A
 * Close event leads to windowWillClose, which releases the window one event-loop turn later, so
 * the next show() builds a new form. The std::function members are the hooks that show() and
 * wipeAndQuit() call, so each can be replaced before use.
 */
#include "app/SettingsWindowController.h"

#include "app/AppCleanup.h"
#include "app/SettingsView.h"
#include "backend/AuthManager.h"
#include "backend/SettingsSync.h"
#include "platform/Async.h"
#include "shell/HotkeySettings.h"
#include "translate/AppState.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace norvel {

SettingsWindowController::SettingsWindowController(AppState *appState, HotkeySettings *hotkeySettings,
                                                   QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_hotkeySettings(hotkeySettings)
{
    // Captured through QPointer, so a pull that runs after the controller is destroyed returns at
    // once.
    terminate = [] { QCoreApplication::quit(); };
    QPointer<SettingsWindowController> self(this);
    pullSettings = [self] {
        if (!self || !self->m_appState)
            return;
        QPointer<AuthManager> auth = self->m_appState->authManager();
        // Nothing waits for the pull; it may outlive the window.
        platform::spawn(qApp, [auth]() -> QCoro::Task<void> {
            if (!auth)
                co_return;
            auto tokenTask = auth->getValidToken();
            const std::optional<QString> token = co_await std::move(tokenTask);
            if (!token)
                co_return;
            auto sync = SettingsSync::syncSettings(*token);
            co_await std::move(sync);
        });
    };
}

SettingsWindowController::~SettingsWindowController()
{
    // The window has no parent, so the controller deletes it. The QPointer is null if
    // windowWillClose already let it go.
    delete m_window;
}

SettingsView *SettingsWindowController::view() const
{
    return m_window ? m_window->findChild<SettingsView *>() : nullptr;
}

void SettingsWindowController::show()
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    if (pullSettings)
        pullSettings();

    auto *window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                            | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("Norvel — Tercihler"));
    // Closing only hides the window; windowWillClose releases it later, so a show() in the same
    // turn reuses it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<SettingsWindowController> self(this);
    // The form closes through m_window, so the same Close event path runs as for the title bar
    // button.
    auto *view = new SettingsView(m_appState, m_hotkeySettings, [self] {
        if (self && self->m_window)
            self->m_window->close();
    });
    view->onWipe = [self] {
        if (self)
            self->wipeAndQuit();
    };
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // On a screen too small for it (a large scale on a laptop's) the window
    // is as large as the screen leaves room for, title bar included; the
    // form scrolls within it.
    const QSize formMinimum = view->minimumSize();
    QPointer<SettingsView> form(view);
    // fitToScreen passes the size to use. The form's minimum is only lowered to fit that size,
    // never raised above formMinimum.
    fitToScreen(window, QSize(windowWidth, windowHeight), QGuiApplication::primaryScreen(),
                [window, form, formMinimum](const QSize &size) {
                    if (form)
                        form->setMinimumSize(formMinimum.boundedTo(size));
                    window->setFixedSize(size);
                });
    window->installEventFilter(this);
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
}

bool SettingsWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Returns the base result, so the close itself proceeds as normal.
    if (watched == m_window && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void SettingsWindowController::windowWillClose()
{
    // Let the window go once its close has been handled; the next show()
    // builds a new one with fresh state.
    QPointer<QWidget> closing = m_window;
    QPointer<SettingsWindowController> self(this);
    // Deferred to a later event-loop turn. It does nothing if the controller is gone or a
    // different window has replaced this one.
    QTimer::singleShot(0, this, [self, closing] {
        // Shown again before this turn: it stays.
        if (!self || self->m_window != closing || (closing && closing->isVisible()))
            return;
        self->m_window = nullptr;
        if (closing)
            closing->deleteLater();
        Q_EMIT self->windowClosed();
    });
}

// Order matters: prepareWipe stops what uses the stored data, then the data is wiped, then
// terminate ends the process.
void SettingsWindowController::wipeAndQuit()
{
    if (prepareWipe)
        prepareWipe();
    AppCleanup::wipeAllData();
    if (terminate)
        terminate();
}

} // namespace norvel
