/*
 * logLine.cpp --
 *
 *    The layout of a log line: timestamps, line headers, the line prefix,
 *    the truncation rule and the rings that hold lines.
 */

#include <string.h>
#include <time.h>

#include "logInt.h"
#include "str.h"
#include "vthread.h"

/*
 * The last normal timestamp, for timestamps made inside a signal handler,
 * which must not break the time down anew: the broken-down time packed
 * into one word, and its milliseconds since the epoch.
 */
static std::atomic<uint64> logTimeCachePacked{0};
static std::atomic<int64> logTimeCacheMsecs{0};

/* Per thread: the text of the last second formatted, to reuse within it. */
static thread_local time_t logLastSecond = -1;
static thread_local char logLastSecondText[24];
static thread_local uint64 logLastSecondPacked;

/*
 * Packing of a broken-down time: milliseconds in bits 0-9, second 10-15,
 * minute 16-21, hour 22-26, day 27-31, month 32-35, year - 1900 36-45.
 */
#define LOG_PACK(year, month, day, hour, minute, second)                  \
   (((uint64)((year) & 0x3FF) << 36) | ((uint64)(month) << 32) |          \
    ((uint64)(day) << 27) | ((uint64)(hour) << 22) |                      \
    ((uint64)(minute) << 16) | ((uint64)(second) << 10))


static char *
LogPutDigits(char *p, unsigned value, int width)
{
   for (int i = width - 1; i >= 0; i--) {
      p[i] = (char)('0' + value % 10);
      value /= 10;
   }
   return p + width;
}


/* "%04d-%02d-%02dT%02d:%02d:%02d"; 19 bytes and a NUL. */
static void
LogFormatDate(char *out, int year, int month, int day, int hour, int minute,
              int second)
{
   char *p = out;

   p = LogPutDigits(p, (unsigned)year, 4);
   *p++ = '-';
   p = LogPutDigits(p, (unsigned)month, 2);
   *p++ = '-';
   p = LogPutDigits(p, (unsigned)day, 2);
   *p++ = 'T';
   p = LogPutDigits(p, (unsigned)hour, 2);
   *p++ = ':';
   p = LogPutDigits(p, (unsigned)minute, 2);
   *p++ = ':';
   p = LogPutDigits(p, (unsigned)second, 2);
   *p = '\0';
}


static void
LogMakeSignalTimestamp(LogLineInfo *info)
{
   uint64 packed = logTimeCachePacked.load(std::memory_order_relaxed);
   int64 cachedMsecs = logTimeCacheMsecs.load(std::memory_order_relaxed);
   struct timespec ts;
   int64 elapsed;

   clock_gettime(CLOCK_REALTIME, &ts);
   elapsed = (int64)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 - cachedMsecs;
   if (elapsed < 0) {
      elapsed = 0;
   }
   Str_Snprintf(info->timeText, sizeof info->timeText,
                "%04d-%02d-%02dT%02d:%02d:%02d%s[+%ld",
                (int)(packed >> 36 & 0x3FF) + 1900, (int)(packed >> 32 & 0xF),
                (int)(packed >> 27 & 0x1F), (int)(packed >> 22 & 0x1F),
                (int)(packed >> 16 & 0x3F), (int)(packed >> 10 & 0x3F), "Z",
                (long)(elapsed / 1000));
   Str_Snprintf(info->msecText, sizeof info->msecText, ".%03ld",
                (long)(elapsed % 1000));
   strcpy(info->zoneText, "]");
}


