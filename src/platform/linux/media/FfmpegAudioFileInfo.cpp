// Length and sample rate of a finished audio file, as its container says.
#include "platform/linux/media/ModuleSupport.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace norvel::media {

// Returns 1 and fills both outputs only when the best audio stream reports a positive sample rate;
// otherwise returns 0 and leaves them untouched. Frames come from the stream duration rescaled to
// 1/rate units, else the container duration (in AV_TIME_BASE units), else 0. Example: 2,500,000
// container units at 48000 Hz gives 120000 frames.
int audioInfo(const char *path, int64_t *frames, double *sampleRate)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0)
        return 0;
    int found = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream *stream = format->streams[index];
            const int rate = stream->codecpar->sample_rate;
            if (rate > 0) {
                int64_t length = 0;
                if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                    length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
                else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
                    length = av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
                *frames = length;
                *sampleRate = double(rate);
                found = 1;
            }
        }
    }
    // Reached on every path after a successful open, whether or not a stream was found.
    avformat_close_input(&format);
    return found;
}

} // namespace norvel::media
