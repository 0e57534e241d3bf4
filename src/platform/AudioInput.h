#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace norvel::platform {

// The format a source delivers: its own rate and channel count. A rate of 0
// or no channels means the source cannot be reached.
struct AudioFormat
{
    double sampleRate = 0;
    int channels = 0;
};

// One capture "engine": a record stream on the default source or on a bound
// one. Each start of the microphone makes a new one.
class AudioCaptureStream
{
public:
    // Interleaved float frames, `frames` of format().channels samples each,
    // called on the audio thread in blocks of at most 1024 frames.
    using Tap = std::function<void(const float *interleaved, size_t frames)>;

    virtual ~AudioCaptureStream() = default;

    // Identifies the stream in configurationChanged(); never reused.
    virtual quint64 id() const = 0;
    // Binds the stream to a source by id before start(); 0 on success, another
    // status when the source cannot be bound (the stream stays on the default).
    virtual int bindDevice(const QString &deviceId) = 0;
    // The format of the source the stream will record from.
    virtual AudioFormat inputFormat() = 0;
    // Starts recording; false with *error set when the stream cannot start.
    virtual bool start(Tap tap, QString *error) = 0;
    // Stops at once; no tap call runs after it returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The sound system's capture side: sources, the default source and its
// changes. One process-wide instance; tests install a scripted one.
class AudioInput : public QObject
{
    Q_OBJECT
public:
    // Values of the authorisation status.
    enum Authorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

    using QObject::QObject;
    ~AudioInput() override = default;

    // Desktop Linux has no per-program microphone permission: always Authorized.
    virtual int authorizationStatus() const { return Authorized; }
    virtual QCoro::Task<bool> requestAccess();

    // Source ids; none when the default cannot be read or no built-in source exists.
    virtual std::optional<QString> defaultInputDevice() = 0;
    virtual std::optional<QString> builtInInputDevice() = 0;
    // The source's description, "bilinmiyor" when it cannot be read.
    virtual QString deviceName(const QString &deviceId) = 0;

    virtual std::unique_ptr<AudioCaptureStream> createStream() = 0;

    static AudioInput &instance();
    // Tests install their own; nullptr restores the sound server.
    static void setInstance(AudioInput *input);

Q_SIGNALS:
    // Both on the main thread.
    void defaultInputChanged();
    // A stream was suspended or failed; carries AudioCaptureStream::id().
    void configurationChanged(quint64 streamId);
};

} // namespace norvel::platform
