/*
 * Checks the day-number date format, where day zero is 1899-12-30, whole days are the integer part
 * and the time of day is the fraction. The tests cover encoding and decoding both ways, rounding
 * to the nearest millisecond, and the EConvertError raised for impossible dates and times. They
 * also cover the packed file date with two-second resolution and the conversion of POSIX times to
 * local time under a set time zone. Stamp, Decode and Encode let each case compare all seven
 * fields at once and print them on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/DateTime.h"
#include "runtime/Exceptions.h"
#include "support/ScopedTimeZone.h"

namespace {

// The defaulted equality compares every field, and the stream operator below lets failures show
// the whole stamp.
struct Stamp {
    int y, mo, d, h, mi, s, ms;
    bool operator==(const Stamp&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stamp& t) {
    return os << t.y << '-' << t.mo << '-' << t.d << ' ' << t.h << ':' << t.mi << ':' << t.s << '.'
              << t.ms;
}

Stamp Decode(rt::TDateTime dt) {
    Stamp t{};
    rt::DecodeDateTime(dt, t.y, t.mo, t.d, t.h, t.mi, t.s, t.ms);
    return t;
}

// Adds the date's day number and the time's fraction of a day, the same split that DecodeDateTime
// undoes.
rt::TDateTime Encode(const Stamp& t) {
    return rt::EncodeDate(t.y, t.mo, t.d) + rt::EncodeTime(t.h, t.mi, t.s, t.ms);
}

TEST(DateTime, EpochIsDayZero) {
    EXPECT_EQ(rt::EncodeDate(1899, 12, 30), 0.0);
}

TEST(DateTime, DatesEncodeToDayNumbersAndBack) {
    const struct {
        int y, m, d;
        double days;
    } cases[] = {
        {1899, 12, 30, 0},       {1899, 12, 31, 1},      {1900, 1, 1, 2},
        {1900, 3, 1, 61},        {1970, 1, 1, 25569},    {2000, 2, 29, 36585},
        {2000, 3, 1, 36586},     {2026, 12, 15, 46371},  {9999, 12, 31, 2958465},
        {1899, 12, 29, -1},      {1, 1, 1, -693593},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(rt::EncodeDate(c.y, c.m, c.d), c.days);
        int y = 0, m = 0, d = 0;
        rt::DecodeDate(c.days, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(DateTime, EveryMillisecondSurvivesARoundTrip) {
    // Far from day zero the fraction has the fewest bits left.
    for (const auto& day : {Stamp{1980, 1, 1, 0, 0, 0, 0}, Stamp{2026, 12, 15, 0, 0, 0, 0},
                            Stamp{9999, 12, 31, 0, 0, 0, 0}}) {
        // A step of 997 ms does not divide 1000, so the millisecond, second and minute fields take
        // many different values over about 86,660 samples per day.
        for (int64_t ms = 0; ms < rt::MSecsPerDay; ms += 997) {
            const int h = static_cast<int>(ms / 3600000), mi = static_cast<int>(ms / 60000 % 60);
            const Stamp t{day.y, day.mo, day.d, h, mi, static_cast<int>(ms / 1000 % 60),
                          static_cast<int>(ms % 1000)};
            ASSERT_EQ(Decode(Encode(t)), t);
        }
        // 23:59:59.999 is the largest time, closest to the next day, so it must not round up into
        // it.
        const Stamp last{day.y, day.mo, day.d, 23, 59, 59, 999};
        EXPECT_EQ(Decode(Encode(last)), last);
    }
}

TEST(DateTime, DecodingRoundsToTheNearestMillisecond) {
    const double base = rt::EncodeDate(2026, 12, 15);
    const double msec = 1.0 / static_cast<double>(rt::MSecsPerDay);
    const struct {
        double dt;
        Stamp want;
    } cases[] = {
        {base + 86399999.6 * msec, {2026, 12, 16, 0, 0, 0, 0}},  // never 24:00
        {base + 86399999.4 * msec, {2026, 12, 15, 23, 59, 59, 999}},
        {rt::EncodeDate(1999, 12, 31) + 86399999.9 * msec, {2000, 1, 1, 0, 0, 0, 0}},
        {base + 0.4 * msec, {2026, 12, 15, 0, 0, 0, 0}},
        {base + 1000.6 * msec, {2026, 12, 15, 0, 0, 1, 1}},
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},  // before day zero the fraction is still the time
        {-0.5, {1899, 12, 30, 12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dt);
        EXPECT_EQ(Decode(c.dt), c.want);
        // Starting at -1 shows whether DecodeTime writes every output.
        int h = -1, mi = -1, s = -1, ms = -1;
        rt::DecodeTime(c.dt, h, mi, s, ms);
        // The date fields come from the expected stamp, so only the four time fields DecodeTime
        // returned are compared.
        EXPECT_EQ((Stamp{c.want.y, c.want.mo, c.want.d, h, mi, s, ms}), c.want);
    }
}

TEST(DateTime, ImpossibleDatesAndTimesRaise) {
    const struct {
        int y, m, d;
    } dates[] = {{2023, 2, 29}, {1900, 2, 29}, {2100, 2, 29}, {2026, 4, 31}, {2026, 13, 1},
                 {2026, 0, 1},  {2026, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const auto& c : dates) {
        SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
        EXPECT_FALSE(rt::IsValidDate(c.y, c.m, c.d));
        EXPECT_THROW(rt::EncodeDate(c.y, c.m, c.d), rt::EConvertError);
    }
    EXPECT_TRUE(rt::IsValidDate(2000, 2, 29));
    EXPECT_TRUE(rt::IsValidDate(2024, 2, 29));
    const struct {
        int h, m, s, ms;
    } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : times) {
        SCOPED_TRACE(testing::Message() << t.h << ':' << t.m << ':' << t.s << '.' << t.ms);
        EXPECT_THROW(rt::EncodeTime(t.h, t.m, t.s, t.ms), rt::EConvertError);
    }
}

// Puts the year minus 1980 at bit 25, the month at 21, the day at 16, the hour at 11 and the
// minute at 5, with seconds halved in the low 5 bits. For example, 57 seconds stores 28, which
// reads back as 56.
uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
    return (static_cast<uint32_t>(y - 1980) << 25) | (static_cast<uint32_t>(mo) << 21) |
           (static_cast<uint32_t>(d) << 16) | (static_cast<uint32_t>(h) << 11) |
           (static_cast<uint32_t>(mi) << 5) | static_cast<uint32_t>(s / 2);
}

TEST(FileDate, PacksWithTwoSecondResolution) {
    const struct {
        Stamp in;
        uint32_t packed;
        Stamp back;  // what the packed value decodes to
    } cases[] = {
        {{1980, 1, 1, 0, 0, 0, 0}, 0x00210000u, {1980, 1, 1, 0, 0, 0, 0}},
        {{2020, 6, 15, 12, 34, 57, 0}, Packed(2020, 6, 15, 12, 34, 56), {2020, 6, 15, 12, 34, 56, 0}},
        {{2020, 6, 15, 12, 34, 56, 999}, Packed(2020, 6, 15, 12, 34, 56), {2020, 6, 15, 12, 34, 56, 0}},
        {{2000, 2, 29, 23, 59, 59, 0}, Packed(2000, 2, 29, 23, 59, 58), {2000, 2, 29, 23, 59, 58, 0}},
        {{2107, 12, 31, 23, 59, 58, 0}, 0xFF9FBF7Du, {2107, 12, 31, 23, 59, 58, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const int32_t fd = rt::DateTimeToFileDate(Encode(c.in));
        EXPECT_EQ(static_cast<uint32_t>(fd), c.packed);
        EXPECT_EQ(Decode(rt::FileDateToDateTime(fd)), c.back);
        // Converting the decoded value back must give the same packed number, so every valid file
        // date round-trips exactly.
        EXPECT_EQ(rt::DateTimeToFileDate(rt::FileDateToDateTime(fd)), fd);
    }
    // Outside 1980..2107 there is no file date.
    EXPECT_EQ(rt::DateTimeToFileDate(Encode({1979, 12, 31, 23, 59, 59, 999})), 0);
    EXPECT_EQ(rt::DateTimeToFileDate(Encode({2108, 1, 1, 0, 0, 0, 0})), 0);
}

TEST(FileDate, InvalidPackedValuesRaise) {
    const uint32_t cases[] = {
        0,                                                  // month 0, day 0
        Packed(2020, 13, 1, 0, 0, 0),                       // month 13
        Packed(2021, 2, 29, 0, 0, 0),                       // no such day
        (Packed(2020, 1, 1, 0, 0, 0) & ~0x1Fu) | 30u,       // second 60
        Packed(2020, 1, 1, 24, 0, 0),                       // hour 24
        (Packed(2020, 1, 1, 0, 0, 0) & ~(63u << 5)) | (60u << 5),  // minute 60
    };
    for (uint32_t v : cases) {
        SCOPED_TRACE(v);
        EXPECT_THROW(rt::FileDateToDateTime(static_cast<int32_t>(v)), rt::EConvertError);
    }
}

TEST(DateTime, PosixTimesAreLocal) {
    const struct {
        const char* tz;
        time_t t;
        Stamp want;
    } cases[] = {
        {"UTC", 0, {1970, 1, 1, 0, 0, 0, 0}},
        {"UTC", 1592224497, {2020, 6, 15, 12, 34, 57, 0}},
        {"Asia/Kolkata", 0, {1970, 1, 1, 5, 30, 0, 0}},
        {"America/New_York", 1592224497, {2020, 6, 15, 8, 34, 57, 0}},  // daylight saving time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        // Each case runs while zone is alive, so the same POSIX time must decode with that zone's
        // offset, for example 0 in Asia/Kolkata gives 05:30.
        vt_test::ScopedTimeZone zone(c.tz);
        EXPECT_EQ(Decode(rt::UnixToLocalDateTime(c.t)), c.want);
    }
}

}  // namespace
