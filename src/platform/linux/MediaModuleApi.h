#pragma once

// The boundary between the program and norvel-media, the module that holds
// everything built on FFmpeg. FFmpeg's libraries cost tens of milliseconds and
// a hundred-odd shared objects at start, and are needed only to write or
// measure a session recording or to change a voice's speed, so the program
// opens the module on first use instead of linking them. Plain C, so that
// nothing but this table has to agree between the two sides.

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct NorvelAacWriter;
struct NorvelStretch;

// Texts written into error are UTF-8, NUL-terminated, at most errorSize bytes.
struct NorvelMediaApi
{
    uint32_t version;
    uint32_t size;

    // A mono AAC .m4a file at sampleRate and bitRate, created 0600 and never
    // through a link. nullptr on failure.
    NorvelAacWriter *(*aacOpen)(const char *path, int sampleRate, int bitRate, char *error, size_t errorSize);
    int (*aacWrite)(NorvelAacWriter *writer, const float *samples, size_t count, char *error, size_t errorSize);
    // Flushes the encoder and writes the index. 1 on success.
    int (*aacClose)(NorvelAacWriter *writer, char *error, size_t errorSize);
    void (*aacFree)(NorvelAacWriter *writer);

    // 1 with the length in frames and the sample rate of an audio file, 0 when
    // it cannot be read as audio.
    int (*audioInfo)(const char *path, int64_t *frames, double *sampleRate);

    // Tempo change without pitch for float mono samples. The returned samples
    // belong to the stretch and stay valid until its next call.
    NorvelStretch *(*stretchOpen)(int sampleRate, double tempo, char *error, size_t errorSize);
    size_t (*stretchProcess)(NorvelStretch *stretch, const float *samples, size_t count, const float **out);
    size_t (*stretchFlush)(NorvelStretch *stretch, const float **out);
    void (*stretchFree)(NorvelStretch *stretch);
};

typedef const NorvelMediaApi *(*NorvelMediaEntry)(void);

} // extern "C"

namespace norvel::media {
constexpr uint32_t apiVersion = 1;
constexpr const char *entryName = "norvel_media_api";
constexpr const char *moduleFileName = "norvel-media.so";
} // namespace norvel::media
