#include "voice/WhisperTranscriber.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerEngine.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <filesystem>
#include <random>
#include <system_error>

namespace norvel {

using platform::DecodingOptions;

namespace {

const QString kModelPreference = QStringLiteral("norvel.whisper.model");
const QString kLanguagesPreference = QStringLiteral("norvel.dictation.languages");
const QString kTermsPreference = QStringLiteral("norvel.dictation.terms");
constexpr double kSampleRate = 16000.0;

QString seconds(double value)
{
    return QString::number(value, 'f', 1);
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Free space where the folder is or would be made; none when unknown.
std::optional<qint64> freeBytes(const QString &folder)
{
    std::error_code error;
    std::filesystem::path path(folder.toStdString());
    while (path.has_parent_path() && path != path.parent_path() && !std::filesystem::exists(path, error))
        path = path.parent_path();
    const auto space = std::filesystem::space(path, error);
    if (error)
        return std::nullopt;
    return qint64(space.available);
}

QString sizeText(qint64 bytes)
{
    if (bytes >= 1000LL * 1000 * 1000)
        return QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / (1000 * 1000)) + QStringLiteral(" MB");
}

// The printed form of a failure for the log: the kind of error as well as its text.
QString printedError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError &e) {
        return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(e.domain()).arg(e.code()).arg(e.errorDescription());
    } catch (...) {
        return describeException(error);
    }
}

} // namespace

WhisperTranscriber::WhisperTranscriber(std::shared_ptr<platform::SpeechRecognitionEngine> engine,
                                       QObject *parent)
    : QObject(parent), m_engine(std::move(engine))
{
    if (!m_engine)
        m_engine = std::make_shared<platform::WhisperServerEngine>();
}

WhisperTranscriber::~WhisperTranscriber() = default;

const QList<WhisperModelOption> &WhisperTranscriber::catalog()
{
    static const QList<WhisperModelOption> rows = {
        {QStringLiteral("large-v3_947MB"), QStringLiteral("Dengeli — large-v3 (sıkıştırılmış)"),
         QStringLiteral("Önerilen. Tam modelin 32 katmanlı çözücüsü, sıkıştırılmış hâlde: açılış saniyeler sürer, "
                        "isabet tam modele yakın."),
         0.9},
        {QStringLiteral("large-v3_turbo"), QStringLiteral("Tam — large-v3"),
         QStringLiteral("En isabetli, ama en pahalısı: 3 GB yer kaplar ve HER açılışta belleğe yüklenmesi "
                        "dakikalarca sürer."),
         3.1},
        {QStringLiteral("large-v3-v20240930_turbo"), QStringLiteral("Hızlı — large-v3-turbo"),
         QStringLiteral("OpenAI'nin distile turbosu. Ölçümde uzun kayıtlarda cümle atladı (6/10) — yalnız kısa "
                        "dikte için."),
         1.6},
    };
    return rows;
}

QString WhisperTranscriber::defaultTerms()
{
    return QStringLiteral("component, refactor, deploy, staging, production, commit, pull request, merge, rebase, "
                          "branch, review, revert, feature, implement, bug, fix, test, coverage, build, release, "
                          "endpoint, backend, frontend, database, migration, cache, token, prompt, model, agent, "
                          "repository, issue, debug");
}

std::optional<WhisperModelOption> WhisperTranscriber::selectedModel()
{
    const auto chosen = platform::Preferences::standard().stringValue(kModelPreference);
    if (chosen) {
        for (const auto &row : catalog())
            if (row.variant == *chosen)
                return row;
    }
    for (const auto &row : catalog())
        if (installedBytes(row.variant))
            return row;
    return std::nullopt;
}

std::optional<QString> WhisperTranscriber::modelFolder(const QString &variant)
{
    // Only catalogue rows make a path: the folder is removed recursively by
    // deleteModel, so caller text must never be able to point elsewhere.
    const bool known = std::any_of(catalog().begin(), catalog().end(),
                                   [&](const WhisperModelOption &row) { return row.variant == variant; });
    if (!known)
        return std::nullopt;
    const QString documents = platform::Paths::documents();
    if (documents.isEmpty())
        return std::nullopt;
    return QDir(documents).filePath(QStringLiteral("huggingface/models/")
                                    + QLatin1String(platform::SpeechRecognitionEngine::modelRepository)
                                    + QStringLiteral("/openai_whisper-") + variant);
}

