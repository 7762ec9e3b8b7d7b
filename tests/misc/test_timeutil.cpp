/*
 * Checks date validation, parsing, day arithmetic, comparison, file times and time zone lookup,
 * mostly by running tables of fixed cases. Dates are built with a fixed time of day and compared
 * as text, so a routine that should move only the day can also be checked for leaving the time
 * alone. Where the local zone matters, an object changes TZ for the process and puts it back when
 * its scope ends. Since the environment is shared by the whole process, such tests must not run
 * beside threads that use local time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

#include "timeutil.h"

namespace {

// The time is always 12:34:56. Later tests look for hour 12 or minute 34 to see that it was not
// touched.
TimeUtil_Date
Date(uint32 y, uint32 m, uint32 d)
{
   TimeUtil_Date date = {y, m, d, 12, 34, 56};
   return date;
}

// Leaves out the time of day, so callers check that separately. The year is padded to four digits,
// as in 0001-01-01.
std::string
Text(const TimeUtil_Date &d)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%04u-%02u-%02u", d.year, d.month, d.day);
   return buf;
}

/* Sets TZ for the life of the object. */
struct ScopedTz {
   std::string old;
   // Tells a TZ that was not set from one set to an empty text; old has a meaning only when this
   // is true.
   bool had;
   explicit ScopedTz(const char *tz)
   {
      const char *o = getenv("TZ");
      had = o != NULL;
      if (had) {
         // Copied before setenv, which may make the pointer from getenv invalid.
         old = o;
      }
      setenv("TZ", tz, 1);
      // Makes the C library read the new TZ at once, as not every conversion function does so by
      // itself.
      tzset();
   }
   // Removes the variable if there was none before, then has the library read the zone again.
   ~ScopedTz()
   {
      if (had) {
         setenv("TZ", old.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }
};

}  // namespace

TEST(TimeUtil, Validation)
{
   // Covers the leap year rule: 2000 is divisible by 400 and has a February 29, 1900 is divisible
   // by 100 only and has none. Years, months and days start at 1.
   static const struct {
      uint32 y, m, d;
      bool valid;
   } cases[] = {
      {2000, 2, 29, true}, {2024, 2, 29, true}, {1900, 2, 29, false},
      {2023, 2, 29, false}, {2023, 4, 31, false}, {2023, 12, 31, true},
      {0, 1, 1, false}, {2023, 0, 1, false}, {2023, 13, 1, false},
      {2023, 1, 0, false},
   };
   for (const auto &t : cases) {
      EXPECT_EQ(TimeUtil_IsValidDate(t.y, t.m, t.d), t.valid)
         << t.y << "-" << t.m << "-" << t.d;
   }

   // Second 60 is accepted, as for a leap second.
   TimeUtil_Date d = {2024, 6, 30, 23, 59, 60};
   EXPECT_TRUE(TimeUtil_IsValidDateTime(&d));
   d.hour = 24;
   EXPECT_FALSE(TimeUtil_IsValidDateTime(&d));
   // Makes the hour valid again, so the next refusal can only be due to the minute.
   d.hour = 0;
   d.minute = 60;
   EXPECT_FALSE(TimeUtil_IsValidDateTime(&d));
}

TEST(TimeUtil, StringToDate)
{
   // Accepts eight digits, or the same with two equal separators, dash or slash. The entry
   // "2O240131" has a letter O in place of the first zero.
   static const struct {
      const char *text;
      const char *date;   /* NULL: refused */
   } cases[] = {
      {"20240131", "2024-01-31"}, {"2024-01-31", "2024-01-31"},
      {"2024/01/31", "2024-01-31"}, {"2024-01/31", NULL}, {"2024131", NULL},
      {"20240132", NULL}, {"2024-1-031", NULL}, {"2024+01+31", NULL},
      {"2O240131", NULL}, {"00000101", NULL}, {"", NULL},
   };
   for (const auto &t : cases) {
      // Starts from a known date: a refused text has to leave it as it was, and an accepted one
      // has to leave the hour.
      TimeUtil_Date d = Date(1, 1, 1);
      Bool ok = TimeUtil_StringToDate(&d, t.text);
      EXPECT_EQ(ok, t.date != NULL) << t.text;
      if (t.date != NULL) {
         EXPECT_EQ(Text(d), t.date);
         EXPECT_EQ(d.hour, 12u);
      } else {
         EXPECT_EQ(Text(d), "0001-01-01");
      }
   }
}

TEST(TimeUtil, DayArithmetic)
{
   // 146097 days are 400 Gregorian years, so the same date comes back. From 2024-03-31, 365 days
   // forward meet no February 29 and reach 2025-03-31, while 365 days back cross one and stop at
   // 2023-04-01.
   static const struct {
      TimeUtil_Date from;
      uint32 days;
      const char *added;
      const char *subtracted;   /* NULL: refused */
   } cases[] = {
      {Date(1999, 12, 31), 1, "2000-01-01", "1999-12-30"},
      {Date(2100, 2, 28), 1, "2100-03-01", "2100-02-27"},
      {Date(2024, 3, 1), 1, "2024-03-02", "2024-02-29"},
      {Date(2023, 3, 1), 1, "2023-03-02", "2023-02-28"},
      {Date(2024, 1, 31), 30, "2024-03-01", "2024-01-01"},
      {Date(2024, 5, 31), 0, "2024-05-31", "2024-05-31"},
      {Date(2024, 3, 31), 365, "2025-03-31", "2023-04-01"},
      {Date(2000, 2, 29), 146097, "2400-02-29", "1600-02-29"},
      {Date(2000, 1, 1), 1000000, "4737-11-28", "-"},
      {Date(1, 3, 1), 4, "0001-03-05", "0001-02-25"},
      /* The first estimate would fall before year 1. */
      {Date(1, 1, 5), 4, "0001-01-09", NULL},
      {Date(1, 1, 5), 30, "0001-02-04", NULL},
   };
   for (const auto &t : cases) {
      TimeUtil_Date d = t.from;
      TimeUtil_DaysAdd(&d, t.days);
      EXPECT_EQ(Text(d), t.added) << Text(t.from) << " + " << t.days;
      EXPECT_EQ(d.hour, 12u);
      // The result is positive when the second date is the later one, and swapping the two changes
      // only the sign.
      EXPECT_EQ(TimeUtil_DeltaDays(&t.from, &d), (int)t.days);
      EXPECT_EQ(TimeUtil_DeltaDays(&d, &t.from), -(int)t.days);

      // The mark "-" skips the subtraction for that entry; NULL instead expects it to be refused.
      if (t.subtracted != NULL && strcmp(t.subtracted, "-") == 0) {
         continue;
      }
      d = t.from;
      Bool ok = TimeUtil_DaysSubtract(&d, t.days);
      EXPECT_EQ(ok, t.subtracted != NULL) << Text(t.from) << " - " << t.days;
      // A refused subtraction has to leave the date unchanged.
      EXPECT_EQ(Text(d), t.subtracted != NULL ? t.subtracted : Text(t.from))
         << Text(t.from) << " - " << t.days;
      EXPECT_EQ(d.minute, 34u);
   }

   // Two days apart because February 29, 2024 lies between them.
   TimeUtil_Date a = Date(2024, 3, 1);
   TimeUtil_Date b = Date(2024, 2, 28);
   EXPECT_EQ(TimeUtil_DeltaDays(&a, &b), -2);
   EXPECT_EQ(TimeUtil_DeltaDays(&a, &a), 0);
}

TEST(TimeUtil, Comparison)
{
   TimeUtil_Date a = {2024, 1, 1, 10, 0, 0};
   TimeUtil_Date b = {2024, 1, 1, 10, 0, 1};
   EXPECT_TRUE(TimeUtil_DateLowerThan(&a, &b));
   EXPECT_FALSE(TimeUtil_DateLowerThan(&b, &a));
   EXPECT_FALSE(TimeUtil_DateLowerThan(&a, &a));
   TimeUtil_Date c = {2023, 12, 31, 23, 59, 59};
   EXPECT_TRUE(TimeUtil_DateLowerThan(&c, &a));

   TimeUtil_OptionalDate none, early = {TRUE, 2024, 1, 1}, late = {TRUE, 2024, 1, 2};
   // A date that is not set sorts after a set one, and two that are not set are not lower than
   // each other.
   TimeUtil_OptionalDateClear(&none);
   EXPECT_FALSE(none.set);
   EXPECT_TRUE(TimeUtil_OptionalDateLowerThan(&early, &late));
   EXPECT_FALSE(TimeUtil_OptionalDateLowerThan(&late, &early));
   EXPECT_TRUE(TimeUtil_OptionalDateLowerThan(&late, &none));
   EXPECT_FALSE(TimeUtil_OptionalDateLowerThan(&none, &early));
   EXPECT_FALSE(TimeUtil_OptionalDateLowerThan(&none, &none));
}

TEST(TimeUtil, FileTimes)
{
   // File times count steps of 100 ns from the year 1601, and the constant below is the Unix epoch
   // on that scale. The fields start at 5 to show that the call writes them.
   struct timespec ts = {5, 5};
   EXPECT_EQ(TimeUtil_FileTimeToTimespec(&ts, 116444736000000000ULL), 0);
   EXPECT_EQ(ts.tv_sec, 0);
   EXPECT_EQ(ts.tv_nsec, 0);

   ts = {5, 5};
   // Time 0 lies before the Unix epoch: the call answers -1 and still sets both fields to zero.
   EXPECT_EQ(TimeUtil_FileTimeToTimespec(&ts, 0), -1);
   EXPECT_EQ(ts.tv_sec, 0);
   EXPECT_EQ(ts.tv_nsec, 0);

   uint64 ft = TimeUtil_TimespecToFileTime(1700000000, 123456789);
   // 123456789 ns are 1234567 whole steps. The last 89 ns are lost, so the way back gives
   // 123456700.
   EXPECT_EQ(ft, 116444736000000000ULL + 17000000000000000ULL + 1234567);
   EXPECT_EQ(TimeUtil_FileTimeToTimespec(&ts, ft), 0);
   EXPECT_EQ(ts.tv_sec, 1700000000);
   EXPECT_EQ(ts.tv_nsec, 123456700);
}

TEST(TimeUtil, ClockAndConversions)
{
   // With UTC as the local zone, the local conversions and the ctime text have fixed results.
   ScopedTz tz("UTC0");

   TimeUtil_Date epoch = {1970, 1, 1, 0, 0, 0};
   EXPECT_EQ(TimeUtil_DateToUtcTime(&epoch), 0);
   EXPECT_EQ(TimeUtil_DateToLocalTime(&epoch), 0);
   TimeUtil_Date d = {2024, 2, 29, 12, 0, 0};
   EXPECT_EQ(TimeUtil_DateToUtcTime(&d), 1709208000);
   TimeUtil_Date old = {1969, 12, 31, 23, 59, 59};
   // Here -1 is a proper result, one second before the epoch, and not a sign of failure.
   EXPECT_EQ(TimeUtil_DateToUtcTime(&old), -1);

   char *text = TimeUtil_CtimeString(0);
   ASSERT_NE(text, nullptr);
   EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970");
   free(text);

   TimeUtil_Date now;
   TimeUtil_TimeOfDay tod;
   TimeUtil_GetCurrentDate(FALSE, &now);
   TimeUtil_GetTimeOfDay(&tod);
   time_t seconds = TimeUtil_DateToUtcTime(&now);
   // The two clock readings are taken one after the other, so a small difference is allowed.
   EXPECT_LE(llabs((long long)(seconds - tod.seconds)), 2);
   EXPECT_GE(tod.useconds, 0);
   EXPECT_LT(tod.useconds, 1000000);

   /* Today is 0 days away; a date far ahead is capped. */
   TimeUtil_Date today;
   TimeUtil_GetCurrentDate(TRUE, &today);
   EXPECT_EQ(TimeUtil_DaysUntil(&today), 0);
   TimeUtil_Date ahead = today;
   TimeUtil_DaysAdd(&ahead, 10);
   EXPECT_EQ(TimeUtil_DaysUntil(&ahead), 10);
   ahead.year += 100;
   // About 36500 days ahead is cut to 4097; a past date gives 0 instead of a negative count.
   EXPECT_EQ(TimeUtil_DaysUntil(&ahead), 4097);
   TimeUtil_Date past = {2000, 1, 1, 0, 0, 0};
   EXPECT_EQ(TimeUtil_DaysUntil(&past), 0);
}

TEST(TimeUtil, WindowsTimeZone)
{
   // In TZ strings the sign is that of UTC minus local time: EST5 is UTC-5 and IST-5:30 is
   // UTC+5:30. The first case has to match on its standard offset, not on the one in effect. No
   // zone is 17 minutes from UTC, so the last gives -1 and a null name.
   static const struct {
      const char *tz;
      int index;
      const char *name;
   } cases[] = {
      /* UTC+1 with daylight saving in effect all year (UTC+2 now). */
      {"STD-1DST,0/0,J365/25", 110, "W. Europe Standard Time"},
      {"UTC0", 85, "GMT Standard Time"},
      {"EST5", 35, "Eastern Standard Time"},
      {"IST-5:30", 190, "India Standard Time"},
      {"XXX-0:17", -1, NULL},
   };
   for (const auto &t : cases) {
      ScopedTz tz(t.tz);
      // Starts with a value that is not null, so the check for null shows that the call stored it.
      char *name = (char *)"unset";
      EXPECT_EQ(TimeUtil_GetLocalWindowsTimeZone(&name), t.index) << t.tz;
      if (t.name == NULL) {
         EXPECT_EQ(name, nullptr);
      } else {
         EXPECT_STREQ(name, t.name);
      }
      free(name);
   }
}
