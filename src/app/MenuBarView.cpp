#include "app/MenuBarView.h"

#include "app/MenuBarItem.h"
#include "backend/AuthManager.h"
#include "backend/Constants.h"
#include "coach/AgentController.h"
#include "coach/AgentState.h"
#include "coachui/AgentView.h"
#include "platform/Clock.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"
#include "translate/AppState.h"
#include "ui/Divider.h"
#include "ui/KeyCapLabel.h"
#include "ui/LogoBadge.h"
#include "ui/NorvelTheme.h"
#include "ui/SignInLinkNote.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvel {
namespace {

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Outside text (the e-mail address) is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

MenuBarView::MenuBarView(AppState *appState, HotkeySettings *hotkeySettings, AgentController *coach,
                         std::function<void()> onOpenSettings, UpdateController *updater, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_hotkeySettings(hotkeySettings)
    , m_coach(coach)
    , m_onOpenSettings(std::move(onOpenSettings))
    , m_updater(updater)
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    quit = [] { QCoreApplication::quit(); };

    auto *root = new QVBoxLayout(this);
    root->setSpacing(0);
    root->setContentsMargins(0, 8, 0, 8);

    // Header: logo, name, account.
    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setSpacing(10);
    headerLayout->setContentsMargins(12, 6, 12, 6);
    headerLayout->addWidget(new LogoBadge(header), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_title = plainLabel(QStringLiteral("Norvel"), NorvelTheme::font(14, QFont::DemiBold), header);
    m_account = plainLabel(QString(), NorvelTheme::font(11), header);
    m_account->setWordWrap(false);
    titles->addWidget(m_title);
    titles->addWidget(m_account);
    headerLayout->addLayout(titles);
    headerLayout->addStretch(1);
    root->addWidget(header);
    root->addWidget(new Divider(this));

    // Translate shortcut, shown once the coach is fully set up.
    m_translateRow = new QWidget(this);
    auto *translateLayout = new QHBoxLayout(m_translateRow);
    translateLayout->setContentsMargins(12, 6, 12, 6);
    translateLayout->addWidget(plainLabel(QStringLiteral("Çevir"), NorvelTheme::font(12, QFont::Medium), m_translateRow));
    translateLayout->addStretch(1);
    m_keyCap = new KeyCapLabel(QString(), m_translateRow);
    translateLayout->addWidget(m_keyCap);
    root->addWidget(m_translateRow);
    m_translateDivider = new Divider(this);
    root->addWidget(m_translateDivider);

    m_coachPanel = buildCoachPanel();
    root->addWidget(m_coachPanel);
    m_coachDivider = new Divider(this);
    root->addWidget(m_coachDivider);

    // The menu.
    m_menu = new QWidget(this);
    auto *menu = new QVBoxLayout(m_menu);
    menu->setSpacing(0);
    menu->setContentsMargins(0, 0, 0, 0);
    m_bubbleItem = new MenuBarRadioItem(QString(), false, m_menu);
    m_libraryItem = new MenuBarItem(QStringLiteral("Kütüphaneye git"), QStringLiteral("books"), m_menu);
    m_settingsItem = new MenuBarItem(QStringLiteral("Tercihler…"), QStringLiteral("gear"), m_menu);
    m_updatesItem = new MenuBarItem(QStringLiteral("Güncellemeleri denetle…"), QStringLiteral("download"), m_menu);
    m_signOutItem = new MenuBarItem(QStringLiteral("Oturumu kapat"), QStringLiteral("signout"), m_menu);
    m_quitItem = new MenuBarItem(QStringLiteral("Norvel'dan çık"), QStringLiteral("power"), m_menu);
    for (QWidget *row : {static_cast<QWidget *>(m_bubbleItem), static_cast<QWidget *>(m_libraryItem),
                         static_cast<QWidget *>(m_settingsItem), static_cast<QWidget *>(m_updatesItem),
                         static_cast<QWidget *>(m_signOutItem), static_cast<QWidget *>(m_quitItem)})
        menu->addWidget(row);
    root->addWidget(m_menu);

    connect(m_bubbleItem, &QAbstractButton::clicked, this, [this] {
        // A shown bubble is hidden for good; a hidden or snoozed one is shown
        // again. The coach stores the value even when it did not change.
        if (m_coach)
            m_coach->state()->setHudHidden(bubbleShown());
        refresh();
    });
    connect(m_libraryItem, &QAbstractButton::clicked, this, &MenuBarView::openLibrary);
    connect(m_settingsItem, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenSettings)
            m_onOpenSettings();
    });
    connect(m_updatesItem, &QAbstractButton::clicked, this, [this] {
        if (m_updater)
            m_updater->checkForUpdates();
    });
    connect(m_signOutItem, &QAbstractButton::clicked, this, [this] {
        const bool byKeyboard = m_signOutItem->isFocusRingShown();
        if (m_appState)
            m_appState->authManager()->signOut();
        // The hidden row would hand its focus to the next one, the quit row,
        // where Enter would quit: start again at the top instead.
        refresh();
        focusFirstControl(byKeyboard);
    });
    connect(m_quitItem, &QAbstractButton::clicked, this, [this] {
        if (quit)
            quit();
    });

