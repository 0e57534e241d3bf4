#pragma once

#include "platform/linux/MediaModuleApi.h"

#include <string>

namespace norvel::media {

// Copies text into the caller's error buffer, cut to fit and NUL-terminated.
void setError(char *error, size_t errorSize, const std::string &text);
// FFmpeg's text for an error code.
std::string avErrorText(int code);

NorvelAacWriter *aacOpen(const char *path, int sampleRate, int bitRate, char *error, size_t errorSize);
int aacWrite(NorvelAacWriter *writer, const float *samples, size_t count, char *error, size_t errorSize);
int aacClose(NorvelAacWriter *writer, char *error, size_t errorSize);
void aacFree(NorvelAacWriter *writer);

int audioInfo(const char *path, int64_t *frames, double *sampleRate);

NorvelStretch *stretchOpen(int sampleRate, double tempo, char *error, size_t errorSize);
size_t stretchProcess(NorvelStretch *stretch, const float *samples, size_t count, const float **out);
size_t stretchFlush(NorvelStretch *stretch, const float **out);
void stretchFree(NorvelStretch *stretch);

} // namespace norvel::media
