#pragma once

#include "platform/AudioInput.h"

#include <QHash>

#include <map>

namespace norvel::test {

class ScriptedAudioInput;

// A capture stream whose buffers the test pushes on the main thread (which
// plays the audio thread).
class ScriptedStream : public platform::AudioCaptureStream
{
public:
    ScriptedStream(ScriptedAudioInput *owner, quint64 id) : m_owner(owner), m_id(id) {}
    ~ScriptedStream() override;

    quint64 id() const override { return m_id; }
    int bindDevice(const QString &deviceId) override;
    platform::AudioFormat inputFormat() override;
    bool start(Tap tap, QString *error) override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    QString device() const { return m_device; }
    void push(const std::vector<float> &interleaved);
    void setRunning(bool running) { m_running = running; }

private:
    ScriptedAudioInput *m_owner;
    quint64 m_id;
    QString m_device;
    Tap m_tap;
    bool m_running = false;
};

// The sound system as the test scripts it: sources, their formats, the default
// and the built-in source, start failures, change notices. Installed as the
// process's AudioInput for its lifetime.
class ScriptedAudioInput : public platform::AudioInput
{
    Q_OBJECT
public:
    ScriptedAudioInput();
    ~ScriptedAudioInput() override;

    int authorizationStatus() const override { return status; }
    QCoro::Task<bool> requestAccess() override;
    std::optional<QString> defaultInputDevice() override { return defaultDevice; }
    std::optional<QString> builtInInputDevice() override { return builtInDevice; }
    QString deviceName(const QString &id) override { return names.value(id, QStringLiteral("bilinmiyor")); }
    std::unique_ptr<platform::AudioCaptureStream> createStream() override;

    // The running stream, if any.
    ScriptedStream *current() const { return m_current; }
    // Pushes mono 16 kHz samples (or whatever the format says) to the running stream.
    bool push(const std::vector<float> &samples);
    void changeDefault(const QString &id);
    void reportConfigurationChange(quint64 streamId) { Q_EMIT configurationChanged(streamId); }

    int status = Authorized;
    bool grant = true;
    std::optional<QString> defaultDevice = QStringLiteral("usb-mic");
    std::optional<QString> builtInDevice;
    QHash<QString, QString> names{{QStringLiteral("usb-mic"), QStringLiteral("USB Mikrofon")},
                                  {QStringLiteral("internal"), QStringLiteral("Dahili Mikrofon")}};
    QHash<QString, platform::AudioFormat> formats; // absent: 16 kHz mono
    int bindStatus = 0;
    QString startError; // non-empty: start fails with it
    int streamsCreated = 0;
    QStringList startedOn; // device of every started stream ("" = default)

private:
    friend class ScriptedStream;
    ScriptedStream *m_current = nullptr;
    quint64 m_nextId = 1;
};

} // namespace norvel::test
