#include "platform/SyntheticKeys.h"

#include "platform/linux/XTestSyntheticKeys.h"

namespace norvel::platform {

SyntheticKeys &SyntheticKeys::shared()
{
    // Made on first use and kept for the process: it opens the display again
    // when there was none at first.
    static XTestSyntheticKeys *keys = new XTestSyntheticKeys;
    return *keys;
}

} // namespace norvel::platform
