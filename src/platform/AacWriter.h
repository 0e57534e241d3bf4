#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace norvel::platform {

// An AAC file in an MPEG-4 audio container (.m4a): mono, 24 000 Hz,
// 32 kbit/s. Takes float mono samples at 24 000 Hz in any amounts; close()
// flushes the encoder and writes the index, without which the file is
// unreadable. Created with mode 0600, never through a link.
class AacWriter
{
public:
    static constexpr int sampleRate = 24000;
    static constexpr int bitRate = 32000;

    static std::unique_ptr<AacWriter> create(const QString &path, QString *error);
    ~AacWriter();
    AacWriter(const AacWriter &) = delete;
    AacWriter &operator=(const AacWriter &) = delete;

    bool write(const float *samples, size_t count, QString *error);
    bool close(QString *error);

private:
    struct Impl;
    explicit AacWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace norvel::platform
