#include "translate/AppState.h"

#include "backend/AuthManager.h"
#include "backend/LanguageDetector.h"
#include "backend/NorvelAPI.h"
#include "backend/UnicodeText.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "shell/PermissionMonitor.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace norvel {

AppState::Services AppState::Services::standard()
{
    Services s;
    s.translate = [](TranslateRequest request, QString token, platform::CancelToken cancel) {
        return NorvelAPI::translate(std::move(request), std::move(token), std::move(cancel));
    };
    s.chunkSentence = [](SentenceChunkRequest request, QString token, platform::CancelToken cancel) {
        return NorvelAPI::chunkSentence(std::move(request), std::move(token), std::move(cancel));
    };
    s.saveWords = [](WordsBatchRequest request, QString token) {
        return NorvelAPI::saveWords(std::move(request), std::move(token));
    };
    s.resolveOwnProvider = [](const QString &defaultModel) { return LocalAI::resolveConfig(defaultModel); };
    s.completeOwnProvider = [](QString prompt, LocalAI::Config config, int maxTokens, double timeoutSeconds,
                               platform::CancelToken cancel) {
        return LocalAI::complete(std::move(prompt), std::move(config), std::nullopt, std::nullopt, {}, maxTokens,
                                 timeoutSeconds, std::move(cancel));
    };
    return s;
}

AppState::AppState(QObject *parent)
    : AppState(Dependencies{}, parent)
{
}

AppState::AppState(AuthManager *authManager, QObject *parent)
    : AppState(Dependencies{authManager, nullptr, nullptr, {}}, parent)
{
}

AppState::AppState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_authManager(dependencies.authManager ? dependencies.authManager : new AuthManager(this))
    , m_permissionMonitor(dependencies.permissionMonitor ? dependencies.permissionMonitor
                                                         : new PermissionMonitor({}, this))
    , m_preferences(dependencies.preferences ? dependencies.preferences : &platform::Preferences::standard())
    , m_services(std::move(dependencies.services))
{
    m_authManager->setParent(this);
    m_permissionMonitor->setParent(this);
    const Services standard = Services::standard();
    if (!m_services.translate)
        m_services.translate = standard.translate;
    if (!m_services.chunkSentence)
        m_services.chunkSentence = standard.chunkSentence;
    if (!m_services.saveWords)
        m_services.saveWords = standard.saveWords;
    if (!m_services.resolveOwnProvider)
        m_services.resolveOwnProvider = standard.resolveOwnProvider;
    if (!m_services.completeOwnProvider)
        m_services.completeOwnProvider = standard.completeOwnProvider;

    // Qt connections end with either object, which is the weak hold both ways.
    connect(m_authManager, &AuthManager::authChanged, this, &AppState::changed);
    connect(m_permissionMonitor, &PermissionMonitor::hasAccessibilityChanged, this, &AppState::changed);
}

AppState::~AppState() = default;

// ---- Published fields ---------------------------------------------------------

void AppState::setSelectedText(const QString &value)
{
    m_selectedText = value;
    Q_EMIT selectedTextChanged();
    Q_EMIT changed();
}

void AppState::setContextSentence(const QString &value)
{
    m_contextSentence = value;
    Q_EMIT contextSentenceChanged();
    Q_EMIT changed();
}

void AppState::setSourceURL(const QString &value)
{
    m_sourceURL = value;
    Q_EMIT sourceURLChanged();
    Q_EMIT changed();
}

void AppState::setCandidateChips(const QStringList &value)
{
    m_candidateChips = value;
    Q_EMIT candidateChipsChanged();
    Q_EMIT changed();
}

void AppState::setTranslation(const std::optional<QString> &value)
{
    m_translation = value;
    Q_EMIT translationChanged();
    Q_EMIT changed();
}

void AppState::setTranslationError(const std::optional<QString> &value)
{
    m_translationError = value;
    Q_EMIT translationErrorChanged();
    Q_EMIT changed();
}

void AppState::setTranslationLoading(bool value)
{
    m_translationLoading = value;
    Q_EMIT translationLoadingChanged();
    Q_EMIT changed();
}

void AppState::setDetectedLang(const QString &value)
{
    m_detectedLang = value;
    Q_EMIT detectedLangChanged();
    Q_EMIT changed();
}

