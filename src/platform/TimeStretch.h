#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace norvel::platform {

// Changes the speed of a stream of 32-bit float mono samples without changing
// its pitch. Fed piece by piece; the filter keeps a little audio back between
// calls, which flush() gives out at the end. Not thread-safe: one feeder.
class TimeStretch
{
public:
    // nullptr (with *error set) for a rate that is not positive or a tempo
    // outside 0.5 ... 100. A tempo of 1 passes samples through untouched.
    static std::unique_ptr<TimeStretch> create(int sampleRate, double tempo, QString *error = nullptr);
    virtual ~TimeStretch() = default;

    virtual double tempo() const = 0;
    // Returns the stretched audio that is ready; may be empty for a short input.
    virtual std::vector<float> process(const std::vector<float> &samples) = 0;
    // Ends the stream and returns what the filter still holds.
    virtual std::vector<float> flush() = 0;
};

} // namespace norvel::platform
