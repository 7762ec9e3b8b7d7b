/*
 * utilExpand.cpp --
 *
 *    Expansion of "~" and "$NAME" in file names, a stream line reader that
 *    accepts LF, CR and CR LF, address-text tests, comparisons that do not
 *    stop at the first difference, path tests and monotonic sleeping.
 */

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "dynbuf.h"
#include "hostinfo.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "util.h"

/*
 *-----------------------------------------------------------------------------
 * Util_ExpandString
 *-----------------------------------------------------------------------------
 */

#define UTIL_EXPAND_MAX_CHUNKS 100

/* Set once by Util_SetHomeOverride and kept for the life of the process. */
static std::atomic<char *> utilHomeOverride{nullptr};


void
Util_SetHomeOverride(const char *home)
{
   char *copy = Util_StrdupOrPanic(home);
   /* An earlier override stays allocated: pointers to it may be in use. */
   utilHomeOverride.store(copy, std::memory_order_release);
}


static bool
UtilIsNameChar(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || c == '_';
}


/*
 * The replacement of a leading "~" or "~user" chunk; NULL to leave it.
 */
static char *
UtilExpandHome(const char *chunk)
{
   char *override = utilHomeOverride.load(std::memory_order_acquire);
   if (override != nullptr) {
      return Util_StrdupOrPanic(override);
   }

   if (chunk[1] != '\0') {
      const char *user = chunk + 1;
      struct passwd *pw = Posix_Getpwnam(user);
      if (pw == nullptr) {
         Log_Info("Could not get passwd for user '%s'.\n", user);
         return nullptr;
      }
      char *home = nullptr;
      if (pw->pw_dir == nullptr) {
         Log_Info("Could not get home directory for user.\n");
      } else {
         home = Util_StrdupOrPanic(pw->pw_dir);
      }
      Posix_Endpwent();
      return home;
   }

   const char *home = Posix_Getenv("HOME");
   if (home == nullptr) {
      Log_Info("Could not expand environment variable HOME.\n");
      return nullptr;
   }
   return Util_StrdupOrPanic(home);
}


/*
 * The replacement of a "$NAME" chunk (name without the "$").
 */
static char *
UtilExpandVariable(const char *name, const char *fileName)
{
   const char *value = Posix_Getenv(name);
   if (value != nullptr) {
      return strdup(value);
   }
   if (strcasecmp(name, "PID") == 0) {
      return Str_Asprintf(NULL, "%d", (int)getpid());
   }
   if (strcasecmp(name, "USER") == 0) {
      struct passwd *pw = Posix_Getpwuid(getuid());
      return strdup(pw != nullptr && pw->pw_name != nullptr ? pw->pw_name
                                                            : "unknown");
   }
   Log_Info("Environment variable '%s' not defined in '%s'.\n", name, fileName);
   return strdup("");
}


static char *
UtilExpandStringInt(const char *fileName)
{
   if (fileName[0] != '~' && strchr(fileName, '$') == nullptr) {
      char *copy = strdup(fileName);
      if (copy == nullptr) {
         Log_Info("%s: Cannot allocate memory for the expansion of \"%s\".\n",
                  "Util_ExpandString", fileName);
      }
      return copy;
   }

   /* Cut the text into chunks. */
   std::vector<std::string> chunks;
   const char *p = fileName;
   while (*p != '\0') {
      const char *end;
      if (*p == '$') {
         end = p + 1;
         while (UtilIsNameChar(*end)) {
            end++;
         }
      } else if (*p == '~' && p == fileName) {
         end = strchrnul(p, '/');
      } else {
         end = strchrnul(p, '$');
      }
      if (chunks.size() == UTIL_EXPAND_MAX_CHUNKS) {
         Log_Info("%s: Filename \"%s\" has too many chunks.\n",
                  "Util_ExpandString", fileName);
         return nullptr;
      }
      chunks.emplace_back(p, end - p);
      p = end;
   }

   /* Replace the chunks that expand. */
   for (size_t i = 0; i < chunks.size(); i++) {
      std::string &chunk = chunks[i];
      char *replacement = nullptr;

      if (i == 0 && chunk[0] == '~') {
         replacement = UtilExpandHome(chunk.c_str());
      } else if (chunk[0] == '$' && chunk.size() > 1) {
         replacement = UtilExpandVariable(chunk.c_str() + 1, fileName);
         if (replacement == nullptr) {
            Log_Info("%s: Cannot allocate memory to expand $ in \"%s\".\n",
                     "Util_ExpandString", fileName);
            return nullptr;
         }
      }
      if (replacement != nullptr) {
         chunk = replacement;
         free(replacement);
      }
   }

   size_t total = 1;
   for (const std::string &chunk : chunks) {
      total += chunk.size();
   }
   char *result = static_cast<char *>(malloc(total));
   if (result == nullptr) {
      Log_Info("%s: Cannot allocate memory for the expansion of \"%s\".\n",
               "Util_ExpandString", fileName);
      return nullptr;
   }
   char *out = result;
   for (const std::string &chunk : chunks) {
      memcpy(out, chunk.data(), chunk.size());
      out += chunk.size();
   }
   *out = '\0';
   return result;
}


