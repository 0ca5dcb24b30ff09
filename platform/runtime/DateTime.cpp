/*
 * Converts TDateTime values to and from calendar fields, POSIX times and packed FAT stamps. Dates
 * pass through a day count from 1970-01-01, offset by the count of 1899-12-30 so that this date
 * becomes day 0. The time of day is a count of milliseconds divided by a day's 86400000. Decoding
 * rounds the whole value to milliseconds once, so the date and the time come from the same count.
 */
#include "runtime/DateTime.h"

#include <chrono>
#include <cmath>
#include <string>

#include "runtime/Exceptions.h"

namespace rt {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day ends the year: 2000-01-01 gives y 1999, era 4,
    // yoe 399, doy 306, doe 146037, and 584388 + 146037 - 719468 = 10957 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // Floor division, so negative counts fall in the era before rather than in era 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// This is -25569, the count of 1899-12-30; subtracting it turns a day count from 1970 into a
// TDateTime.
const int64_t kEpochDelta = DaysFromCivil(1899, 12, 30);  // day 0 of TDateTime

// Whole days and milliseconds of the day, rounded as the class library does.
void Split(TDateTime dt, int64_t& days, int64_t& msec) {
    // Rounding before splitting sends 23:59:59.9996 to the next day at 0:00 rather than to 24:00.
    // Days truncate toward zero and the milliseconds come from the magnitude, so -1.25 gives day
    // -1 and 6:00.
    const int64_t total = std::llround(dt * static_cast<double>(MSecsPerDay));
    days = total / MSecsPerDay;  // toward zero
    msec = (total < 0 ? -total : total) % MSecsPerDay;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= max;
}

TDateTime EncodeDate(int year, int month, int day) {
    if (!IsValidDate(year, month, day))
        throw EConvertError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                             static_cast<unsigned>(day)) - kEpochDelta);
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        throw EConvertError("Invalid argument to time encode");
    return static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) /
           static_cast<double>(MSecsPerDay);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec) {
    int64_t days, ms;
    Split(dt, days, ms);
    CivilFromDays(days + kEpochDelta, year, month, day);
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    sec = static_cast<int>(ms % 60);
    ms /= 60;
    min = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int h, n, s, ms;
    DecodeDateTime(dt, year, month, day, h, n, s, ms);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    int y, m, d;
    DecodeDateTime(dt, y, m, d, hour, min, sec, msec);
}

TDateTime UnixToLocalDateTime(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    // A leap second's tm_sec of 60 is held at 59, which EncodeTime accepts.
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec, 0);
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const time_t t = system_clock::to_time_t(now);
    struct tm lt {};
    localtime_r(&t, &lt);
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec, static_cast<int>(ms));
}

TDateTime FileDateToDateTime(int32_t fileDate) {
    const uint32_t v = static_cast<uint32_t>(fileDate);
    const int date = static_cast<int>(v >> 16), time = static_cast<int>(v & 0xFFFF);
    // A zero month or day, as in the packed value 0, or a seconds field over 29 makes the encoders
    // raise EConvertError.
    return EncodeDate((date >> 9) + 1980, (date >> 5) & 15, date & 31) +
           EncodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2, 0);
}

int32_t DateTimeToFileDate(TDateTime dt) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    if (y < 1980 || y > 2107) return 0;
    const uint32_t date = static_cast<uint32_t>(((y - 1980) << 9) | (m << 5) | d);
    // Seconds are halved, so an odd second is lost: 12:30:21 packs like 12:30:20, 24576 + 960 + 10
    // = 25546.
    const uint32_t time = static_cast<uint32_t>((h << 11) | (n << 5) | (s >> 1));
    return static_cast<int32_t>((date << 16) | time);
}

}  // namespace rt
