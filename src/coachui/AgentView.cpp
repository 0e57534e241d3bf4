#include "coachui/AgentView.h"

#include "coach/AgentController.h"
#include "coachui/ModelChooser.h"
#include "coachui/ModelLoadingView.h"
#include "coachui/ModelMenu.h"
#include "coachui/ModelTexts.h"
#include "shell/HotkeySettings.h"
#include "ui/FreshLayout.h"
#include "ui/SignInLinkNote.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace norvel {

AgentView::AgentView(AgentState *state, AgentController *controller, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_controller(controller)
{
    toggleMic = [this] {
        if (m_controller)
            m_controller->toggleMic();
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    m_loginGate = buildLoginGate();
    m_permissionStage = buildPermissionStage();
    m_chooser = new ModelChooser(m_controller, this);
    m_loadingStage = buildLoadingStage();
    m_readyStage = buildReadyStage();
    for (QWidget *page : {m_loginGate, m_permissionStage, static_cast<QWidget *>(m_chooser), m_loadingStage,
                          m_readyStage}) {
        page->setVisible(false);
        layout->addWidget(page);
    }

    if (m_state) {
        // Every value a stage shows; each change renders the panel again.
        for (auto signal :
             {&AgentState::onboardingStageChanged, &AgentState::micStateChanged, &AgentState::micPermissionChanged,
              &AgentState::hasAccessibilityChanged, &AgentState::modelStatusChanged,
              &AgentState::modelProgressChanged, &AgentState::modelFailureChanged, &AgentState::liveTranscriptChanged, &AgentState::lastReplyChanged,
              &AgentState::isProcessingChanged, &AgentState::composerTextChanged, &AgentState::speechRateChanged,
              &AgentState::voiceIdentifierChanged, &AgentState::ttsVoiceChanged, &AgentState::ttsStatusChanged,
              &AgentState::ttsProgressChanged, &AgentState::errorMessageChanged,
              &AgentState::modelStorageStampChanged, &AgentState::shortcutWarningChanged})
            connect(m_state, signal, this, &AgentView::refresh);
        connect(m_state, &AgentState::recognitionUnavailableChanged, this, &AgentView::refresh);
        connect(m_state, &AgentState::isCheckingRecognitionChanged, this, &AgentView::refresh);
    }
    refresh();
}

void AgentView::refresh()
{
    if (!m_state || m_refreshing)
        return;
    m_refreshing = true;

    // The shortcut store may be attached after the panel was made.
    HotkeySettings *hotkeys = m_controller ? m_controller->hotkeySettings() : nullptr;
    if (hotkeys && m_watchedHotkeys != hotkeys) {
        m_watchedHotkeys = hotkeys;
        connect(hotkeys, &HotkeySettings::agentPopoverChanged, this, &AgentView::refresh);
        connect(hotkeys, &HotkeySettings::agentPushToTalkChanged, this, &AgentView::refresh);
    }

    using Stage = AgentState::OnboardingStage;
    const Stage stage = m_state->onboardingStage();
    m_shownStage = stage;
    switch (stage) {
    case Stage::needsLogin:
        break;
    case Stage::needsPermissions:
        refreshPermissionStage();
        break;
    case Stage::needsModel:
        refreshModelChoice();
        break;
    case Stage::loadingModel:
        refreshLoadingStage();
        break;
    case Stage::ready:
        refreshReadyStage();
        break;
    }
    // A stage going away under the focus (the sign-in at a sign-in made
    // from the open popover) would have Qt hand the focus on to the next
    // control, the popover's "Kütüphaneye git" row, where Space would open
    // the library: the view takes it.
    const QWidget *shown = stage == Stage::needsLogin         ? m_loginGate
                           : stage == Stage::needsPermissions ? m_permissionStage
                           : stage == Stage::needsModel       ? static_cast<QWidget *>(m_chooser)
                           : stage == Stage::loadingModel     ? m_loadingStage
                                                              : m_readyStage;
    const QWidget *focused = window()->focusWidget();
    for (QWidget *page :
         {m_loginGate, m_permissionStage, static_cast<QWidget *>(m_chooser), m_loadingStage, m_readyStage})
        if (page != shown && page->isAncestorOf(focused))
            setFocus(Qt::OtherFocusReason);
    m_loginGate->setVisible(stage == Stage::needsLogin);
    // A link offered for a sign-in without a browser is done with once signed in.
    if (stage != Stage::needsLogin)
        m_signInNote->setVisible(false);
    m_permissionStage->setVisible(stage == Stage::needsPermissions);
    m_chooser->setVisible(stage == Stage::needsModel);
    m_loadingStage->setVisible(stage == Stage::loadingModel);
    m_readyStage->setVisible(stage == Stage::ready);
    m_refreshing = false;

    // A height measured at another width says nothing about this one: before
    // its first layout the panel has a child's default width, not its own.
    const int width = measuringWidth();
    const int height = contentHeight(width);
    if (height != m_lastHeight || width != m_lastWidth) {
        m_lastHeight = height;
        m_lastWidth = width;
        updateGeometry();
        Q_EMIT contentChanged();
    }
}

int AgentView::measuringWidth() const
{
    // Laid out: its own width. Not yet: the width of the popover it is made for.
    return testAttribute(Qt::WA_Resized) && width() > 0 ? width() : panelWidth;
}

int AgentView::contentHeight(int w)
{
    layOutAfresh(this);
    return hasHeightForWidth() ? heightForWidth(w) : sizeHint().height();
}

void AgentView::refreshLoadingStage()
{
    // A failed load is not retried until another model is chosen; without the
    // menu the stage would offer no way to choose one. Nothing loads any more
    // then, so neither the busy bar nor the note about loading is shown.
    const bool failed = m_state->modelStatus() == AgentState::failedModelStatus();
    const QString status = m_state->modelStatus().value_or(AgentState::preparingModelStatus());
    m_loading->set(status, m_state->modelProgress(), failed ? m_state->modelFailure() : loadingNote());
    m_loading->bar()->setVisible(!failed);
    if (failed)
        m_failedLoadMenu->refresh();
    m_failedLoadMenu->setVisible(failed && offersModels());
}

std::optional<QString> AgentView::loadingNote() { return ModelTexts::loadingNote(); }

QString AgentView::menuLabel(const WhisperModelOption &option) { return ModelTexts::menuLabel(option); }

} // namespace norvel
