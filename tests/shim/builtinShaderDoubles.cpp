/*
 * builtinShaderDoubles.cpp --
 *
 *    The recording built-in programs.
 */

#include <stdlib.h>
#include <string.h>

#include <string>

#include "builtinShaderDoubles.h"
#include "kvrMemMgr.h"
#include "shimInt.h"
#include "translatorDoubles.h"
#include "zarnShaders.h"

// Doubles for the built-in shader builders: each call appends a line of text to
// builtinRecorder.builds, so a test can read what was asked for, with which arguments and in what
// order. Successful program builds return a two-word dummy, refused ones NULL.
BuiltinShaderRecorder builtinRecorder;

namespace {

// The words are the program's length in words, 2, and its type. The block comes from malloc and
// passes to the caller; livePrograms counts it here.
uint32 *
Program(const std::string &what, uint32 type)
{
   builtinRecorder.builds.push_back(what);
   uint32 *words = static_cast<uint32 *>(malloc(2 * sizeof(uint32)));
   words[0] = 2;
   words[1] = type;
   translatorRecorder.livePrograms++;
   return words;
}

// The row is a template argument because the table's constructors take no parameters; Construct<5>
// records "row 5".
template <size_t Row>
uint32 *
Construct(void)
{
   return Program("row " + std::to_string(Row), 1);
}


uint32 *
Geometry(const char *kind, const ZarnSemanticRecord *records, uint32 n,
         uint32 mode)
{
   // Copied before the limit is checked, so a refused call leaves its records too. A record is 3
   // bytes: n = 4 copies 12.
   builtinRecorder.lastRecords.assign(
      reinterpret_cast<const uint8 *>(records),
      reinterpret_cast<const uint8 *>(records) + 3 * n);
   // A count equal to maxRecords still builds.
   if (n > builtinRecorder.maxRecords) {
      builtinRecorder.builds.push_back(std::string(kind) + " refused");
      return NULL;
   }
   return Program(std::string(kind) + " " + std::to_string(n) + " " +
                     std::to_string(mode), 2);
}

} // namespace

const ZarnShadersConstructor ZarnShaders_ConstructorTable[27] = {
#define R(n) Construct<n>
   R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9), R(10), R(11),
   R(12), R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21),
   R(22), R(23), R(24), R(25), R(26),
#undef R
};

uint32 *
ZarnShaders_BuildKeyedBlitPS(ZarnVideoBlitKey key)
{
   uint8 bytes[8];
   static_assert(sizeof key == sizeof bytes, "an 8-byte key");
   memcpy(bytes, &key, sizeof bytes);
   std::string what = "keyed";
   for (int i = 0; i < 8; i++) {
      // Gives one space, then commas: "keyed 1,0,0,0,0,0,0,0".
      what += i == 0 ? ' ' : ',';
      what += std::to_string(bytes[i]);
   }
   // A refusal returns before Program, so livePrograms stays unchanged.
   if (bytes[0] == builtinRecorder.refusedSourceFormat) {
      builtinRecorder.builds.push_back(what + " refused");
      return NULL;
   }
   return Program(what, 1);
}

uint32 *
ZarnShaders_BuildWideLineGS(const ZarnSemanticRecord *records, uint32 n,
                            uint32 mode)
{
   return Geometry("line", records, n, mode);
}

uint32 *
ZarnShaders_BuildWideEdgeGS(const ZarnSemanticRecord *records, uint32 n,
                            uint32 mode)
{
   return Geometry("edge", records, n, mode);
}

uint32 *
ZarnShaders_BuildBlitVS(void)
{
   return Program("blit vs", 0);
}

ShimElementLayout *
ZarnShaders_CreateBlitInputLayout(void)
{
   builtinRecorder.builds.push_back("blit layout");
   // Zeroed pool memory, not malloc, and not counted in livePrograms.
   ShimElementLayout *layout = static_cast<ShimElementLayout *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3DCONTEXT, 1, sizeof *layout));
   for (uint32 i = 0; i < 3; i++) {
      // Offsets 0, 16 and 32 for registers 0, 1 and 2.
      layout->elements[i].alignedByteOffset = 16 * i;
      layout->elements[i].format = 122;
      layout->elements[i].inputRegister = (int32)i;
   }
   layout->count = 3;
   return layout;
}
