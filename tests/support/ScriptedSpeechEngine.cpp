#include "support/ScriptedSpeechEngine.h"

#include <cmath>

namespace norvel::test {

namespace {
class ScriptedPipeline final : public platform::SpeechSynthesisPipeline
{
public:
    explicit ScriptedPipeline(ScriptedSpeechEngine *engine) : m_engine(engine) {}
    int outputSampleRate() const override { return m_engine->sampleRate; }
    void prewarmModels() override { m_engine->prewarm(); }
    void generate(const QString &text, const QString &voice, const std::optional<QString> &language,
                  const platform::SpeechGenerationOptions &options, const ChunkCallback &onChunk,
                  const std::atomic<bool> *cancel) override
    {
        m_engine->generate({text, voice, language, options, bool(onChunk)}, onChunk, cancel);
    }

private:
    ScriptedSpeechEngine *m_engine;
};

void throwIfCancelled(const std::atomic<bool> *cancel)
{
    if (cancel && cancel->load())
        throw platform::SpeechSynthesisCancelled();
}
} // namespace

std::vector<float> samplesOf(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * 0.05));
    return samples;
}

QString ScriptedSpeechEngine::downloadModel(const QString &, const std::function<void(double)> &progress)
{
    {
        std::scoped_lock lock(m_mutex);
        ++m_downloads;
    }
    if (!available)
        throw MessageError(QStringLiteral("Bu sistemde cihaz üstü ses motoru yok; yanıtlar sistem sesiyle okunacak."));
    for (double step : progressSteps)
        if (progress)
            progress(step);
    if (downloadFailure)
        throw MessageError(*downloadFailure);
    return QStringLiteral("/scripted/model");
}

std::shared_ptr<platform::SpeechSynthesisPipeline> ScriptedSpeechEngine::createPipeline(const QString &,
                                                                                        const QString &)
{
    if (gateLoad)
        m_loadGate.acquire();
    if (pipelineFailure)
        throw MessageError(*pipelineFailure);
    return std::make_shared<ScriptedPipeline>(this);
}

void ScriptedSpeechEngine::queueGeneration(Generation generation)
{
    std::scoped_lock lock(m_mutex);
    m_scripts.push_back(std::move(generation));
}

std::vector<ScriptedSpeechEngine::Call> ScriptedSpeechEngine::calls() const
{
    std::scoped_lock lock(m_mutex);
    return m_calls;
}

int ScriptedSpeechEngine::downloads() const
{
    std::scoped_lock lock(m_mutex);
    return m_downloads;
}

int ScriptedSpeechEngine::prewarms() const
{
    std::scoped_lock lock(m_mutex);
    return m_prewarms;
}

int ScriptedSpeechEngine::maxConcurrentGenerations() const
{
    std::scoped_lock lock(m_mutex);
    return m_maxRunning;
}

int ScriptedSpeechEngine::generationsRunning() const
{
    std::scoped_lock lock(m_mutex);
    return m_running;
}

void ScriptedSpeechEngine::prewarm()
{
    {
        std::scoped_lock lock(m_mutex);
        ++m_prewarms;
    }
    if (failPrewarm)
        throw MessageError(QStringLiteral("prewarm failed"));
}

void ScriptedSpeechEngine::generate(const Call &call, const platform::SpeechSynthesisPipeline::ChunkCallback &onChunk,
                                    const std::atomic<bool> *cancel)
{
    Generation script;
    {
        std::scoped_lock lock(m_mutex);
        m_calls.push_back(call);
        // The warm-up's generation has no chunk callback and takes no script.
        if (onChunk && !m_scripts.empty()) {
            script = std::move(m_scripts.front());
            m_scripts.pop_front();
        }
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
    }
    struct Leave
    {
        ScriptedSpeechEngine *self;
        ~Leave()
        {
            std::scoped_lock lock(self->m_mutex);
            --self->m_running;
        }
    } leave{this};
    if (!onChunk && gateWarmup)
        m_loadGate.acquire();
    for (auto &chunk : script.chunks) {
        if (script.gated) {
            while (!m_permits.tryAcquire(1, 5))
                throwIfCancelled(cancel);
        }
        throwIfCancelled(cancel);
        if (onChunk && onChunk(chunk))
            return;
    }
    throwIfCancelled(cancel);
    if (script.failAfterChunks)
        throw MessageError(*script.failAfterChunks);
}

} // namespace norvel::test
