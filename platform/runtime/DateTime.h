#pragma once
// Date-time values as the class library keeps them: days since 1899-12-30
// as a double, the time of day as its fraction, in local time.
#include <cstdint>
#include <ctime>

namespace rt {

using TDateTime = double;

constexpr int64_t MSecsPerDay = 86400000;

bool IsValidDate(int year, int month, int day);
// Raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);

// Decoding rounds to the nearest millisecond; a value that rounds up to
// midnight belongs to the next day (never 24:00).
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day,
                    int& hour, int& min, int& sec, int& msec);

// The current local date and time.
TDateTime Now();
// A POSIX time in local time.
TDateTime UnixToLocalDateTime(time_t t);

// Packed FAT date-time (date in the high 16 bits, two-second resolution).
// FileDateToDateTime raises EConvertError on a value that is no valid date;
// DateTimeToFileDate gives 0 outside the years 1980 to 2107.
TDateTime FileDateToDateTime(int32_t fileDate);
int32_t DateTimeToFileDate(TDateTime dt);

}  // namespace rt