void AppState::setLastResult(const std::optional<BatchSubmitResult> &value)
{
    m_lastResult = value;
    Q_EMIT lastResultChanged();
    Q_EMIT changed();
}

void AppState::setSaveError(const std::optional<QString> &value)
{
    m_saveError = value;
    Q_EMIT saveErrorChanged();
    Q_EMIT changed();
}

void AppState::setSaving(bool value)
{
    m_saving = value;
    Q_EMIT savingChanged();
    Q_EMIT changed();
}

void AppState::setSelectionError(std::optional<SelectionFailure> failure)
{
    m_selectionError = failure;
    Q_EMIT selectionErrorChanged();
    Q_EMIT changed();
}

void AppState::setChipsLoading(bool value)
{
    m_chipsLoading = value;
    Q_EMIT chipsLoadingChanged();
    Q_EMIT changed();
}

void AppState::setChipsError(const std::optional<QString> &value)
{
    m_chipsError = value;
    Q_EMIT chipsErrorChanged();
    Q_EMIT changed();
}

// ---- Derived texts --------------------------------------------------------------

QString AppState::englishText() const
{
    if (m_detectedLang == QLatin1String("en"))
        return m_selectedText;
    return m_translation.value_or(QString());
}

QString AppState::turkishText() const
{
    if (m_detectedLang == QLatin1String("tr"))
        return m_selectedText;
    return m_translation.value_or(QString());
}

// ---- Operations -------------------------------------------------------------------

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kTurkish = QStringLiteral("tr");

QCoro::Task<void> nothing()
{
    co_return;
}

bool isUnauthorized(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NorvelAPIError &e) {
        return e.kind() == NorvelAPIError::Kind::Unauthorized;
    } catch (...) {
        return false;
    }
}

// A time-out of the request, whether the transport raised it directly or the
// client carried it inside its network failure.
bool isTimeout(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NorvelAPIError &e) {
        return e.transportKind() == platform::TransportError::Kind::Timeout;
    } catch (const platform::TransportError &e) {
        return e.kind() == platform::TransportError::Kind::Timeout;
    } catch (...) {
        return false;
    }
}

bool hasLetter(const QString &text)
{
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint c) { return QChar::isLetter(char32_t(c)); });
}

} // namespace

void AppState::handleSelectedText(const QString &text, const std::optional<QString> &context)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    ++m_generation;

    setSelectedText(UnicodeText::graphemePrefix(trimmed, maxSelectionChars));
    QString sentence = context ? context->trimmed() : QString();
    if (sentence.isEmpty())
        sentence = trimmed;
    setContextSentence(UnicodeText::graphemePrefix(sentence, maxSelectionChars));

    setSourceURL(QString());
    setCandidateChips({});
    setChipsLoading(true);
    setChipsError(std::nullopt);
    setTranslation(std::nullopt);
    setTranslationError(std::nullopt);
    setTranslationLoading(true);
    setLastResult(std::nullopt);
    setSaveError(std::nullopt);
    setSelectionError(std::nullopt);

    // The whole selection decides the language, not its 1024-character cut.
    const QString lang = LanguageDetector::detect(trimmed);
    setDetectedLang(lang);

    QPointer<AppState> self(this);
    m_translateTask.cancel();
    m_translateTask = platform::spawn(this, [self, trimmed, lang](platform::CancelToken cancel) {
        return self ? self->runTranslation(trimmed, lang, std::move(cancel)) : nothing();
    });

    // For Turkish the candidates come from the English translation, started
    // once it has arrived; the cancelled handle stays until then.
    m_chunkTask.cancel();
    if (lang == kEnglish)
        startChunkTask(trimmed);
}

void AppState::clearPending()
{
    ++m_generation;
    m_translateTask.cancel();
    m_chunkTask.cancel();
    setSelectedText(QString());
    setContextSentence(QString());
    setSourceURL(QString());
    setCandidateChips({});
    setChipsLoading(false);
    setChipsError(std::nullopt);
    setTranslation(std::nullopt);
    setTranslationError(std::nullopt);
    setTranslationLoading(false);
    setLastResult(std::nullopt);
    setSaveError(std::nullopt);
    setSaving(false);
    setSelectionError(std::nullopt);
}

