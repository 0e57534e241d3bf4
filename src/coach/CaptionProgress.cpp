#include "coach/CaptionProgress.h"

#include <algorithm>
#include <cmath>

namespace norvel::CaptionProgress {

int target(const QString &caption, double played, double total)
{
    const int length = int(caption.size());
    const double estimate = total > 0.1 ? played / total * double(length) : played * unitsPerSecond;
    // Not a number (a broken report) counts as nothing spoken.
    if (!(estimate > 0))
        return 0;
    if (estimate >= double(length))
        return length;
    return int(std::trunc(estimate));
}

} // namespace norvel::CaptionProgress
