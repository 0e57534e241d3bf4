#include "translate/AppState.h"

#include "backend/AuthManager.h"
#include "backend/NorvelAPI.h"
#include "backend/UnicodeText.h"
#include "platform/Preferences.h"
#include "shell/PermissionMonitor.h"

namespace norvel {

AppState::Services AppState::Services::standard()
{
    Services s;
    s.translate = [](TranslateRequest request, QString token, platform::CancelToken) {
        return NorvelAPI::translate(std::move(request), std::move(token));
    };
    s.chunkSentence = [](SentenceChunkRequest request, QString token, platform::CancelToken) {
        return NorvelAPI::chunkSentence(std::move(request), std::move(token));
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

void AppState::handleSelectedText(const QString &text, const std::optional<QString> &context)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    ++m_generation;
    setSelectedText(UnicodeText::graphemePrefix(trimmed, maxSelectionChars));
    // The work of the selection is started by the translation requests.
    (void)context;
}

void AppState::clearPending()
{
    ++m_generation;
    m_translateTask.cancel();
    m_chunkTask.cancel();
    setSelectedText({});
    setContextSentence({});
    setSourceURL({});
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

QCoro::Task<void> AppState::saveSelected(QStringList words)
{
    (void)words;
    co_return;
}

QStringList AppState::filterChunks(const std::vector<SentenceChunkItem> &items)
{
    (void)items;
    return {};
}

QCoro::Task<void> AppState::runTranslation(QString text, QString sourceLang, platform::CancelToken cancel)
{
    (void)text;
    (void)sourceLang;
    (void)cancel;
    co_return;
}

QCoro::Task<void> AppState::runChunking(QString text, platform::CancelToken cancel)
{
    (void)text;
    (void)cancel;
    co_return;
}

void AppState::startChunkTask(const QString &text)
{
    (void)text;
}

} // namespace norvel
