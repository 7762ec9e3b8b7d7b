/*
 * vmdbPipeBuf.cpp --
 *
 *    The framing buffer of the database pipe. Everything a receiving
 *    buffer holds came from the peer, so every length read from it is
 *    checked against the bytes actually stored before it is used, and a
 *    message that never ends is refused once it passes
 *    VMDB_PIPEBUF_MAX_MESSAGE.
 */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vmdbPipeBufInt.h"

/*
 * How far a receiving buffer may grow while one append inflates: twice
 * the longest message, so that a message completed next to the start of
 * another always fits while a decompression bomb does not.
 */
static const uint64 kMaxReceiveBuffer = 2 * VMDB_PIPEBUF_MAX_MESSAGE;


uint64
VmdbPipeBuf_CapacityFor(uint64 n)
{
   if (n <= 1024) {
      return 1024;
   }
   if (n < 65536) {
      uint64 c = 2048;
      while (c < n) {
         c <<= 1;
      }
      return c;
   }
   if (n > UINT64_MAX - 65535) {
      return UINT64_MAX;
   }
   return (n + 65535) & ~(uint64)65535;
}


/* Gives the block the size the growth rule names for need bytes. */
static bool
VmdbPipeBufResize(VmdbPipeBuf *buf, uint64 need)
{
   uint64 cap = VmdbPipeBuf_CapacityFor(need);

   if (cap == buf->capacity) {
      return true;
   }
   if (cap > SIZE_MAX / 2) {
      return false;
   }
   char *p = (char *)realloc(buf->data, (size_t)cap);
   if (p == NULL) {
      /* A block that only shrinks may keep its size. */
      return cap < buf->capacity && buf->data != NULL;
   }
   buf->data = p;
   buf->capacity = cap;
   return true;
}


static void
VmdbPipeBufPointStream(VmdbPipeBuf *buf)
{
   buf->stream.next_out = (Bytef *)buf->data + buf->length;
   buf->stream.avail_out = (uInt)MIN(buf->capacity - buf->length, (uint64)UINT32_MAX);
}


Bool
VmdbPipeBuf_Reset(VmdbPipeBuf *buf, uint64 readPos, uint64 length)
{
   if (length >= SIZE_MAX / 2 || readPos > length ||
       !VmdbPipeBufResize(buf, length + 1)) {
      return FALSE;
   }
   buf->length = length;
   buf->readPos = readPos;
   if (readPos == length) {
      buf->pending = 0;
   }
   VmdbPipeBufPointStream(buf);
   return TRUE;
}


VmdbPipeBuf *
VmdbPipeBuf_Create(Bool deflate, Bool compress)
{
   VmdbPipeBuf *buf = (VmdbPipeBuf *)calloc(1, sizeof *buf);

   if (buf == NULL) {
      return NULL;
   }
   buf->deflate = deflate ? 1 : 0;
   if (!VmdbPipeBuf_Reset(buf, 0, 0)) {
      free(buf);
      return NULL;
   }
   if (compress) {
      int ret = deflate ? deflateInit2(&buf->stream, 1, Z_DEFLATED, 9, 1,
                                       Z_DEFAULT_STRATEGY)
                        : inflateInit2(&buf->stream, 11);
      if (ret != Z_OK) {
         free(buf->data);
         free(buf);
         return NULL;
      }
      buf->compress = 1;
      VmdbPipeBufPointStream(buf);
   }
   return buf;
}


void
VmdbPipeBuf_Destroy(VmdbPipeBuf *buf)
{
   if (buf == NULL) {
      return;
   }
   if (buf->compress) {
      if (buf->deflate) {
         deflateEnd(&buf->stream);
      } else {
         inflateEnd(&buf->stream);
      }
   }
   free(buf->data);
   free(buf);
}


