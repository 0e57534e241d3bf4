#pragma once

#include "backend/AuthManager.h"
#include "backend/LocalClaudeClient.h"
#include "coach/AgentState.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/GlobalHotkeys.h"
#include "shell/HotkeySettings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel {

namespace platform {
class ClipboardPaste;
class Preferences;
class SpeechRecognitionEngine;
class SpeechSynthesisEngine;
} // namespace platform

class AgentAuthManager;
class LocalSpeaker;
class MicrophoneManager;
class SessionRecorder;
class SpeechManager;
class WhisperTranscriber;

// The one main-thread orchestrator of push-to-talk dictation and the spoken
// English coach. It owns the coach's state, the microphone, the recognition
// wrapper and the on-device speaker; wires the microphone's and the system
// speaker's callbacks to the state; follows the sign-in and the shortcuts;
// warms the models up; runs each utterance through dictation and the coach;
// keeps the coach session with its summary and recording.
//
// The application delegate makes one instance, sets onHotkey, authManager and
// hotkeySettings after launching, and then runs setup() once in a main-thread
// task. The overlay, the coach panel and the popover read state() and call the
// operations below; nothing else holds a long-lived coach object.
//
// The bodies are split by concern, one file each:
//   AgentController.cpp           core: construction, setup, sign-in, resting the overlay
//   AgentControllerWarmup.cpp     model warm-up, onboarding checks and permissions
//   AgentControllerListening.cpp  push-to-talk and listening control
//   AgentControllerUtterance.cpp  utterance pipeline, dictation clean-up and paste
//   AgentControllerReply.cpp      the coach reply and saved words
//   AgentControllerSpeech.cpp     the spoken reply
//   AgentControllerSession.cpp    coach sessions and the learner profile
//   AgentControllerRecording.cpp  session recording upload and retry
class AgentController final : public QObject
{
    Q_OBJECT
public:
    // What the controller is built from. Every member left empty takes the
    // program's own part, so the delegate passes nothing and tests pass
    // scripted engines and stand-ins. Time comes from platform::Clock::instance()
    // (a test installs a ManualClock); the web service's origin from
    // Constants::apiBase() (NORVEL_API_BASE).
    struct Dependencies
    {
        // Recognition engine of the shared WhisperTranscriber (default: the whisper.cpp server).
        std::shared_ptr<platform::SpeechRecognitionEngine> recognitionEngine;
        // Voice engine of the LocalSpeaker (default: SpeechSynthesisEngine::create()).
        std::shared_ptr<platform::SpeechSynthesisEngine> speechEngine;
        // The system-voice speaker (default: SpeechManager::shared()).
        SpeechManager *speechManager = nullptr;
        // Store of the state's settings and the model choice (default: the
        // standard store). The recognition wrapper reads the model choice from
        // the standard store, so tests that change the model use that one.
        platform::Preferences *preferences = nullptr;
        // Origin given to the direct coach client built from the coach's own
        // key (default: the public Anthropic API).
        QString anthropicOrigin;
        // The Accessibility trust, asked at each refresh (default:
        // platform::Accessibility::isProcessTrusted).
        std::function<bool()> accessibilityTrusted;
        // Opens the desktop's settings for a pane (default: the desktop's
        // settings program, when one is installed).
        enum class SettingsPane { microphone, accessibility };
        std::function<void(SettingsPane)> openSettingsPane;
        // Puts dictated text at the cursor of the focused window (default:
        // platform::ClipboardPaste::shared()).
        platform::ClipboardPaste *clipboardPaste = nullptr;
    };

    // HTTP statuses for which a refused recording upload is final.
    static const QSet<int> permanentRejectStatuses;
    // The model given to direct coach clients.
    static constexpr const char *coachModel = "claude-sonnet-4-6";
    // Age after which a pending recording is deleted instead of uploaded.
    static constexpr qint64 pendingRecordingMaxAgeSecs = 604800;
    // How long after a recording was finished (its session's end) the
    // session's saves count as long settled: a save ends within its
    // time-outs, and a service that was slow to store a session it answered
    // late (a gateway's 5xx, the client's time-out, the quit's cut) has
    // stored it by then. Only then does "session not found" to an upload
    // say that the service will never have the session.
    static constexpr qint64 sessionSettleSecs = 5 * 60;

