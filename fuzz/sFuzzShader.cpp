/*
 * sFuzz's program mutator on fixtures and their variants. The input is an
 * SM1-3 program up to and including its first end token, then the bytes
 * that feed the random source (a fixed generator once they run out); the
 * first draw sets the rate. The mutated program must walk as the original
 * did: the same instructions, each as long, ending the same way.
 */

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "sFuzz.h"
#include "sFuzzInput.h"
#include "svga3dShaderTokens.h"

namespace {

uint32
AnId(SFuzzContext *)
{
   return 1;
}

/* The lengths of the walked instructions, and whether the walk failed. */
std::vector<uint32>
Shape(const uint32 *tokens, uint32 size, bool *error)
{
   std::vector<uint32> lengths;
   SVGA3dShaderTokenReader reader;
   bool pixel = size >= 4 && (tokens[0] >> 16) == 0xFFFF;
   if (SVGA3dShader_BeginTokens(tokens, size, pixel, &reader)) {
      SVGA3dShaderInstruction in;
      SVGA3dShaderOpcodeInfo info;
      const uint32 *before = reader.cursor;
      while (SVGA3dShader_NextInstruction(&reader, &in, &info)) {
         lengths.push_back((uint32)(reader.cursor - before));
         before = reader.cursor;
      }
   }
   *error = (reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0;
   return lengths;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* The program runs to its first end token, or over every whole token. */
   size_t programSize = size & ~(size_t)3;
   for (size_t at = 4; at + 4 <= size; at += 4) {
      uint32 token;
      memcpy(&token, data + at, 4);
      if ((token & 0xFFFF) == 0xFFFF) {
         programSize = at + 4;
         break;
      }
   }
   std::unique_ptr<uint32[]> program(new uint32[programSize / 4 + 1]);
   if (programSize == 0) {
      /* Fewer than 4 bytes: refused. */
      SFuzzContext context = {};
      context.random = SFuzz_Random;
      if (SFuzz_Shader(&context, program.get(), (uint32)size) == 0) {
         abort();
      }
      return 0;
   }
   memcpy(program.get(), data, programSize);

   SFuzzInputDraws draws = {};
   draws.data = data + programSize;
   draws.left = size - programSize;
   draws.fallback = (uint32)size;
   draws.context.random = SFuzzDrawFromInput;
   for (SFuzzDrawFn &g : draws.context.generators) {
      g = AnId;
   }
   draws.context.rate = SFuzzDrawFromInput(&draws.context) % (SFUZZ_RATE_MAX + 1);

   bool errorBefore, errorAfter;
   std::vector<uint32> before = Shape(program.get(), (uint32)programSize, &errorBefore);
   std::vector<uint32> original(program.get(), program.get() + programSize / 4);
   int status = SFuzz_Shader(&draws.context, program.get(), (uint32)programSize);
   std::vector<uint32> after = Shape(program.get(), (uint32)programSize, &errorAfter);

   if (before != after || errorBefore != errorAfter) {
      abort();
   }
   /* A refused or broken program reports it; a clean walk reports 0. */
   if ((status == 0) != !errorBefore) {
      abort();
   }
   /* A program the walker does not start on stays as it was. */
   SVGA3dShaderTokenReader reader;
   bool pixel = programSize >= 4 && (original[0] >> 16) == 0xFFFF;
   if (!SVGA3dShader_BeginTokens(original.data(), (uint32)programSize, pixel, &reader) &&
       memcmp(program.get(), original.data(), programSize) != 0) {
      abort();
   }
   return 0;
}
