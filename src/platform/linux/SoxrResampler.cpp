#include "platform/Resampler.h"

#include <soxr.h>

#include <cmath>

namespace norvel::platform {

std::unique_ptr<Resampler> Resampler::create(double inputRate, double outputRate, int channels, QString *error)
{
    if (!(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate) || !std::isfinite(outputRate)
        || channels <= 0) {
        if (error)
            *error = QStringLiteral("geçersiz biçim (%1 Hz, %2 kanal → %3 Hz)").arg(inputRate).arg(channels).arg(outputRate);
        return nullptr;
    }
    std::unique_ptr<Resampler> r(new Resampler);
    r->m_inputRate = inputRate;
    r->m_outputRate = outputRate;
    r->m_channels = channels;
    if (inputRate != outputRate) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_t s = soxr_create(inputRate, outputRate, 1, &err, &io, &quality, nullptr);
        if (!s || err) {
            if (error)
                *error = QString::fromUtf8(err ? err : "soxr");
            return nullptr;
        }
        r->m_soxr = s;
    }
    return r;
}

Resampler::~Resampler()
{
    if (m_soxr)
        soxr_delete(static_cast<soxr_t>(m_soxr));
}

bool Resampler::process(const float *interleaved, size_t frames, size_t capacity, std::vector<float> &out,
                        QString *error)
{
    const float *mono = interleaved;
    if (m_channels > 1) {
        m_mono.resize(frames);
        const float scale = 1.0f / static_cast<float>(m_channels);
        for (size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < m_channels; ++c)
                sum += interleaved[i * static_cast<size_t>(m_channels) + static_cast<size_t>(c)];
            m_mono[i] = sum * scale;
        }
        mono = m_mono.data();
    }
    if (!m_soxr) {
        const size_t n = std::min(frames, capacity);
        out.insert(out.end(), mono, mono + n);
        return true;
    }
    const size_t start = out.size();
    out.resize(start + capacity);
    size_t used = 0;
    size_t done = 0;
    soxr_error_t err = soxr_process(static_cast<soxr_t>(m_soxr), mono, frames, &used, out.data() + start,
                                    capacity, &done);
    out.resize(start + done);
    if (err) {
        if (error)
            *error = QString::fromUtf8(err);
        return false;
    }
    return true;
}

} // namespace norvel::platform