std::optional<qint64> WhisperTranscriber::installedBytes(const QString &variant)
{
    const auto folder = modelFolder(variant);
    if (!folder)
        return std::nullopt;
    const QFileInfo info(*folder);
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    // A download under way (or broken off) keeps its partial file here: until
    // the marker is written last, the folder holds no model.
    if (!QFileInfo(QDir(*folder).filePath(QStringLiteral("config.json"))).isFile())
        return std::nullopt;
    qint64 total = 0;
    bool found = false;
    QDirIterator it(*folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo item = it.fileInfo();
        if (!item.isFile())
            continue;
        total += item.size();
        found = true;
    }
    if (!found)
        return std::nullopt;
    return total;
}

void WhisperTranscriber::deleteModel(const QString &variant)
{
    const auto folder = modelFolder(variant);
    if (!folder)
        return;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(folder->toStdString()), error);
    if (error)
        throw MessageError(QString::fromLocal8Bit(error.message().c_str()));
    nlog(QStringLiteral("[Agent.Whisper] model silindi: ") + variant);
}

QStringList WhisperTranscriber::candidateLanguages()
{
    QStringList result;
    const auto stored = platform::Preferences::standard().stringArrayValue(kLanguagesPreference);
    if (!stored)
        return result;
    for (const QString &entry : *stored) {
        const QString lower = entry.toLower();
        if (!lower.isEmpty())
            result.append(lower);
    }
    return result;
}

void WhisperTranscriber::setLoadState(LoadState state)
{
    if (m_loadState == state)
        return;
    m_loadState = std::move(state);
    Q_EMIT loadStateChanged();
}

QCoro::Task<WhisperTranscriber::PipelinePtr> WhisperTranscriber::loadIfNeeded(Progress progress,
                                                                             std::optional<platform::CancelToken> wait)
{
    if (m_pipe)
        co_return PipelinePtr(m_pipe); // a copy: QCoro moves from an lvalue it returns
    if (m_loadTask) {
        const auto shared = *m_loadTask;
        auto waiting = wait ? shared.result(*wait) : shared.result();
        co_return co_await std::move(waiting);
    }
    const quint64 generation = m_generation;
    const platform::CancelToken cancel;
    m_loadCancel = cancel;
    const auto task = platform::SharedTask<PipelinePtr>::start(
        [this, progress, generation, cancel] { return load(progress, generation, cancel); });
    m_loadTask = task;
    QPointer<WhisperTranscriber> guard(this);
    std::exception_ptr failure;
    PipelinePtr pipe;
    try {
        auto waiting = wait ? task.result(*wait) : task.result();
        pipe = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only this load is forgotten, once it failed; a newer one started
        // after unload() stays, and so does one this caller only stopped
        // waiting for.
        if (guard && task.isFinished() && m_loadTask && *m_loadTask == task)
            m_loadTask.reset();
        std::rethrow_exception(failure);
    }
    co_return pipe;
}

