// libavfilter's atempo changes tempo without pitch (WSOLA). A small graph
// abuffer -> atempo -> abuffersink is fed as samples arrive, so a reply can be
// stretched while it is still being generated.
#include "platform/TimeStretch.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

namespace norvel::platform {
namespace {

QString ffError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

class PassThrough final : public TimeStretch
{
public:
    double tempo() const override { return 1.0; }
    std::vector<float> process(const std::vector<float> &samples) override { return samples; }
    std::vector<float> flush() override { return {}; }
};

class AtempoStretch final : public TimeStretch
{
public:
    AtempoStretch(int sampleRate, double tempo) : m_rate(sampleRate), m_tempo(tempo) {}
    ~AtempoStretch() override { avfilter_graph_free(&m_graph); }

    bool open(QString *error)
    {
        m_graph = avfilter_graph_alloc();
        if (!m_graph)
            return fail(error, QStringLiteral("filter graph could not be allocated"));
        const QByteArray srcArgs =
            QStringLiteral("sample_rate=%1:sample_fmt=flt:channel_layout=mono:time_base=1/%1").arg(m_rate).toLatin1();
        int rc = avfilter_graph_create_filter(&m_src, avfilter_get_by_name("abuffer"), "in", srcArgs.constData(),
                                              nullptr, m_graph);
        if (rc < 0)
            return fail(error, QStringLiteral("abuffer: ") + ffError(rc));
        const QByteArray tempoArgs = QByteArray("tempo=") + QByteArray::number(m_tempo, 'f', 6);
        AVFilterContext *atempo = nullptr;
        rc = avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "tempo", tempoArgs.constData(),
                                          nullptr, m_graph);
        if (rc < 0)
            return fail(error, QStringLiteral("atempo: ") + ffError(rc));
        rc = avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                          m_graph);
        if (rc < 0)
            return fail(error, QStringLiteral("abuffersink: ") + ffError(rc));
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        rc = av_opt_set_int_list(m_sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        if (rc >= 0)
            rc = avfilter_link(m_src, 0, atempo, 0);
        if (rc >= 0)
            rc = avfilter_link(atempo, 0, m_sink, 0);
        if (rc >= 0)
            rc = avfilter_graph_config(m_graph, nullptr);
        if (rc < 0)
            return fail(error, QStringLiteral("atempo graph: ") + ffError(rc));
        return true;
    }

    double tempo() const override { return m_tempo; }

    std::vector<float> process(const std::vector<float> &samples) override
    {
        std::vector<float> out;
        if (samples.empty() || m_flushed)
            return out;
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return out;
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = m_rate;
        av_channel_layout_default(&frame->ch_layout, 1);
        frame->nb_samples = int(samples.size());
        frame->pts = m_pts;
        m_pts += qint64(samples.size());
        if (av_frame_get_buffer(frame, 0) >= 0) {
            std::memcpy(frame->data[0], samples.data(), samples.size() * sizeof(float));
            if (av_buffersrc_add_frame(m_src, frame) >= 0)
                drain(out);
        }
        av_frame_free(&frame);
        return out;
    }

    std::vector<float> flush() override
    {
        std::vector<float> out;
        if (m_flushed)
            return out;
        m_flushed = true;
        if (av_buffersrc_add_frame(m_src, nullptr) >= 0)
            drain(out);
        return out;
    }

private:
    bool fail(QString *error, const QString &text)
    {
        if (error)
            *error = text;
        return false;
    }

    void drain(std::vector<float> &out)
    {
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return;
        while (av_buffersink_get_frame(m_sink, frame) >= 0) {
            const auto *data = reinterpret_cast<const float *>(frame->data[0]);
            out.insert(out.end(), data, data + frame->nb_samples);
            av_frame_unref(frame);
        }
        av_frame_free(&frame);
    }

    int m_rate;
    double m_tempo;
    AVFilterGraph *m_graph = nullptr;
    AVFilterContext *m_src = nullptr;
    AVFilterContext *m_sink = nullptr;
    qint64 m_pts = 0;
    bool m_flushed = false;
};

} // namespace

std::unique_ptr<TimeStretch> TimeStretch::create(int sampleRate, double tempo, QString *error)
{
    if (sampleRate <= 0 || !(tempo >= 0.5 && tempo <= 100.0)) {
        if (error)
            *error = QStringLiteral("unsupported rate %1 Hz or tempo %2").arg(sampleRate).arg(tempo);
        return nullptr;
    }
    if (tempo == 1.0)
        return std::make_unique<PassThrough>();
    auto stretch = std::make_unique<AtempoStretch>(sampleRate, tempo);
    if (!stretch->open(error))
        return nullptr;
    return stretch;
}

} // namespace norvel::platform
