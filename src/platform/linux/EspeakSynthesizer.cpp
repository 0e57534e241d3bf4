// System voices on libespeak-ng. The library keeps one synthesizer per process
// and is not re-entrant, so every call into it (voice list, speaking, rendering
// for the recording) runs on one worker thread, one job after another. Speech
// runs far faster than real time, so a render queued behind an audible
// utterance waits only for its synthesis, not for its playback. Audible
// utterances play through AudioOutput; word ranges and the end are notified
// when playback reaches them, not when they were synthesised.
#include "platform/AudioOutput.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/SystemSynthesizer.h"

#include <QStringList>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include <dlfcn.h>

namespace norvel::platform {
namespace {

// Receives one synthesis: samples in order, word starts at their place.
class SynthSink
{
public:
    virtual ~SynthSink() = default;
    // Returns true to abort the synthesis.
    virtual bool samples(const short *data, int count) = 0;
    // position and length in code points of the text, position 1-based.
    virtual void word(int position, int length) = 0;
};

// libespeak-ng and the audio output libraries it brings (ALSA, pcaudio,
// sonic) cost every start a few milliseconds and shared objects although a
// voice is needed only when the coach speaks. The worker opens it when it
// starts, the first time a voice is wanted. The header is the version-1
// interface, so the library of that version is asked for by name.
struct EspeakLibrary
{
    decltype(&espeak_ng_InitializePath) initializePath = nullptr;
    decltype(&espeak_ng_Initialize) initialize = nullptr;
    decltype(&espeak_ng_InitializeOutput) initializeOutput = nullptr;
    decltype(&espeak_ng_GetSampleRate) getSampleRate = nullptr;
    decltype(&espeak_ng_GetStatusCodeMessage) getStatusCodeMessage = nullptr;
    decltype(&espeak_ng_ClearErrorContext) clearErrorContext = nullptr;
    decltype(&espeak_SetSynthCallback) setSynthCallback = nullptr;
    decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
    decltype(&espeak_SetParameter) setParameter = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    decltype(&espeak_ListVoices) listVoices = nullptr;

    // nullptr, with *error set, when the library or one of its functions is missing.
    static std::unique_ptr<EspeakLibrary> open(QString *error)
    {
        // Never closed: the worker calls into it until the process ends.
        void *handle = ::dlopen("libespeak-ng.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *text = ::dlerror();
            *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("libespeak-ng.so.1");
            return nullptr;
        }
        auto lib = std::make_unique<EspeakLibrary>();
        bool complete = true;
        auto bind = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function) {
                complete = false;
                *error = QStringLiteral("libespeak-ng.so.1: %1 yok").arg(QString::fromLatin1(name));
            }
        };
        bind(lib->initializePath, "espeak_ng_InitializePath");
        bind(lib->initialize, "espeak_ng_Initialize");
        bind(lib->initializeOutput, "espeak_ng_InitializeOutput");
        bind(lib->getSampleRate, "espeak_ng_GetSampleRate");
        bind(lib->getStatusCodeMessage, "espeak_ng_GetStatusCodeMessage");
        bind(lib->clearErrorContext, "espeak_ng_ClearErrorContext");
        bind(lib->setSynthCallback, "espeak_SetSynthCallback");
        bind(lib->setVoiceByName, "espeak_SetVoiceByName");
        bind(lib->setParameter, "espeak_SetParameter");
        bind(lib->synth, "espeak_Synth");
        bind(lib->listVoices, "espeak_ListVoices");
        return complete ? std::move(lib) : nullptr;
    }
};

thread_local SynthSink *t_sink = nullptr;
// Samples handed out so far in the current synthesis.
thread_local qint64 t_base = 0;

int synthCallback(short *wav, int count, espeak_EVENT *events)
{
    SynthSink *sink = t_sink;
    if (!sink)
        return 1;
    // Events carry absolute sample offsets; cut this chunk at each word so a
    // range is announced where its audio begins.
    int cursor = 0;
    for (espeak_EVENT *e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (e->type != espeakEVENT_WORD)
            continue;
        const qint64 at = std::clamp<qint64>(qint64(e->sample) - t_base, cursor, count);
        if (at > cursor && wav) {
            if (sink->samples(wav + cursor, int(at - cursor)))
                return 1;
            cursor = int(at);
        }
        // espeak-ng also emits empty "words" (position 0 or length 0, e.g.
        // after a pause or a symbol it does not read); they name no text and
        // would send the range back to the start.
        if (e->text_position >= 1 && e->length >= 1)
            sink->word(e->text_position, e->length);
    }
    if (count > cursor && wav) {
        if (sink->samples(wav + cursor, count - cursor))
            return 1;
    }
    t_base += count;
    return 0;
}