    if (m_appState)
        connect(m_appState, &AppState::changed, this, &MenuBarView::refresh);
    if (m_hotkeySettings)
        connect(m_hotkeySettings, &HotkeySettings::configChanged, this, &MenuBarView::refresh);
    if (m_coach) {
        // Only repaints: the coach is never called back from here.
        AgentState *coachState = m_coach->state();
        for (auto signal : {&AgentState::onboardingStageChanged, &AgentState::hudHiddenChanged,
                            &AgentState::hudSnoozedUntilChanged})
            connect(coachState, signal, this, &MenuBarView::refresh);
    }
    if (m_updater)
        connect(m_updater, &UpdateController::canCheckForUpdatesChanged, this, &MenuBarView::refresh);

    refresh();
}

QWidget *MenuBarView::buildCoachPanel()
{
    if (m_coach) {
        auto *panel = new AgentView(m_coach->state(), m_coach, this);
        // The panel grows and shrinks with its stage and rows; the popover follows.
        connect(panel, &AgentView::contentChanged, this, [this] {
            adjustSize();
            Q_EMIT contentChanged();
        });
        return panel;
    }
    // Without a coach this area offers only the browser sign-in, so a new
    // user can still sign in from the tray.
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 8, 12, 8);
    auto *signIn = new QPushButton(QStringLiteral("Tarayıcıdan giriş yap"), panel);
    signIn->setObjectName(QStringLiteral("signInButton"));
    signIn->setFont(NorvelTheme::font(12, QFont::DemiBold));
    signIn->setCursor(Qt::PointingHandCursor);
    signIn->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: none; border-radius: 8px; padding: 6px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #6C63FF, stop:1 #FF6B9D); }"
        "QPushButton:focus { border: 1px solid white; }"));
    layout->addWidget(signIn);
    m_signInNote = new SignInLinkNote(panel);
    layout->addWidget(m_signInNote);
    connect(signIn, &QPushButton::clicked, this, [this] {
        if (!m_appState)
            return;
        const AuthManager::LoginStart start = m_appState->authManager()->startLogin();
        m_signInNote->showResult(start.page, start.opened);
        adjustSize();
        Q_EMIT contentChanged();
    });
    return panel;
}

bool MenuBarView::isReady() const
{
    return m_coach && m_coach->state()->onboardingStage() == AgentState::OnboardingStage::ready;
}

bool MenuBarView::bubbleShown() const
{
    if (!m_coach)
        return false;
    const auto until = m_coach->state()->hudSnoozedUntil();
    const bool snoozed = until && *until > platform::Clock::instance().nowUtc();
    return !m_coach->state()->hudHidden() && !snoozed;
}

QString MenuBarView::bubbleLabel() const
{
    if (m_coach && !m_coach->state()->hudHidden()) {
        const auto until = m_coach->state()->hudSnoozedUntil();
        if (until && *until > platform::Clock::instance().nowUtc()) {
            const QString time = QLocale().toString(until->toLocalTime().time(), QStringLiteral("HH:mm"));
            return QStringLiteral("Bubble'ı göster (") + time + QStringLiteral("'e kadar gizli)");
        }
    }
    return QStringLiteral("Bubble'ı göster");
}

