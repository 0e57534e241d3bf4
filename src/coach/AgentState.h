#pragma once

#include "voice/MicrophoneManager.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

namespace norvel {

namespace platform {
class Preferences;
}

// The one observable model of the voice coach and dictation: session and
// microphone status, the overlay phase, model and voice status, five settings
// kept in the preferences, the open session's conversation and the learner
// profile. AgentController is its only writer (apart from the overlay's hide
// and snooze choices); the overlay, the coach panel and the popover read it.
//
// Main thread only. Every published value has a getter, a setter and a
// <name>Changed() signal emitted after the value is in place. Plain setters
// emit only when the value changes; the five preference-backed setters store
// and emit on every call, also when the value is the same.
// onboardingStageChanged() follows every change of a value the stage reads.
class AgentState final : public QObject
{
    Q_OBJECT
public:
    // What the overlay bubble shows. Equal when the kind is equal and, for
    // speaking, the caption too.
    struct HUDPhase
    {
        enum class Kind { speaking, hidden, idle, listening, processing };
        Kind kind = Kind::hidden;
        QString caption; // only for speaking

        static HUDPhase speaking(QString caption) { return {Kind::speaking, std::move(caption)}; }
        static HUDPhase hidden() { return {Kind::hidden, {}}; }
        static HUDPhase idle() { return {Kind::idle, {}}; }
        static HUDPhase listening() { return {Kind::listening, {}}; }
        static HUDPhase processing() { return {Kind::processing, {}}; }

        bool isSpeaking() const { return kind == Kind::speaking; }
        // Speaking exactly this caption.
        bool isSpeaking(const QString &text) const { return kind == Kind::speaking && caption == text; }
        bool operator==(const HUDPhase &other) const
        {
            return kind == other.kind && (kind != Kind::speaking || caption == other.caption);
        }
    };

    // The stage the coach panel and the popover walk the user through.
    enum class OnboardingStage { needsLogin, needsPermissions, needsModel, loadingModel, ready };
    Q_ENUM(OnboardingStage)

    // The snooze durations (minutes) of the overlay's hide menu.
    static constexpr std::array<int, 4> snoozeOptionsMinutes{30, 60, 120, 240};

    // Preference keys.
    static constexpr const char *speechRateKey = "norvel.agent.speechRate";
    static constexpr const char *voiceIdentifierKey = "norvel.agent.voiceIdentifier";
    static constexpr const char *ttsVoiceKey = "norvel.agent.ttsVoice";
    static constexpr const char *hudHiddenKey = "norvel.agent.hudHidden";
    static constexpr const char *hudSnoozedUntilKey = "norvel.agent.hudSnoozedUntil";

    // The initial model status, shown again after a model switch.
    static QString preparingModelStatus() { return QStringLiteral("Konuşma modeli hazırlanıyor…"); }
    // The model status after a failed load.
    static QString failedModelStatus() { return QStringLiteral("Konuşma modeli yüklenemedi"); }

    // Reads the standard preferences.
    explicit AgentState(QObject *parent = nullptr);
    // Reads and writes the given store (tests).
    explicit AgentState(platform::Preferences &preferences, QObject *parent = nullptr);
    ~AgentState() override;