class EspeakWorker
{
public:
    static EspeakWorker &instance()
    {
        // Lives for the whole process: the library cannot be shut down and
        // started again, and the thread may still be busy at exit.
        static EspeakWorker *worker = new EspeakWorker;
        return *worker;
    }

    void post(std::function<void()> job) { m_queue.post(std::move(job)); }

    template <typename T> T call(std::function<T()> fn)
    {
        if (m_queue.isCurrentThread())
            return fn();
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
        return future.get();
    }

    // Worker thread only.
    bool ready() const { return m_ready; }
    int sampleRate() const { return m_sampleRate; }

    // Worker thread only: one synthesis into sink; false when it could not run.
    bool synthesize(const SpeechUtterance &utterance, SynthSink *sink)
    {
        if (!m_ready)
            return false;
        const QByteArray voice = utterance.voice ? utterance.voice->identifier.toUtf8() : QByteArray("gmw/en-US");
        if (m_lib->setVoiceByName(voice.constData()) != EE_OK)
            m_lib->setVoiceByName("gmw/en-US");
        m_lib->setParameter(espeakRATE, SystemSynthesizer::wordsPerMinute(utterance.rate), 0);
        const float pitch = std::isfinite(utterance.pitchMultiplier) ? utterance.pitchMultiplier : 1.0f;
        m_lib->setParameter(espeakPITCH, std::clamp(int(std::lround(50.0f * pitch)), 0, 100), 0);
        const QByteArray text = utterance.text.toUtf8();
        t_sink = sink;
        t_base = 0;
        const espeak_ERROR rc = m_lib->synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, nullptr);
        t_sink = nullptr;
        if (rc != EE_OK)
            nlog(QStringLiteral("[Agent.SystemVoice] espeak-ng sentezi başarısız: %1").arg(int(rc)));
        return rc == EE_OK;
    }

    std::vector<SpeechVoice> voices()
    {
        std::vector<SpeechVoice> out;
        if (!m_ready)
            return out;
        for (const espeak_VOICE **v = m_lib->listVoices(nullptr); v && *v; ++v) {
            const espeak_VOICE *voice = *v;
            if (!voice->languages || !voice->languages[0] || !voice->identifier || !voice->name)
                continue;
            // The list starts with a priority byte, then the first language.
            SpeechVoice entry;
            entry.identifier = QString::fromUtf8(voice->identifier);
            entry.name = QString::fromUtf8(voice->name);
            entry.language = bcp47(QString::fromUtf8(voice->languages + 1));
            // Every espeak-ng voice is formant synthesis: none reaches the
            // enhanced or premium tier of natural voices.
            entry.quality = SpeechVoice::Quality::Default;
            out.push_back(std::move(entry));
        }
        return out;
    }

private:
    // The library is set up on the worker thread, as the first job, because
    // every later call must come from that same thread.
    EspeakWorker() : m_queue("norvel-espeak")
    {
        m_queue.post([this] { initialize(); });
    }

    static QString bcp47(const QString &tag)
    {
        QStringList parts = tag.split(QLatin1Char('-'));
        for (int i = 0; i < parts.size(); ++i) {
            if (i == 0)
                parts[i] = parts[i].toLower();
            else if (parts[i].size() == 2 && parts[i - 1] != QLatin1String("x"))
                parts[i] = parts[i].toUpper();
        }
        return parts.join(QLatin1Char('-'));
    }

    void initialize()
    {
        QString why;
        m_lib = EspeakLibrary::open(&why);
        if (!m_lib) {
            nlog(QStringLiteral("[Agent.SystemVoice] espeak-ng açılamadı: ") + why);
            return;
        }
        m_lib->initializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = m_lib->initialize(&context);
        if (status == ENS_OK)
            status = m_lib->initializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status == ENS_OK) {
            m_lib->setSynthCallback(&synthCallback);
            m_sampleRate = m_lib->getSampleRate();
            m_ready = m_sampleRate > 0;
        } else {
            char text[512] = {};
            m_lib->getStatusCodeMessage(status, text, sizeof text);
            nlog(QStringLiteral("[Agent.SystemVoice] espeak-ng başlatılamadı: ") + QString::fromUtf8(text));
        }
        if (context)
            m_lib->clearErrorContext(&context);
    }

    SerialQueue m_queue;
    std::unique_ptr<EspeakLibrary> m_lib;
    bool m_ready = false;
    int m_sampleRate = 0;
};

