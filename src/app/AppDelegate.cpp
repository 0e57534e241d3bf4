#include "app/AppDelegate.h"

#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "app/SettingsWindowController.h"
#include "app/StatusItem.h"
#include "backend/AuthManager.h"
#include "backend/SettingsSync.h"
#include "coach/AgentController.h"
#include "coachui/AgentHUDController.h"
#include "platform/Accessibility.h"
#include "platform/Async.h"
#include "platform/ClipboardPaste.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ScreenGeometry.h"
#include "shell/GlobalHotkey.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"
#include "translate/AppState.h"
#include "translate/PopupController.h"
#include "translate/SelectionReader.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace norvel {
namespace {
// How long the popover waits for the focus to leave the translation popup.
constexpr int popoverFocusWaitMs = 300;

// Our popups take the keyboard, and with it any stroke a dictation still has
// to post (a paste waiting for a shortcut's key to come up, its Return):
// show() runs once those are out, at once when there are none, and not at
// all once ctx is gone.
void afterStrokes(QObject *ctx, std::function<void()> show)
{
    if (!platform::ClipboardPaste::shared().hasStrokesPending()) {
        show();
        return;
    }
    const QPointer<QObject> guard(ctx);
    platform::spawn(ctx, [guard, show = std::move(show)]() -> QCoro::Task<void> {
        auto strokes = platform::ClipboardPaste::shared().strokesPosted();
        co_await std::move(strokes);
        if (guard)
            show();
    });
}

void showAfterStrokes(PopupController *popup, QPointF mouse, std::optional<QRectF> rect)
{
    afterStrokes(popup, [popup, mouse, rect] { popup->show(mouse, rect); });
}
} // namespace

AppDelegate::AppDelegate(AppState *appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState ? appState : new AppState(this))
    , m_hotkey(std::make_unique<GlobalHotkey>())
    , m_popup(new PopupController(this))
    , m_hotkeySettings(new HotkeySettings(nullptr, this))
    , m_agent(new AgentController(this))
{
    m_appState->setParent(this);
    QPointer<AppDelegate> self(this);
    openSettings = [self] {
        if (self)
            self->settingsWindow()->show();
    };
    discardCoachSession = [self] {
        if (self && self->m_agent)
            self->m_agent->discardSession();
    };
    // The browser comes up for the sign-in: the popover, which holds the
    // pointer, would stay over it and take the first click on the page.
    connect(m_appState->authManager(), &AuthManager::signInPageOpened, this, &AppDelegate::closePopover);
}

SettingsWindowController *AppDelegate::settingsWindow()
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindowController(m_appState, m_hotkeySettings, this);
        QPointer<AppDelegate> self(this);
        m_settingsWindow->prepareWipe = [self] {
            if (self)
                self->prepareWipe();
        };
    }
    return m_settingsWindow;
}

void AppDelegate::prepareWipe()
{
    m_dataWiped = true;
    if (discardCoachSession)
        discardCoachSession();
}

AppDelegate::~AppDelegate()
{
    // A renewal still on its way would outlive the delegate.
    m_renewalCancel.cancel();
    if (m_popoverShortcut)
        platform::GlobalHotkeys::shared().remove(m_popoverShortcut);
    delete m_menuBarPopover;
}

void AppDelegate::setCoach(AgentController *coach)
{
    if (m_agent == coach)
        return;
    delete m_agent.data();
    m_agent = coach;
    if (coach)
        coach->setParent(this);
}

void AppDelegate::setStatusItem(std::unique_ptr<StatusItem> item)
{
    m_statusItem = std::move(item);
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (!m_statusItem)
        m_statusItem = std::make_unique<StatusItem>();
    connect(m_statusItem.get(), &StatusItem::clicked, this, &AppDelegate::handleStatusClick);
    UpdateController::shared();
    bindHotkey();
    // The sign-in callback arrives through the single-instance hand-off (see NorvelMain).
    m_popup->setAppState(m_appState);
    m_popup->setHotkeySettings(m_hotkeySettings);
    // The coach's key monitor takes the popover shortcut (onHotkey below); two
    // grabs of one combination would each toggle the popover.
    if (!m_agent)
        bindPopoverShortcut();

    QPointer<AppDelegate> self(this);
    if (m_agent) {
        m_agent->onHotkey = [self] {
            if (self)
                self->toggleMenubarPopover();
        };
        m_agent->setAuthManager(m_appState->authManager());
        m_agent->setHotkeySettings(m_hotkeySettings);
        // Its shortcuts are taken now, not only once set-up has run, so the
        // popover is reachable from the first moment as before.
        m_agent->registerHotkey();
        // Set up once, on the first turn of the event loop.
        QPointer<AgentController> agent = m_agent;
        platform::spawn(m_agent, [agent]() -> QCoro::Task<void> {
            if (agent)
                co_await agent->setup();
        });
    }

    // The coach's bubble, made from the coach once it is wired.
    if (m_agent)
        m_agentHUD = std::make_unique<AgentHUDController>(m_agent->state(), m_agent.data());

    // Settings pull after launch: only when a token can be had.
    platform::spawn(this, [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto tokenTask = self->m_appState->authManager()->getValidToken();
        const std::optional<QString> token = co_await std::move(tokenTask);
        if (!self || !token)
            co_return;
        auto sync = SettingsSync::syncSettings(*token);
        co_await std::move(sync);
    });
}

