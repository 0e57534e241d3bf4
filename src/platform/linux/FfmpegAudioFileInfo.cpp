#include "platform/AudioFileInfo.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace norvel::platform {

std::optional<AudioFileInfo> AudioFileInfo::read(const QString &path)
{
    AVFormatContext *format = nullptr;
    const QByteArray native = QFile::encodeName(path);
    if (avformat_open_input(&format, native.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<AudioFileInfo> info;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream *stream = format->streams[index];
            const int rate = stream->codecpar->sample_rate;
            if (rate > 0) {
                int64_t frames = 0;
                if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                    frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
                else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
                    frames = av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
                info = AudioFileInfo{qint64(frames), double(rate)};
            }
        }
    }
    avformat_close_input(&format);
    return info;
}

} // namespace norvel::platform
