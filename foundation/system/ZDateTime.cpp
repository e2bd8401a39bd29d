#include "foundation/system/ZDateTime.h"

#include "foundation/text/ZString.h"

#include <climits>
#include <locale.h>
#include <time.h>
#include <vector>

namespace {

// Dates are stored in files and shown side by side with fixed English texts,
// so they never follow the user's locale.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool is_leap_year(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A field less an offset, kept inside int for fields parsed from any text.
int offset_field(int32_t value, int offset)
{
    const long long v = static_cast<long long>(value) - offset;
    return v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

int day_of_year(int32_t year, int32_t month, int32_t day)
{
    static const int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    int yday = days_before_month[month - 1] + day - 1;
    if (month > 2 && is_leap_year(year))
        ++yday;
    return yday;
}

void set_fields(ZDateTime& date, const std::tm& t)
{
    date.year = t.tm_year + 1900;
    date.month = t.tm_mon + 1;
    date.day = t.tm_mday;
    date.weekday = t.tm_wday;
    date.hour = t.tm_hour;
    date.minute = t.tm_min;
    date.second = t.tm_sec;
}

// Reads the numbers of a scanf-style pattern of %d, blanks and literal
// characters, the way sscanf does: a blank skips any white space, %d skips
// white space and takes an optional sign and at least one digit, anything else
// must match. Values that do not fit saturate. Returns the numbers read.
int scan_numbers(const char* text, const char* pattern, int32_t* const* fields, int n_fields)
{
    auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    int converted = 0;
    const char* s = text ? text : "";
    for (const char* p = pattern; *p; ++p) {
        if (is_blank(*p)) {
            while (is_blank(*s))
                ++s;
        } else if (p[0] == '%' && p[1] == 'd') {
            ++p;
            if (converted >= n_fields)
                break;
            while (is_blank(*s))
                ++s;
            bool negative = false;
            if (*s == '+' || *s == '-')
                negative = *s++ == '-';
            if (*s < '0' || *s > '9')
                break;
            long long value = 0;
            for (; *s >= '0' && *s <= '9'; ++s)
                if (value <= INT_MAX)
                    value = value * 10 + (*s - '0');
            if (negative)
                value = -value;
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN)
                value = INT_MIN;
            *fields[converted++] = static_cast<int32_t>(value);
        } else {
            if (*s != *p)
                break;
            ++s;
        }
    }
    return converted;
}

} // namespace

ZDateTime::ZDateTime(int32_t time_value)
    : time(static_cast<uint32_t>(time_value))
{
    const time_t t = static_cast<time_t>(time);
    std::tm local{};
    if (localtime_r(&t, &local))
        set_fields(*this, local);
}

void ZDateTime::set_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    set_fields(*this, local);
    millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
    // The clock's own value: converting the fields back could land an hour
    // off in the repeated hour when daylight saving ends.
    time = static_cast<int64_t>(now.tv_sec);
}

void ZDateTime::to_tm(std::tm& out) const
{
    out = std::tm{};
    out.tm_year = offset_field(year, 1900);
    out.tm_mon = offset_field(month, 1);
    out.tm_mday = day;
    out.tm_wday = weekday;
    out.tm_hour = hour;
    out.tm_min = minute;
    out.tm_sec = second;
    out.tm_yday = day_of_year(year, month, day);
    out.tm_isdst = -1;
}

ZString ZDateTime::format(const char* pattern) const
{
    if (!pattern)
        return ZString();
    std::tm t;
    to_tm(t);
    // strftime answers 0 both for an empty result and for a buffer too small,
    // so a longer buffer is tried before the result is taken as empty.
    std::vector<char> buffer(128);
    while (buffer.size() <= 65536) {
        const locale_t locale = c_locale();
        const std::size_t n = locale ? strftime_l(buffer.data(), buffer.size(), pattern, &t, locale)
                                     : strftime(buffer.data(), buffer.size(), pattern, &t);
        if (n > 0)
            return ZString(buffer.data(), static_cast<int>(n));
        if (!*pattern)
            break;
        buffer.resize(buffer.size() * 4);
    }
    return ZString();
}

ZString ZDateTime::inq_date_text() const
{
    return format("%d/%m/%Y");
}

ZString ZDateTime::inq_long_date_text() const
{
    return format("%A %d %B %Y");
}

ZString ZDateTime::inq_timestamp_text() const
{
    return format("%a %d-%b-%Y %H:%M:%S");
}

ZString ZDateTime::inq_time_date_text() const
{
    return format("%H:%M %A %d %B %Y");
}

ZString ZDateTime::inq_iso_date_text() const
{
    return format("%Y-%m-%d");
}

bool ZDateTime::parse(const ZString& text, int form)
{
    weekday = 0;
    hour = 0;
    minute = 0;
    second = 0;
    millisecond = 0;

    int converted = 0;
    if (form == 2) {
        int32_t* const fields[] = {&year, &month, &day};
        converted = scan_numbers(text.inq_data(), "%d-%d-%d", fields, 3);
    } else if (form == 3) {
        int32_t* const fields[] = {&day, &month, &year, &hour, &minute};
        converted = scan_numbers(text.inq_data(), "%d/%d/%d %d:%d", fields, 5);
    } else {
        int32_t* const fields[] = {&day, &month, &year};
        converted = scan_numbers(text.inq_data(), "%d/%d/%d", fields, 3);
    }
    if (converted < 3)
        return false;

    if (year < 50)
        year += 2000;
    else if (year < 100)
        year += 1900;

    std::tm t;
    to_tm(t);
    time = static_cast<int64_t>(mktime(&t));
    return true;
}
