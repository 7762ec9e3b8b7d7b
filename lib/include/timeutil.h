/*
 * timeutil.h --
 *
 *    Calendar and clock routines: a date record with validation, parsing,
 *    day arithmetic and comparison; conversion between the Windows file
 *    time (100-nanosecond intervals since 1601-01-01) and POSIX seconds; the
 *    current time; ctime text; and the Windows time-zone index of the local
 *    zone. Dates follow the proleptic Gregorian calendar.
 */

#ifndef TIMEUTIL_H
#define TIMEUTIL_H

#include <time.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows file time of the POSIX epoch, 1970-01-01. */
#define TIMEUTIL_UNIX_EPOCH_FILETIME 116444736000000000ULL

typedef struct TimeUtil_Date {
   uint32 year;
   uint32 month;   /* 1-12 */
   uint32 day;     /* 1-31 */
   uint32 hour;
   uint32 minute;
   uint32 second;
} TimeUtil_Date;

/* A date or none; no date orders after every date. */
typedef struct TimeUtil_OptionalDate {
   Bool set;
   uint32 year;
   uint32 month;
   uint32 day;
} TimeUtil_OptionalDate;

typedef struct TimeUtil_TimeOfDay {
   int64 seconds;
   int64 useconds;
} TimeUtil_TimeOfDay;

/* Validation and parsing. */
Bool TimeUtil_IsValidDate(uint32 year, uint32 month, uint32 day);
Bool TimeUtil_IsValidDateTime(const TimeUtil_Date *d);
/* "YYYYMMDD", "YYYY-MM-DD" or "YYYY/MM/DD"; sets year, month and day. */
Bool TimeUtil_StringToDate(TimeUtil_Date *d, const char *date);

/* Day arithmetic; hour, minute and second are left alone. */
void TimeUtil_DaysAdd(TimeUtil_Date *d, uint32 nr);
Bool TimeUtil_DaysSubtract(TimeUtil_Date *d, uint32 nr);
/* Days from a to b (negative when b is earlier), by year, month and day. */
int TimeUtil_DeltaDays(const TimeUtil_Date *a, const TimeUtil_Date *b);
/* Days from today (local time) until the date: 0 if not later, at most 4097. */
int TimeUtil_DaysUntil(const TimeUtil_Date *d);

/* Comparison. */
Bool TimeUtil_DateLowerThan(const TimeUtil_Date *a, const TimeUtil_Date *b);
Bool TimeUtil_OptionalDateLowerThan(const TimeUtil_OptionalDate *a,
                                    const TimeUtil_OptionalDate *b);
void TimeUtil_OptionalDateClear(TimeUtil_OptionalDate *d);

/* The current time. */
void TimeUtil_GetCurrentDate(Bool local, TimeUtil_Date *d);
void TimeUtil_GetTimeOfDay(TimeUtil_TimeOfDay *tod);

/* POSIX seconds of a date taken as local time or as UTC (-1 before 1970). */
time_t TimeUtil_DateToLocalTime(const TimeUtil_Date *d);
time_t TimeUtil_DateToUtcTime(const TimeUtil_Date *d);

/* Windows file times. FileTimeToTimespec returns -1 (zeros) before 1970. */
int TimeUtil_FileTimeToTimespec(struct timespec *ts, uint64 fileTime);
uint64 TimeUtil_TimespecToFileTime(int64 seconds, int64 nanoseconds);

/* The ctime text without its line feed; the caller frees it. NULL when the
 * time cannot be broken down. */
char *TimeUtil_CtimeString(time_t t);

/*
 * The Windows time-zone index of the local zone, found by its standard
 * offset from UTC, and its name as a new string; -1 and no name when no
 * zone has that offset.
 */
int TimeUtil_GetLocalWindowsTimeZone(char **name);

#ifdef __cplusplus
}
#endif

#endif /* TIMEUTIL_H */
