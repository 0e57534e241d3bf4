#pragma once

#include "backend/LocalAI.h"
#include "backend/WireRecords.h"
#include "platform/Async.h"
#include "translate/BatchSubmitResult.h"
#include "translate/SelectionFailure.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace norvel {

class AuthManager;
class PermissionMonitor;

namespace platform {
class Preferences;
}

// The model of the translation and word-capture flow: the selection being
// worked on, its translation, the word candidates offered for it and the
// outcome of saving the chosen ones. One per program (the tray program's
// delegate owns one, the share program's window another); main thread only.
//
// It owns the program's AuthManager and PermissionMonitor and republishes
// their changes as changed(), so every view observing it follows the session
// and the trust. Each published field has a getter, a setter and a
// <name>Changed() signal, emitted after every write (also of an equal value,
// so observers see each step of the documented write orders); changed()
// follows every one of them. Views read the fields; only the operations below
// (and a caller's selectionError) write them. The setters are public so views
// can be tried against a model set up by hand.
class AppState : public QObject
{
    Q_OBJECT
public:
    // What the model talks to. The standard members are the web service's
    // endpoints and the user's own language-model account; the share program
    // and tests may replace any of them.
    struct Services
    {
        using Translate =
            std::function<QCoro::Task<TranslateResponse>(TranslateRequest, QString token, platform::CancelToken)>;
        using ChunkSentence = std::function<QCoro::Task<SentenceChunkResponse>(SentenceChunkRequest, QString token,
                                                                               platform::CancelToken)>;
        using SaveWords = std::function<QCoro::Task<WordsBatchResponse>(WordsBatchRequest, QString token)>;
        using ResolveOwnProvider = std::function<std::optional<LocalAI::Config>(const QString &defaultModel)>;
        using CompleteOwnProvider = std::function<QCoro::Task<QString>(
            QString prompt, LocalAI::Config config, int maxTokens, double timeoutSeconds, platform::CancelToken)>;

        Translate translate;
        ChunkSentence chunkSentence;
        SaveWords saveWords;
        ResolveOwnProvider resolveOwnProvider;
        CompleteOwnProvider completeOwnProvider;

        // NorvelAPI::translate / chunkSentence / saveWords, LocalAI::resolveConfig / complete.
        static Services standard();
    };

    struct Dependencies
    {
        // Taken over; a new one (reading the stored session) when null.
        AuthManager *authManager = nullptr;
        // Taken over; a new one watching the platform's trust when null.
        PermissionMonitor *permissionMonitor = nullptr;
        // The program's own preference domain (not owned); the process's
        // standard store when null. The word save reads its generation mode here.
        platform::Preferences *preferences = nullptr;
        // Members left empty are the standard ones.
        Services services;
    };

    // Longest a selection, its sentence and a translation request may be, in
    // user-perceived characters.
    static constexpr int maxSelectionChars = 1024;
    static constexpr int maxChips = 20;
    static constexpr int maxChipChars = 64;
    static constexpr double ownProviderTimeoutSeconds = 20;
    static constexpr int ownProviderMaxTokens = 1024;
    // Pause before the single retry of a failed request.
    static constexpr std::chrono::milliseconds retryPause{2000};

