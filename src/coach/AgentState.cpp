/*
 * Holds the coach's observable state. The constructor reads five settings from a preferences store
 * once, corrects them and writes two of them back. After that, the setters keep each field in step
 * with its signal. Plain setters, made by macros, compare first and emit only on a change; the
 * four that the onboarding stage reads also emit onboardingStageChanged(). Preference-backed
 * setters assign, emit and then write the store on every call. The history, the bracketed context
 * block and the onboarding stage are all derived from these same fields.
 */
#include "coach/AgentState.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "voice/SpeechManager.h"
#include "voice/WhisperTranscriber.h"

#include <algorithm>
#include <cmath>

namespace norvel {
namespace {

// A stored snooze counts only while it ends within this many seconds.
constexpr qint64 maxSnoozeSecs = 28800;

// Every time read in this file goes through the platform Clock instance, so snooze checks and
// history stamps share one source.
QDateTime now() { return platform::Clock::instance().nowUtc(); }

} // namespace

// Delegates to the store-taking constructor, so both ways of building the object run the same
// load().
AgentState::AgentState(QObject *parent) : AgentState(platform::Preferences::standard(), parent) {}

AgentState::AgentState(platform::Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_modelStorageStamp(now())
{
    // load() runs after the member initialisers, so any field it does not set keeps its declared
    // default; m_modelStatus, for example, starts as the preparing text.
    load();
}

AgentState::~AgentState() = default;

void AgentState::load()
{
    const QString hiddenKey = QString::fromLatin1(hudHiddenKey);
    const QString snoozeKey = QString::fromLatin1(hudSnoozedUntilKey);
    const QString rateKey = QString::fromLatin1(speechRateKey);
    const QString voiceKey = QString::fromLatin1(voiceIdentifierKey);
    const QString ttsKey = QString::fromLatin1(ttsVoiceKey);

    // A missing key reads as not hidden.
    m_hudHidden = m_preferences.boolValue(hiddenKey).value_or(false);

    // A stale stored snooze is left in place until the next change.
    const double snoozeSecs = m_preferences.doubleValue(snoozeKey).value_or(0);
    // The value is seconds since 1970 as a double. Zero, negative, NaN or infinite values mean no
    // snooze, and the isfinite test keeps an infinity away from llround.
    if (snoozeSecs > 0 && std::isfinite(snoozeSecs)) {
        // Rounded to whole milliseconds, so 12.3456 s becomes 12346 ms.
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(snoozeSecs * 1000.0)), Qt::UTC);
        const qint64 aheadMs = now().msecsTo(until);
        // Only a snooze still ahead and less than eight hours away is restored. One stored nine
        // hours ahead, or already past, leaves m_hudSnoozedUntil empty.
        if (aheadMs > 0 && aheadMs < maxSnoozeSecs * 1000)
            m_hudSnoozedUntil = until;
    }

    // An absent key (or one of another kind) reads as 0.
    const double storedRate = m_preferences.doubleValue(rateKey).value_or(0);
    // A non-positive or non-finite stored rate falls back to 0.5, and the clamp bounds the rest:
    // 0.9 loads as 0.75 and 0.1 as 0.25.
    const float rate = storedRate > 0 && std::isfinite(storedRate) ? float(storedRate) : 0.5f;
    m_speechRate = std::clamp(rate, 0.25f, 0.75f);

    // A stored identifier is kept without checking it against the listed voices. Without one, the
    // first English voice listed is picked, and an empty list leaves the field empty.
    if (const auto stored = m_preferences.stringValue(voiceKey)) {
        m_voiceIdentifier = stored;
    } else {
        const auto voices = SpeechManager::availableEnglishVoices();
        if (!voices.empty())
            m_voiceIdentifier = voices.front().identifier;
    }
    // Writes back what was chosen, so a first run persists the picked default, and having no voice
    // removes the key.
    if (m_voiceIdentifier)
        m_preferences.setString(voiceKey, *m_voiceIdentifier);
    else
        m_preferences.remove(voiceKey);

    // A stored empty string means the system voice (nullopt); only a missing key gives the "aiden"
    // default.
    if (const auto stored = m_preferences.stringValue(ttsKey))
        m_ttsVoice = stored->isEmpty() ? std::nullopt : stored;
    else
        m_ttsVoice = QStringLiteral("aiden");
    // Persisted at once, with nullopt written as "", so the next load can tell the system voice
    // apart from a first run.
    m_preferences.setString(ttsKey, m_ttsVoice.value_or(QString()));
}

// ---- plain setters: emit on change -------------------------------------------

#define NORVEL_PLAIN_SETTER(Name, member, Type, signal)                                                               \
    void AgentState::Name(Type value)                                                                                  \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

