#pragma once

#include "platform/AudioInput.h"
#include "platform/linux/PulseConnection.h"

#include <mutex>

namespace norvel::platform {

// Capture on the sound server. The connection is made on first use and again
// after the server went away, so a press after the server came back works.
class PulseAudioInput : public AudioInput
{
    Q_OBJECT
public:
    explicit PulseAudioInput(QObject *parent = nullptr);
    ~PulseAudioInput() override;

    std::optional<QString> defaultInputDevice() override;
    std::optional<QString> builtInInputDevice() override;
    QString deviceName(const QString &deviceId) override;
    std::unique_ptr<AudioCaptureStream> createStream() override;

    // The connection, made or remade as needed; nullptr without a server.
    std::shared_ptr<PulseConnection> connection();

private:
    static void onSubscription(pa_context *c, pa_subscription_event_type_t t, uint32_t idx, void *self);
    static void onServerInfo(pa_context *c, const pa_server_info *info, void *self);

    std::mutex m_mutex; // guards m_connection
    std::shared_ptr<PulseConnection> m_connection;
    QString m_lastDefault; // loop thread only, after the first read
};

} // namespace norvel::platform