    explicit AgentController(QObject *parent = nullptr);
    explicit AgentController(Dependencies dependencies, QObject *parent = nullptr);
    ~AgentController() override;

    // ---- fields the delegate and the views use ---------------------------------
    AgentState *state() const { return m_state; }
    AgentAuthManager *agentAuth() const { return m_agentAuth; }
    const std::optional<LocalClaudeClient> &localClient() const { return m_localClient; }
    const std::shared_ptr<WhisperTranscriber> &transcriber() const { return m_transcriber; }
    const std::shared_ptr<LocalSpeaker> &localSpeaker() const { return m_localSpeaker; }
    // The system-voice speaker (the shared one unless the dependencies name
    // another), reached on first use.
    SpeechManager &speechManager();
    // The microphone, made on first use with the shared recognition wrapper.
    MicrophoneManager &mic();

    // Set by the delegate at launch.
    std::function<void()> onHotkey;
    HotkeySettings *hotkeySettings() const { return m_hotkeySettings; }
    void setHotkeySettings(HotkeySettings *settings) { m_hotkeySettings = settings; }
    AuthManager *authManager() const { return m_authManager; }
    void setAuthManager(AuthManager *manager) { m_authManager = manager; }
    // Set by the delegate when the popover closes while the coach is busy.
    bool closeSessionWhenIdle() const { return m_closeSessionWhenIdle; }
    void setCloseSessionWhenIdle(bool value) { m_closeSessionWhenIdle = value; }

    // Session fields (read by tests and the delegate).
    QDateTime sessionStartedAt() const { return m_sessionStartedAt; }
    QUuid currentSessionId() const { return m_currentSessionId; }
    const std::shared_ptr<SessionRecorder> &recorder() const { return m_recorder; }
    // Warm-up flags.
    bool modelPreloadStarted() const { return m_modelPreloadStarted; }
    bool ttsPreloadStarted() const { return m_ttsPreloadStarted; }
    bool whisperWarmupDone() const { return m_whisperWarmupDone; }
    bool readyAnnounced() const { return m_readyAnnounced; }
    bool skipPasteForNextUtterance() const { return m_skipPasteForNextUtterance; }
    bool isPermissionPolling() const { return bool(m_permissionTimer); }
    bool hasPendingCaptionLinger() const { return m_captionLingerItem && m_captionLingerItem->isActive(); }

    // Nothing of the coach is under way: the microphone (its tail after a
    // finish included) and the controller are idle, no reply is being made
    // and no utterance is being cleaned up or pasted. The delegate's close
    // test when the popover closes.
    bool isIdle() const;
    // The summary save started last is still running (the quit waits for it).
    bool isSavingSession() const;

    // ---- core ------------------------------------------------------------------
    // Finishes the wiring, once, after launching.
    QCoro::Task<void> setup();
    // Signed in, or an own provider configured, or a direct coach client built.
    bool isAgentAuthorized() const;
    // Runs for every value of the sign-in.
    void handleAuthChange();
    // Puts the overlay into its resting phase, then closes a deferred session.
    void restHUD();
    // Keeps a finished caption on screen 2.5 to 6 s, then rests.
    void lingerThenRest(const QString &caption);
    // The linger of a caption: grapheme count × 0.045 s, limited to 2.5…6 s.
    static double lingerDelaySeconds(const QString &caption);
    // The platform's audio authorisation status mapped to the coach's terms.
    static MicPermission micPermissionFrom(int authorizationStatus);

    // ---- push-to-talk and listening ---------------------------------------------
    // (Re)installs the coach's two key monitors (push-to-talk, popover).
    void registerHotkey();
    void pushToTalkToggle();
    QCoro::Task<void> enableListening();
    void startMic();
    void startFromHUD();
    void finishListening(bool paste);
    void cancelListening();
    void toggleMic();
    void stopReading();
    void submitComposer();