void AppDelegate::applicationWillTerminate()
{
    // Nothing waits for the session any more; its request is stopped.
    m_renewalCancel.cancel();
    if (!m_agent)
        return;
    // First: the waits below run the event loop, and an answer landing then
    // must not be pasted or sent once the quit began. The first of these
    // stops every utterance's requests at once, before either waits.
    m_agent->endTranscriptionOnTerminate();
    m_agent->endUtterancesOnTerminate();
    // After the wipe the session was ended without a trace; saving it or
    // finishing a recording now would bring back what the wipe removed. A
    // save or an upload still on its way ends all the same.
    if (m_dataWiped) {
        m_agent->endSessionSavesOnTerminate();
        m_agent->endUploadsOnTerminate();
        m_agent->endModelLoadOnTerminate();
        return;
    }
    QPointer<AgentController> agent = m_agent;
    agent->endSession();
    if (agent && agent->isSavingSession()) {
        // The summary save is network work: give it a short, bounded moment
        // instead of cutting it off with the exit.
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(agent, &AgentController::sessionSaveFinished, &loop, &QEventLoop::quit);
        limit.start(m_quitSaveWaitMs);
        QElapsedTimer waited;
        waited.start();
        loop.exec();
        if (agent && agent->isSavingSession())
            nlog(QStringLiteral("[Norvel] oturum özeti kaydı %1 ms içinde bitmedi").arg(waited.elapsed()));
    }
    if (agent) {
        // Past its moment the save is stopped rather than left in flight.
        agent->endSessionSavesOnTerminate();
        agent->finalizeRecordingOnTerminate();
        agent->endUploadsOnTerminate();
    }
    if (agent)
        agent->endModelLoadOnTerminate();
}

void AppDelegate::bindHotkey()
{
    QPointer<AppDelegate> self(this);
    m_hotkeySettings->onChange = [self](const HotkeyConfig &config) {
        if (self)
            self->applyHotkey(config);
    };
    applyHotkey(m_hotkeySettings->config());
}

void AppDelegate::applyHotkey(const HotkeyConfig &config)
{
    QPointer<AppDelegate> self(this);
    m_hotkey->registerHotkey(config.keyCode, config.carbonModifiers, [self] {
        if (self)
            self->handleHotkey();
    });
}

void AppDelegate::bindPopoverShortcut()
{
    auto &keys = platform::GlobalHotkeys::shared();
    QPointer<AppDelegate> self(this);
    auto bind = [self, &keys](const HotkeyConfig &config) {
        if (!self)
            return;
        if (self->m_popoverShortcut)
            keys.remove(self->m_popoverShortcut);
        const auto result = keys.add({config.keyCode, config.carbonModifiers},
                                     platform::GlobalHotkeys::Repeat::OncePerPress, [self] {
                                         if (self && !self->m_hotkeySettings->isRecording())
                                             self->toggleMenubarPopover();
                                     });
        self->m_popoverShortcut = result.id;
        if (!result.ok())
            nlog(QStringLiteral("[Hotkey] açılır pencere kısayolu alınamadı: ") + config.displayString() +
                 QStringLiteral(" status=") + QString::number(result.status));
    };
    connect(m_hotkeySettings, &HotkeySettings::agentPopoverChanged, this, bind);
    bind(m_hotkeySettings->agentPopover());
}