struct SynthState
{
    // Held while a notice runs, so that once setNotices() or the destructor
    // has replaced the notices no old one is still running into an owner that
    // may be gone. Recursive, and a notice runs from a copy, so a notice may
    // replace the notices itself.
    std::recursive_mutex mutex;
    SystemSynthesizer::Notices notices;
};

// What the audio thread needs to announce an utterance's ranges and its end.
struct Playback
{
    SystemSynthesizer::UtteranceId id = 0;
    QString text;
    std::vector<int> utf16At; // UTF-16 offset of each code point, plus the end
    std::weak_ptr<SynthState> state;
    std::atomic<bool> ended{false};

    SpeechRange range(int position, int length) const
    {
        const int count = int(utf16At.size()) - 1;
        const int start = std::clamp(position - 1, 0, count);
        const int end = std::clamp(start + std::max(length, 0), start, count);
        return {utf16At[size_t(start)], utf16At[size_t(end)] - utf16At[size_t(start)]};
    }
};

std::vector<int> utf16Offsets(const QString &text)
{
    std::vector<int> at;
    at.reserve(size_t(text.size()) + 1);
    for (int i = 0; i < text.size(); ++i) {
        at.push_back(i);
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    at.push_back(int(text.size()));
    return at;
}

// Runs fn with the current notices, under the state's lock.
template <typename Fn> void withNotices(const Playback &playback, Fn fn)
{
    if (auto state = playback.state.lock()) {
        std::scoped_lock lock(state->mutex);
        const SystemSynthesizer::Notices notices = state->notices;
        fn(notices);
    }
}

void announceRange(const std::shared_ptr<Playback> &playback, SpeechRange range)
{
    if (playback->ended.load())
        return;
    withNotices(*playback, [&](const SystemSynthesizer::Notices &notices) {
        if (notices.willSpeakRange)
            notices.willSpeakRange(playback->id, range, playback->text);
    });
}

// Reports the end of an utterance once, whichever way it ends first.
void announceEnd(const std::shared_ptr<Playback> &playback, bool finished)
{
    if (playback->ended.exchange(true))
        return;
    withNotices(*playback, [&](const SystemSynthesizer::Notices &notices) {
        const auto &notice = finished ? notices.didFinish : notices.didCancel;
        if (notice)
            notice(playback->id, playback->text);
    });
}

struct SpeakJob
{
    std::shared_ptr<Playback> playback;
    SpeechUtterance utterance;
    std::atomic<bool> cancelled{false};
    std::mutex outputMutex;
    std::unique_ptr<AudioOutput> output;

    void cancel()
    {
        cancelled = true;
        std::scoped_lock lock(outputMutex);
        if (output)
            output->stop();
    }
};

// Cuts the synthesised audio into pieces that end where a word begins, and
// queues each piece with the notices due once it has been played.
class PlaybackSink final : public SynthSink
{
public:
    explicit PlaybackSink(SpeakJob &job) : m_job(job) {}

    bool samples(const short *data, int count) override
    {
        if (m_job.cancelled)
            return true;
        if (!m_marks.empty() && !close())
            return true;
        for (int i = 0; i < count; ++i)
            m_pending.push_back(float(data[i]) / 32768.0f);
        return false;
    }

    void word(int position, int length) override
    {
        m_marks.push_back([playback = m_job.playback, range = m_job.playback->range(position, length)] {
            announceRange(playback, range);
        });
    }

    void end()
    {
        m_marks.push_back([playback = m_job.playback] { announceEnd(playback, true); });
        close();
    }

private:
    bool close()
    {
        auto marks = std::move(m_marks);
        m_marks.clear();
        if (m_pending.empty()) {
            // Only before the first audio: nothing is playing yet.
            for (auto &mark : marks)
                mark();
            return true;
        }
        std::scoped_lock lock(m_job.outputMutex);
        if (m_job.cancelled || !m_job.output)
            return false;
        m_job.output->enqueue(std::move(m_pending), [marks = std::move(marks)] {
            for (auto &mark : marks)
                mark();
        });
        m_pending.clear();
        return true;
    }

    SpeakJob &m_job;
    std::vector<float> m_pending;
    std::vector<std::function<void()>> m_marks;
};

class RenderSink final : public SynthSink
{
public:
    RenderSink(const SystemSynthesizer::BufferCallback &callback, int rate) : m_callback(callback), m_rate(rate) {}

    bool samples(const short *data, int count) override
    {
        PcmBuffer buffer;
        buffer.format = PcmBuffer::Format::Int16;
        buffer.sampleRate = m_rate;
        buffer.frameLength = count;
        buffer.int16.assign(data, data + count);
        m_callback(buffer);
        return false;
    }
    void word(int, int) override {}

private:
    const SystemSynthesizer::BufferCallback &m_callback;
    int m_rate;
};

void runSpeak(const std::shared_ptr<SpeakJob> &job)
{
    auto &worker = EspeakWorker::instance();
    if (job->cancelled)
        return;
    QString error;
    auto output = worker.ready() ? AudioOutput::create(worker.sampleRate(), &error) : nullptr;
    if (!output) {
        if (!worker.ready())
            error = QStringLiteral("espeak-ng hazır değil");
        nlog(QStringLiteral("[Agent.SystemVoice] ses çıkışı açılamadı: ") + error);
        // Nothing can be heard; the utterance still ends, so no caller waits forever.
        announceEnd(job->playback, true);
        return;
    }
    {
        std::scoped_lock lock(job->outputMutex);
        if (job->cancelled)
            return;
        job->output = std::move(output);
    }
    PlaybackSink sink(*job);
    worker.synthesize(job->utterance, &sink);
    if (!job->cancelled)
        sink.end();
}

std::atomic<SystemSynthesizer::UtteranceId> g_nextUtterance{0};

class EspeakSynthesizer final : public SystemSynthesizer
{
public:
    ~EspeakSynthesizer() override
    {
        {
            std::scoped_lock lock(m_state->mutex);
            m_state->notices = {};
        }
        if (m_current)
            m_current->cancel();
    }

    void setNotices(Notices notices) override
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->notices = std::move(notices);
    }

    bool isSpeaking() const override { return m_current && !m_current->playback->ended.load(); }

    UtteranceId speak(const SpeechUtterance &utterance) override
    {
        if (isSpeaking())
            stopSpeaking();
        auto job = std::make_shared<SpeakJob>();
        job->utterance = utterance;
        job->playback = std::make_shared<Playback>();
        job->playback->id = ++g_nextUtterance;
        job->playback->text = utterance.text;
        job->playback->utf16At = utf16Offsets(utterance.text);
        job->playback->state = m_state;
        m_current = job;
        m_last = job->playback->id;
        EspeakWorker::instance().post([job] { runSpeak(job); });
        return m_last;
    }

    void stopSpeaking() override
    {
        if (!m_current)
            return;
        m_current->cancel();
        announceEnd(m_current->playback, false);
    }

    UtteranceId lastUtterance() const override { return m_last; }

    void write(const SpeechUtterance &utterance, BufferCallback callback) override
    {
        EspeakWorker::instance().post([utterance, callback = std::move(callback)] {
            auto &worker = EspeakWorker::instance();
            if (worker.ready()) {
                RenderSink sink(callback, worker.sampleRate());
                worker.synthesize(utterance, &sink);
            }
            PcmBuffer end;
            end.sampleRate = worker.sampleRate();
            callback(end);
        });
    }

private:
    std::shared_ptr<SynthState> m_state = std::make_shared<SynthState>();
    std::shared_ptr<SpeakJob> m_current;
    UtteranceId m_last = 0;
};

} // namespace

std::vector<SpeechVoice> nativeSpeechVoices()
{
    return EspeakWorker::instance().call<std::vector<SpeechVoice>>([] { return EspeakWorker::instance().voices(); });
}

std::unique_ptr<SystemSynthesizer> makeNativeSystemSynthesizer()
{
    return std::make_unique<EspeakSynthesizer>();
}

} // namespace norvel::platform