    // ---- utterance pipeline --------------------------------------------------------
    // Whose words an utterance holds: the conversation (session epoch) and the
    // account signed in when its capture started, or when it was typed.
    struct UtteranceOrigin
    {
        quint64 epoch = 0;
        QString account;
    };
    // The conversation and account of an utterance that begins now.
    UtteranceOrigin currentOrigin() const;
    // Handles one utterance of the given origin (by default it begins now).
    // Words of an earlier conversation are still pasted, but reach neither
    // the coach nor the history, the session or the word library.
    QCoro::Task<void> onUtterance(QString text, std::optional<UtteranceOrigin> origin = std::nullopt);
    // The cleaned text, or raw whenever the clean-up is off, unavailable, fails
    // or is rejected. The service cleans the words only with the sign-in of
    // the account that spoke them (by default the one signed in now). Never
    // throws.
    QCoro::Task<QString> cleanedForDictation(QString raw, std::optional<QString> account = std::nullopt);
    void pasteAtCursor(const QString &text);

    // ---- coach reply ----------------------------------------------------------------
    // The coach turn of onUtterance(): history, coach call, reply handling.
    QCoro::Task<void> runCoachTurn(QString text);
    // One coach call over the current history and learner context.
    QCoro::Task<LocalClaudeClient::Reply> callAI();
    // Saves the proposed words one by one in the background; returns at once.
    // They go to the given account's library only (by default the account
    // signed in now); when another one is signed in by then, nothing is saved.
    void saveWords(const QStringList &words, const QString &reply, std::optional<QString> account = std::nullopt);

    // ---- warm-up and onboarding -----------------------------------------------------
    void refreshOnboardingState();
    // Looks again for what the recognition engine needs and publishes why
    // dictation cannot start; once it is found, a load that failed for want
    // of it is tried again. Runs at every refresh, popover open and press;
    // never holds the main thread while the program is tried.
    void checkRecognitionEngine();
    void startPermissionPolling();
    void ensureModelPreload();
    void ensureTTSPreload();
    void announceReady();
    // Switches the recognition model; choosing the current one again retries
    // it only while its load has failed.
    void selectWhisperModel(const QString &id);
    void deleteWhisperModel(const QString &id);
    // The speech model's last load failed (its status says so).
    bool modelLoadFailed() const;
    // Starts a main-thread task and returns at once.
    void requestPermissions();
    void openSystemMicrophoneSettings();
    void openAccessibilitySettings();

    // ---- spoken reply -----------------------------------------------------------------
    void speakReply(const QString &text, bool recordToSession);

    // ---- sessions and learner profile ---------------------------------------------------
    void beginSessionIfNeeded(bool greet);
    QCoro::Task<void> playWelcomeGreeting();
    void fetchProfile();
    void persistSession();
    void endSession();
    void closeSessionIfDeferred();
    // The data wipe: ends the session with its recording deleted and nothing
    // saved or uploaded.
    void discardSession();

    // ---- recordings ---------------------------------------------------------------------
    void finishAndUploadRecording();
    // One upload attempt: deletes the file once the service has it or refused
    // it for good, keeps it otherwise (also when cancelled). "Session not
    // found" (404) is for good only once the session's saves are long
    // settled; before that the file is kept with a note and waits. Never throws.
    static QCoro::Task<void> upload(QUuid sessionId, QString url, qint64 durationMs, QString token,
                                    platform::CancelToken cancel = {});
    void uploadPendingRecordings();
    // At quit: finishes the open recording synchronously.
    void finalizeRecordingOnTerminate();
    // At quit: stops the uploads still on their way (a token fetch for one
    // included) and lets their tasks end (briefly running the event loop);
    // their recordings stay for the next start. Once the quit has begun no
    // upload starts.
    void endUploadsOnTerminate();
    // At quit: stops the speech model's load (its download or its server's
    // start) and lets its task end, briefly running the event loop.
    void endModelLoadOnTerminate();
    // At quit: stops an utterance's transcription under way (its words are
    // lost, nothing is pasted or sent) and lets its tasks end, briefly
    // running the event loop. No transcription starts afterwards.
    void endTranscriptionOnTerminate();
    // At quit: stops the dictation clean-ups, coach turns and word saves
    // under way and lets their tasks end, briefly running the event loop. A
    // dictation whose clean-up was stopped is left on the clipboard, raw.
    void endUtterancesOnTerminate();
    // At quit, once the summary save had its moment: stops the saves still
    // on their way and lets their tasks end, briefly running the event loop.
    void endSessionSavesOnTerminate();
    // Sign-out: the open recording goes out of the session without being
    // uploaded with another account's token. It is kept for that account
    // only when the service has (or may have) its session; otherwise it is
    // deleted, as an upload could never be taken.
    void closeRecorderOnSignOut();
    // Puts the media module's failure in the panel's error line, once, when
    // the panel can show it.
    void showMediaModuleFailure();

Q_SIGNALS:
    // The summary save started by persistSession() ended, whatever its outcome.
    void sessionSaveFinished();

private:
    friend class AgentControllerTestAccess;