char *
Util_ExpandString(const char *fileName)
{
   /* The working chunks live in standard containers: running out of memory
    * there is reported like any other allocation failure. */
   try {
      return UtilExpandStringInt(fileName);
   } catch (const std::bad_alloc &) {
      Log_Info("%s: Cannot allocate memory for the expansion of \"%s\".\n",
               "Util_ExpandString", fileName);
      return nullptr;
   }
}


/*
 *-----------------------------------------------------------------------------
 * Util_ReadStreamLine
 *-----------------------------------------------------------------------------
 */

/*
 * Lines may hold secrets (a dictionary file's values, for one), so no copy
 * of a line is left in freed memory: a block is zeroed before it is freed.
 */
static void
UtilStreamLineDiscard(DynBuf *buf)
{
   if (buf->data != nullptr) {
      memset(buf->data, 0, buf->allocated);
      free(buf->data);
   }
   DynBuf_Init(buf);
}


/*
 * Grows the line buffer (first 128 bytes, then doubling) into a new block,
 * zeroing the old one. FALSE with errno ENOMEM when there is no memory.
 */
static bool
UtilStreamLineGrow(DynBuf *buf)
{
   uint64 want = buf->allocated == 0 ? 128 : buf->allocated * 2;
   char *block = want > buf->allocated ? static_cast<char *>(malloc(want))
                                       : nullptr;

   if (block == nullptr) {
      errno = ENOMEM;
      return false;
   }
   uint64 size = buf->size;
   if (size > 0) {
      memcpy(block, buf->data, size);
   }
   UtilStreamLineDiscard(buf);
   DynBuf_InitWithMemory(buf, want, block);
   buf->size = size;
   return true;
}


int
Util_ReadStreamLine(FILE *stream, char **line, size_t maxLen, size_t *len)
{
   DynBuf buf;
   int result = UTIL_STREAM_ERROR;

   DynBuf_Init(&buf);
   *line = nullptr;

   for (;;) {
      /* Make room for the next pass of characters. */
      if (buf.size == buf.allocated && !UtilStreamLineGrow(&buf)) {
         goto out;
      }
      char *data = static_cast<char *>(buf.data);
      bool done = false;

      while (buf.size < buf.allocated) {
         int c = getc(stream);

         if (c == EOF) {
            if (ferror(stream)) {
               goto out;
            }
            if (buf.size == 0) {
               result = UTIL_STREAM_EOF;
               goto out;
            }
            done = true;
            break;
         }
         if (c == '\n') {
            done = true;
            break;
         }
         if (c == '\r') {
            int next = getc(stream);
            if (next != '\n' && next != EOF && ungetc(next, stream) == EOF) {
               goto out;
            }
            clearerr(stream);
            done = true;
            break;
         }
         data[buf.size++] = (char)c;
         if (maxLen != 0 && buf.size >= maxLen) {
            errno = E2BIG;
            goto out;
         }
      }
      if (done) {
         break;
      }
   }

   if (buf.size == buf.allocated && !UtilStreamLineGrow(&buf)) {
      goto out;
   }
   static_cast<char *>(buf.data)[buf.size] = '\0';
   if (len != nullptr) {
      *len = buf.size;
   }
   *line = static_cast<char *>(DynBuf_Detach(&buf));
   result = UTIL_STREAM_LINE;

out:
   UtilStreamLineDiscard(&buf);
   return result;
}


