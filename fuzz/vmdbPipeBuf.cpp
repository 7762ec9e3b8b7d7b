/*
 * The pipe's receiving buffer fed with peer bytes: the first byte picks
 * compression (bit 0) and the size of the pieces the rest arrives in;
 * whenever a whole message is buffered every field is taken, alternately
 * into a fixed buffer and into an allocation. Lengths from the input
 * never reach past the stored bytes, and the buffer stays consistent.
 */

#include <stdlib.h>
#include <string.h>

#include "fuzzUtil.h"
#include "vmdbPipeBufInt.h"

static void
CheckBuffer(const VmdbPipeBuf *b)
{
   FUZZ_CHECK(b->readPos <= b->length && b->length <= b->capacity);
}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();
   bool compress = data[0] & 1;
   size_t piece = 1 + (data[0] >> 1) * 37;
   data++;
   size--;

   VmdbPipeBuf *b = VmdbPipeBuf_Create(FALSE, compress);
   FUZZ_CHECK(b != NULL);
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   bool failed = false;
   int turn = 0;

   for (size_t off = 0; off < size && !failed;) {
      size_t n = piece < size - off ? piece : size - off;
      VmdbResult ret = VmdbPipeBuf_AppendReceived(b, data + off, n);
      off += n;
      CheckBuffer(b);
      if (ret < 0) {
         break;
      }
      while (ret == 0) {
         char field[64];
         char *s = NULL;
         uint64 before = VmdbPipeBuf_Remaining(b);
         if (turn++ % 2 == 0) {
            ret = VmdbPipeBuf_ReadStr(b, field, sizeof field);
            if (ret >= 0) {
               FUZZ_CHECK(strlen(field) < sizeof field);
            }
         } else {
            ret = VmdbPipeBuf_AllocReadStr(b, &heap, &s);
            free(s);
         }
         CheckBuffer(b);
         if (ret == VMDB_E_BUFFER_TOO_SMALL) {
            FUZZ_CHECK(VmdbPipeBuf_Remaining(b) == before);
            ret = VmdbPipeBuf_AllocReadStr(b, &heap, &s);
            free(s);
            CheckBuffer(b);
         }
         if (ret < 0) {
            failed = true;
            break;
         }
      }
   }
   VmdbPipeBuf_Destroy(b);
   return 0;
}
