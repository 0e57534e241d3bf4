#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace norvel::platform {

// Streaming conversion of interleaved float frames at one rate to mono float
// at another. The stream is never ended: state carries from one call to the
// next, the way a capture or a recording goes on buffer after buffer.
// Several channels are mixed to mono by their mean before the rate changes.
class Resampler
{
public:
    // nullptr with *error set when the rates or the channel count are unusable.
    static std::unique_ptr<Resampler> create(double inputRate, double outputRate, int channels,
                                             QString *error = nullptr);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    double inputRate() const { return m_inputRate; }
    double outputRate() const { return m_outputRate; }
    int channels() const { return m_channels; }

    // Appends to out what the input yields now, at most `capacity` frames
    // (what does not fit stays inside for the next call). False with *error
    // set when the conversion fails.
    bool process(const float *interleaved, size_t frames, size_t capacity, std::vector<float> &out,
                 QString *error = nullptr);

private:
    Resampler() = default;

    double m_inputRate = 0;
    double m_outputRate = 0;
    int m_channels = 1;
    void *m_soxr = nullptr; // null when the rates are equal
    std::vector<float> m_mono;
};

} // namespace norvel::platform
