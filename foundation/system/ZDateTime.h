#pragma once
// ZDateTime: a local date and time broken into fields, with the matching time
// value in seconds since 1970. Formatting and parsing give the same text under
// every user locale (English weekday and month names, plain digits).

#include <cstdint>
#include <ctime>

class ZString;

class ZDateTime
{
public:
    int32_t year = 0;        // full year, e.g. 2014
    int32_t month = 0;       // 1-12
    int32_t day = 0;         // 1-31
    int32_t weekday = 0;     // 0 = Sunday .. 6 = Saturday
    int32_t hour = 0;        // 0-23
    int32_t minute = 0;      // 0-59
    int32_t second = 0;      // 0-59
    int32_t millisecond = 0; // 0-999; 0 unless read from the clock
    int64_t time = 0;        // seconds since 1 January 1970 UTC

    // All fields 0.
    ZDateTime() = default;
    // The local date and time of a 32-bit time value, taken as unsigned (so
    // values past 2038 wrap into 2038-2106 rather than before 1970).
    explicit ZDateTime(int32_t time_value);

    // The local clock now, with milliseconds.
    void set_now();

    // The fields as a C tm (tm_isdst -1: the C library decides daylight
    // saving when the fields are turned into a time value).
    void to_tm(std::tm& out) const;

    // strftime with the pattern, under the C locale. Results of any length.
    ZString format(const char* pattern) const;

    ZString inq_date_text() const;      // 03/07/2014
    ZString inq_long_date_text() const; // Thursday 03 July 2014
    ZString inq_timestamp_text() const; // Thu 03-Jul-2014 18:05:09
    ZString inq_time_date_text() const; // 18:05 Thursday 03 July 2014
    ZString inq_iso_date_text() const;  // 2014-07-03

    // Reads a date by form: 2 "year-month-day"; 3 "day/month/year" with an
    // optional " hour:minute"; any other "day/month/year". Years below 50 are
    // 20xx, below 100 19xx. False when fewer than three numbers were read
    // (the fields read so far keep their new values). weekday is left 0.
    bool parse(const ZString& text, int form);
};