void
Log_MakeTimestamp(LogLineInfo *info)
{
   struct timespec ts;
   struct tm tm;
   unsigned msecs;

   if (VThread_InSignalHandler()) {
      LogMakeSignalTimestamp(info);
      return;
   }

   clock_gettime(CLOCK_REALTIME, &ts);
   msecs = (unsigned)(ts.tv_nsec / 1000000);
   if (ts.tv_sec != logLastSecond) {
      gmtime_r(&ts.tv_sec, &tm);
      LogFormatDate(logLastSecondText, tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      logLastSecond = ts.tv_sec;
      logLastSecondPacked = LOG_PACK(tm.tm_year, tm.tm_mon + 1, tm.tm_mday,
                                     tm.tm_hour, tm.tm_min, tm.tm_sec);
   }
   logTimeCachePacked.store(logLastSecondPacked | msecs, std::memory_order_relaxed);
   logTimeCacheMsecs.store((int64)ts.tv_sec * 1000 + msecs, std::memory_order_relaxed);

   memcpy(info->timeText, logLastSecondText, 20);
   info->msecText[0] = '.';
   LogPutDigits(info->msecText + 1, msecs, 3);
   info->msecText[4] = '\0';
   info->zoneText[0] = 'Z';
   info->zoneText[1] = '\0';
}


size_t
Log_FormatTime(Bool useMilliseconds, char *buf, size_t size)
{
   LogLineInfo info;
   int n;

   Log_MakeTimestamp(&info);
   n = useMilliseconds
          ? Str_Snprintf(buf, size, "%s%s%s", info.timeText, info.msecText,
                         info.zoneText)
          : Str_Snprintf(buf, size, "%s%s", info.timeText, info.zoneText);
   return n >= 0 ? (size_t)n : (size > 0 ? strlen(buf) : 0);
}


void
Log_MakeLineInfo(LogLineInfo *info, uint32 module, uint32 level)
{
   const char *name = VThread_CurName();

   info->module = module;
   info->level = Log_LevelDesc(level);
   info->continuation = FALSE;
   if (name == NULL || name[0] == '\0') {
      name = "*UNKNOWN*";
   }
   size_t len = 0;
   while (len < sizeof info->threadName - 1 && name[len] != '\0') {
      info->threadName[len] = name[len];
      len++;
   }
   info->threadName[len] = '\0';
   LogFillOpID(info->opID, sizeof info->opID);
   Log_MakeTimestamp(info);
}


/*
 * The line prefix.
 */

namespace {

/* Appends into a bounded buffer; everything stays NUL-terminated. */
struct PrefixWriter {
   char *buf;
   size_t size;
   size_t pos = 0;

   size_t Left() const { return size - pos; }

   /* The fields are short: a plain loop beats a length scan and a copy. */
   void Put(const char *s, size_t maxLen) {
      size_t limit = MIN(maxLen, size - 1 - pos);
      size_t i = 0;

      while (i < limit && s[i] != '\0') {
         buf[pos + i] = s[i];
         i++;
      }
      pos += i;
      buf[pos] = '\0';
   }

   void Put(const char *s) { Put(s, (size_t)-1); }
};

} // namespace


size_t
Log_MakeLinePrefix(const LogLineInfo *info, uint32 flags, char *buf, size_t size)
{
   if (size == 0) {
      return 0;
   }
   buf[0] = '\0';
   if (size < 4) {
      return 0;
   }

   PrefixWriter w{buf, size};

   if (flags & LOG_PREFIX_TIMESTAMPS) {
      size_t room = size - 3;
      w.Put(info->timeText, room);
      if (flags & LOG_PREFIX_MILLISECONDS) {
         w.Put(info->msecText, room - w.pos);
      }
      w.Put(info->zoneText, room - w.pos);
      w.Put("| ");
   }
   if ((flags & LOG_PREFIX_THREAD_NAME) && info->threadName[0] != '\0' &&
       w.Left() >= 4) {
      w.Put(info->threadName, w.Left() - 3);
      w.Put("| ");
   }
   if (flags & LOG_PREFIX_OPID) {
      if (info->opID[0] != '\0' && w.Left() > 8) {
         w.Put("opID=");
         w.Put(info->opID);
      }
      w.Put("| ");
   }
   if (flags & LOG_PREFIX_LEVEL) {
      char field[8];
      field[0] = info->level->designator;
      LogPutDigits(field + 1, info->level->level % 1000, 3);
      field[4] = info->continuation ? '+' : ':';
      field[5] = ' ';
      field[6] = '\0';
      w.Put(field);
   }
   return w.pos;
}


/*
 * The truncation rule.
 */

size_t
Log_TruncateText(char *text, size_t len, size_t size)
{
   size_t keep;

   if (size < 2) {
      if (size == 1) {
         text[0] = '\0';
      }
      return 0;
   }
   keep = MIN(len, size - 2);
   if (keep < len) {
      /* A character split by the cut is dropped whole. */
      while (keep > 0 && ((uint8)text[keep] & 0xC0) == 0x80) {
         keep--;
      }
   }
   text[keep] = '\n';
   text[keep + 1] = '\0';
   return keep + 1;
}


/*
 * Rings of line records: a u16 length (header plus text), the header, the
 * text. Records wrap at the buffer end.
 */

#define LOG_RECORD_MAX_TEXT (0xFFFFu - (uint32)sizeof(LogLineInfo))

void
Log_RingInit(LogRing *ring, void *buffer, uint32 size)
{
   ring->buffer = (uint8 *)buffer;
   ring->size = size;
   Log_RingClear(ring);
}


void
Log_RingClear(LogRing *ring)
{
   ring->writePos = ring->readPos = ring->used = 0;
}


Bool
Log_RingIsEmpty(const LogRing *ring)
{
   return ring->used == 0;
}


static void
LogRingWrite(LogRing *ring, const void *data, uint32 len)
{
   const uint8 *src = (const uint8 *)data;
   uint32 first = MIN(len, ring->size - ring->writePos);

   memcpy(ring->buffer + ring->writePos, src, first);
   memcpy(ring->buffer, src + first, len - first);
   ring->writePos = (ring->writePos + len) % ring->size;
   ring->used += len;
}


static void
LogRingRead(LogRing *ring, void *data, uint32 len)
{
   uint8 *dst = (uint8 *)data;
   uint32 first = MIN(len, ring->size - ring->readPos);

   if (dst != NULL) {
      memcpy(dst, ring->buffer + ring->readPos, first);
      memcpy(dst + first, ring->buffer, len - first);
   }
   ring->readPos = (ring->readPos + len) % ring->size;
   ring->used -= len;
}


static void
LogRingDropOldest(LogRing *ring)
{
   uint16 recLen;

   LogRingRead(ring, &recLen, sizeof recLen);
   LogRingRead(ring, NULL, recLen);
}


void
Log_RingPut(LogRing *ring, const LogLineInfo *info, size_t len, const char *text)
{
   uint32 textLen = (uint32)MIN(len, (size_t)LOG_RECORD_MAX_TEXT);
   uint32 recLen = (uint32)sizeof *info + textLen;
   uint16 word = (uint16)recLen;

   if (recLen + sizeof word >= ring->size) {
      return;
   }
   while (ring->used > 0 && ring->size - ring->used <= recLen + sizeof word) {
      LogRingDropOldest(ring);
   }
   LogRingWrite(ring, &word, sizeof word);
   LogRingWrite(ring, info, sizeof *info);
   LogRingWrite(ring, text, textLen);
}


Bool
Log_RingGet(LogRing *ring, LogLineInfo *info, char *text, size_t maxText,
            size_t *len)
{
   uint16 recLen;
   uint32 textLen;

   if (ring->used == 0) {
      return FALSE;
   }
   LogRingRead(ring, &recLen, sizeof recLen);
   LogRingRead(ring, info, sizeof *info);
   textLen = recLen - (uint32)sizeof *info;

   if (textLen + 1 <= maxText) {
      LogRingRead(ring, text, textLen);
      text[textLen] = '\0';
      *len = textLen;
   } else {
      /* Too long for the caller: keep what fits, skip the rest, then cut. */
      uint32 taken = (uint32)maxText - 1;
      LogRingRead(ring, text, taken);
      LogRingRead(ring, NULL, textLen - taken);
      *len = Log_TruncateText(text, taken, maxText);
   }
   return TRUE;
}