/* Feeds bytes through the stream, growing the block as output needs it. */
static VmdbResult
VmdbPipeBufAppendStream(VmdbPipeBuf *buf, const void *bytes, size_t count,
                        Bool endOfMessage)
{
   z_stream *s = &buf->stream;

   s->next_in = (Bytef *)bytes;
   s->avail_in = (uInt)count;
   for (;;) {
      if (buf->capacity == buf->length) {
         if (!buf->deflate && buf->length + count > kMaxReceiveBuffer) {
            return VMDB_E_PIPE_READ_FAILED;
         }
         if (!VmdbPipeBufResize(buf, buf->length + count)) {
            return VMDB_E_NO_MEMORY;
         }
      }
      VmdbPipeBufPointStream(buf);
      uInt before = s->avail_out;
      uInt inBefore = s->avail_in;
      int ret = buf->deflate ? deflate(s, endOfMessage ? Z_SYNC_FLUSH : Z_NO_FLUSH)
                             : inflate(s, Z_NO_FLUSH);
      buf->length += before - s->avail_out;

      if (ret == Z_STREAM_END && !buf->deflate) {
         buf->streamEnded = 1;
      }
      /* After the end of the stream nothing more can be taken in. */
      if (buf->streamEnded && s->avail_in > 0 && s->avail_in == inBefore) {
         return VMDB_E_PIPE_WRITE_FAILED;
      }
      bool ok = ret == Z_OK || (!buf->deflate && ret == Z_STREAM_END) ||
                /* no progress possible: everything was taken already */
                (ret == Z_BUF_ERROR && s->avail_in == 0);
      if (!ok) {
         return VMDB_E_PIPE_WRITE_FAILED;
      }
      if (s->avail_in == 0 && s->avail_out > 0) {
         return VMDB_S_OK;
      }
   }
}


VmdbResult
VmdbPipeBuf_Append(VmdbPipeBuf *buf, const void *bytes, size_t count,
                   Bool endOfMessage)
{
   if (count == 0) {
      return VMDB_S_OK;
   }
   if (count > UINT32_MAX || count > SIZE_MAX / 4 - buf->length) {
      return VMDB_E_NO_MEMORY;
   }
   if (buf->compress) {
      buf->pending += count;
      return VmdbPipeBufAppendStream(buf, bytes, count, endOfMessage);
   }
   if (buf->capacity - buf->length < count &&
       !VmdbPipeBufResize(buf, buf->length + count)) {
      return VMDB_E_NO_MEMORY;
   }
   memcpy(buf->data + buf->length, bytes, count);
   buf->length += count;
   buf->pending += count;
   return VMDB_S_OK;
}


VmdbResult
VmdbPipeBuf_WriteStr(VmdbPipeBuf *buf, const char *str)
{
   size_t len = str == NULL ? 0 : strlen(str);
   char head[24];
   int n = snprintf(head, sizeof head, "%zx ", len);

   VmdbResult ret = VmdbPipeBuf_Append(buf, head, (size_t)n, FALSE);
   if (ret == VMDB_S_OK && len > 0) {
      ret = VmdbPipeBuf_Append(buf, str, len, FALSE);
   }
   return ret;
}


VmdbResult
VmdbPipeBuf_EndMessage(VmdbPipeBuf *buf)
{
   static const char zero = '\0';

   return VmdbPipeBuf_Append(buf, &zero, 1, TRUE);
}


VmdbResult
VmdbPipeBuf_AppendReceived(VmdbPipeBuf *buf, const void *bytes, size_t count)
{
   uint64 old = buf->length;
   VmdbResult ret = VmdbPipeBuf_Append(buf, bytes, count, FALSE);

   if (ret < 0) {
      return ret;
   }
   if (memchr(buf->data + old, '\0', (size_t)(buf->length - old)) != NULL) {
      return VMDB_S_OK;
   }
   if (buf->length > VMDB_PIPEBUF_MAX_MESSAGE) {
      Log_Warning("%s: a message grew past %llu bytes\n",
                  __FUNCTION__, (unsigned long long)VMDB_PIPEBUF_MAX_MESSAGE);
      return VMDB_E_PIPE_READ_FAILED;
   }
   if (buf->capacity == buf->length &&
       !VmdbPipeBuf_Reset(buf, buf->readPos, buf->length)) {
      return VMDB_E_NO_MEMORY;
   }
   return VMDB_S_FALSE;
}


/*
 * Reads the length of the field at the read position: hexadecimal digits
 * followed by a space, all within the stored bytes. The byte past the
 * stored ones is made a terminator, so that the number's parse stops
 * inside the block whatever the peer sent.
 */
