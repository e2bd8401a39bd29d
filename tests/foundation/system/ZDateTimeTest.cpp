// Calendar fields, the fixed text forms and the three parse forms of ZDateTime.
#include "foundation/system/ZDateTime.h"
#include "foundation/text/ZString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>

namespace {

// Sets calendar fields only; time and millisecond stay as the constructor left them.
ZDateTime make_date(int year, int month, int day, int weekday, int hour, int minute, int second)
{
    ZDateTime d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.weekday = weekday;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    return d;
}

std::string text(const ZString& s)
{
    // A ZString may have no data, and std::string must not be built from a null pointer. Null and
    // empty text therefore compare equal in these tests.
    return s.inq_data() ? std::string(s.inq_data()) : std::string();
}

TEST(ZDateTimeTest, ParseForms)
{
    struct Case
    {
        const char* text;
        int form;
        bool ok;
        int year, month, day, hour, minute;
    };
    // Forms 0 and 1 read day first and ignore a time, form 2 reads year first, and form 3 reads
    // day first with an optional time. In the day-first rows a year below 50 gets 2000 added, 50
    // to 99 get 1900, and 100 upward is kept: 49 gives 2049, 50 gives 1950 and -3 gives 1997.
    const Case cases[] = {
        {"24/12/13", 1, true, 2013, 12, 24, 0, 0},
        {"1/2/49", 1, true, 2049, 2, 1, 0, 0},
        {"1/2/50", 1, true, 1950, 2, 1, 0, 0},
        {"1/2/99", 0, true, 1999, 2, 1, 0, 0},
        {"1/2/100", 1, true, 100, 2, 1, 0, 0},
        {"1/2/-3", 1, true, 1997, 2, 1, 0, 0},
        {" 5/ 6/ 2020", 1, true, 2020, 6, 5, 0, 0},
        {"2014-7-3", 2, true, 2014, 7, 3, 0, 0},
        {"03/07/2014", 3, true, 2014, 7, 3, 0, 0},
        {"03/07/2014 18:05", 3, true, 2014, 7, 3, 18, 5},
        {"03/07/2014    18:05", 3, true, 2014, 7, 3, 18, 5},
        {"03/07/2014 18", 3, true, 2014, 7, 3, 18, 0},
        {"03/07/2014 18:05", 1, true, 2014, 7, 3, 0, 0},
    };
    for (const Case& c : cases) {
        // Every field starts with a value that is not zero, so one that parse fails to reset shows
        // up below.
        ZDateTime d = make_date(1, 1, 1, 4, 9, 9, 9);
        d.millisecond = 500;
        ASSERT_EQ(d.parse(ZString(c.text), c.form), c.ok) << c.text;
        EXPECT_EQ(d.year, c.year) << c.text;
        EXPECT_EQ(d.month, c.month) << c.text;
        EXPECT_EQ(d.day, c.day) << c.text;
        EXPECT_EQ(d.hour, c.hour) << c.text;
        EXPECT_EQ(d.minute, c.minute) << c.text;
        EXPECT_EQ(d.second, 0) << c.text;
        EXPECT_EQ(d.millisecond, 0) << c.text;
        EXPECT_EQ(d.weekday, 0) << c.text;
    }
}

TEST(ZDateTimeTest, ParseFailuresKeepWhatWasRead)
{
    ZDateTime d = make_date(1999, 9, 9, 3, 1, 1, 1);
    // The year-first text read day-first stops after its first number.
    EXPECT_FALSE(d.parse(ZString("2014-7-3"), 1));
    // 2014 went into the day before the dash failed to match the slash, so month and year keep
    // their old values. The time fields and the weekday are cleared even though the parse fails.
    EXPECT_EQ(d.day, 2014);
    EXPECT_EQ(d.month, 9);
    EXPECT_EQ(d.year, 1999);
    EXPECT_EQ(d.hour, 0);
    EXPECT_EQ(d.weekday, 0);

    // Empty text, missing numbers, letters in place of a number, and a wrong separator.
    for (const char* bad : {"", "12/", "12/x/2000", "a/b/c", "12-1-2000", "03/07"}) {
        ZDateTime e;
        EXPECT_FALSE(e.parse(ZString(bad), 1)) << bad;
    }
    ZDateTime e;
    EXPECT_FALSE(e.parse(ZString(), 3));
    // Absurd numbers saturate instead of overflowing, and fail conversion.
    EXPECT_TRUE(e.parse(ZString("99999999999/99999999999/-99999999999"), 1));
    // The true result above says that three numbers were read, not that they form a real date. The
    // day stops at 2^31 - 1.
    EXPECT_EQ(e.day, 2147483647);
}

TEST(ZDateTimeTest, ParsedTimeIsTheLocalTimeValue)
{
    ZDateTime d;
    ASSERT_TRUE(d.parse(ZString("03/07/2014 18:05"), 3));
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 114 and 6 mean July 2014. With tm_isdst
    // at -1, mktime works out daylight saving itself, which keeps the test independent of the time
    // zone.
    t.tm_year = 114;
    t.tm_mon = 6;
    t.tm_mday = 3;
    t.tm_hour = 18;
    t.tm_min = 5;
    t.tm_isdst = -1;
    EXPECT_EQ(d.time, static_cast<int64_t>(std::mktime(&t)));

    // Back from the time value: the same fields, and the weekday (a Thursday).
    ZDateTime back(static_cast<int32_t>(d.time));
    EXPECT_EQ(back.year, 2014);
    EXPECT_EQ(back.month, 7);
    EXPECT_EQ(back.day, 3);
    EXPECT_EQ(back.hour, 18);
    EXPECT_EQ(back.minute, 5);
    // parse leaves the weekday at 0; building from a time value fills it in.
    EXPECT_EQ(back.weekday, 4);
    EXPECT_EQ(back.millisecond, 0);
}

TEST(ZDateTimeTest, TimeValueIsTakenAsUnsigned)
{
    // Taken as signed, -1 would be the last second before 1970.
    ZDateTime late(-1);
    EXPECT_EQ(late.time, 4294967295LL);
    // 2^32 - 1 seconds is early February 2106 in UTC; local time is within a day.
    EXPECT_EQ(late.year, 2106);
    EXPECT_EQ(late.month, 2);
}

TEST(ZDateTimeTest, NowMatchesTheClock)
{
    // Bracketed with the clock set_now reads: std::time reads the coarse
    // clock, which can still show the previous second just after a tick.
    const auto seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<int64_t>(t.tv_sec);
    };
    const int64_t before = seconds();
    ZDateTime now;
    now.set_now();
    const int64_t after = seconds();
    EXPECT_GE(now.time, before);
    EXPECT_LE(now.time, after);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);

    // The cast to 32 bits loses nothing before 2106, since the constructor reads the value as
    // unsigned. It carries whole seconds only, so the millisecond is not compared.
    ZDateTime same(static_cast<int32_t>(now.time));
    EXPECT_EQ(now.year, same.year);
    EXPECT_EQ(now.month, same.month);
    EXPECT_EQ(now.day, same.day);
    EXPECT_EQ(now.weekday, same.weekday);
    EXPECT_EQ(now.hour, same.hour);
    EXPECT_EQ(now.minute, same.minute);
    EXPECT_EQ(now.second, same.second);
}

