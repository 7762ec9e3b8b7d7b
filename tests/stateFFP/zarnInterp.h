/*
 * zarnInterp.h --
 *
 *    A reference interpreter of finished intermediate-form programs, for
 *    tests that check what a translator or generator emits by its values
 *    rather than by its text. It walks the program once with the iterator,
 *    then runs one invocation: the float and integer operations, the
 *    comparisons, MOVC and CMP, the blocks (IF, UIF, ELSE, ENDIF, BGNLOOP,
 *    BRK, CONT, ENDLOOP and the conditional forms), subroutines (CAL, RET,
 *    BGNSUB, ENDSUB) and DISCARDC, with the sample operations answered by
 *    the test's texel function.
 *
 *    The test supplies inputs, guest constants, CONSTSCRATCH slots and
 *    anything else by register file and index; registers nobody wrote
 *    read as zero. An operation the interpreter does not know, a loop that
 *    runs more passes than its cap, a run longer than the step cap, or a
 *    malformed program ends the run with an error text instead of a
 *    result.
 */

#ifndef ZARN_INTERP_H
#define ZARN_INTERP_H

#include <array>
#include <bit>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "zarnParse.h"

namespace zarnInterp {

using Bits = std::array<uint32, 4>;
using Floats = std::array<float, 4>;

inline Bits
FromFloats(const Floats &f)
{
   return { std::bit_cast<uint32>(f[0]), std::bit_cast<uint32>(f[1]),
            std::bit_cast<uint32>(f[2]), std::bit_cast<uint32>(f[3]) };
}

inline Floats
ToFloats(const Bits &b)
{
   return { std::bit_cast<float>(b[0]), std::bit_cast<float>(b[1]),
            std::bit_cast<float>(b[2]), std::bit_cast<float>(b[3]) };
}

/* One sample operation as the texel function sees it. */
struct SampleRequest {
   uint32 opcode = 0;         /* ZARN_OP_SAMPLE .. SAMPLE_L, LOAD */
   uint32 resource = 0;       /* RES index */
   uint32 sampler = 0;        /* SAMP index */
   Floats coord = {};
   Floats extra = {};         /* bias, level or reference (fourth source) */
   Floats ddx = {}, ddy = {}; /* SAMPLE_D */
};

/* The texel before the resource operand's swizzle picks from it. */
using TexelFunction = std::function<Floats(const SampleRequest &)>;

class Machine {
public:
   /* words: a whole program, header included. */
   explicit Machine(std::vector<uint32> words);

   /* Registers by file, first index and (for two-index files) second index. */
   void Set(uint32 file, uint32 index, const Bits &value) { Set2(file, index, 0, value); }
   void Set2(uint32 file, uint32 index0, uint32 index1, const Bits &value)
   {
      regs_[Key(file, index0, index1)] = value;
   }
   void SetFloats(uint32 file, uint32 index, const Floats &value) { Set(file, index, FromFloats(value)); }
   Bits Get(uint32 file, uint32 index) const { return Get2(file, index, 0); }
   Bits Get2(uint32 file, uint32 index0, uint32 index1) const;
   Floats GetFloats(uint32 file, uint32 index) const { return ToFloats(Get(file, index)); }

   TexelFunction texel;
   /* Passes of any one loop before the run is abandoned. */
   uint32 loopCap = 4096;
   /* Instructions run in all before the run is abandoned. */
   uint64 stepCap = 1u << 24;

   /* Runs the program once; false with Error() set when it could not. */
   bool Run();
   bool Discarded() const { return discarded_; }
   const std::string &Error() const { return error_; }
   /* The sample operations of the last run, in order. */
   const std::vector<SampleRequest> &Samples() const { return samples_; }

private:
   using RegKey = std::tuple<uint32, uint32, uint32>;
   static RegKey Key(uint32 file, uint32 index0, uint32 index1) { return { file, index0, index1 }; }

   struct Location {
      uint32 file;
      uint32 index0;
      uint32 index1;
   };

   bool Fail(const std::string &what);
   bool Prepare();
   bool Locate(uint32 file, bool relative, bool second, int32 index, uint32 rel0,
               uint32 rel0Outer, uint32 dim1, uint32 rel1, uint32 rel1Outer, Location *at);
   bool ReadRelative(uint32 word, uint32 outerWord, int32 *value);
   bool Read(const ZarnIterSrc &src, uint32 dataClass, Bits *value);
   bool Write(const ZarnIterDst &dst, const Bits &value, bool saturate);
   bool Condition(const ZarnIterator &inst, bool *taken);
   bool Execute(const ZarnIterator &inst, uint32 *pc, bool *stop);
   bool Sample(const ZarnIterator &inst, const std::vector<Bits> &srcs, Bits *result);

   std::vector<uint32> words_;
   std::vector<ZarnIterator> code_;          /* the instructions, by ordinal */
   std::vector<Bits> immediates_;            /* IMM entries */
   std::vector<uint32> icb_;                 /* IMMX words */
   std::vector<uint32> match_;               /* ELSE/ENDIF, ENDLOOP/BGNLOOP partners */
   std::vector<uint32> loopOf_;              /* innermost BGNLOOP around each instruction */
   std::map<RegKey, Bits> regs_;
   std::vector<SampleRequest> samples_;
   std::string error_;
   bool prepared_ = false;
   bool discarded_ = false;
};

} // namespace zarnInterp

#endif /* ZARN_INTERP_H */
