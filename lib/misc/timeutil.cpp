/*
 * timeutil.cpp --
 *
 *    Calendar and clock routines of the base library.
 */

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "timeutil.h"
#include "util.h"
#include "vm_assert.h"

/* Days in 400 Gregorian years: the calendar repeats after that. */
static const uint32 timeUtilDaysPer400Years = 146097;

// One zone of the table below. TimeUtil_GetLocalWindowsTimeZone searches by offsetMinutes, returns
// index and copies name; index is not the row's position.
struct TimeUtilWindowsZone {
   int32 index;
   const char *name;
   int32 offsetMinutes;   /* standard offset from UTC */
};

/* Looked up by offset: the first row with an offset wins. */
static const TimeUtilWindowsZone TimeUtilWindowsZones[] = {
   {0, "Dateline Standard Time", -720},
   {2, "Hawaiian Standard Time", -600},
   {3, "Alaskan Standard Time", -540},
   {4, "Pacific Standard Time", -480},
   {10, "Mountain Standard Time", -420},
   {13, "Mountain Standard Time (Mexico)", -420},
   {15, "US Mountain Standard Time", -420},
   {20, "Central Standard Time", -360},
   {25, "Canada Central Standard Time", -360},
   {30, "Central Standard Time (Mexico)", -360},
   {33, "Central America Standard Time", -360},
   {35, "Eastern Standard Time", -300},
   {40, "US Eastern Standard Time", -300},
   {45, "SA Pacific Standard Time", -300},
   {50, "Atlantic Standard Time", -240},
   {55, "SA Western Standard Time", -240},
   {56, "Pacific SA Standard Time", -240},
   {60, "Newfoundland Standard Time", -210},
   {65, "E. South America Standard Time", -180},
   {70, "SA Eastern Standard Time", -180},
   {73, "Greenland Standard Time", -180},
   {75, "Mid-Atlantic Standard Time", -120},
   {80, "Azores Standard Time", -60},
   {83, "Cape Verde Standard Time", -60},
   {85, "GMT Standard Time", 0},
   {90, "Greenwich Standard Time", 0},
   {110, "W. Europe Standard Time", 60},
   {95, "Central Europe Standard Time", 60},
   {100, "Central European Standard Time", 60},
   {105, "Romance Standard Time", 60},
   {113, "W. Central Africa Standard Time", 60},
   {115, "E. Europe Standard Time", 120},
   {120, "Egypt Standard Time", 120},
   {125, "FLE Standard Time", 120},
   {130, "GTB Standard Time", 120},
   {135, "Israel Standard Time", 120},
   {140, "South Africa Standard Time", 120},
   {150, "Arab Standard Time", 180},
   {155, "E. Africa Standard Time", 180},
   {158, "Arabic Standard Time", 180},
   {160, "Iran Standard Time", 210},
   {145, "Russian Standard Time", 240},
   {165, "Arabian Standard Time", 240},
   {170, "Caucasus Standard Time", 240},
   {175, "Afghanistan Standard Time", 270},
   {185, "West Asia Standard Time", 300},
   {190, "India Standard Time", 330},
   {200, "Sri Lanka Standard Time", 330},
   {193, "Nepal Standard Time", 345},
   {180, "Ekaterinburg Standard Time", 360},
   {195, "Central Asia Standard Time", 360},
   {203, "Myanmar Standard Time", 390},
   {201, "N. Central Asia Standard Time", 420},
   {205, "SE Asia Standard Time", 420},
   {210, "China Standard Time", 480},
   {207, "North Asia Standard Time", 480},
   {215, "Singapore Standard Time", 480},
   {220, "Taipei Standard Time", 480},
   {225, "W. Australia Standard Time", 480},
   {235, "Tokyo Standard Time", 540},
   {230, "Korea Standard Time", 540},
   {227, "North Asia East Standard Time", 540},
   {245, "AUS Central Standard Time", 570},
   {250, "Cen. Australia Standard Time", 570},
   {255, "AUS Eastern Standard Time", 600},
   {260, "E. Australia Standard Time", 600},
   {265, "Tasmania Standard Time", 600},
   {240, "Yakutsk Standard Time", 600},
   {275, "West Pacific Standard Time", 600},
   {280, "Central Pacific Standard Time", 660},
   {270, "Vladivostok Standard Time", 660},
   {290, "New Zealand Standard Time", 720},
   {285, "Fiji Standard Time", 720},
   {1, "Samoa Standard Time", 780},
   {300, "Tonga Standard Time", 780},
};

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
static bool
TimeUtilIsLeapYear(uint32 year)
{
   return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked.
static uint32
TimeUtilDaysInMonth(uint32 year, uint32 month)
{
   static const uint32 days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

   if (month == 2 && TimeUtilIsLeapYear(year)) {
      return 29;
   }
   return days[month - 1];
}


Bool
TimeUtil_IsValidDate(uint32 year, uint32 month, uint32 day)
{
   // The month range is tested before TimeUtilDaysInMonth runs, which keeps its table index in
   // bounds. Year 0 is rejected.
   return year != 0 && month >= 1 && month <= 12 && day >= 1 &&
          day <= TimeUtilDaysInMonth(year, month);
}


Bool
TimeUtil_IsValidDateTime(const TimeUtil_Date *d)
{
   // Second 60 is allowed for leap seconds.
   return TimeUtil_IsValidDate(d->year, d->month, d->day) && d->hour <= 23 &&
          d->minute <= 59 && d->second <= 60;
}


/* Reads n decimal digits; false when one of them is not a digit. */
static bool
TimeUtilReadDigits(const char *s, size_t n, uint32 *value)
{
   *value = 0;
   // Callers ask for at most four digits, so the value cannot overflow. Signs and blanks are
   // rejected like any other non-digit.
   for (size_t i = 0; i < n; i++) {
      if (s[i] < '0' || s[i] > '9') {
         return false;
      }
      *value = *value * 10 + (uint32)(s[i] - '0');
   }
   return true;
}


// Accepts "20240229", "2024/02/29" and "2024-02-29"; the two separators must be the same. On
// failure d is unchanged, and on success its time-of-day fields keep their old values.
Bool
TimeUtil_StringToDate(TimeUtil_Date *d, const char *date)
{
   uint32 year, month, day;
   size_t len = strlen(date);

   if (len == 8) {
      if (!TimeUtilReadDigits(date, 4, &year) ||
          !TimeUtilReadDigits(date + 4, 2, &month) ||
          !TimeUtilReadDigits(date + 6, 2, &day)) {
         return FALSE;
      }
   } else if (len == 10) {
      if (!((date[4] == '/' && date[7] == '/') ||
            (date[4] == '-' && date[7] == '-'))) {
         return FALSE;
      }
      if (!TimeUtilReadDigits(date, 4, &year) ||
          !TimeUtilReadDigits(date + 5, 2, &month) ||
          !TimeUtilReadDigits(date + 8, 2, &day)) {
         return FALSE;
      }
   } else {
      return FALSE;
   }

   if (!TimeUtil_IsValidDate(year, month, day)) {
      return FALSE;
   }
   d->year = year;
   d->month = month;
   d->day = day;
   return TRUE;
}


// Carries through month and year: 2023-12-31 becomes 2024-01-01. The time of day is untouched.
static void
TimeUtilNextDay(TimeUtil_Date *d)
{
   d->day++;
   if (d->day > TimeUtilDaysInMonth(d->year, d->month)) {
      d->day = 1;
      d->month++;
      if (d->month > 12) {
         d->month = 1;
         d->year++;
      }
   }
}

/* Comparison by year, month and day only. */
static bool
TimeUtilDayLowerThan(const TimeUtil_Date *a, const TimeUtil_Date *b)
{
   if (a->year != b->year) {
      return a->year < b->year;
   }
   if (a->month != b->month) {
      return a->month < b->month;
   }
   return a->day < b->day;
}


void
TimeUtil_DaysAdd(TimeUtil_Date *d, uint32 nr)
{
   /* Whole 400-year cycles move only the year. */
   d->year += (nr / timeUtilDaysPer400Years) * 400;
   nr %= timeUtilDaysPer400Years;
   // Fewer than 146097 single steps remain. For nr = 146098 the year moves by 400 and one step
   // follows; a February 29 stays valid because the leap pattern repeats.
   while (nr-- > 0) {
      TimeUtilNextDay(d);
   }
}


// Returns FALSE with d unchanged when the backward estimate falls before year 1. The time of day
// is kept on success.
Bool
TimeUtil_DaysSubtract(TimeUtil_Date *d, uint32 nr)
{
   /*
    * Step back to a date surely before the answer (a month counted as 30
    * days, a year as 365, with some slack), then walk forward.
    */
   uint64 t = (uint64)nr + 2 * (uint64)(nr / 365) + 3;
   // Signed 64-bit values let the day, month and year drop below 1 before the borrows are settled.
   int64 years = (int64)(t / 365);
   int64 months = (int64)((t % 365) / 30);
   int64 days = (int64)((t % 365) % 30);

   int64 day = (int64)d->day - days;
   int64 month = (int64)d->month;
   int64 year = (int64)d->year;
   // One borrow of 30 is enough, as days is at most 29 and d->day at least 1.
   if (day < 1) {
      day += 30;
      month--;
   }
   month -= months;
   while (month < 1) {
      month += 12;
      year--;
   }
   year -= years;
   if (year < 1) {
      return FALSE;
   }
   // The 30-day month arithmetic can produce a February day that does not exist, so it is pulled
   // back to the 28th.
   if (month == 2 && day >= 29) {
      day = 28;
   }

   TimeUtil_Date estimate = *d;
   estimate.year = (uint32)year;
   estimate.month = (uint32)month;
   estimate.day = (uint32)day;

   TimeUtil_Date ahead = estimate;
   TimeUtil_DaysAdd(&ahead, nr);
   // Both dates move in lockstep, so ahead stays nr days after estimate and estimate is the answer
   // once ahead reaches d. For 2024-03-01 minus 1, the estimate is 02-27 and ahead 02-28; two
   // steps bring them to 02-29 and 03-01.
   while (TimeUtilDayLowerThan(&ahead, d)) {
      TimeUtilNextDay(&ahead);
      TimeUtilNextDay(&estimate);
   }
   d->year = estimate.year;
   d->month = estimate.month;
   d->day = estimate.day;
   return TRUE;
}


// Positive when b is the later day, negative when it is earlier and 0 for the same day; the time
// of day plays no part. The walk goes from the earlier date to the later one, and the sign is
// applied at the end.
int
TimeUtil_DeltaDays(const TimeUtil_Date *a, const TimeUtil_Date *b)
{
   bool backwards = TimeUtilDayLowerThan(b, a);
   TimeUtil_Date from = backwards ? *b : *a;
   const TimeUtil_Date *to = backwards ? a : b;
   int64 count = 0;

   if (to->year - from.year > 400) {
      // The -1 keeps from in an earlier year than to, so the jump cannot overshoot. Between 1600
      // and 2401 it gives 800 / 400 = 2 cycles, moving from to 2400 and counting 292194 days; the
      // loop walks the rest.
      uint32 cycles = (to->year - from.year - 1) / 400;
      from.year += cycles * 400;
      count += (int64)cycles * timeUtilDaysPer400Years;
   }
   while (TimeUtilDayLowerThan(&from, to)) {
      TimeUtilNextDay(&from);
      count++;
   }
   return (int)(backwards ? -count : count);
}


// Counts from today's local date. Today and past dates give 0, and the count stops at 4097, so
// that result means at least that many days.
int
TimeUtil_DaysUntil(const TimeUtil_Date *d)
{
   TimeUtil_Date today;
   int count = 0;

   TimeUtil_GetCurrentDate(TRUE, &today);
   while (count < 4097 && TimeUtilDayLowerThan(&today, d)) {
      TimeUtilNextDay(&today);
      count++;
   }
   return count;
}


Bool
TimeUtil_DateLowerThan(const TimeUtil_Date *a, const TimeUtil_Date *b)
{
   const uint32 left[] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
   const uint32 right[] = {b->year, b->month, b->day, b->hour, b->minute, b->second};

   // The fields run from most to least significant, so the first difference decides. Equal dates
   // are not lower.
   for (size_t i = 0; i < ARRAYSIZE(left); i++) {
      if (left[i] != right[i]) {
         return left[i] < right[i];
      }
   }
   return FALSE;
}


// An unset date sorts after every set one, and two unset dates are not lower than each other, so
// the order stays strict.
Bool
TimeUtil_OptionalDateLowerThan(const TimeUtil_OptionalDate *a,
                               const TimeUtil_OptionalDate *b)
{
   if (!a->set) {
      return FALSE;
   }
   if (!b->set) {
      return TRUE;
   }
   TimeUtil_Date da = {a->year, a->month, a->day, 0, 0, 0};
   TimeUtil_Date db = {b->year, b->month, b->day, 0, 0, 0};
   return TimeUtilDayLowerThan(&da, &db);
}


void
TimeUtil_OptionalDateClear(TimeUtil_OptionalDate *d)
{
   memset(d, 0, sizeof *d);
   d->set = FALSE;
}


void
TimeUtil_GetCurrentDate(Bool local, TimeUtil_Date *d)
{
   time_t now = time(NULL);
   struct tm tm;

   // The conversion happens inside the check and fills tm, so the VERIFY expression must be
   // evaluated for the fields below to be valid.
   VERIFY((local ? localtime_r(&now, &tm) : gmtime_r(&now, &tm)) != NULL);
   // struct tm counts years from 1900 and months from 0; TimeUtilDateToTm reverses both shifts.
   d->year = (uint32)(tm.tm_year + 1900);
   d->month = (uint32)(tm.tm_mon + 1);
   d->day = (uint32)tm.tm_mday;
   d->hour = (uint32)tm.tm_hour;
   d->minute = (uint32)tm.tm_min;
   d->second = (uint32)tm.tm_sec;
}


void
TimeUtil_GetTimeOfDay(TimeUtil_TimeOfDay *tod)
{
   struct timeval tv;

   gettimeofday(&tv, NULL);
   tod->seconds = tv.tv_sec;
   tod->useconds = tv.tv_usec;
}


static void
TimeUtilDateToTm(const TimeUtil_Date *d, struct tm *tm)
{
   // Clears the fields a TimeUtil_Date does not carry, including tm_isdst, which the local
   // conversion then overrides.
   memset(tm, 0, sizeof *tm);
   tm->tm_year = (int)d->year - 1900;
   tm->tm_mon = (int)d->month - 1;
   tm->tm_mday = (int)d->day;
   tm->tm_hour = (int)d->hour;
   tm->tm_min = (int)d->minute;
   tm->tm_sec = (int)d->second;
}


// Reads d in the process's local time zone. mktime normalizes out-of-range fields instead of
// rejecting them, so validate beforehand where that matters.
time_t
TimeUtil_DateToLocalTime(const TimeUtil_Date *d)
{
   struct tm tm;

   TimeUtilDateToTm(d, &tm);
   tm.tm_isdst = -1;   /* the system decides about daylight saving */
   return mktime(&tm);
}


time_t
TimeUtil_DateToUtcTime(const TimeUtil_Date *d)
{
   struct tm tm;

   // Years before 1970 give -1, the same value timegm uses for failure. 1970-01-01 00:00:00 gives
   // 0.
   if (d->year < 1970) {
      return -1;
   }
   TimeUtilDateToTm(d, &tm);
   return timegm(&tm);
}


// File times count 100-nanosecond units. Times before the Unix epoch give -1 and a zero timespec,
// which keeps the unsigned subtraction below from wrapping.
int
TimeUtil_FileTimeToTimespec(struct timespec *ts, uint64 fileTime)
{
   if (fileTime < TIMEUTIL_UNIX_EPOCH_FILETIME) {
      ts->tv_sec = 0;
      ts->tv_nsec = 0;
      return -1;
   }
   uint64 since = fileTime - TIMEUTIL_UNIX_EPOCH_FILETIME;
   // Ten million units make a second: 15000000 units past the epoch become 1 second and 5000000 *
   // 100 = 500000000 nanoseconds.
   ts->tv_sec = (time_t)(since / 10000000);
   ts->tv_nsec = (long)(since % 10000000) * 100;
   return 0;
}


uint64
TimeUtil_TimespecToFileTime(int64 seconds, int64 nanoseconds)
{
   // Nanoseconds below a full 100 are dropped. Unsigned arithmetic wraps modulo 2^64, so negative
   // seconds simply subtract: -1 gives the epoch value minus 10000000.
   return (uint64)(nanoseconds / 100) + (uint64)seconds * 10000000 +
          TIMEUTIL_UNIX_EPOCH_FILETIME;
}


char *
TimeUtil_CtimeString(time_t t)
{
   char buf[64];

   if (ctime_r(&t, buf) == NULL) {
      return NULL;
   }
   size_t len = strlen(buf);
   // ctime_r ends its text with a newline, which is cut before copying. The caller frees the
   // result.
   if (len > 0 && buf[len - 1] == '\n') {
      buf[len - 1] = '\0';
   }
   return Util_StrdupOrPanic(buf);
}


// Returns the zone's index and a new name the caller frees, or -1 with *name NULL when the time
// cannot be converted or no row has the offset. Only the offset is compared, so zones sharing one
// are not told apart.
int
TimeUtil_GetLocalWindowsTimeZone(char **name)
{
   time_t now = time(NULL);
   struct tm tm;

   *name = NULL;
   if (localtime_r(&now, &tm) == NULL) {
      return -1;
   }
   int32 offset = (int32)(tm.tm_gmtoff / 60);
   // The table holds standard offsets, so the daylight-saving hour is taken off first. At UTC-4 in
   // summer, -240 - 60 = -300 finds "Eastern Standard Time" and index 35.
   if (tm.tm_isdst > 0) {
      offset -= 60;
   }
   for (const TimeUtilWindowsZone &zone : TimeUtilWindowsZones) {
      if (zone.offsetMinutes == offset) {
         *name = Util_StrdupOrPanic(zone.name);
         return zone.index;
      }
   }
   return -1;
}
