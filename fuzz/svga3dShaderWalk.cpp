/*
 * The SM1-3 token walker on any bytes, as a guest would hand them over:
 * the input is walked once as a vertex and once as a pixel program, from
 * a buffer of exactly its size. The walk must end, never read past the
 * last whole token, and stop cleanly only on an end token that closes the
 * stream.
 */

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "svga3dShaderTokens.h"

namespace {

void
Walk(const uint32 *tokens, uint32 size, bool pixel)
{
   SVGA3dShaderTokenReader reader;
   if (!SVGA3dShader_BeginTokens(tokens, size, pixel, &reader)) {
      if ((reader.readerFlags & SVGA3D_SHADER_READER_ERROR) == 0) {
         abort();
      }
      return;
   }
   uint32 total = size / 4;
   uint32 calls = 0;
   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   for (;;) {
      const uint32 *before = reader.cursor;
      bool more = SVGA3dShader_NextInstruction(&reader, &in, &info);
      if (reader.cursor < before || reader.cursor > reader.end ||
          reader.end != tokens + total) {
         abort();
      }
      if (!more) {
         break;
      }
      /* Every instruction takes at least its own token. */
      if (reader.cursor == before || ++calls > total) {
         abort();
      }
      if (info.srcCount > 4 || info.dstCount > 1) {
         abort();
      }
   }
   bool error = (reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0;
   if (!error && reader.cursor != reader.end) {
      abort();
   }
   /* Once stopped, it stays stopped. */
   const uint32 *stopped = reader.cursor;
   if (error && (SVGA3dShader_NextInstruction(&reader, &in, &info) ||
                 reader.cursor != stopped)) {
      abort();
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* new[] of bytes is aligned for tokens. */
   std::unique_ptr<uint8[]> bytes(new uint8[size == 0 ? 1 : size]);
   memcpy(bytes.get(), data, size);
   const uint32 *tokens = reinterpret_cast<const uint32 *>(bytes.get());
   Walk(tokens, (uint32)size, false);
   Walk(tokens, (uint32)size, true);
   return 0;
}
