/*
 * Shared helpers for the media module's error text, and the one exported C entry point that hands
 * the host a fixed table of the module's functions.
 */
#include "platform/linux/media/ModuleSupport.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace norvel::media {

void setError(char *error, size_t errorSize, const std::string &text)
{
    if (!error || errorSize == 0)
        return;
    // An errorSize of 1 yields only the terminator; longer text is cut at errorSize - 1 bytes, so
    // the buffer always ends in NUL.
    const size_t n = std::min(text.size(), errorSize - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace norvel::media

extern "C" __attribute__((visibility("default"))) const NorvelMediaApi *norvel_media_api()
{
    using namespace norvel::media;
    // Built once on first call, in the field order of NorvelMediaApi, and carrying its own size so
    // the host can check the layout.
    static const NorvelMediaApi api = {
        apiVersion,   sizeof(NorvelMediaApi), aacOpen,        aacWrite,       aacClose,    aacFree,
        audioInfo,    stretchOpen,            stretchProcess, stretchFlush,   stretchFree,
    };
    return &api;
}
