/*
 * zarnCheck.h --
 *
 *    The SM1-3 targets' check of a finished program. A temporary the
 *    builder numbered beyond what an operand holds wraps into a negative
 *    index, which the text writer prints as TEMP[-n]; the check finds the
 *    same operands by walking the program's tokens, so that the programs
 *    long enough to wrap cost no more than their tokens. Small programs
 *    still go through the text writer, which must read them.
 */

#ifndef ZARN_CHECK_H
#define ZARN_CHECK_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zarnDump.h"
#include "zarnParse.h"

namespace zarnCheck {

/* Programs of at most this many words are also written as text. */
constexpr uint32_t kDumpWords = 4096;

/*
 * The first index the text writer prints of a temporary operand: the
 * second index where the operand has one (signed for a destination), else
 * the register number; relative ones start with their address register.
 */
inline bool
NegativeTemp(uint32_t file, bool source, uint32_t token, uint32_t dim1)
{
   if (file != ZARN_FILE_TEMP) {
      return false;
   }
   bool second = (token & (source ? ZARN_SRC_SECOND_INDEX : ZARN_DST_SECOND_INDEX)) != 0;
   if (second) {
      return !source && (dim1 & ZARN_DIM1_RELATIVE) == 0 && int16_t(ZARN_DIM1_INDEX(dim1)) < 0;
   }
   if ((token & (source ? ZARN_SRC_RELATIVE : ZARN_DST_RELATIVE)) != 0) {
      return false;
   }
   return (source ? ZARN_SRC_INDEX(token) : ZARN_DST_INDEX(token)) < 0;
}

/*
 * True when the program is sound as far as these targets check: its
 * header reads, it is of the given type, no instruction names a
 * temporary at a negative index, and a small program's text starts with
 * the type's name.
 */
inline bool
ProgramSound(const uint32_t *words, uint32_t type, const char *typeName)
{
   ZarnIterator it;
   if (!ZarnParse_Begin(&it, words) || ZarnParse_GetProgramType(&it) != type) {
      return false;
   }
   bool sound = true;
   while (sound && !ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      if (ZARN_TOKEN_KIND(it.token) != ZARN_TOKEN_INSTRUCTION) {
         continue;
      }
      const ZarnIterInst &inst = it.u.inst;
      uint32_t dsts = ZARN_INST_DST_COUNT(it.token), srcs = ZARN_INST_SRC_COUNT(it.token);
      for (uint32_t d = 0; d < dsts && d < ZARN_ITER_MAX_DSTS; d++) {
         sound = sound && !NegativeTemp(ZARN_DST_FILE(inst.dst[d].token), false,
                                        inst.dst[d].token, inst.dst[d].dim1);
      }
      for (uint32_t s = 0; s < srcs && s < ZARN_ITER_MAX_SRCS; s++) {
         sound = sound && !NegativeTemp(ZARN_SRC_FILE(inst.src[s].token), true,
                                        inst.src[s].token, inst.src[s].dim1);
      }
   }
   uint32_t end = ZarnParse_EndPosition(&it);
   ZarnParse_End(&it);
   if (sound && end <= kDumpWords) {
      char *text = ZarnDump_Program(words);
      sound = text != nullptr && strncmp(text, typeName, strlen(typeName)) == 0 &&
              strstr(text, "TEMP[-") == nullptr;
      free(text);
   }
   return sound;
}

} // namespace zarnCheck

#endif /* ZARN_CHECK_H */