void MenuBarView::openLibrary()
{
    const QUrl url(Constants::webBase() + QStringLiteral("/words"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return;
    if (openUrl)
        openUrl(url);
}

void MenuBarView::refresh()
{
    const AuthManager *auth = m_appState ? m_appState->authManager() : nullptr;
    const auto &stored = auth ? auth->auth() : std::optional<StoredAuth>{};
    const QString email = stored && stored->email && !stored->email->isEmpty() ? *stored->email
                                                                                : QStringLiteral("Giriş yapılmadı");
    m_account->setText(QFontMetrics(m_account->font()).elidedText(email, Qt::ElideRight, 320 - 12 - 24 - 10 - 12));
    m_account->setToolTip(email);
    setTextColor(m_account, NorvelTheme::textSoftOn(NorvelTheme::bg()));

    const bool ready = isReady();
    const bool signedIn = auth && auth->isAuthenticated();
    bool changed = false;
    auto show = [&changed](QWidget *w, bool visible) {
        if (w->isHidden() == visible) {
            changed = true;
            w->setVisible(visible);
        }
    };
    show(m_translateRow, ready);
    show(m_translateDivider, ready);
    show(m_bubbleItem, ready);
    show(m_signOutItem, signedIn);
    // The placeholder (no coach) offers only the sign-in; the coach panel
    // itself is always shown and picks its own stage.
    if (!m_coach) {
        // The sign-in going away under the focus would hand it on to the
        // next row, where Space would open the library: the view takes it.
        if (signedIn && m_coachPanel->isAncestorOf(window()->focusWidget()))
            setFocus(Qt::OtherFocusReason);
        show(m_coachPanel, !signedIn);
        // A link offered for a sign-in without a browser is done with once signed in.
        if (signedIn)
            show(m_signInNote, false);
    }
    // A sign-in that still waits for its callback offers its page again:
    // a browser reported as started may never have shown it (the desktop's
    // handler starts, then fails), and the popover closed when it started.
    if (!signedIn)
        if (const auto pending = auth ? auth->pendingSignIn() : std::nullopt) {
            if (auto *panel = qobject_cast<AgentView *>(m_coachPanel)) {
                if (panel->signInNote()->isHidden()) {
                    panel->signInNote()->showPending(pending->page, pending->opened);
                    panel->refresh();
                }
            } else if (m_signInNote && m_signInNote->isHidden()) {
                m_signInNote->showPending(pending->page, pending->opened);
                changed = true;
            }
        }
    // Without the panel its divider would sit right under the header's one.
    show(m_coachDivider, !m_coachPanel->isHidden());

    if (m_hotkeySettings)
        m_keyCap->setText(m_hotkeySettings->config().displayString());
    m_bubbleItem->setText(bubbleLabel());
    m_bubbleItem->setAccessibleName(m_bubbleItem->text());
    m_bubbleItem->setOn(bubbleShown());
    m_bubbleItem->updateGeometry();
    m_updatesItem->setEnabled(m_updater && m_updater->canCheckForUpdates());

    if (changed) {
        adjustSize();
        Q_EMIT contentChanged();
    }
}

void MenuBarView::focusFirstControl(bool byKeyboard)
{
    const Qt::FocusReason reason = byKeyboard ? Qt::ShortcutFocusReason : Qt::PopupFocusReason;
    // Qt draws its controls' focus rings by this flag, which it sets only
    // when the focus moves by keyboard while the window is active: a button
    // that kept the focus from an earlier opening, or that gets it before the
    // activation, would show the ring of the opening before.
    window()->setAttribute(Qt::WA_KeyboardFocusChange, byKeyboard);
    auto *signIn = m_coachPanel->findChild<QPushButton *>(QStringLiteral("signInButton"));
    if (signIn && !m_coachPanel->isHidden() && signIn->isVisibleTo(m_coachPanel)) {
        signIn->setFocus(reason);
        return;
    }
    MenuBarItem *first = m_bubbleItem->isHidden() ? m_libraryItem : static_cast<MenuBarItem *>(m_bubbleItem);
    // Set directly: a row that already has the focus gets no new focus event.
    first->setFocusRingWanted(byKeyboard);
    first->setFocus(reason);
}

QStringList MenuBarView::visibleMenuLabels() const
{
    QStringList labels;
    for (MenuBarItem *row : {static_cast<MenuBarItem *>(m_bubbleItem), m_libraryItem, m_settingsItem, m_updatesItem,
                             m_signOutItem, m_quitItem}) {
        if (!row->isHidden())
            labels << row->text();
    }
    return labels;
}

} // namespace norvel
