// The sign-in and permission stages of the coach panel, and the loading stage's frame.
#include "coachui/AgentView.h"

#include "backend/AuthManager.h"
#include "coach/AgentController.h"
#include "coachui/CoachPanelStyle.h"
#include "coachui/ModelChooser.h"
#include "coachui/ModelLoadingView.h"
#include "coachui/ModelMenu.h"
#include "coachui/PanelIconLabel.h"
#include "coachui/PermissionItem.h"
#include "ui/NorvelTheme.h"
#include "ui/SignInLinkNote.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvel {
namespace {

// The symbol and title that open the sign-in and permission stages.
QWidget *stageHeader(const QString &icon, const QString &title, QWidget *parent)
{
    // Zero margins let the header line up with the stage's other rows.
    auto *header = new QWidget(parent);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new PanelIconLabel(icon, CoachPanelStyle::mute(), 11, header), 0, Qt::AlignVCenter);
    layout->addWidget(CoachPanelStyle::label(title, NorvelTheme::font(12, QFont::DemiBold), NorvelTheme::text(), header),
                      0, Qt::AlignVCenter);
    // The stretch after the title keeps icon and title together at the left instead of spreading
    // them across the width.
    layout->addStretch(1);
    return header;
}

} // namespace

// Builds the sign-in page and keeps the button and its note in members. A click starts a browser
// login through the controller's AuthManager, passes the result to the note and calls refresh().
QWidget *AgentView::buildLoginGate()
{
    using namespace CoachPanelStyle;
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(stageHeader(QStringLiteral("lock.fill"), QStringLiteral("Sesli koç"), page));
    layout->addWidget(wrappingLabel(QStringLiteral("Sesli İngilizce koçu kullanmak için Norvel hesabınla giriş yap."),
                                    NorvelTheme::font(11), mute(), page));
    m_signIn = new QPushButton(QStringLiteral("Tarayıcıdan giriş yap"), page);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_signIn->setFont(NorvelTheme::font(12, QFont::DemiBold));
    m_signIn->setCursor(Qt::PointingHandCursor);
    // Spans the page's width but keeps its own height.
    m_signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With border: none the default focus frame is gone, so the focus rule gives keyboard users a
    // white outline instead.
    m_signIn->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: none; border-radius: 8px; padding: 6px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #6C63FF, stop:1 #FF6B9D); }"
        "QPushButton:focus { border: 1px solid white; }"));
    layout->addWidget(m_signIn);
    m_signInNote = new SignInLinkNote(page);
    layout->addWidget(m_signInNote);
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        // Nothing happens once the sign-in service is gone.
        if (!m_controller)
            return;
        // Without an AuthManager the click does nothing, and refresh() is not called either.
        if (AuthManager *auth = m_controller->authManager()) {
            const AuthManager::LoginStart start = auth->startLogin();
            // The note is given the login page and whether opening it succeeded.
            m_signInNote->showResult(start.page, start.opened);
            refresh();
        }
    });
    return page;
}

// Builds the permission page: one row each for microphone and accessibility, and below them a row
// of settings buttons. Every handler goes through m_controller and does nothing while it is null.
// Which rows read as granted and which buttons show is set later by refreshPermissionStage.
QWidget *AgentView::buildPermissionStage()
{
    using namespace CoachPanelStyle;
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(stageHeader(QStringLiteral("checklist"), QStringLiteral("Gerekli izinler"), page));
    layout->addWidget(wrappingLabel(QStringLiteral("Sesli koçu kullanmak için aşağıdaki izinleri ver. İzinler "
                                                   "tamamlanınca konuşma modeli otomatik indirilmeye başlar."),
                                    NorvelTheme::font(11), mute(), page));

    m_micItem = new PermissionItem(QStringLiteral("mic.fill"), QStringLiteral("Mikrofon"),
                                   QStringLiteral("Konuşmanı dinleyip metne çevirmek için."), page);
    m_axItem = new PermissionItem(QStringLiteral("accessibility"), QStringLiteral("Erişilebilirlik"),
                                  QStringLiteral("Kısayollar ve tanınan metni imlece yapıştırmak için."), page);
    layout->addWidget(m_micItem);
    layout->addWidget(m_axItem);
    // The microphone row's grant button asks the controller for the permissions.
    connect(m_micItem, &PermissionItem::grantRequested, this, [this] {
        if (m_controller)
            m_controller->requestPermissions();
    });
    connect(m_axItem, &PermissionItem::grantRequested, this, [this] {
        // The desktop has no trust prompt to show: what makes the coach trusted
        // here is the session itself (an X11 display with key synthesis). Ask
        // again at once instead of at the next poll; a change reaches the row
        // through the state.
        if (m_controller)
            m_controller->refreshOnboardingState();
    });

    // The container for both settings buttons; refreshPermissionStage reaches it through
    // parentWidget() to hide it when it is empty.
    auto *settings = new QWidget(page);
    auto *settingsLayout = new QHBoxLayout(settings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->setSpacing(10);
    m_micSettings = new QPushButton(QStringLiteral("Mikrofon ayarları"), settings);
    m_axSettings = new QPushButton(QStringLiteral("Erişilebilirlik ayarları"), settings);
    // The same font for both buttons.
    for (QPushButton *button : {m_micSettings, m_axSettings}) {
        button->setFont(NorvelTheme::font(10));
        settingsLayout->addWidget(button);
    }
    settingsLayout->addStretch(1);
    layout->addWidget(settings);
    connect(m_micSettings, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->openSystemMicrophoneSettings();
    });
    connect(m_axSettings, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->openAccessibilitySettings();
    });
    return page;
}

// Mirrors m_state onto the permission page. It uses m_micItem, m_axItem and both settings buttons
// without checks, so buildPermissionStage must have run first.
void AgentView::refreshPermissionStage()
{
    m_micItem->setGranted(m_state->micPermission() == MicPermission::granted);
    m_axItem->setGranted(m_state->hasAccessibility());
    // The settings button shows only for a denied microphone; any other ungranted state is left to
    // the row's grant button.
    m_micSettings->setVisible(m_state->micPermission() == MicPermission::denied);
    // isHidden() rather than isVisible() is read below: isVisible() would be false for both
    // buttons while their container is hidden, and the row could then never show again.
    m_axSettings->setVisible(!m_state->hasAccessibility());
    // An empty settings row takes no room.
    m_micSettings->parentWidget()->setVisible(!m_micSettings->isHidden() || !m_axSettings->isHidden());
}

// True only when recognition is known to be available: while it is unavailable or still being
// checked, false.
bool AgentView::offersModels() const
{
    // Without the recognition program every model would be a download of no
    // use (nor while it is still being tried); the load is tried again by
    // itself once the program is found.
    return !m_state->recognitionUnavailable() && !m_state->isCheckingRecognition();
}

// The chooser refreshes first, then gets both recognition flags to explain why no model can be
// chosen.
void AgentView::refreshModelChoice()
{
    m_chooser->refresh();
    m_chooser->setUnavailableReason(m_state->recognitionUnavailable(), m_state->isCheckingRecognition());
}

// Builds the loading page: the loading view, with a ModelMenu under it that starts hidden.
QWidget *AgentView::buildLoadingStage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_loading = new ModelLoadingView(page);
    layout->addWidget(m_loading);
    // The menu gets m_controller as it is at the time this stage is built.
    m_failedLoadMenu = new ModelMenu(m_controller, page);
    m_failedLoadMenu->setVisible(false);
    layout->addWidget(m_failedLoadMenu);
    return page;
}

} // namespace norvel