TEST(ZDateTimeTest, FixedFormats)
{
    const ZDateTime d = make_date(2014, 7, 3, 4, 18, 5, 9);
    EXPECT_EQ(text(d.inq_iso_date_text()), "2014-07-03");
    EXPECT_EQ(text(d.inq_date_text()), "03/07/2014");
    EXPECT_EQ(text(d.inq_long_date_text()), "Thursday 03 July 2014");
    EXPECT_EQ(text(d.inq_timestamp_text()), "Thu 03-Jul-2014 18:05:09");
    EXPECT_EQ(text(d.inq_time_date_text()), "18:05 Thursday 03 July 2014");
    // Day of the year is derived from the fields (3 July 2014 is day 184).
    EXPECT_EQ(text(d.format("%j")), "184");
}

TEST(ZDateTimeTest, FormatsIgnoreTheUserLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale installed";
    const ZDateTime d = make_date(2014, 7, 3, 4, 18, 5, 9);
    const std::string long_date = text(d.inq_long_date_text());
    const std::string stamp = text(d.inq_timestamp_text());
    // Restored before the checks, so that later tests do not run under the German locale; both
    // texts were made while it was active.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(long_date, "Thursday 03 July 2014");
    EXPECT_EQ(stamp, "Thu 03-Jul-2014 18:05:09");
}

TEST(ZDateTimeTest, LongFormatResultsAreComplete)
{
    const ZDateTime d = make_date(2014, 7, 3, 4, 18, 5, 9);
    std::string pattern;
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        pattern += "%A %B|";
        expected += "Thursday July|";
    }
    // 20 pieces of 14 characters make 280, which keeps the sample well past 127 characters.
    EXPECT_GT(expected.size(), 127u);
    EXPECT_EQ(text(d.format(pattern.c_str())), expected);
    EXPECT_TRUE(d.format("").is_empty());
    EXPECT_TRUE(d.format(nullptr).is_empty());
}

} // namespace
