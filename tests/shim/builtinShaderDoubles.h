/*
 * builtinShaderDoubles.h --
 *
 *    Recording stand-ins for the built-in programs the shim's blits, sample
 *    copies and wide lines define: the 27 constructors, the keyed video
 *    program, the wide-line and wide-edge geometry programs, the blit vertex
 *    program and its input layout. Each program is a two-word buffer freed
 *    through the builder's stand-in.
 */

#ifndef BUILTIN_SHADER_DOUBLES_H
#define BUILTIN_SHADER_DOUBLES_H

#include <string>
#include <vector>

#include "vm_basic_types.h"

struct BuiltinShaderRecorder {
   /* One line per build: "row 7", "keyed 93,84,...", "line 3 1", ... */
   std::vector<std::string> builds;
   /* The geometry builders answer NULL for more records than this. */
   uint32 maxRecords = 32;
   /* The keyed builder answers NULL for a key whose byte 0 is this. */
   uint8 refusedSourceFormat = 0xFF;
   std::vector<uint8> lastRecords; /* 3 bytes each */
   void Reset() { *this = BuiltinShaderRecorder(); }
   size_t Count(const std::string &prefix) const
   {
      size_t n = 0;
      for (const std::string &b : builds) {
         n += b.compare(0, prefix.size(), prefix) == 0;
      }
      return n;
   }
};

extern BuiltinShaderRecorder builtinRecorder;

#endif /* BUILTIN_SHADER_DOUBLES_H */
