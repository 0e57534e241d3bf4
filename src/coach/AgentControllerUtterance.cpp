// The utterance pipeline: every finished utterance (spoken or typed) is
// cleaned up and pasted at the cursor and/or handed to the coach.
#include "coach/AgentController.h"

#include "backend/AgentCapabilities.h"
#include "backend/AuthManager.h"
#include "backend/LocalAI.h"
#include "backend/NorvelAPI.h"
#include "backend/UnicodeText.h"
#include "coach/SessionCredentials.h"
#include "platform/Accessibility.h"
#include "platform/ClipboardPaste.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "voice/WhisperTranscriber.h"

#include <algorithm>

namespace norvel {
namespace {

constexpr const char *dictationFixGrammarKey = "norvel.dictation.fixGrammar";
// The own provider gets a little longer than the service, which is nearer.
constexpr double ownProviderCleanTimeout = 8;
constexpr double serviceCleanTimeout = 6;
constexpr int cleanMaxTokens = 2048;
// How long the quit lets stopped clean-ups and coach calls end.
constexpr int quitUtteranceWaitMs = 2000;

// The model answers between the two markers; they never reach the paste.
QString withoutMarkers(QString answer)
{
    answer.remove(QStringLiteral("<clean>"));
    answer.remove(QStringLiteral("</clean>"));
    return answer.trimmed();
}

QString count(const QString &text) { return QString::number(UnicodeText::graphemeCount(text)); }

platform::ClipboardPaste &pasteLayer(const AgentController::Dependencies &dependencies)
{
    return dependencies.clipboardPaste ? *dependencies.clipboardPaste : platform::ClipboardPaste::shared();
}

// A child of the controller that cancels its token when the children go,
// after the controller's guards are already cleared: the requests it ends
// resume coroutines that then see the controller gone and stop.
class UtteranceLifetime final : public QObject
{
public:
    explicit UtteranceLifetime(QObject *parent) : QObject(parent) { setObjectName(QString::fromLatin1(name)); }
    ~UtteranceLifetime() override { token.cancel(); }
    static constexpr const char *name = "norvel-utterance-lifetime";
    platform::CancelToken token;
};

} // namespace

platform::CancelToken AgentController::utteranceLifetime()
{
    auto *lifetime = dynamic_cast<UtteranceLifetime *>(
        findChild<QObject *>(QString::fromLatin1(UtteranceLifetime::name), Qt::FindDirectChildrenOnly));
    if (!lifetime)
        lifetime = new UtteranceLifetime(this);
    return lifetime->token;
}

void AgentController::stopUtterancesForQuit()
{
    m_quitting = true;
    if (m_transcriber)
        m_transcriber->stopTranscribingForQuit();
    utteranceLifetime().cancel();
}

void AgentController::endUtterancesOnTerminate()
{
    stopUtterancesForQuit();
    const auto running = [this] { return m_utterancesInFlight + m_coachTurnsInFlight + m_wordSavesRunning; };
    if (running() == 0)
        return;
    if (m_coachTurnsInFlight > 0)
        nlog(QStringLiteral("[Agent.Controller] çıkış — süren koç yanıtı durduruldu"));
    // As for the uploads: the stopped requests end on later turns of the
    // event loop, which the quit no longer runs.
    platform::runEventLoopUntil([&running] { return running() == 0; }, quitUtteranceWaitMs);
}

QCoro::Task<void> AgentController::onUtterance(QString text, std::optional<UtteranceOrigin> from)
{
    QPointer<AgentController> self(this);
    const UtteranceOrigin origin = from.value_or(currentOrigin());
    m_state->setMicState(MicState::idle);
    m_state->setHudPhase(AgentState::HUDPhase::processing());
    // Words of a conversation that ended while they were transcribed are not
    // shown in the one open now.
    if (origin.epoch == m_sessionEpoch)
        m_state->setLiveTranscript(text);

    // The generate-reply flag matters here only for an utterance marked coach-only.
    const bool coachOnly = m_skipPasteForNextUtterance && AgentCapabilities(preferences()).generateReply();
    m_skipPasteForNextUtterance = false;

    if (AgentCapabilities(preferences()).pasteAtCursor() && !coachOnly) {
        // Busy for the close test until the paste is done.
        ++m_utterancesInFlight;
        auto cleaning = cleanedForDictation(text, origin.account);
        const QString cleaned = co_await std::move(cleaning);
        if (!self)
            co_return;
        --m_utterancesInFlight;
        if (m_quitting) {
            // The quit stopped the clean-up (which then gave back the raw
            // text; an answer that came in just before is kept). Keys posted
            // now could reach whatever has the focus while the desktop
            // closes, and the paste would not outlive the process: the words
            // wait on the clipboard instead, where a clipboard manager can take them.
            pasteLayer(m_dependencies).leaveAtQuit(cleaned);
            nlog(QStringLiteral("[Agent.Controller] çıkış — dikte temizlemesi durduruldu, ham metin panoya bırakıldı"));
            co_return;
        }
        pasteAtCursor(cleaned);
    }

    // Signed out (or another account, or the data wiped) since the capture
    // began or while the text was being cleaned up: the words were pasted
    // as the user's own, but they are no part of the conversation open now.
    if (origin.epoch != m_sessionEpoch) {
        restHUD();
        co_return;
    }
    if (AgentCapabilities(preferences()).generateReply()) {
        auto turn = runCoachTurn(text);
        co_await std::move(turn);
    } else {
        m_state->setLiveTranscript(QString());
        restHUD();
    }
}

QCoro::Task<QString> AgentController::cleanedForDictation(QString raw, std::optional<QString> account)
{
    QPointer<AgentController> self(this);
    platform::Preferences &prefs = preferences();
    if (prefs.boolValue(QString::fromLatin1(AgentCapabilities::dictationCleanKey)) == false)
        co_return raw;
    // Nothing was said: a model asked to repair nothing invents a text, and
    // the merge keeps a clean-up whole when the raw text has no sentence.
    if (raw.trimmed().isEmpty())
        co_return raw;
    const bool fixGrammar = prefs.boolValue(QString::fromLatin1(dictationFixGrammarKey)).value_or(false);

    if (const auto config = LocalAI::resolveConfig(QString::fromLatin1(coachModel))) {
        QString answer;
        try {
            auto completing = LocalAI::complete(raw, *config, LocalAI::dictationCleanSystem(fixGrammar),
                                                QStringLiteral("<clean>"), {QStringLiteral("</clean>")},
                                                cleanMaxTokens, ownProviderCleanTimeout, utteranceLifetime());
            answer = co_await std::move(completing);
        } catch (...) {
            if (self && self->m_quitting)
                co_return raw;
            // The user chose their own account: their text does not go to the service instead.
            nlog(QStringLiteral("[Agent.Controller] Kendi AI hesabıyla dikte temizleme başarısız — ham metin "
                                "(buluta düşülmüyor): ")
                 + describeException(std::current_exception()));
            co_return raw;
        }
        const QString cleaned = withoutMarkers(answer);
        if (LocalAI::looksLikeCleanup(cleaned, raw)) {
            const QString merged = LocalAI::mergePreservingSentences(cleaned, raw);
            const int restored = std::max(0, LocalAI::sentenceCount(merged) - LocalAI::sentenceCount(cleaned));
            nlog(QStringLiteral("[Agent.Controller] dikte temizleme kabul: ham ") + count(raw)
                 + QStringLiteral(" → temiz ") + count(cleaned) + QStringLiteral(" → birleşik ") + count(merged)
                 + QStringLiteral(" (geri konan cümle: ") + QString::number(restored) + QStringLiteral(")"));
            nlog(QStringLiteral("[Agent.Controller] sonuç: ") + merged);
            co_return merged;
        }
        nlog(QStringLiteral("[Agent.Controller] dikte temizleme REDDEDİLDİ (ham ") + count(raw) + QStringLiteral("/")
             + QString::number(LocalAI::sentenceCount(raw)) + QStringLiteral(" → ") + count(cleaned)
             + QStringLiteral("/") + QString::number(LocalAI::sentenceCount(cleaned))
             + QStringLiteral(") — ham metin yapıştırılıyor"));
        nlog(QStringLiteral("[Agent.Controller] reddedilen yanıt: ") + cleaned);
        co_return raw;
    }

    auto fetching = SessionCredentials::fetch(m_authManager, utteranceLifetime());
    const std::optional<SessionCredentials> credentials = co_await std::move(fetching);
    if (!self || !credentials)
        co_return raw;
    // Another account signed in since the words were spoken: its sign-in
    // does not carry them.
    if (credentials->userId != account.value_or(credentials->userId)) {
        nlog(QStringLiteral("[Agent.Controller] dikte temizleme atlandı — hesap değişti, ham metin yapıştırılıyor"));
        co_return raw;
    }
    const QString token = credentials->token;

    QString answer;
    try {
        auto cleaning = NorvelAPI::cleanDictation(raw, fixGrammar, token, serviceCleanTimeout, utteranceLifetime());
        answer = co_await std::move(cleaning);
    } catch (...) {
        if (self && self->m_quitting)
            co_return raw;
        nlog(QStringLiteral("[Agent.Controller] dikte temizleme başarısız, ham metin: ")
             + describeException(std::current_exception()));
        co_return raw;
    }
    const QString cleaned = withoutMarkers(answer);
    co_return LocalAI::looksLikeCleanup(cleaned, raw) ? LocalAI::mergePreservingSentences(cleaned, raw) : raw;
}

void AgentController::pasteAtCursor(const QString &text)
{
    if (text.isEmpty())
        return;
    const bool trusted = m_dependencies.accessibilityTrusted ? m_dependencies.accessibilityTrusted()
                                                             : platform::Accessibility::isProcessTrusted();
    if (!trusted) {
        nlog(QStringLiteral("[Agent.Controller] dikte: Erişilebilirlik izni yok — yapıştırılamadı"));
        return;
    }
    platform::ClipboardPaste &paste = pasteLayer(m_dependencies);
    // The layer posts the Return a moment after the paste's own stroke, which
    // may wait behind another paste or a copy: never cancelled, it belongs to
    // the paste.
    const AgentCapabilities caps(preferences());
    const bool thenReturn = caps.pasteAtCursor() && caps.pressReturnAfterPaste();
    paste.paste(text, thenReturn ? platform::ClipboardPaste::Then::pressReturn : platform::ClipboardPaste::Then::nothing);
}

} // namespace norvel
