// libavfilter's atempo changes tempo without pitch (WSOLA). A small graph
// abuffer -> atempo -> abuffersink is fed as samples arrive, so a reply can be
// stretched while it is still being generated.
#include "platform/linux/media/ModuleSupport.h"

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

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using norvel::media::avErrorText;

// Owns one filter graph whose contexts belong to it; open must succeed before process or flush,
// and out holds only the latest call's output.
struct NorvelStretch
{
    NorvelStretch(int sampleRate, double tempo) : rate(sampleRate), tempo(tempo) {}
    ~NorvelStretch() { avfilter_graph_free(&graph); }

    bool open(std::string *error)
    {
        graph = avfilter_graph_alloc();
        if (!graph) {
            *error = "filter graph could not be allocated";
            return false;
        }
        char srcArgs[128];
        // Input is declared mono 32-bit float, and a time base of 1/rate makes one pts step equal
        // one sample, which matches how process advances pts.
        std::snprintf(srcArgs, sizeof srcArgs, "sample_rate=%d:sample_fmt=flt:channel_layout=mono:time_base=1/%d",
                      rate, rate);
        int rc = avfilter_graph_create_filter(&src, avfilter_get_by_name("abuffer"), "in", srcArgs, nullptr, graph);
        if (rc < 0) {
            *error = "abuffer: " + avErrorText(rc);
            return false;
        }
        char tempoArgs[64];
        // Six decimals keep the tempo exact enough, e.g. 1.25 becomes "tempo=1.250000".
        std::snprintf(tempoArgs, sizeof tempoArgs, "tempo=%.6f", tempo);
        AVFilterContext *atempo = nullptr;
        rc = avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "tempo", tempoArgs, nullptr, graph);
        if (rc < 0) {
            *error = "atempo: " + avErrorText(rc);
            return false;
        }
        rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
        if (rc < 0) {
            *error = "abuffersink: " + avErrorText(rc);
            return false;
        }
        // The sink accepts only packed float, so drain can read data[0] as floats; the list ends
        // with the NONE terminator the call expects.
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        rc = av_opt_set_int_list(sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        // Each link and the final config run only if every earlier step succeeded, so one message
        // covers all four.
        if (rc >= 0)
            rc = avfilter_link(src, 0, atempo, 0);
        if (rc >= 0)
            rc = avfilter_link(atempo, 0, sink, 0);
        if (rc >= 0)
            rc = avfilter_graph_config(graph, nullptr);
        if (rc < 0) {
            *error = "atempo graph: " + avErrorText(rc);
            return false;
        }
        return true;
    }

    void process(const float *samples, size_t count)
    {
        // Cleared on every call, so the pointer stretchProcess hands back covers only this call
        // and is valid until the next call on the same stretch.
        out.clear();
        // Samples arriving after flush are ignored.
        if (count == 0 || flushed)
            return;
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return;
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = rate;
        av_channel_layout_default(&frame->ch_layout, 1);
        frame->nb_samples = int(count);
        // pts continues across calls: two blocks of 480 samples get pts 0 and 480.
        frame->pts = pts;
        pts += int64_t(count);
        if (av_frame_get_buffer(frame, 0) >= 0) {
            // A single plane is copied, which holds because the frame is mono float.
            std::memcpy(frame->data[0], samples, count * sizeof(float));
            if (av_buffersrc_add_frame(src, frame) >= 0)
                drain();
        }
        av_frame_free(&frame);
    }

    void flush()
    {
        out.clear();
        if (flushed)
            return;
        flushed = true;
        // A null frame marks end of stream, so atempo releases the samples it was holding back.
        if (av_buffersrc_add_frame(src, nullptr) >= 0)
            drain();
    }

    void drain()
    {
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return;
        // Pulls every frame that is ready now; the loop ends once the sink has nothing more until
        // further input arrives.
        while (av_buffersink_get_frame(sink, frame) >= 0) {
            const auto *data = reinterpret_cast<const float *>(frame->data[0]);
            out.insert(out.end(), data, data + frame->nb_samples);
            av_frame_unref(frame);
        }
        av_frame_free(&frame);
    }

    int rate;
    double tempo;
    AVFilterGraph *graph = nullptr;
    AVFilterContext *src = nullptr;
    AVFilterContext *sink = nullptr;
    int64_t pts = 0;
    bool flushed = false;
    std::vector<float> out;
};

namespace norvel::media {

// The caller owns the result and must release it with stretchFree; on failure the unique_ptr frees
// the partly built graph.
NorvelStretch *stretchOpen(int sampleRate, double tempo, char *error, size_t errorSize)
{
    auto stretch = std::make_unique<NorvelStretch>(sampleRate, tempo);
    std::string why;
    if (!stretch->open(&why)) {
        setError(error, errorSize, why);
        return nullptr;
    }
    return stretch.release();
}

// The count may be 0 when atempo holds samples back for later output.
size_t stretchProcess(NorvelStretch *stretch, const float *samples, size_t count, const float **out)
{
    stretch->process(samples, count);
    *out = stretch->out.data();
    return stretch->out.size();
}

size_t stretchFlush(NorvelStretch *stretch, const float **out)
{
    stretch->flush();
    *out = stretch->out.data();
    return stretch->out.size();
}

void stretchFree(NorvelStretch *stretch)
{
    delete stretch;
}

} // namespace norvel::media
