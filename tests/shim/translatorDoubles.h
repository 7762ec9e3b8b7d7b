/*
 * translatorDoubles.h --
 *
 *    Recording stand-ins for what the shim calls of the program builder,
 *    the translators and the program compilation, until those exist.
 */

#ifndef TRANSLATOR_DOUBLES_H
#define TRANSLATOR_DOUBLES_H

#include <map>
#include <string>

#include "vm_basic_types.h"

/*
 * Each call is counted; the DX10/11 translator answers translateAnswer,
 * the legacy stages theirs.
 */
struct TranslatorRecorder {
   std::map<std::string, int> calls;
   bool translateAnswer = true;
   uint32 lastFSKind = 0;
   uint32 lastProgramType = ~0u;
   int liveBuilders = 0;
   int livePrograms = 0;
   /* The legacy programs: what each stage's translator answers. */
   bool vertexAnswer = true;
   bool geometryAnswer = true;
   bool pixelAnswer = true;
   /* Input records the vertex program's finish writes: {usage, index, 1}. */
   uint8 vertexInputs[16][3] = {};
   /*
    * Output records of vertex programs: the legacy finish writes the count
    * and records, a DX builder answers them unless outputsAnswer is false.
    */
   uint32 vertexOutputCount = 0;
   uint8 vertexOutputs[64][3] = {};
   bool outputsAnswer = true;
   void Reset() { *this = TranslatorRecorder(); }
};

extern TranslatorRecorder translatorRecorder;

#endif /* TRANSLATOR_DOUBLES_H */