    // Counts one task of the controller in the given field while it runs
    // (the quit waits for such counts to come down to 0).
    class Running
    {
    public:
        Running(AgentController *controller, int AgentController::*count);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        QPointer<AgentController> m_controller;
        int AgentController::*m_count;
    };

    // What the service has, or may have, of one session, as its summary
    // saves found out; shared by the session's saves and its recording.
    struct SessionSaves
    {
        // A save reached the service, or may have: a 2xx answer, or one
        // that was not the expected record, a gateway's 5xx (the service
        // behind it may have stored the session), an exchange broken off
        // in transport. Only a refusal, or no save sent at all, leaves it
        // unset.
        bool reached = false;
        // Every save started for the session.
        QList<platform::SharedTask<void>> tasks;
        // The session's recording went with it (deleted once, logged once).
        bool recordingDropped = false;
        // Every save has ended: what the service has is known.
        bool settled() const;
    };
    // A recording this process is finishing or uploading, and the saves of
    // its session.
    struct RecordingInFlight
    {
        std::shared_ptr<SessionRecorder> recorder;
        std::shared_ptr<SessionSaves> saves;
    };
    // Waits until every save of a finished recording's session has ended:
    // when none reached the service the recording goes with its session
    // (logged), as the service would refuse it at every start. Whether the
    // file is still there to keep or send: not gone with its session (here
    // or at the quit) and not wiped.
    static QCoro::Task<bool> recordingKeepsItsSession(QPointer<AgentController> self, QUuid sessionId, QString url,
                                                      std::shared_ptr<SessionSaves> saves, quint64 generation);

    // Keeps a started summary save as m_persistTask and emits
    // sessionSaveFinished() when it ends while it is still the latest one.
    void trackPersistTask(platform::SharedTask<void> task);
    void installMicCallbacks();
    void onShortcutLost(platform::GlobalHotkeys::Id id, int status);
    void publishShortcutWarning();
    void installSpeakerCallbacks();
    QCoro::Task<void> runModelStage(quint64 generation);
    // After a load another program's hold on its server's port defeated: the
    // model counts as loaded, and the press's dictation starts the server.
    void retryModelAtPress();
    QCoro::Task<void> lookForRecognitionProgram();
    QCoro::Task<void> runVoiceStage(quint64 generation);
    void openSettingsPane(Dependencies::SettingsPane pane);
    // Cancelled when the controller is destroyed: the requests of utterances
    // still under way then end at once instead of waiting for an answer
    // nobody will use.
    platform::CancelToken utteranceLifetime();
    // The first step of the quit: no utterance's transcription, clean-up or
    // coach call goes on, so nothing lands while the quit runs the loop.
    void stopUtterancesForQuit();
    platform::Preferences &preferences() const;

    Dependencies m_dependencies;