void AppState::startChunkTask(const QString &text)
{
    QPointer<AppState> self(this);
    m_chunkTask = platform::spawn(this, [self, text](platform::CancelToken cancel) {
        return self ? self->runChunking(text, std::move(cancel)) : nothing();
    });
}

QCoro::Task<void> AppState::runTranslation(QString text, QString sourceLang, platform::CancelToken cancel)
{
    // Work of a replaced or reset selection (or of a model that is gone)
    // writes nothing.
    QPointer<AppState> self(this);
    const auto superseded = [&self, &cancel] { return !self || cancel.isCancelled(); };

    const QString target = sourceLang == kEnglish ? kTurkish : kEnglish;
    const QString cut = UnicodeText::graphemePrefix(text, maxSelectionChars);

    const auto succeed = [this, &sourceLang](const QString &value) {
        setTranslation(value);
        setTranslationError(std::nullopt);
        setTranslationLoading(false);
        if (sourceLang == kTurkish) {
            m_chunkTask.cancel();
            startChunkTask(value);
        }
    };

    // The user's own provider first; its failure is never shown, only logged.
    if (const std::optional<LocalAI::Config> config = m_services.resolveOwnProvider(QStringLiteral("claude-sonnet-4-6"))) {
        const QString prompt = LocalAI::translatePrompt(cut, sourceLang, target);
        std::optional<QString> answer;
        std::exception_ptr failure;
        try {
            auto completing =
                m_services.completeOwnProvider(prompt, *config, ownProviderMaxTokens, ownProviderTimeoutSeconds, cancel);
            answer = co_await std::move(completing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (superseded())
            co_return;
        if (answer) {
            const QString trimmed = answer->trimmed();
            if (!trimmed.isEmpty()) {
                succeed(trimmed);
                co_return;
            }
        } else {
            nlog(QStringLiteral("[AppState] BYO çeviri başarısız — backend'e düşülüyor: ") + describeException(failure));
        }
    }

    auto tokenTask = m_authManager->getValidToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (superseded())
        co_return;
    if (!token) {
        setTranslationLoading(false);
        setTranslationError(QStringLiteral("Önce giriş yapman gerekiyor"));
        if (sourceLang == kTurkish) {
            setChipsLoading(false);
            setChipsError(QStringLiteral("Kelimeler için Norvel'ya giriş yap"));
        }
        co_return;
    }

    bool retried = false;
    for (;;) {
        std::optional<TranslateResponse> response;
        std::exception_ptr failure;
        try {
            auto sending = m_services.translate(TranslateRequest{cut, sourceLang, target}, *token, cancel);
            response = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (superseded())
            co_return;
        if (response) {
            // The service's text is shown exactly as it came.
            succeed(response->text);
            co_return;
        }
        if (isUnauthorized(failure)) {
            setTranslationLoading(false);
            setTranslationError(QStringLiteral("Oturum süresi dolmuş — yeniden giriş yap"));
            if (sourceLang == kTurkish) {
                setChipsLoading(false);
                setChipsError(QStringLiteral("Oturum süresi dolmuş"));
            }
            m_authManager->signOut();
            co_return;
        }
        setTranslationError(isTimeout(failure) ? QStringLiteral("Çeviri zaman aşımı") : describeException(failure));
        if (!retried) {
            retried = true;
            auto pause = platform::Clock::instance().sleepFor(retryPause, cancel);
            co_await std::move(pause);
            if (superseded())
                co_return;
            continue;
        }
        setTranslationLoading(false);
        if (sourceLang == kTurkish) {
            setChipsLoading(false);
            if (!m_chipsError)
                setChipsError(QStringLiteral("Çeviri alınamadı, kelimeler üretilemedi"));
        }
        co_return;
    }
}

QCoro::Task<void> AppState::runChunking(QString text, platform::CancelToken cancel)
{
    QPointer<AppState> self(this);
    const auto superseded = [&self, &cancel] { return !self || cancel.isCancelled(); };
    const QString signInHint = QStringLiteral("Kelimeler için Norvel'ya giriş yap");

    auto tokenTask = m_authManager->getValidToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (superseded())
        co_return;
    if (!token) {
        setChipsError(signInHint);
        setChipsLoading(false);
        co_return;
    }

    bool retried = false;
    for (;;) {
        std::optional<SentenceChunkResponse> response;
        std::exception_ptr failure;
        try {
            // The whole sentence, without the 1024-character cut.
            auto sending = m_services.chunkSentence(SentenceChunkRequest{text}, *token, cancel);
            response = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (superseded())
            co_return;
        if (response) {
            const QStringList chips = filterChunks(response->chunks);
            setCandidateChips(chips);
            setChipsError(chips.isEmpty() ? std::optional<QString>(QStringLiteral("Kelime adayı bulunamadı"))
                                          : std::nullopt);
            setChipsLoading(false);
            co_return;
        }
        if (isUnauthorized(failure)) {
            setChipsError(signInHint);
            setChipsLoading(false);
            co_return;
        }
        setChipsError(QStringLiteral("Kelimeler alınamadı"));
        if (!retried) {
            retried = true;
            auto pause = platform::Clock::instance().sleepFor(retryPause, cancel);
            co_await std::move(pause);
            if (superseded())
                co_return;
            continue;
        }
        setChipsLoading(false);
        co_return;
    }
}

QStringList AppState::filterChunks(const std::vector<SentenceChunkItem> &items)
{
    static const QSet<QString> stopWords = {QStringLiteral("a"), QStringLiteral("an"), QStringLiteral("the")};
    QStringList result;
    QSet<QString> taken;
    for (const SentenceChunkItem &item : items) {
        QString t = item.text.trimmed();
        if (t.isEmpty() || !hasLetter(t))
            continue;
        const QString key = UnicodeText::lowercased(t);
        if (stopWords.contains(key) || taken.contains(key))
            continue;
        // Taken before the cut, so repeats are judged on the whole text.
        taken.insert(key);
        if (UnicodeText::graphemeCount(t) > maxChipChars)
            t = UnicodeText::graphemePrefix(t, maxChipChars);
        // A chip is known by its text: two long candidates that differ only
        // after the cut would be one chip shown twice.
        if (result.contains(t))
            continue;
        result.append(t);
        if (result.size() == maxChips)
            break;
    }
    return result;
}

QCoro::Task<void> AppState::saveSelected(QStringList words)
{
    QPointer<AppState> self(this);
    // The words belong to the selection shown when the user chose them.
    const quint64 generation = m_generation;

    auto tokenTask = m_authManager->getValidToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (!self || m_generation != generation)
        co_return; // the words would go out with another selection's sentence
    if (!token) {
        setSaveError(QStringLiteral("Önce giriş yapman gerekiyor"));
        co_return;
    }
    if (words.isEmpty())
        co_return;

    setSaving(true);
    setSaveError(std::nullopt);

    QString sentence;
    const QString translated = m_translation.value_or(QString()).trimmed();
    if (m_detectedLang == kTurkish && !translated.isEmpty())
        sentence = translated; // the English sentence the words were taken from
    else if (!m_contextSentence.isEmpty())
        sentence = m_contextSentence;
    else
        sentence = m_selectedText;

    WordsBatchRequest request;
    for (const QString &word : words)
        request.items.push_back(WordsBatchItem{word});
    request.sourceSentence = UnicodeText::graphemePrefix(sentence, maxSelectionChars);
    request.sourceType = QStringLiteral("share_sheet");
    request.generationMode = m_preferences->stringValue(QStringLiteral("norvel.words.generationMode"));

    const quint64 serial = ++m_saveSerial;
    std::optional<WordsBatchResponse> response;
    std::exception_ptr failure;
    try {
        auto sending = m_services.saveWords(std::move(request), *token);
        response = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (m_generation != generation) {
        // A newer selection is shown: its fields stay as they are. Only the
        // busy flag this save set is released, unless a later save holds it.
        if (serial == m_saveSerial && m_saving)
            setSaving(false);
        if (isUnauthorized(failure))
            m_authManager->signOut();
        co_return;
    }

    if (response) {
        setLastResult(BatchSubmitResult::success(std::move(*response)));
        setSaving(false);
        co_return;
    }
    setSaving(false);
    if (isUnauthorized(failure)) {
        setSaveError(QStringLiteral("Oturum süresi dolmuş"));
        m_authManager->signOut();
        co_return;
    }
    const QString message = describeException(failure);
    setSaveError(message);
    setLastResult(BatchSubmitResult::failure(message));
}

} // namespace norvel
