#include <ctime>

#include "win32/FileSearch.h"

namespace w32 {

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi) {
    tzset();
    // timezone: seconds west of Greenwich of the standard time.
    tzi = TIME_ZONE_INFORMATION{};
    tzi.Bias = static_cast<int32_t>(timezone / 60);
    if (daylight) {
        tzi.DaylightBias = -60;
        return TIME_ZONE_ID_STANDARD;
    }
    return TIME_ZONE_ID_UNKNOWN;
}

}  // namespace w32