    // Declaration order of the coach's fields.
    AgentState *m_state = nullptr;
    AgentAuthManager *m_agentAuth = nullptr;
    std::optional<LocalClaudeClient> m_localClient;
    std::shared_ptr<WhisperTranscriber> m_transcriber;
    std::shared_ptr<LocalSpeaker> m_localSpeaker;
    std::unique_ptr<MicrophoneManager> m_mic; // made lazily by mic()
    QDateTime m_sessionStartedAt;
    QUuid m_currentSessionId;
    std::shared_ptr<SessionRecorder> m_recorder;
    std::optional<platform::SharedTask<void>> m_persistTask;
    bool m_closeSessionWhenIdle = false;
    // The grabs of the two coach shortcuts, and the in-process key filter.
    std::vector<platform::GlobalHotkeys::Id> m_globalMonitor;
    // The shown form of each grabbed shortcut, and those that could not be
    // taken or were taken away, for the panel's note.
    QHash<platform::GlobalHotkeys::Id, QString> m_shortcutNames;
    QStringList m_unavailableShortcuts;
    QMetaObject::Connection m_shortcutLossWatch;
    std::unique_ptr<QObject> m_localMonitor;
    QList<QMetaObject::Connection> m_subscriptions;
    QPointer<HotkeySettings> m_hotkeySettings;
    QPointer<AuthManager> m_authManager;
    bool m_modelPreloadStarted = false;
    bool m_ttsPreloadStarted = false;
    bool m_skipPasteForNextUtterance = false;
    // A push-to-talk press is starting the capture (its task has not ended
    // yet), and a later press asked for that capture to stop once started.
    bool m_listeningStarting = false;
    bool m_stopWhenStarted = false;
    bool m_whisperWarmupDone = false;
    // The speech model's last load failed for a cause of the moment: the
    // next press tries again.
    bool m_modelRetryAtPress = false;
    bool m_readyAnnounced = false;
    bool m_mediaModuleFailed = false;
    bool m_mediaModuleFailureShown = false;
    std::unique_ptr<platform::Timer> m_permissionTimer;
    std::unique_ptr<platform::Timer> m_captionLingerItem;

    SpeechManager *m_speechManager = nullptr;
    // Bumped by every model choice; a stage's results apply only while it is
    // the generation the stage started under, so a late answer about an
    // earlier model changes nothing.
    quint64 m_modelGeneration = 0;
    // How many runModelStage() are on their way (the quit waits for their end).
    int m_modelStagesRunning = 0;
    // A look for the recognition program is under way; one has answered.
    bool m_recognitionCheckRunning = false;
    bool m_recognitionAnswered = false;
    // Utterances between their arrival and the end of their dictation step.
    int m_utterancesInFlight = 0;
    // Coach turns waiting for their reply.
    int m_coachTurnsInFlight = 0;
    // Word saves of coach replies on their way.
    int m_wordSavesRunning = 0;
    // The quit has begun: a stopped request's answer is no failure to show.
    bool m_quitting = false;
    // Moved on by every session end, sign-out and account change: a coach
    // turn started under an earlier value belongs to a conversation that is
    // gone, and its late reply writes nothing.
    quint64 m_sessionEpoch = 0;
    // Taken when the microphone starts a capture, and handed with its
    // transcript: words spoken before a sign-out (transcription takes
    // seconds) belong to the conversation they were spoken in.
    std::optional<UtteranceOrigin> m_captureOrigin;

    // Sessions and recordings.
    // The account signed in when the session opened; its saves and its
    // recording go to that account only.
    QString m_sessionOwner;
    // What the service has of the open session: its recording has a session
    // to go to once a save reached it, or may have. One per session, shared
    // with that session's saves and its recording.
    std::shared_ptr<SessionSaves> m_sessionSaves = std::make_shared<SessionSaves>();
    // The account of the last sign-in seen, to notice it leaving even while
    // the user's own provider keeps the coach authorised.
    QString m_signedInAccount;
    // Recordings this process is finishing or uploading, by session id, with
    // the recorder while it may still be open: the pending scan leaves them
    // alone and the quit finishes them synchronously.
    QHash<QUuid, RecordingInFlight> m_recordingsInFlight;
    // A batch of left-over uploads is running (one at a time).
    bool m_pendingUploadsRunning = false;
    // Every upload is sent under this token, cancelled at quit (and when the
    // controller goes), and counted while it runs.
    platform::CancelToken m_uploadLifetime;
    int m_uploadsRunning = 0;
    // Bumped by discardSession(): saves and uploads started before stop.
    quint64 m_discardGeneration = 0;
    // Every summary save is sent under this token, cancelled at quit (and
    // when the controller goes), and counted while it runs.
    platform::CancelToken m_saveLifetime;
    int m_savesRunning = 0;
};

} // namespace norvel