void AppDelegate::handleHotkey()
{
    const QPointF mouse = platform::ScreenGeometry::mouseLocation();
    AuthManager *auth = m_appState->authManager();
    if (auth->isRenewable()) {
        // The identity token is in its last minute (or past it) and a refresh
        // token is stored: renew it before the sign-in is asked for, which is
        // then shown only when the renewal fails.
        if (m_renewingForHotkey) {
            nlog(QStringLiteral("[Hotkey] oturum yenileniyor — basış yok sayıldı"));
            return;
        }
        m_renewingForHotkey = true;
        QPointer<AppDelegate> self(this);
        platform::spawn(this, [self, mouse]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto renewing = self->awaitRenewal();
            co_await std::move(renewing);
            // Quitting: the press is dropped with the renewal.
            if (!self || self->m_renewalCancel.isCancelled())
                co_return;
            self->m_renewingForHotkey = false;
            self->decideHotkey(mouse);
        });
        return;
    }
    decideHotkey(mouse);
}

QCoro::Task<void> AppDelegate::awaitRenewal()
{
    if (!m_renewal.isValid() || m_renewal.isFinished()) {
        const QPointer<AuthManager> auth = m_appState->authManager();
        const platform::CancelToken cancel = m_renewalCancel;
        m_renewal = platform::SharedTask<void>::start([auth, cancel]() -> QCoro::Task<void> {
            if (!auth)
                co_return;
            auto renewing = auth->getValidToken(cancel);
            co_await std::move(renewing);
        });
    }
    const platform::SharedTask<void> renewal = m_renewal;
    // A provider that does not answer would hold the press up to the
    // request's own time-out, a minute, with nothing shown. The bound ends
    // the wait even when the delegate is gone meanwhile.
    const platform::CancelToken bound;
    platform::Clock::instance().callAfter(platform::Millis(renewalWaitMs), bound.state(), [bound] { bound.cancel(); });
    try {
        auto waiting = renewal.result(bound);
        co_await std::move(waiting);
    } catch (const platform::CancelledError &) {
        nlog(QStringLiteral("[Norvel] oturum yenilemesi sürüyor — beklemeden devam ediliyor"));
    } catch (...) {
        // getValidToken never throws; nothing else to wait for.
    }
}

void AppDelegate::decideHotkey(QPointF mouse)
{
    AuthManager *auth = m_appState->authManager();
    if (!auth->isAuthenticated()) {
        // The popup shows its sign-in gate.
        nlog(QStringLiteral("[Hotkey] oturum açık değil — giriş gösteriliyor"));
        m_appState->clearPending();
        showAfterStrokes(m_popup, mouse, std::nullopt);
        return;
    }
    // Asked now, not the monitor's last answer, which may be up to a poll old.
    if (!platform::Accessibility::isProcessTrusted()) {
        nlog(QStringLiteral("[Hotkey] erişilebilirlik izni yok — seçim okunamıyor"));
        m_appState->clearPending();
        m_appState->setSelectionError(SelectionFailure::accessibilityDenied);
        showAfterStrokes(m_popup, mouse, std::nullopt);
        return;
    }
    if (m_readingSelection) {
        nlog(QStringLiteral("[Hotkey] önceki seçim hâlâ okunuyor — basış yok sayıldı"));
        return;
    }
    // The reading waits for other programs (the accessibility bus, a copy
    // keystroke); the event loop runs meanwhile.
    m_readingSelection = true;
    QPointer<AppDelegate> self(this);
    platform::spawn(this, [self, mouse]() -> QCoro::Task<void> {
        SelectionReader::Reading reading;
        try {
            auto readTask = SelectionReader::read();
            reading = co_await std::move(readTask);
        } catch (...) {
            nlog(QStringLiteral("[Hotkey] seçim okunurken beklenmeyen hata"));
        }
        if (!self)
            co_return;
        // A dictation that waited for the copy goes out now, its Return a
        // moment later: the popup takes the keyboard, and with it those strokes.
        auto strokes = platform::ClipboardPaste::shared().strokesPosted();
        co_await std::move(strokes);
        if (!self)
            co_return;
        self->m_readingSelection = false;
        const QString text = reading.selection ? reading.selection->text.trimmed() : QString();
        if (!text.isEmpty()) {
            self->m_appState->handleSelectedText(text, reading.selection->context);
        } else {
            nlog(QStringLiteral("[Hotkey] seçili metin okunamadı"));
            self->m_appState->clearPending();
            self->m_appState->setSelectionError(SelectionFailure::empty);
        }
        if (!reading.rect)
            nlog(QStringLiteral("[Hotkey] seçimin konumu okunamadı — açılır pencere fare konumunda"));
        if (!self->m_popup->appState())
            nlog(QStringLiteral("[Hotkey] çeviri paneli henüz kurulamaz"));
        self->m_popup->show(mouse, reading.rect);
    });
}

void AppDelegate::handleURL(const QString &url)
{
    if (url.isEmpty() || !QUrl(url, QUrl::StrictMode).isValid())
        return;
    m_appState->authManager()->handleCallbackURL(url);
}