/*
 *-----------------------------------------------------------------------------
 * Address texts
 *-----------------------------------------------------------------------------
 */

Bool
Util_IsIPv4String(const char *addr)
{
   struct in_addr a;
   return addr != nullptr && inet_pton(AF_INET, addr, &a) == 1;
}


Bool
Util_IsIPv6String(const char *addr)
{
   if (addr == nullptr) {
      return FALSE;
   }
   /* The zone index after "%" is not part of the address. */
   size_t len = strcspn(addr, "%");
   char part[INET6_ADDRSTRLEN];
   if (len == 0 || len >= sizeof part) {
      return FALSE;
   }
   memcpy(part, addr, len);
   part[len] = '\0';

   struct in6_addr a;
   return inet_pton(AF_INET6, part, &a) == 1;
}


Bool
Util_IsIPAddressString(const char *addr)
{
   return Util_IsIPv4String(addr) || Util_IsIPv6String(addr);
}


/*
 *-----------------------------------------------------------------------------
 * Comparisons. These look at every byte, so their time does not tell where
 * the inputs differ.
 *-----------------------------------------------------------------------------
 */

Bool
Util_MemDiffCount(const void *a, const void *b, size_t len, size_t *count)
{
   const volatile uint8 *pa = static_cast<const uint8 *>(a);
   const volatile uint8 *pb = static_cast<const uint8 *>(b);
   size_t n = 0;

   for (size_t i = 0; i < len; i++) {
      n += pa[i] != pb[i];
   }
   if (count != nullptr) {
      *count = n;
   }
   return n != 0;
}


Bool
Util_MemDiffers(const void *a, const void *b, size_t len)
{
   return Util_MemDiffCount(a, b, len, nullptr);
}


Bool
Util_StrDiffCount(const char *a, const char *b, size_t *count)
{
   const volatile char *pa = a;
   const volatile char *pb = b;
   size_t n = 0;
   size_t j = 0;

   /* Once b has ended, its terminator is compared with the rest of a. */
   for (size_t i = 0;; i++) {
      n += pa[i] != pb[j];
      j += pb[j] != '\0';
      if (pa[i] == '\0') {
         break;
      }
   }
   if (count != nullptr) {
      *count = n;
   }
   return n != 0;
}


Bool
Util_StrDiffers(const char *a, const char *b)
{
   return Util_StrDiffCount(a, b, nullptr);
}


Bool
Util_StrEqual(const char *a, const char *b)
{
   return strcmp(a, b) == 0;
}


/*
 *-----------------------------------------------------------------------------
 * Paths and sleeping
 *-----------------------------------------------------------------------------
 */

char *
Util_RealPath(const char *path)
{
   return Posix_RealPath(path);
}


Bool
Util_IsAbsolutePath(const char *path)
{
   return path != nullptr && path[0] == '/';
}


void
Util_SleepMicroseconds(int64 usecs)
{
   int64 deadline = Hostinfo_MonotonicTimeNS() / 1000 + usecs;

   if (usecs <= 0) {
      return;
   }
   usleep((useconds_t)MIN(usecs, (int64)UINT32_MAX));
   for (;;) {
      int64 now = Hostinfo_MonotonicTimeNS() / 1000;
      if (now >= deadline) {
         break;
      }
      usleep((useconds_t)MIN(deadline - now, (int64)UINT32_MAX));
   }
}


void
Util_SleepSeconds(uint32 secs)
{
   Util_SleepMicroseconds((int64)secs * 1000000);
}