    explicit AppState(QObject *parent = nullptr);
    // Tests hand in their own session owner (AppState takes it over).
    explicit AppState(AuthManager *authManager, QObject *parent = nullptr);
    explicit AppState(Dependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;

    AuthManager *authManager() const { return m_authManager; }
    PermissionMonitor *permissionMonitor() const { return m_permissionMonitor; }
    platform::Preferences &preferences() const { return *m_preferences; }

    // ---- Published fields ---------------------------------------------------
    // The trimmed selection, at most 1024 characters; empty when none is pending.
    QString selectedText() const { return m_selectedText; }
    // The sentence around the selection (the selection itself when none is known).
    QString contextSentence() const { return m_contextSentence; }
    // Always empty: no source address is ever known.
    QString sourceURL() const { return m_sourceURL; }
    // Word candidates in the service's order, after filtering.
    QStringList candidateChips() const { return m_candidateChips; }
    std::optional<QString> translation() const { return m_translation; }
    std::optional<QString> translationError() const { return m_translationError; }
    bool translationLoading() const { return m_translationLoading; }
    // "en" or "tr"; kept by clearPending().
    QString detectedLang() const { return m_detectedLang; }
    const std::optional<BatchSubmitResult> &lastResult() const { return m_lastResult; }
    std::optional<QString> saveError() const { return m_saveError; }
    bool saving() const { return m_saving; }
    // Written by the callers that read the selection, never by the model.
    std::optional<SelectionFailure> selectionError() const { return m_selectionError; }
    // True while candidates are pending (for Turkish, also while the translation is).
    bool chipsLoading() const { return m_chipsLoading; }
    std::optional<QString> chipsError() const { return m_chipsError; }

    void setSelectedText(const QString &value);
    void setContextSentence(const QString &value);
    void setSourceURL(const QString &value);
    void setCandidateChips(const QStringList &value);
    void setTranslation(const std::optional<QString> &value);
    void setTranslationError(const std::optional<QString> &value);
    void setTranslationLoading(bool value);
    void setDetectedLang(const QString &value);
    void setLastResult(const std::optional<BatchSubmitResult> &value);
    void setSaveError(const std::optional<QString> &value);
    void setSaving(bool value);
    void setSelectionError(std::optional<SelectionFailure> failure);
    void setChipsLoading(bool value);
    void setChipsError(const std::optional<QString> &value);

    // The current translation and candidate tasks (cancelled handles stay).
    const platform::TaskHandle &translateTask() const { return m_translateTask; }
    const platform::TaskHandle &chunkTask() const { return m_chunkTask; }

    // ---- Derived texts ------------------------------------------------------
    // The selection when it is English, else the translation (or "").
    QString englishText() const;
    // The selection when it is Turkish, else the translation (or "").
    QString turkishText() const;

    // ---- Operations ---------------------------------------------------------
    // Takes a new selection (context: the sentence around it, or none), clears
    // the previous results and starts its translation and, for English, its
    // word candidates. A blank text changes nothing.
    void handleSelectedText(const QString &text, const std::optional<QString> &context);
    // Cancels the pending work and returns every published field but
    // detectedLang to its start value.
    void clearPending();
    // Saves the chosen words with the sentence they came from; the outcome
    // lands in lastResult / saveError. Never throws. Callers that do not await
    // it start it with platform::spawn.
    QCoro::Task<void> saveSelected(QStringList words);

    // The candidates worth offering: trimmed, with a letter, no "a"/"an"/"the",
    // no repeats (case-insensitively), cut to 64 characters, at most 20. Pure.
    static QStringList filterChunks(const std::vector<SentenceChunkItem> &items);

Q_SIGNALS:
    // After any published field changes, and when the session or the trust does.
    void changed();

    void selectedTextChanged();
    void contextSentenceChanged();
    void sourceURLChanged();
    void candidateChipsChanged();
    void translationChanged();
    void translationErrorChanged();
    void translationLoadingChanged();
    void detectedLangChanged();
    void lastResultChanged();
    void saveErrorChanged();
    void savingChanged();
    void selectionErrorChanged();
    void chipsLoadingChanged();
    void chipsErrorChanged();

private:
    QCoro::Task<void> runTranslation(QString text, QString sourceLang, platform::CancelToken cancel);
    QCoro::Task<void> runChunking(QString text, platform::CancelToken cancel);
    void startChunkTask(const QString &text);

    AuthManager *m_authManager = nullptr;
    PermissionMonitor *m_permissionMonitor = nullptr;
    platform::Preferences *m_preferences = nullptr;
    Services m_services;

    QString m_selectedText;
    QString m_contextSentence;
    QString m_sourceURL;
    QStringList m_candidateChips;
    std::optional<QString> m_translation;
    std::optional<QString> m_translationError;
    bool m_translationLoading = false;
    QString m_detectedLang = QStringLiteral("en");
    std::optional<BatchSubmitResult> m_lastResult;
    std::optional<QString> m_saveError;
    bool m_saving = false;
    std::optional<SelectionFailure> m_selectionError;
    platform::TaskHandle m_translateTask;
    platform::TaskHandle m_chunkTask;
    bool m_chipsLoading = false;
    std::optional<QString> m_chipsError;

    // Bumped by every new selection and every reset: work of an older one
    // writes nothing over a newer one.
    quint64 m_generation = 0;
    // Bumped by every save that is sent.
    quint64 m_saveSerial = 0;
};

} // namespace norvel