PopoverWindow *AppDelegate::ensurePopover()
{
    if (m_menuBarPopover)
        return m_menuBarPopover;
    QPointer<AppDelegate> self(this);
    auto onOpenSettings = [self] {
        if (!self)
            return;
        self->closePopover();
        if (self->openSettings)
            self->openSettings();
    };
    auto *view = new MenuBarView(m_appState, m_hotkeySettings, m_agent, onOpenSettings, &UpdateController::shared());
    m_menuBarPopover = new PopoverWindow(view);
    connect(m_menuBarPopover, &PopoverWindow::closed, this, &AppDelegate::popoverDidClose);
    return m_menuBarPopover;
}

void AppDelegate::handleStatusClick()
{
    if (!m_statusItem || !m_statusItem->hasButton())
        return;
    PopoverWindow *popover = ensurePopover();
    if (popover->isVisible()) {
        closePopover();
        return;
    }
    // The click that closed the popup from outside also lands here.
    if (popover->justClosedByOutsideClick())
        return;
    openPopover(false);
}

void AppDelegate::toggleMenubarPopover()
{
    PopoverWindow *popover = ensurePopover();
    if (popover->isVisible()) {
        closePopover();
        return;
    }
    openPopover(true);
}

void AppDelegate::openPopover(bool greet)
{
    // The popover takes the keyboard: strokes a dictation asked for before
    // (a paste waiting for a shortcut's key to come up, its Return) go first.
    if (platform::ClipboardPaste::shared().hasStrokesPending()) {
        afterStrokes(this, [this, greet] {
            if (!(m_menuBarPopover && m_menuBarPopover->isVisible()))
                openPopover(greet);
        });
        return;
    }
    // Qt closes every open popup when the application stops being the active
    // one. The translation popup hides itself once the popover takes the
    // keyboard, the desktop then hands the focus to the program beneath, and
    // a popover shown before that moment would be closed at once. The popup
    // goes first; the popover follows when the focus has moved on.
    if (m_popup->isShown()) {
        m_popup->hide();
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
            openPopoverOnceInactive(greet);
            return;
        }
    }
    PopoverWindow *popover = ensurePopover();
    // The panel shows what is installed now before it takes the focus.
    if (m_agent)
        m_agent->checkRecognitionEngine();
    const QRect anchor = m_statusItem ? m_statusItem->anchor() : QRect(QCursor::pos(), QSize(1, 1));
    popover->showAt(anchor, greet); // greeted when opened by the shortcut
    nlog(QStringLiteral("[Norvel] açılır pencere açıldı"));
    AuthManager *auth = m_appState->authManager();
    if (m_agent && auth->isAuthenticated()) {
        m_agent->beginSessionIfNeeded(greet);
    } else if (auth->isRenewable()) {
        // Renewed first, as for the translate key: the popover shows the
        // signed-in session once the renewal lands, and the coach starts as
        // it would have for a valid one if the popover is still open. A
        // renewal slower than its wait is decided without: no coach session
        // starts (nor greets) out of the blue when it lands later.
        QPointer<AppDelegate> self(this);
        platform::spawn(this, [self, greet]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto renewing = self->awaitRenewal();
            co_await std::move(renewing);
            if (self && self->m_agent && self->m_menuBarPopover && self->m_menuBarPopover->isVisible() &&
                self->m_appState->authManager()->isAuthenticated())
                self->m_agent->beginSessionIfNeeded(greet);
        });
    }
}

void AppDelegate::openPopoverOnceInactive(bool greet)
{
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    auto open = [this, wait, greet] {
        if (!wait->isActive())
            return; // opened already
        wait->stop();
        wait->deleteLater();
        // Queued: Qt closes its popups while the state change is delivered.
        QTimer::singleShot(0, this, [this, greet] { openPopover(greet); });
    };
    connect(qApp, &QGuiApplication::applicationStateChanged, wait, [open](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            open();
    });
    // A desktop that leaves the focus with no window of ours does not tell.
    connect(wait, &QTimer::timeout, this, [this, wait, greet] {
        wait->deleteLater();
        openPopover(greet);
    });
    wait->start(popoverFocusWaitMs);
}

void AppDelegate::closePopover()
{
    if (m_menuBarPopover)
        m_menuBarPopover->hide();
}

void AppDelegate::popoverDidClose()
{
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_agent)
            return;
        AgentController *agent = self->m_agent;
        if (agent->isIdle())
            agent->endSession();
        else if (agent->state()->isSessionActive())
            agent->setCloseSessionWhenIdle(true);
    });
}

} // namespace norvel