static VmdbResult
VmdbPipeBufParseLength(VmdbPipeBuf *buf, const char *who, uint64 *n,
                       uint64 *start)
{
   if (buf->readPos >= buf->length) {
      goto fail;
   }
   if (buf->capacity == buf->length &&
       !VmdbPipeBuf_Reset(buf, buf->readPos, buf->length)) {
      return VMDB_E_NO_MEMORY;
   }
   buf->data[buf->length] = '\0';
   {
      const char *p = buf->data + buf->readPos;
      char *end;
      errno = 0;
      long v = strtol(p, &end, 16);
      if (end == p || errno == ERANGE || v < 0 ||
          end >= buf->data + buf->length || *end != ' ') {
         goto fail;
      }
      *n = (uint64)v;
      *start = (uint64)(end + 1 - buf->data);
      return VMDB_S_OK;
   }

fail:
   Log_Warning("%s: Couldn't parse the string\n", who);
   return VMDB_E_PIPE_READ_FAILED;
}


/* The field of n bytes starting at start must leave one byte after it. */
static bool
VmdbPipeBufFits(const VmdbPipeBuf *buf, uint64 n, uint64 start)
{
   return start <= buf->length && n < buf->length - start;
}


/*
 * Takes the n bytes at start into dest (when there is one). At the end of
 * the message the bytes after it move to the front.
 */
static VmdbResult
VmdbPipeBufTake(VmdbPipeBuf *buf, uint64 n, uint64 start, char *dest)
{
   if (!VmdbPipeBufFits(buf, n, start)) {
      return VMDB_E_PIPE_READ_FAILED;
   }
   if (dest != NULL) {
      memcpy(dest, buf->data + start, (size_t)n);
      dest[n] = '\0';
   }
   buf->readPos = start + n;
   if (buf->data[buf->readPos] != '\0') {
      return VMDB_S_OK;
   }

   uint64 rest = buf->readPos + 1;
   uint64 restLen = buf->length - rest;
   memmove(buf->data, buf->data + rest, (size_t)restLen);
   /* Never grows: restLen + 1 is at most the old length. */
   VmdbPipeBuf_Reset(buf, 0, restLen);
   if (restLen == 0 || memchr(buf->data, '\0', (size_t)restLen) == NULL) {
      return VMDB_S_FALSE;
   }
   return VMDB_S_OK;
}


VmdbResult
VmdbPipeBuf_ReadStr(VmdbPipeBuf *buf, char *dest, size_t size)
{
   uint64 n;
   uint64 start;
   VmdbResult ret = VmdbPipeBufParseLength(buf, "VmdbPipeBuf_ReadStr", &n, &start);

   if (ret < 0) {
      return ret;
   }
   if (n >= size) {
      return VMDB_E_BUFFER_TOO_SMALL;
   }
   return VmdbPipeBufTake(buf, n, start, dest);
}


VmdbResult
VmdbPipeBuf_AllocReadStr(VmdbPipeBuf *buf, const MemPool *pool, char **out)
{
   uint64 n;
   uint64 start;
   VmdbResult ret = VmdbPipeBufParseLength(buf, "VmdbPipeBuf_AllocReadStr", &n,
                                           &start);

   *out = NULL;
   if (ret < 0) {
      return ret;
   }
   /* A short field is refused before anything is allocated for it. */
   if (!VmdbPipeBufFits(buf, n, start)) {
      return VMDB_E_PIPE_READ_FAILED;
   }
   char *s = NULL;
   if (n > 0) {
      s = (char *)pool->alloc(pool, (size_t)n + 1);
      if (s == NULL) {
         return VMDB_E_NO_MEMORY;
      }
   }
   ret = VmdbPipeBufTake(buf, n, start, s);
   *out = s;
   return ret;
}


const char *
VmdbPipeBuf_ReadPtr(const VmdbPipeBuf *buf)
{
   return buf->data + buf->readPos;
}


uint64
VmdbPipeBuf_Remaining(const VmdbPipeBuf *buf)
{
   return buf->length - buf->readPos;
}


void
VmdbPipeBuf_Skip(VmdbPipeBuf *buf, uint64 count)
{
   buf->readPos += MIN(count, buf->length - buf->readPos);
}


Bool
VmdbPipeBuf_IsEmpty(const VmdbPipeBuf *buf)
{
   return buf->pending == 0;
}
