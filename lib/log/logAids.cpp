/*
 * logAids.cpp --
 *
 *    Small aids built on the entry points: throttled messages, hex dumps,
 *    timing, histograms, multi-part messages, and facts about the host
 *    that log files show.
 */

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dynbuf.h"
#include "hostinfo.h"
#include "logInt.h"
#include "str.h"
#include "strutil.h"
#include "util.h"
#include "vm_assert.h"

/* Counts one occurrence and logs it when the occurrence rule allows. */
static PRINTF_LIKE(3, 0) void
LogThrottledV(uint32 level, uint32 *counter, const char *fmt, va_list args)
{
   uint32 n = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);

   if (Util_ThrottleAllows(n)) {
      Log_LevelV(level, fmt, args);
   }
}


void
Log_InfoThrottled(uint32 *counter, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   LogThrottledV(LOG_LEVEL_INFO, counter, fmt, args);
   va_end(args);
}


void
Log_WarningThrottled(uint32 *counter, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   LogThrottledV(LOG_LEVEL_WARNING, counter, fmt, args);
   va_end(args);
}


void
Log_HexDump(uint32 levelWord, const char *prefix, const void *data, size_t len)
{
   static const char hex[] = "0123456789abcdef";
   const uint8 *bytes = (const uint8 *)data;

   for (size_t offset = 0; offset < len; offset += 16) {
      char hexField[49];
      char charField[17];
      size_t n = MIN((size_t)16, len - offset);

      memset(hexField, ' ', 48);
      memset(charField, ' ', 16);
      hexField[48] = charField[16] = '\0';
      for (size_t i = 0; i < n; i++) {
         uint8 b = bytes[offset + i];
         hexField[i * 3] = hex[b >> 4];
         hexField[i * 3 + 1] = hex[b & 0xF];
         charField[i] = b >= 0x20 && b < 0x7F ? (char)b : '.';
      }
      Log_Level(levelWord, "%s %03zx: %s%s\n", prefix, offset, hexField, charField);
   }
}


void
Log_HexDumpInfo(const char *prefix, const void *data, size_t len)
{
   Log_HexDump(LOG_LEVEL_INFO, prefix, data, len);
}


void
Log_Timing(uint64 *stamp, int count, const char *label)
{
   uint64 now = (uint64)Hostinfo_MonotonicTimeNS() / 1000;
   uint64 old = *stamp;
   uint32 elapsed = (uint32)(now - old);

   *stamp = now;
   if (count == 0) {
      if (label != NULL) {
         Log_Info("%s: start timing\n", label);
      }
   } else if (count == 1) {
      Log_Info("%s: elapsed time %uus\n", label, elapsed);
   } else {
      Log_Info("%s: elapsed time %uus / %d = %.2fus\n", label, elapsed, count,
               (double)elapsed / count);
   }
}


void
Log_Histogram(uint32 value, uint32 *buckets, int count, const char *label,
              int *counter, int interval)
{
   int bucket = 0;

   if (count <= 0) {
      return;
   }
   if (*counter == 0) {
      memset(buckets, 0, (size_t)count * sizeof *buckets);
   }
   for (uint32 v = value; v > 1; v >>= 1) {
      bucket++;
   }
   buckets[MIN(bucket, count - 1)]++;

   if (++*counter < interval) {
      return;
   }
   for (int i = 0; i < count; i += 4) {
      char line[128];
      size_t pos = 0;

      for (int j = i; j < MIN(i + 4, count); j++) {
         int n = Str_Snprintf(line + pos, sizeof line - pos, "%s%8u,%-5d",
                              j > i ? " " : "", 1u << (j & 31), (int)buckets[j]);
         if (n < 0) {
            break;
         }
         pos += (size_t)n;
      }
      Log_Info("%s: %s\n", label, line);
   }
   *counter = 0;
}


/*
 * Multi-part messages.
 */

DynBuf *
Log_BufferCreate(void)
{
   DynBuf *buf = (DynBuf *)Util_MallocOrPanic(sizeof *buf);

   DynBuf_Init(buf);
   return buf;
}


void
Log_BufferAppend(DynBuf *buf, const char *fmt, ...)
{
   va_list args;
   Bool ok;

   va_start(args, fmt);
   ok = StrUtil_VDynBufPrintf(buf, fmt, args);
   va_end(args);
   VERIFY(ok);
}


void
Log_BufferEmit(DynBuf *buf, uint32 levelWord)
{
   char *text = DynBuf_DetachString(buf);

   Log_Level(levelWord, "%s", text);
   free(text);
   DynBuf_Destroy(buf);
   free(buf);
}


/*
 * Host facts.
 */

const char *
Log_HostDescription(void)
{
   static std::atomic<char *> description{nullptr};
   char *current = description.load(std::memory_order_acquire);

   if (current == NULL) {
      char *fresh = Hostinfo_GetOSFullName();
      if (fresh == NULL) {
         fresh = Util_StrdupOrPanic("unknown");
      }
      if (description.compare_exchange_strong(current, fresh)) {
         current = fresh;
      } else {
         free(fresh);
      }
   }
   return current;
}


int
Log_UTCOffset(void)
{
   time_t now = time(NULL);
   struct tm local;

   if (localtime_r(&now, &local) == NULL) {
      return 0;
   }
   return (int)local.tm_gmtoff;
}