// Each setter compares with operator== before assigning. Two idle HUDPhase values that differ only
// in caption therefore count as equal and emit nothing.
NORVEL_PLAIN_SETTER(setIsSessionActive, m_isSessionActive, bool, isSessionActiveChanged)
NORVEL_PLAIN_SETTER(setMicState, m_micState, MicState, micStateChanged)
NORVEL_PLAIN_SETTER(setLiveTranscript, m_liveTranscript, const QString &, liveTranscriptChanged)
NORVEL_PLAIN_SETTER(setLastReply, m_lastReply, const QString &, lastReplyChanged)
NORVEL_PLAIN_SETTER(setIsProcessing, m_isProcessing, bool, isProcessingChanged)
NORVEL_PLAIN_SETTER(setIsGreeting, m_isGreeting, bool, isGreetingChanged)
NORVEL_PLAIN_SETTER(setIsDndMode, m_isDndMode, bool, isDndModeChanged)
NORVEL_PLAIN_SETTER(setErrorMessage, m_errorMessage, const std::optional<QString> &, errorMessageChanged)
NORVEL_PLAIN_SETTER(setModelProgress, m_modelProgress, std::optional<double>, modelProgressChanged)
NORVEL_PLAIN_SETTER(setModelFailure, m_modelFailure, const std::optional<QString> &, modelFailureChanged)
NORVEL_PLAIN_SETTER(setRecognitionUnavailable, m_recognitionUnavailable, const std::optional<QString> &,
                    recognitionUnavailableChanged)
NORVEL_PLAIN_SETTER(setIsCheckingRecognition, m_isCheckingRecognition, bool, isCheckingRecognitionChanged)
NORVEL_PLAIN_SETTER(setShortcutWarning, m_shortcutWarning, const std::optional<QString> &, shortcutWarningChanged)
NORVEL_PLAIN_SETTER(setComposerText, m_composerText, const QString &, composerTextChanged)
NORVEL_PLAIN_SETTER(setTtsStatus, m_ttsStatus, const std::optional<QString> &, ttsStatusChanged)
NORVEL_PLAIN_SETTER(setTtsProgress, m_ttsProgress, std::optional<double>, ttsProgressChanged)
NORVEL_PLAIN_SETTER(setHudPhase, m_hudPhase, const HUDPhase &, hudPhaseChanged)
NORVEL_PLAIN_SETTER(setMicLevel, m_micLevel, float, micLevelChanged)
NORVEL_PLAIN_SETTER(setCaptionProgress, m_captionProgress, int, captionProgressChanged)

#undef NORVEL_PLAIN_SETTER

// The values onboardingStage() reads also announce the stage.
#define NORVEL_STAGE_SETTER(Name, member, Type, signal)                                                               \
    void AgentState::Name(Type value)                                                                                  \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
        Q_EMIT onboardingStageChanged();                                                                               \
    }

NORVEL_STAGE_SETTER(setMicPermission, m_micPermission, MicPermission, micPermissionChanged)
NORVEL_STAGE_SETTER(setModelStatus, m_modelStatus, const std::optional<QString> &, modelStatusChanged)
NORVEL_STAGE_SETTER(setIsAuthorized, m_isAuthorized, bool, isAuthorizedChanged)
NORVEL_STAGE_SETTER(setHasAccessibility, m_hasAccessibility, bool, hasAccessibilityChanged)

#undef NORVEL_STAGE_SETTER

void AgentState::setModelStorageStamp(const QDateTime &value)
{
    // Always announced: the installed models may have changed even when two
    // stamps fall in the same millisecond.
    m_modelStorageStamp = value;
    Q_EMIT modelStorageStampChanged();
    // The stage may well stay the same; listeners recompute it through onboardingStage(), which
    // looks at the installed models again.
    Q_EMIT onboardingStageChanged();
}

// ---- preference-backed setters: store and emit on every call -------------------

void AgentState::setSpeechRate(float value)
{
    m_speechRate = value;
    // The signal comes before the store write, so a slot that reads the preferences directly still
    // finds the old value there.
    Q_EMIT speechRateChanged();
    m_preferences.setDouble(QString::fromLatin1(speechRateKey), double(value));
}

void AgentState::setVoiceIdentifier(const std::optional<QString> &value)
{
    m_voiceIdentifier = value;
    Q_EMIT voiceIdentifierChanged();
    // Unlike setTtsVoice, nullopt removes the key rather than storing "". The next load() then
    // treats it as absent and picks the first English voice again.
    if (value)
        m_preferences.setString(QString::fromLatin1(voiceIdentifierKey), *value);
    else
        m_preferences.remove(QString::fromLatin1(voiceIdentifierKey));
}

void AgentState::setTtsVoice(const std::optional<QString> &value)
{
    m_ttsVoice = value;
    Q_EMIT ttsVoiceChanged();
    // An empty QString written here is what load() reads back as the system voice.
    m_preferences.setString(QString::fromLatin1(ttsVoiceKey), value.value_or(QString()));
}

