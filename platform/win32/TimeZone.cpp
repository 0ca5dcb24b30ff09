#include <ctime>

#include "win32/FileSearch.h"

namespace w32 {

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi) {
    tzset();
    tzi = TIME_ZONE_INFORMATION{};
    // The rules in force this year: mid-January and mid-July of it, one of
    // them in standard time; a zone that kept daylight saving time only in
    // the past has none now.
    const time_t now = time(nullptr);
    struct tm cur {};
    if (!localtime_r(&now, &cur)) {
        tzi.Bias = static_cast<int32_t>(timezone / 60);
        return TIME_ZONE_ID_UNKNOWN;
    }
    bool dst = false;
    long standardOffset = -timezone;  // seconds east of Greenwich
    for (int i = 0; i < 2; ++i) {
        struct tm t {};
        t.tm_year = cur.tm_year;
        t.tm_mon = i == 0 ? 0 : 6;
        t.tm_mday = 15;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        const time_t when = mktime(&t);
        struct tm probe {};
        if (when == static_cast<time_t>(-1) || !localtime_r(&when, &probe)) continue;
        if (probe.tm_isdst > 0) dst = true; else standardOffset = probe.tm_gmtoff;
    }
    tzi.Bias = static_cast<int32_t>(-standardOffset / 60);
    if (!dst) return TIME_ZONE_ID_UNKNOWN;
    tzi.DaylightBias = -60;
    return cur.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace w32