    // ---- published ---------------------------------------------------------
    bool isSessionActive() const { return m_isSessionActive; }
    void setIsSessionActive(bool value);
    MicState micState() const { return m_micState; }
    void setMicState(MicState value);
    MicPermission micPermission() const { return m_micPermission; }
    void setMicPermission(MicPermission value);
    QString liveTranscript() const { return m_liveTranscript; }
    void setLiveTranscript(const QString &value);
    QString lastReply() const { return m_lastReply; }
    void setLastReply(const QString &value);
    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool value);
    bool isGreeting() const { return m_isGreeting; }
    void setIsGreeting(bool value);
    bool isDndMode() const { return m_isDndMode; }
    void setIsDndMode(bool value);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &value);
    std::optional<QString> modelStatus() const { return m_modelStatus; }
    void setModelStatus(const std::optional<QString> &value);
    std::optional<double> modelProgress() const { return m_modelProgress; }
    void setModelProgress(std::optional<double> value);
    // Why the last load of the speech model failed; none while it has not.
    std::optional<QString> modelFailure() const { return m_modelFailure; }
    void setModelFailure(const std::optional<QString> &value);
    // Why no speech model can run at all (the recognition program is
    // missing); none when one can. No model is offered while it is set.
    std::optional<QString> recognitionUnavailable() const { return m_recognitionUnavailable; }
    void setRecognitionUnavailable(const std::optional<QString> &value);
    // Set while the first look for the recognition program is still running
    // it; no model is offered meanwhile either.
    bool isCheckingRecognition() const { return m_isCheckingRecognition; }
    void setIsCheckingRecognition(bool value);
    bool isAuthorized() const { return m_isAuthorized; }
    void setIsAuthorized(bool value);
    bool hasAccessibility() const { return m_hasAccessibility; }
    void setHasAccessibility(bool value);
    QString composerText() const { return m_composerText; }
    void setComposerText(const QString &value);
    // Stored as a Float; not limited here (only the value read at creation is).
    float speechRate() const { return m_speechRate; }
    void setSpeechRate(float value);
    // Stored as a String; nil removes the key.
    std::optional<QString> voiceIdentifier() const { return m_voiceIdentifier; }
    void setVoiceIdentifier(const std::optional<QString> &value);
    // Stored as a String; nil (the system voice) is stored as "".
    std::optional<QString> ttsVoice() const { return m_ttsVoice; }
    void setTtsVoice(const std::optional<QString> &value);
    std::optional<QString> ttsStatus() const { return m_ttsStatus; }
    void setTtsStatus(const std::optional<QString> &value);
    std::optional<double> ttsProgress() const { return m_ttsProgress; }
    void setTtsProgress(std::optional<double> value);
    HUDPhase hudPhase() const { return m_hudPhase; }
    void setHudPhase(const HUDPhase &value);
    // Stored as a Bool; false also clears the snooze.
    bool hudHidden() const { return m_hudHidden; }
    void setHudHidden(bool value);
    // Stored as seconds since 1970; nil removes the key.
    std::optional<QDateTime> hudSnoozedUntil() const { return m_hudSnoozedUntil; }
    void setHudSnoozedUntil(const std::optional<QDateTime> &value);
    float micLevel() const { return m_micLevel; }
    void setMicLevel(float value);
    // UTF-16 code units of the caption spoken so far.
    int captionProgress() const { return m_captionProgress; }
    void setCaptionProgress(int value);
    QDateTime modelStorageStamp() const { return m_modelStorageStamp; }
    void setModelStorageStamp(const QDateTime &value);
    // A short note for the panel when a coach shortcut could not be taken
    // (another program holds it); none while both work.
    std::optional<QString> shortcutWarning() const { return m_shortcutWarning; }
    void setShortcutWarning(const std::optional<QString> &value);

    // ---- plain ---------------------------------------------------------------
    // Entries {"role", "content", "ts"} (all strings), oldest first.
    const QList<QVariantMap> &history() const { return m_history; }
    std::optional<QString> professionSlug() const { return m_professionSlug; }
    void setProfessionSlug(const std::optional<QString> &value) { m_professionSlug = value; }
    std::optional<QString> cefrLevel() const { return m_cefrLevel; }
    void setCefrLevel(const std::optional<QString> &value) { m_cefrLevel = value; }
    int knownWordCount() const { return m_knownWordCount; }
    void setKnownWordCount(int value) { m_knownWordCount = value; }

    // ---- operations ----------------------------------------------------------
    // Ends the session's conversation; settings, overlay phase, model and voice
    // status and the learner profile stay.
    void reset();
    void appendUser(const QString &text);
    void appendAssistant(const QString &text);
    // "[CONTEXT profession=P | level=L | known_words=N | dnd=D]".
    QString buildContextBlock() const;
    OnboardingStage onboardingStage() const;

Q_SIGNALS:
    void isSessionActiveChanged();
    void micStateChanged();
    void micPermissionChanged();
    void liveTranscriptChanged();
    void lastReplyChanged();
    void isProcessingChanged();
    void isGreetingChanged();
    void isDndModeChanged();
    void errorMessageChanged();
    void modelStatusChanged();
    void modelProgressChanged();
    void modelFailureChanged();
    void recognitionUnavailableChanged();
    void isCheckingRecognitionChanged();
    void isAuthorizedChanged();
    void hasAccessibilityChanged();
    void composerTextChanged();
    void speechRateChanged();
    void voiceIdentifierChanged();
    void ttsVoiceChanged();
    void ttsStatusChanged();
    void ttsProgressChanged();
    void hudPhaseChanged();
    void hudHiddenChanged();
    void hudSnoozedUntilChanged();
    void micLevelChanged();
    void captionProgressChanged();
    void modelStorageStampChanged();
    void shortcutWarningChanged();
    // An entry was appended or the list emptied (the list itself is not published).
    void historyChanged();
    void onboardingStageChanged();

private:
    void load();
    void append(const QString &role, const QString &text);

    platform::Preferences &m_preferences;

    bool m_isSessionActive = false;
    MicState m_micState = MicState::idle;
    MicPermission m_micPermission = MicPermission::unknown;
    QString m_liveTranscript;
    QString m_lastReply;
    bool m_isProcessing = false;
    bool m_isGreeting = false;
    bool m_isDndMode = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_modelStatus = preparingModelStatus();
    std::optional<double> m_modelProgress;
    std::optional<QString> m_modelFailure;
    std::optional<QString> m_recognitionUnavailable;
    bool m_isCheckingRecognition = false;
    bool m_isAuthorized = false;
    bool m_hasAccessibility = false;
    QString m_composerText;
    float m_speechRate = 0.5f;
    std::optional<QString> m_voiceIdentifier;
    std::optional<QString> m_ttsVoice;
    std::optional<QString> m_ttsStatus;
    std::optional<double> m_ttsProgress;
    HUDPhase m_hudPhase;
    bool m_hudHidden = false;
    std::optional<QDateTime> m_hudSnoozedUntil;
    float m_micLevel = 0;
    int m_captionProgress = 0;
    QDateTime m_modelStorageStamp;
    std::optional<QString> m_shortcutWarning;

    QList<QVariantMap> m_history;
    std::optional<QString> m_professionSlug;
    std::optional<QString> m_cefrLevel;
    int m_knownWordCount = 0;
};

QString onboardingStageName(AgentState::OnboardingStage stage);

} // namespace norvel
