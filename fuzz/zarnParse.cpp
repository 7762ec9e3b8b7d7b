/*
 * The intermediate form's readers on arbitrary token streams: the
 * iterator, the whole-program scan under each program type and the text
 * writer. The input's words are the program; a header that declares more
 * words than the input holds is cut down to what is there, since readers
 * are given programs whose header matches their buffer.
 */

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "zarnDump.h"
#include "zarnScan.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   size_t n = size / 4;
   if (n < 2) {
      return 0;
   }
   /* Exactly the input's words, so that any read past them is caught. */
   std::unique_ptr<uint32[]> words(new uint32[n]);
   memcpy(words.get(), data, n * 4);
   uint32 headerLength = words[0] & 0xFF;
   if (headerLength > n) {
      return 0;
   }
   uint32 body = words[0] >> 8;
   if (body > n - headerLength) {
      body = uint32(n - headerLength);
      words[0] = headerLength | body << 8;
   }

   ZarnIterator it;
   if (!ZarnParse_Begin(&it, words.get())) {
      return 0;
   }
   uint32 tokens = 0;
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      if (ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_INSTRUCTION) {
         uint32 op = ZARN_INST_OPCODE(it.token);
         ZarnParse_GetOpcodeInfo(op);
         ZarnParse_GetDataClass(op);
         ZarnParse_IsDoubleOp(op);
      }
      if (++tokens > n || it.position > ZarnParse_EndPosition(&it)) {
         __builtin_trap();
      }
   }
   ZarnParse_End(&it);

   std::unique_ptr<ZarnScanInfo> info(new ZarnScanInfo);
   std::unique_ptr<ZarnScanInterfaceTable> interfaces(new ZarnScanInterfaceTable);
   std::unique_ptr<ZarnScanBindingTable> bindings(new ZarnScanBindingTable);
   ZarnScan_Program(words.get(), words[1] & 0xF, info.get(), interfaces.get(), bindings.get());
   free(ZarnDump_Program(words.get()));
   return 0;
}
