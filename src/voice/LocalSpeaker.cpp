#include "voice/LocalSpeaker.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "voice/ChunkPlayer.h"
#include "voice/RunBlocking.h"

#include <QPointer>
#include <QThreadPool>

namespace norvel {

using platform::SharedTask;
using platform::SpeechGenerationOptions;
using platform::SpeechSynthesisPipeline;

namespace {

const QString kVariant = QStringLiteral("Qwen3-TTS-0.6B");

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

QCoro::Task<void> awaitQuietly(SharedTask<void> task)
{
    if (!task.isValid())
        co_return;
    try {
        co_await task.result();
    } catch (...) {
    }
}

QCoro::Task<void> runWarmup(std::shared_ptr<SpeechSynthesisPipeline> tts)
{
    const qint64 start = platform::Clock::instance().monotonicMs();
    auto work = [tts] {
        try {
            tts->prewarmModels();
        } catch (...) {
        }
        SpeechGenerationOptions options;
        options.concurrentWorkerCount = 0;
        try {
            tts->generate(QStringLiteral("Hi."), QStringLiteral("aiden"), std::nullopt, options, {}, nullptr);
        } catch (...) {
        }
    };
    co_await detail::runBlocking(std::move(work));
    nlog(
        QStringLiteral("[Agent.Boot] tts warmup: %1s").arg(seconds(platform::Clock::instance().monotonicMs() - start)));
}

enum class Outcome { Done, Cancelled, Failed };
struct Generation
{
    Outcome outcome = Outcome::Done;
    QString error;
};

QCoro::Task<void> runSpeech(SharedTask<void> previous, SharedTask<void> warmup,
                            std::shared_ptr<SpeechSynthesisPipeline> tts, QString text, QString voice,
                            std::shared_ptr<ChunkPlayer> player, LocalSpeaker::AudioTap tap, int sampleRate,
                            std::shared_ptr<std::atomic<bool>> cancel)
{
    // Two generations never overlap: the cancelled one ends first.
    co_await awaitQuietly(previous);
    co_await awaitQuietly(warmup);
    auto work = [tts, text, voice, player, tap, sampleRate, cancel]() {
        Generation result;
        try {
            if (cancel->load())
                throw platform::SpeechSynthesisCancelled();
            const SpeechGenerationOptions options;
            tts->generate(
                text, voice, QStringLiteral("english"), options,
                [&](const std::vector<float> &chunk) {
                    player->enqueue(chunk);
                    if (tap)
                        tap(chunk, double(sampleRate));
                    return false;
                },
                cancel.get());
        } catch (const platform::SpeechSynthesisCancelled &) {
            result.outcome = Outcome::Cancelled;
        } catch (...) {
            result.outcome = Outcome::Failed;
            result.error = describeException(std::current_exception());
        }
        return result;
    };
    const Generation result = co_await detail::runBlocking(std::move(work));
    switch (result.outcome) {
    case Outcome::Done:
        player->finish();
        break;
    case Outcome::Cancelled:
        break; // whoever cancelled has stopped the player
    case Outcome::Failed:
        nlog(QStringLiteral("[Agent.LocalSpeaker] konuşma hatası: ") + result.error);
        player->stopWithEnd();
        break;
    }
}

} // namespace

LocalSpeaker::LocalSpeaker(std::shared_ptr<platform::SpeechSynthesisEngine> engine, QObject *parent)
    : QObject(parent), m_engine(std::move(engine))
{
}

LocalSpeaker::~LocalSpeaker()
{
    stop();
}

void LocalSpeaker::setLoadState(LoadState state)
{
    m_loadState = std::move(state);
}

QCoro::Task<void> LocalSpeaker::preload(std::function<void(double)> progress)
{
    if (m_tts)
        co_return;
    setLoadState({LoadState::Kind::Downloading, {}});
    QPointer<LocalSpeaker> guard(this);
    auto engine = m_engine;
    const QString label = engine->label();
    try {
        auto download = [engine, progress] {
            return engine->downloadModel(kVariant, [progress](double fraction) {
                if (progress)
                    progress(fraction);
            });
        };
        const QString folder = co_await detail::runBlocking(std::move(download));
        if (progress)
            progress(1.0);
        const qint64 start = platform::Clock::instance().monotonicMs();
        auto create = [engine, folder] { return engine->createPipeline(kVariant, folder); };
        auto pipeline = co_await detail::runBlocking(std::move(create));
        if (!pipeline)
            throw MessageError(QStringLiteral("ses modeli yüklenemedi"));
        nlog(QStringLiteral("[Agent.Boot] tts yükleme: %1s")
                 .arg(seconds(platform::Clock::instance().monotonicMs() - start)));
        if (!guard)
            co_return;
        m_tts = std::move(pipeline);
        setLoadState({LoadState::Kind::Ready, {}});
        nlog(QStringLiteral("[Agent.LocalSpeaker] ") + label + QStringLiteral(" hazır: Qwen3-TTS-0.6B"));
    } catch (...) {
        const auto error = std::current_exception();
        const QString description = describeException(error);
        if (guard)
            setLoadState({LoadState::Kind::Failed, description});
        nlog(QStringLiteral("[Agent.LocalSpeaker] ") + label + QStringLiteral(" yükleme hatası: ") + description);
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> LocalSpeaker::warmup()
{
    if (m_warmupTask.isValid() || !m_tts)
        co_return;
    auto tts = m_tts;
    m_warmupTask = SharedTask<void>::start([tts] { return runWarmup(tts); });
    auto task = m_warmupTask;
    co_await task.result();
}

void LocalSpeaker::setAudioTap(AudioTap tap)
{
    m_audioTap = std::move(tap);
}

void LocalSpeaker::speak(const QString &text, const QString &voice, float rate, Progress onProgress,
                         std::function<void()> onFinish)
{
    if (!m_tts)
        return;
    stop();
    const int sampleRate = m_tts->outputSampleRate();
    auto player = ChunkPlayer::create(sampleRate, 2.0f * rate);
    if (!player) {
        nlog(QStringLiteral("[Agent.LocalSpeaker] ChunkPlayer oluşturulamadı (format hatası)"));
        m_currentPlayer.reset();
        // Nothing will be spoken; the reply still ends, so its caption does not hang.
        if (onFinish)
            QThreadPool::globalInstance()->start(std::move(onFinish));
        return;
    }
    player->setOnProgress(std::move(onProgress));
    player->setOnNaturalEnd(std::move(onFinish));
    m_currentPlayer = player;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_speakCancel = cancel;
    auto previous = m_speakTask;
    auto warmupTask = m_warmupTask;
    auto tts = m_tts;
    auto tap = m_audioTap;
    m_speakTask = SharedTask<void>::start(
        [=] { return runSpeech(previous, warmupTask, tts, text, voice, player, tap, sampleRate, cancel); });
}

void LocalSpeaker::stop()
{
    if (m_speakCancel)
        m_speakCancel->store(true);
    if (m_currentPlayer)
        m_currentPlayer->stop();
}

} // namespace norvel