QCoro::Task<WhisperTranscriber::PipelinePtr> WhisperTranscriber::load(Progress progress, quint64 generation,
                                                                      platform::CancelToken cancel)
{
    QPointer<WhisperTranscriber> guard(this);
    const auto engine = m_engine;
    const QString label = engine->label();
    if (!m_leftoversRemoved) {
        // A download broken off by a quit or a kill leaves a partial file
        // (gigabytes) that no size counts and nothing else would remove.
        m_leftoversRemoved = true;
        for (const auto &row : catalog())
            if (const auto folder = modelFolder(row.variant))
                engine->removeLeftovers(row.variant, *folder);
    }
    setLoadState(LoadState::downloading());
    std::exception_ptr failure;
    try {
        const auto model = selectedModel();
        if (!model)
            throw WhisperError(1, QStringLiteral("Konuşma modeli seçilmedi."));
        const auto folder = modelFolder(model->variant);
        if (!folder)
            throw WhisperError(2, QStringLiteral("Belgeler klasörü bulunamadı; model indirilemiyor."));
        QString path;
        if (QFileInfo(QDir(*folder).filePath(QStringLiteral("config.json"))).isFile()) {
            nlog(QStringLiteral("[Agent.Whisper] model diskte — indirme adımı atlandı"));
            if (progress)
                progress(1.0);
            path = *folder;
        } else {
            // Gigabytes that cannot fit are not started on.
            const qint64 needed = qint64(model->approxGigabytes * 1e9);
            const std::optional<qint64> free = freeBytes(*folder);
            if (free && *free < needed)
                throw WhisperError(3, QStringLiteral("Diskte yeterli yer yok: ") + model->title
                                          + QStringLiteral(" modeli için ~")
                                          + QString::number(model->approxGigabytes, 'f', 1)
                                          + QStringLiteral(" GB gerekli, boş yer ") + sizeText(*free)
                                          + QStringLiteral(". Yer açıp modeli yeniden seç."));
            auto downloading = engine->download(model->variant, *folder, progress, cancel);
            path = co_await std::move(downloading);
            if (progress)
                progress(1.0);
        }
        // Abandoned while downloading: no server is started for a model
        // nobody waits for any more.
        if (cancel.isCancelled())
            throw platform::CancelledError();
        platform::PipelineConfig config;
        config.model = model->variant;
        config.modelFolder = path;
        config.cancel = cancel;
        auto making = engine->makePipeline(config);
        PipelinePtr pipe = co_await std::move(making);
        // A load that ends after unload() is dropped: the model may have changed.
        if (!guard || generation != m_generation)
            co_return pipe;
        m_pipe = pipe;
        // Only the model in use speaks to the user.
        pipe->setNoticeHandler([guard, generation](const QString &message) {
            if (guard && generation == guard->m_generation)
                Q_EMIT guard->engineNotice(message);
        });
        setLoadState(LoadState::ready());
        nlog(QStringLiteral("[Agent.Whisper] ") + label + QStringLiteral(" hazır: ") + model->variant);
        co_return pipe;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard && generation == m_generation)
        setLoadState(LoadState::failed(describeException(failure)));
    if (cancel.isCancelled())
        nlog(QStringLiteral("[Agent.Whisper] ") + label +
             (guard && guard->m_quitting ? QStringLiteral(" yükleme bırakıldı (çıkış)")
                                         : QStringLiteral(" yükleme bırakıldı (model değişimi)")));
    else
        nlog(QStringLiteral("[Agent.Whisper] ") + label + QStringLiteral(" yükleme hatası: ") + printedError(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<void> WhisperTranscriber::preload(Progress progress)
{
    const qint64 started = platform::Clock::instance().monotonicMs();
    auto loading = loadIfNeeded(std::move(progress));
    co_await std::move(loading);
    const double elapsed = double(platform::Clock::instance().monotonicMs() - started) / 1000.0;
    nlog(QStringLiteral("[Agent.Boot] whisper yükleme: ") + seconds(elapsed) + QStringLiteral("s"));
}

QCoro::Task<void> WhisperTranscriber::warmup()
{
    if (m_warmupTask || !m_pipe)
        co_return;
    const PipelinePtr pipe = m_pipe;
    const platform::CancelToken cancel = m_calls;
    const auto task = platform::SharedTask<void>::start([pipe, cancel] { return runWarmup(pipe, cancel); });
    m_warmupTask = task;
    auto waiting = task.result();
    co_await std::move(waiting);
}

QCoro::Task<void> WhisperTranscriber::runWarmup(PipelinePtr pipe, platform::CancelToken cancel)
{
    const qint64 started = platform::Clock::instance().monotonicMs();
    nlog(QStringLiteral("[Agent.Boot] whisper prewarm başlıyor (ANE specialization)..."));
    std::vector<float> noise(32000);
    std::mt19937 generator(std::random_device{}());
    std::uniform_real_distribution<float> distribution(-0.1f, 0.1f);
    for (float &sample : noise)
        sample = distribution(generator);
    try {
        auto running = pipe->transcribe(std::move(noise), std::nullopt, cancel);
        co_await std::move(running);
    } catch (...) {
        // The warm-up only pays the first-run cost; its result does not matter.
    }
    const double elapsed = double(platform::Clock::instance().monotonicMs() - started) / 1000.0;
    nlog(QStringLiteral("[Agent.Boot] whisper prewarm: ") + seconds(elapsed) + QStringLiteral("s"));
}

QCoro::Task<void> WhisperTranscriber::waitUntilWarm()
{
    if (!m_warmupTask)
        co_return;
    const auto task = *m_warmupTask;
    try {
        auto waiting = task.result();
        co_await std::move(waiting);
    } catch (...) {
    }
}

void WhisperTranscriber::unload()
{
    // The abandoned load stops its download (it may be gigabytes) and starts
    // no server; a later load of the same model starts once it has ended.
    if (m_loadCancel)
        m_loadCancel->cancel();
    m_loadCancel.reset();
    m_pipe.reset();
    m_loadTask.reset();
    m_warmupTask.reset();
    ++m_generation;
    setLoadState(LoadState::idle());
    nlog(QStringLiteral("[Agent.Whisper] pipeline bırakıldı (model değişimi)"));
}

void WhisperTranscriber::stopLoadingForQuit()
{
    m_quitting = true;
    if (m_loadCancel)
        m_loadCancel->cancel();
    m_loadCancel.reset();
    // No pipeline comes of it any more.
    ++m_generation;
}

void WhisperTranscriber::stopTranscribingForQuit()
{
    m_quitting = true;
    m_calls.cancel();
}

QCoro::Task<QString> WhisperTranscriber::transcribe(std::vector<float> samples)
{
    QPointer<WhisperTranscriber> guard(this);
    const platform::CancelToken cancel = m_calls;
    if (cancel.isCancelled())
        throw platform::CancelledError();
    // A newly chosen model may still be loading: the quit does not wait for it.
    auto loading = loadIfNeeded({}, cancel);
    const PipelinePtr pipe = co_await std::move(loading);
    if (guard) {
        auto warming = waitUntilWarm();
        co_await std::move(warming);
    }
    auto resolving = resolveLanguage(pipe, samples, cancel);
    const std::optional<QString> language = co_await std::move(resolving);
    const QString languageLabel = language.value_or(QStringLiteral("oto"));

    auto first =
        decode(pipe, samples, termPromptOptions(pipe, language), languageLabel + QStringLiteral("+terim"), cancel);
    const QString text = co_await std::move(first);
    if (!text.isEmpty())
        co_return text;
    auto second =
        decode(pipe, std::move(samples), baseOptions(language), QStringLiteral("kurtarma ") + languageLabel, cancel);
    co_return co_await std::move(second);
}

QCoro::Task<std::optional<QString>> WhisperTranscriber::resolveLanguage(PipelinePtr pipe, std::vector<float> samples,
                                                                        platform::CancelToken cancel)
{
    const QStringList candidates = candidateLanguages();
    std::optional<QString> detected;
    try {
        auto detecting = pipe->detectLanguage(std::move(samples), cancel);
        const platform::LanguageDetection detection = co_await std::move(detecting);
        detected = detection.language;
    } catch (...) {
    }
    // A stopped detection is no failed one: nothing is decoded after it.
    if (cancel.isCancelled())
        throw platform::CancelledError();
    if (!detected) {
        nlog(QStringLiteral("[Agent.Whisper] dil tespiti başarısız — ipucusuz çözülecek"));
        if (candidates.isEmpty())
            co_return std::nullopt;
        co_return candidates.first();
    }
    if (candidates.isEmpty()) {
        nlog(QStringLiteral("[Agent.Whisper] dil: tespit=") + *detected
             + QStringLiteral(" (aday listesi yok, tespit aynen kullanılıyor)"));
        co_return detected;
    }
    const QString chosen = candidates.contains(*detected) ? *detected : candidates.first();
    nlog(QStringLiteral("[Agent.Whisper] dil: tespit=") + *detected + QStringLiteral(" → kullanılan=") + chosen
         + QStringLiteral(" (adaylar: ") + candidates.join(QStringLiteral(", ")) + QStringLiteral(")"));
    co_return chosen;
}

DecodingOptions WhisperTranscriber::baseOptions(std::optional<QString> language)
{
    DecodingOptions options; // its defaults are the values both passes use
    options.language = std::move(language);
    return options;
}

DecodingOptions WhisperTranscriber::termPromptOptions(const PipelinePtr &pipe, std::optional<QString> language)
{
    DecodingOptions options = baseOptions(std::move(language));
    const auto tokenizer = pipe->tokenizer();
    const QString terms = platform::Preferences::standard().stringValue(kTermsPreference).value_or(defaultTerms()).trimmed();
    if (terms.isEmpty())
        return options;
    const QString prompt = QStringLiteral(" ") + terms;
    // An engine without a tokenizer takes the prompt as text.
    options.promptText = prompt;
    if (!tokenizer)
        return options;
    QList<int> tokens;
    const int special = tokenizer->specialTokenBegin();
    for (int id : tokenizer->encode(prompt))
        if (id < special)
            tokens.append(id);
    options.promptTokens = tokens;
    options.usePrefillPrompt = true;
    return options;
}

QCoro::Task<QString> WhisperTranscriber::decode(PipelinePtr pipe, std::vector<float> samples, DecodingOptions options,
                                                QString label, platform::CancelToken cancel)
{
    const double audioSeconds = double(samples.size()) / kSampleRate;
    auto running = pipe->transcribe(std::move(samples), std::move(options), std::move(cancel));
    const QList<platform::TranscriptionResult> results = co_await std::move(running);
    int segmentCount = 0;
    double lastEnd = 0;
    QString text;
    for (const auto &result : results) {
        text += result.text;
        for (const auto &segment : result.segments) {
            ++segmentCount;
            lastEnd = std::max(lastEnd, segment.end);
        }
    }
    text = text.trimmed();
    const QString mark = lastEnd < audioSeconds - 2.0 ? QStringLiteral("  ← EKSİK") : QString();
    nlog(QStringLiteral("[Agent.Whisper] (") + label + QStringLiteral(") ses ") + seconds(audioSeconds)
         + QStringLiteral("s → son segment ") + seconds(lastEnd) + QStringLiteral("s, ")
         + QString::number(segmentCount) + QStringLiteral(" segment, ") + QString::number(characterCount(text))
         + QStringLiteral(" karakter") + mark);
    co_return text;
}

} // namespace norvel
