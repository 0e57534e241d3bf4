// The AAC writer of the media module: FFmpeg's native AAC encoder into the
// MPEG-4 audio ("ipod") muxer.
#include "platform/linux/media/ModuleSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using norvel::media::avErrorText;

struct NorvelAacWriter
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    std::vector<float> pending;
    int64_t pts = 0;
    bool headerWritten = false;
    bool closed = false;

    ~NorvelAacWriter()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends one frame (or the flush, frame == nullptr) and muxes what comes out.
    int encode(AVFrame *f)
    {
        int rc = avcodec_send_frame(codec, f);
        if (rc < 0)
            return rc;
        for (;;) {
            rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return 0;
            if (rc < 0)
                return rc;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(format, packet);
            if (rc < 0)
                return rc;
        }
    }

    int sendFrame(const float *data, int count)
    {
        int rc = av_frame_make_writable(frame);
        if (rc < 0)
            return rc;
        frame->nb_samples = count;
        std::copy(data, data + count, reinterpret_cast<float *>(frame->data[0]));
        frame->pts = pts;
        pts += count;
        return encode(frame);
    }
};

namespace norvel::media {

NorvelAacWriter *aacOpen(const char *path, int sampleRate, int bitRate, char *error, size_t errorSize)
{
    auto fail = [&](const std::string &why) -> NorvelAacWriter * {
        setError(error, errorSize, why);
        return nullptr;
    };
    // The encoder's statistics lines would land in our log; keep its errors only.
    av_log_set_level(AV_LOG_ERROR);
    // Made here, private and never through a link, before FFmpeg opens it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);

    auto impl = std::make_unique<NorvelAacWriter>();
    const AVCodec *encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder)
        return fail("AAC kodlayıcı bulunamadı");
    int rc = avformat_alloc_output_context2(&impl->format, nullptr, "ipod", path);
    if (rc < 0 || !impl->format)
        return fail(avErrorText(rc));
    impl->codec = avcodec_alloc_context3(encoder);
    if (!impl->codec)
        return fail("AAC kodlayıcı açılamadı");
    impl->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    impl->codec->sample_rate = sampleRate;
    impl->codec->bit_rate = bitRate;
    impl->codec->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&impl->codec->ch_layout, 1);
    if (impl->format->oformat->flags & AVFMT_GLOBALHEADER)
        impl->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(impl->codec, encoder, nullptr);
    if (rc < 0)
        return fail(avErrorText(rc));
    impl->stream = avformat_new_stream(impl->format, nullptr);
    if (!impl->stream)
        return fail("akış oluşturulamadı");
    impl->stream->time_base = impl->codec->time_base;
    rc = avcodec_parameters_from_context(impl->stream->codecpar, impl->codec);
    if (rc < 0)
        return fail(avErrorText(rc));
    rc = avio_open(&impl->format->pb, path, AVIO_FLAG_WRITE);
    if (rc < 0)
        return fail(avErrorText(rc));
    rc = avformat_write_header(impl->format, nullptr);
    if (rc < 0)
        return fail(avErrorText(rc));
    impl->headerWritten = true;
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!impl->frame || !impl->packet)
        return fail("bellek yetersiz");
    impl->frame->format = AV_SAMPLE_FMT_FLTP;
    impl->frame->sample_rate = sampleRate;
    impl->frame->nb_samples = impl->codec->frame_size;
    av_channel_layout_copy(&impl->frame->ch_layout, &impl->codec->ch_layout);
    rc = av_frame_get_buffer(impl->frame, 0);
    if (rc < 0)
        return fail(avErrorText(rc));
    return impl.release();
}

int aacWrite(NorvelAacWriter *writer, const float *samples, size_t count, char *error, size_t errorSize)
{
    NorvelAacWriter &d = *writer;
    if (d.closed) {
        setError(error, errorSize, "dosya kapalı");
        return 0;
    }
    d.pending.insert(d.pending.end(), samples, samples + count);
    const size_t frameSize = static_cast<size_t>(d.codec->frame_size);
    size_t offset = 0;
    int rc = 0;
    while (d.pending.size() - offset >= frameSize) {
        rc = d.sendFrame(d.pending.data() + offset, static_cast<int>(frameSize));
        offset += frameSize;
        if (rc < 0)
            break;
    }
    d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(offset));
    if (rc < 0) {
        setError(error, errorSize, avErrorText(rc));
        return 0;
    }
    return 1;
}

int aacClose(NorvelAacWriter *writer, char *error, size_t errorSize)
{
    NorvelAacWriter &d = *writer;
    if (d.closed)
        return 1;
    d.closed = true;
    int rc = 0;
    if (!d.pending.empty())
        rc = d.sendFrame(d.pending.data(), static_cast<int>(d.pending.size()));
    d.pending.clear();
    if (rc >= 0)
        rc = d.encode(nullptr);
    const int trailer = av_write_trailer(d.format);
    if (rc >= 0)
        rc = trailer;
    const int closed = avio_closep(&d.format->pb);
    if (rc >= 0)
        rc = closed;
    if (rc < 0) {
        setError(error, errorSize, avErrorText(rc));
        return 0;
    }
    return 1;
}

void aacFree(NorvelAacWriter *writer)
{
    delete writer;
}

} // namespace norvel::media
