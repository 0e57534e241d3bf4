#include "platform/SystemSounds.h"

#include "platform/AudioOutput.h"
#include "platform/Log.h"

#include <QFile>
#include <QtEndian>

#include <deque>
#include <memory>
#include <mutex>

static void initSoundResources()
{
    Q_INIT_RESOURCE(sounds);
}

namespace norvel::platform::SystemSounds {

namespace {

std::mutex g_mutex;
Hook g_hook;
// A fresh stream per cue, so a cue plays again once the sound server is back.
// The last few stay open until they have surely played out; older ones are
// closed here, on the caller's thread, never on the audio thread.
std::deque<std::unique_ptr<AudioOutput>> g_outputs;
constexpr size_t kKeptOutputs = 4;

// Reads the PCM 16-bit mono WAV files we ship (not a general WAV reader).
std::vector<float> decodeWav(const QByteArray &wav, int *rate)
{
    if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return {};
    qsizetype pos = 12;
    int channels = 0, bits = 0, sampleRate = 0;
    while (pos + 8 <= wav.size()) {
        const QByteArray id = wav.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + pos + 4);
        const qsizetype body = pos + 8;
        if (size > static_cast<quint32>(wav.size() - body))
            return {};
        if (id == "fmt " && size >= 16) {
            channels = qFromLittleEndian<quint16>(wav.constData() + body + 2);
            sampleRate = static_cast<int>(qFromLittleEndian<quint32>(wav.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(wav.constData() + body + 14);
        } else if (id == "data") {
            if (channels != 1 || bits != 16 || sampleRate <= 0)
                return {};
            std::vector<float> out(size / 2);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<float>(qFromLittleEndian<qint16>(wav.constData() + body + 2 * static_cast<qsizetype>(i)))
                         / 32768.0f;
            if (rate)
                *rate = sampleRate;
            return out;
        }
        pos = body + size + (size & 1);
    }
    return {};
}

void playNamed(const QString &name)
{
    Hook hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_hook;
    }
    if (hook) {
        hook(name);
        return;
    }
    int rate = 0;
    std::vector<float> pcm = samples(name, &rate);
    if (pcm.empty()) {
        nlog(QStringLiteral("[Audio] unknown sound: ") + name);
        return;
    }
    QString error;
    auto output = AudioOutput::create(rate, &error);
    if (!output) {
        nlog(QStringLiteral("[Audio] sound not played (") + name + QStringLiteral("): ") + error);
        return;
    }
    output->enqueue(std::move(pcm));
    std::unique_ptr<AudioOutput> oldest;
    {
        std::lock_guard lock(g_mutex);
        g_outputs.push_back(std::move(output));
        if (g_outputs.size() > kKeptOutputs) {
            oldest = std::move(g_outputs.front());
            g_outputs.pop_front();
        }
    }
}

} // namespace

std::vector<float> samples(const QString &name, int *sampleRate)
{
    initSoundResources();
    QFile file(QStringLiteral(":/sounds/") + name + QStringLiteral(".wav"));
    if (name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        return {};
    return decodeWav(file.readAll(), sampleRate);
}

void play(const QString &name)
{
    playNamed(name);
}

void beep()
{
    playNamed(QStringLiteral("Beep"));
}

void setHook(Hook hook)
{
    std::lock_guard lock(g_mutex);
    g_hook = std::move(hook);
}

} // namespace norvel::platform::SystemSounds
