#pragma once

#include "coach/AgentState.h"
#include "coachui/VoiceChoice.h"
#include "voice/WhisperTranscriber.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace norvel {

class AgentController;
class CappedTextBox;
class LineLimitedLabel;
class ModelChooser;
class ModelLoadingView;
class ModelMenu;
class PanelIconLabel;
class PermissionItem;
class SignInLinkNote;

// The coach panel of the tray popover. It walks the user through what the
// voice coach still lacks (sign-in, the permissions, a speech model and its
// loading) and then shows the coach's controls. It keeps no state of its own:
// every change of the coach's state refreshes it, and every control writes the
// state or calls the controller.
//
// The bodies are split by concern:
//   AgentView.cpp         frame, stage switch, refresh
//   AgentViewStages.cpp   sign-in and permission stages
//   AgentViewReady.cpp    the ready stage's rows
class AgentView : public QWidget
{
    Q_OBJECT
public:
    // The width of the tray popover the panel fills.
    static constexpr int panelWidth = 320;

    AgentView(AgentState *state, AgentController *controller, QWidget *parent = nullptr);

    // The microphone button's action: the controller's toggleMic() unless a
    // test without a microphone replaces it.
    std::function<void()> toggleMic;

    // Reads the state (and the model folders, the voices, the shortcuts) again.
    void refresh();

    AgentState::OnboardingStage shownStage() const { return m_shownStage; }

    // ---- values the rows show --------------------------------------------------
    QColor dotColor() const;
    QString statusLabel() const;
    QString pushToTalkDisplay() const;
    QString popoverShortcutDisplay() const;
    QString voiceSelection() const;
    void setVoiceSelection(const QString &value);
    bool hasNaturalVoice() const;
    static const QList<VoiceChoice::AiVoice> &aiVoices() { return VoiceChoice::aiVoices(); }
    static std::optional<QString> loadingNote();
    static QString menuLabel(const WhisperModelOption &option);

    // ---- parts the tests look at --------------------------------------------------
    QWidget *loginGate() const { return m_loginGate; }
    QPushButton *signInButton() const { return m_signIn; }
    SignInLinkNote *signInNote() const { return m_signInNote; }
    QWidget *permissionStage() const { return m_permissionStage; }
    PermissionItem *micItem() const { return m_micItem; }
    PermissionItem *accessibilityItem() const { return m_axItem; }
    QPushButton *micSettingsButton() const { return m_micSettings; }
    QPushButton *accessibilitySettingsButton() const { return m_axSettings; }
    ModelChooser *modelChooser() const { return m_chooser; }
    QWidget *loadingStage() const { return m_loadingStage; }
    ModelLoadingView *modelLoadingView() const { return m_loading; }
    ModelMenu *failedLoadMenu() const { return m_failedLoadMenu; }
    QWidget *readyStage() const { return m_readyStage; }
    QLabel *statusText() const { return m_statusText; }
    QWidget *statusDot() const { return m_statusDot; }
    QLabel *shortcutChip() const { return m_shortcutChip; }
    QLabel *hintLine() const { return m_hint; }
    ModelMenu *modelRow() const { return m_modelRow; }
    CappedTextBox *transcriptBox() const { return m_transcript; }
    CappedTextBox *replyBox() const { return m_reply; }
    QToolButton *micButton() const { return m_micButton; }
    QString micButtonIcon() const { return m_micIcon; }
    QLineEdit *composerField() const { return m_composer; }
    QToolButton *sendButton() const { return m_sendButton; }
    ModelLoadingView *voiceProgress() const { return m_voiceProgress; }
    QComboBox *voicePicker() const { return m_voicePicker; }
    QToolButton *playButton() const { return m_playButton; }
    QSlider *speedSlider() const { return m_speedSlider; }
    QLabel *speedLabel() const { return m_speedLabel; }
    LineLimitedLabel *errorLine() const { return m_errorLine; }
    // The ready stage's items that are shown, top to bottom.
    QList<QWidget *> visibleReadyItems() const;

Q_SIGNALS:
    // The panel's height may have changed: the popover fits itself again.
    void contentChanged();

private:
    QWidget *buildLoginGate();
    QWidget *buildPermissionStage();
    QWidget *buildLoadingStage();
    QWidget *buildReadyStage();
    QWidget *buildStatusRow(QWidget *parent);
    QWidget *buildComposerRow(QWidget *parent);
    QWidget *buildVoiceRow(QWidget *parent);
    QWidget *buildSpeedRow(QWidget *parent);
    void refreshPermissionStage();
    void refreshModelChoice();
    bool offersModels() const;
    void refreshLoadingStage();
    void refreshReadyStage();
    void showShortcutWarning();
    void refreshVoicePicker();
    int measuringWidth() const;
    int contentHeight(int width);

    QPointer<AgentState> m_state;
    QPointer<AgentController> m_controller;
    QPointer<QObject> m_watchedHotkeys;
    AgentState::OnboardingStage m_shownStage = AgentState::OnboardingStage::needsLogin;
    int m_lastHeight = -1;
    int m_lastWidth = -1;
    bool m_refreshing = false;
    // The composer had the keyboard when it was disabled for an answer.
    bool m_composerLentFocus = false;

    QWidget *m_loginGate = nullptr;
    QPushButton *m_signIn = nullptr;
    SignInLinkNote *m_signInNote = nullptr;

    QWidget *m_permissionStage = nullptr;
    PermissionItem *m_micItem = nullptr;
    PermissionItem *m_axItem = nullptr;
    QPushButton *m_micSettings = nullptr;
    QPushButton *m_axSettings = nullptr;

    ModelChooser *m_chooser = nullptr;

    QWidget *m_loadingStage = nullptr;
    ModelLoadingView *m_loading = nullptr;
    ModelMenu *m_failedLoadMenu = nullptr;

    QWidget *m_readyStage = nullptr;
    QWidget *m_statusRow = nullptr;
    QWidget *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_shortcutChip = nullptr;
    QLabel *m_hint = nullptr;
    ModelMenu *m_modelRow = nullptr;
    CappedTextBox *m_transcript = nullptr;
    CappedTextBox *m_reply = nullptr;
    QWidget *m_composerRow = nullptr;
    QToolButton *m_micButton = nullptr;
    QString m_micIcon;
    QLineEdit *m_composer = nullptr;
    QToolButton *m_sendButton = nullptr;
    ModelLoadingView *m_voiceProgress = nullptr;
    QWidget *m_voiceRow = nullptr;
    QComboBox *m_voicePicker = nullptr;
    QStringList m_voiceValues; // the picker's rows' values; empty for headers
    QToolButton *m_playButton = nullptr;
    QWidget *m_speedRow = nullptr;
    QSlider *m_speedSlider = nullptr;
    QLabel *m_speedLabel = nullptr;
    LineLimitedLabel *m_errorLine = nullptr;
};

} // namespace norvel
