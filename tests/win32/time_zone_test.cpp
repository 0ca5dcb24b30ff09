/*
 * Checks that GetTimeZoneInformation reports the bias of standard time for zones with and without
 * daylight saving, and the daylight bias and zone id when daylight saving exists. ScopedTimeZone
 * switches TZ for one case at a time.
 */
#include <gtest/gtest.h>

#include "SearchHelpers.h"
#include "support/ScopedTimeZone.h"

namespace {

struct ZoneCase {
    const char* tz;
    int32_t bias;
    bool daylight;  // the zone has a daylight saving time
};

TEST(GetTimeZoneInformation, BiasOfStandardTime) {
    const ZoneCase cases[] = {
        {"UTC", 0, false},
        {"Asia/Kolkata", -330, false},
        // Daylight saving doesn't change the bias of the standard time.
        {"America/New_York", 300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        vt_test::ScopedTimeZone zone(c.tz);
        w32::TIME_ZONE_INFORMATION tzi;
        // A non-zero value set beforehand proves that the call really wrote the 0 expected for
        // UTC.
        tzi.Bias = 12345;
        const uint32_t id = w32::GetTimeZoneInformation(tzi);
        // Bias is the number of minutes to add to local time to get UTC: UTC+5:30 gives -330, and
        // UTC-5 gives 300.
        EXPECT_EQ(tzi.Bias, c.bias);
        if (c.daylight) {
            EXPECT_TRUE(id == w32::TIME_ZONE_ID_STANDARD || id == w32::TIME_ZONE_ID_DAYLIGHT) << id;
            // The daylight bias of -60 puts summer time one hour ahead of standard time.
            EXPECT_EQ(tzi.DaylightBias, -60);
        } else {
            EXPECT_EQ(id, w32::TIME_ZONE_ID_UNKNOWN);
        }
    }
}

}  // namespace
