#pragma once

#include <QString>

#include <optional>

namespace norvel::platform {

// What a finished audio file says about itself: its length in sample frames
// and its sample rate. A file that cannot be opened as audio (a recording
// whose index was never written, a truncated or foreign file) gives nothing.
struct AudioFileInfo
{
    qint64 frames = 0;
    double sampleRate = 0;

    static std::optional<AudioFileInfo> read(const QString &path);
};

} // namespace norvel::platform
