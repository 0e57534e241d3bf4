#include "support/ScriptedAudioOutput.h"

#include <functional>

namespace norvel::test {

struct ScriptedAudioOutput::Hub
{
    struct Entry
    {
        const void *stream = nullptr;
        size_t size = 0;
        std::function<void()> onPlayed;
    };
    mutable std::mutex mutex;
    std::optional<QString> failure;
    int opened = 0;
    int stops = 0;
    qint64 samples = 0;
    std::deque<Entry> queue;
};

namespace {
class Stream final : public platform::AudioOutput
{
public:
    Stream(std::shared_ptr<ScriptedAudioOutput::Hub> hub, int rate) : m_hub(std::move(hub)), m_rate(rate) {}
    ~Stream() override { drop(); }

    int sampleRate() const override { return m_rate; }
    void enqueue(std::vector<float> samples, std::function<void()> onPlayed) override
    {
        std::scoped_lock lock(m_hub->mutex);
        m_hub->samples += qint64(samples.size());
        m_hub->queue.push_back({this, samples.size(), std::move(onPlayed)});
    }
    void stop() override
    {
        {
            std::scoped_lock lock(m_hub->mutex);
            ++m_hub->stops;
        }
        drop();
    }

private:
    void drop()
    {
        std::deque<ScriptedAudioOutput::Hub::Entry> dropped; // callbacks freed outside the lock
        std::scoped_lock lock(m_hub->mutex);
        for (auto it = m_hub->queue.begin(); it != m_hub->queue.end();) {
            if (it->stream == this) {
                dropped.push_back(std::move(*it));
                it = m_hub->queue.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::shared_ptr<ScriptedAudioOutput::Hub> m_hub;
    int m_rate;
};
} // namespace

ScriptedAudioOutput::ScriptedAudioOutput() : m_hub(std::make_shared<Hub>())
{
    platform::AudioOutput::setFactory(
        [hub = m_hub](int rate, QString *error) -> std::unique_ptr<platform::AudioOutput> {
            std::scoped_lock lock(hub->mutex);
            if (hub->failure || rate <= 0) {
                if (error)
                    *error = hub->failure.value_or(QStringLiteral("bad rate"));
                return nullptr;
            }
            ++hub->opened;
            return std::make_unique<Stream>(hub, rate);
        });
}

ScriptedAudioOutput::~ScriptedAudioOutput()
{
    platform::AudioOutput::setFactory(nullptr);
}

void ScriptedAudioOutput::setOpenFailure(std::optional<QString> text)
{
    std::scoped_lock lock(m_hub->mutex);
    m_hub->failure = std::move(text);
}

int ScriptedAudioOutput::opened() const
{
    std::scoped_lock lock(m_hub->mutex);
    return m_hub->opened;
}

int ScriptedAudioOutput::stops() const
{
    std::scoped_lock lock(m_hub->mutex);
    return m_hub->stops;
}

int ScriptedAudioOutput::queued() const
{
    std::scoped_lock lock(m_hub->mutex);
    return int(m_hub->queue.size());
}

qint64 ScriptedAudioOutput::samplesEnqueued() const
{
    std::scoped_lock lock(m_hub->mutex);
    return m_hub->samples;
}

std::vector<size_t> ScriptedAudioOutput::queuedSizes() const
{
    std::scoped_lock lock(m_hub->mutex);
    std::vector<size_t> sizes;
    for (const auto &e : m_hub->queue)
        sizes.push_back(e.size);
    return sizes;
}

bool ScriptedAudioOutput::playNext()
{
    Hub::Entry entry;
    {
        std::scoped_lock lock(m_hub->mutex);
        if (m_hub->queue.empty())
            return false;
        entry = std::move(m_hub->queue.front());
        m_hub->queue.pop_front();
    }
    if (entry.onPlayed)
        entry.onPlayed();
    return true;
}

void ScriptedAudioOutput::playAll()
{
    while (playNext()) {
    }
}

} // namespace norvel::test