void AgentState::setHudHidden(bool value)
{
    m_hudHidden = value;
    Q_EMIT hudHiddenChanged();
    m_preferences.setBool(QString::fromLatin1(hudHiddenKey), value);
    // Showing the bubble again also drops any snooze. setHudSnoozedUntil emits and removes the key
    // even when no snooze was set.
    if (!value)
        setHudSnoozedUntil(std::nullopt);
}

void AgentState::setHudSnoozedUntil(const std::optional<QDateTime> &value)
{
    m_hudSnoozedUntil = value;
    Q_EMIT hudSnoozedUntilChanged();
    // Stored as fractional seconds: 90500 ms after the epoch is written as 90.5, and load()
    // multiplies it back by 1000.
    if (value)
        m_preferences.setDouble(QString::fromLatin1(hudSnoozedUntilKey), double(value->toMSecsSinceEpoch()) / 1000.0);
    else
        m_preferences.remove(QString::fromLatin1(hudSnoozedUntilKey));
}

// ---- operations -------------------------------------------------------------------

void AgentState::reset()
{
    // The history has no setter, so its signal is emitted by hand, and only when entries were
    // actually removed.
    const bool hadHistory = !m_history.isEmpty();
    m_history.clear();
    if (hadHistory)
        Q_EMIT historyChanged();
    // Each plain setter emits only when its value differs, so resetting a state that is already
    // idle emits nothing.
    setLiveTranscript(QString());
    setLastReply(QString());
    setComposerText(QString());
    setIsProcessing(false);
    setIsGreeting(false);
    setIsDndMode(false);
    setErrorMessage(std::nullopt);
    setIsSessionActive(false);
    setMicState(MicState::idle);
}

void AgentState::append(const QString &role, const QString &text)
{
    // The platform's ISO 8601 form: UTC date and time to the second, "Z".
    QDateTime stamp = now().toUTC();
    // Dropping the milliseconds makes Qt::ISODate produce a time like "T14:05:09Z" with no
    // fractional part.
    stamp.setTime(QTime(stamp.time().hour(), stamp.time().minute(), stamp.time().second()));
    m_history.append(QVariantMap{
        {QStringLiteral("role"), role},
        {QStringLiteral("content"), text},
        {QStringLiteral("ts"), stamp.toString(Qt::ISODate)},
    });
    // The signal comes after the entry is in the list, so listeners reading history() see it.
    Q_EMIT historyChanged();
}

void AgentState::appendUser(const QString &text) { append(QStringLiteral("user"), text); }

void AgentState::appendAssistant(const QString &text)
{
    // The entry is appended before lastReply changes, so a lastReplyChanged listener already finds
    // the reply in the history.
    append(QStringLiteral("assistant"), text);
    setLastReply(text);
}

QString AgentState::buildContextBlock() const
{
    QStringList parts;
    // Absent profile fields are left out entirely. With neither set, 12 known words and DND off,
    // the result is "[CONTEXT known_words=12 | dnd=false]".
    if (m_professionSlug)
        parts << QStringLiteral("profession=") + *m_professionSlug;
    if (m_cefrLevel)
        parts << QStringLiteral("level=") + *m_cefrLevel;
    parts << QStringLiteral("known_words=") + QString::number(m_knownWordCount);
    parts << QStringLiteral("dnd=") + (m_isDndMode ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("[CONTEXT ") + parts.join(QStringLiteral(" | ")) + QStringLiteral("]");
}

AgentState::OnboardingStage AgentState::onboardingStage() const
{
    // The checks run in order and the first unmet one wins. A signed-in user without mic
    // permission gets needsPermissions even when no model is installed.
    if (!m_isAuthorized)
        return OnboardingStage::needsLogin;
    if (m_micPermission != MicPermission::granted || !m_hasAccessibility)
        return OnboardingStage::needsPermissions;
    // The stamp moves whenever the installed models may have changed; the
    // model folders are read afresh here every time.
    (void)m_modelStorageStamp;
    // selectedModel() is called on every stage query, so a model added or removed on disk shows up
    // the next time the stage is read.
    if (!WhisperTranscriber::selectedModel())
        return OnboardingStage::needsModel;
    // Any status text, the failure text included, counts as loading; only a nullopt status reaches
    // ready.
    if (m_modelStatus)
        return OnboardingStage::loadingModel;
    return OnboardingStage::ready;
}

QString onboardingStageName(AgentState::OnboardingStage stage)
{
    switch (stage) {
    case AgentState::OnboardingStage::needsLogin:
        return QStringLiteral("needsLogin");
    case AgentState::OnboardingStage::needsPermissions:
        return QStringLiteral("needsPermissions");
    case AgentState::OnboardingStage::needsModel:
        return QStringLiteral("needsModel");
    case AgentState::OnboardingStage::loadingModel:
        return QStringLiteral("loadingModel");
    case AgentState::OnboardingStage::ready:
        return QStringLiteral("ready");
    }
    // Reached only for a value outside the enumerators, such as one cast from an int, and gives an
    // empty string.
    return {};
}

} // namespace norvel
