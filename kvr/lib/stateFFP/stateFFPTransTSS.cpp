/*
 * stateFFPTransTSS.cpp --
 *
 *    The texture-stage emulation: each stage of a pixel key reduced to the
 *    descriptors of its colour and alpha operations, the decision whether
 *    a stage takes part in the chain, and the scan of the chain that the
 *    key builder runs. The operations themselves are the rows of the
 *    generated table (stateFFPTransTSSTable.cpp); the program generated
 *    from the stages is in stateFFPTransTSSProgram.cpp. Also the user
 *    clip-plane distances that vertex programs write.
 */

#include <bit>
#include <string.h>

#include "stateFFP.h"
#include "stateFFPTransTSSInt.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

namespace {

// The mask is built with 1u << bits, so bits must stay below 32. Field(0x1A4, 5, 4) shifts down to
// 0xD and keeps all four bits, giving 13.
uint32
Field(uint32 word, uint32 shift, uint32 bits)
{
   return word >> shift & ((1u << bits) - 1);
}

uint32
ColorOp(const uint32 stage[3])
{
   return Field(stage[0], STATE_FFP_STAGE_COLOROP_SHIFT, 5);
}

uint32
AlphaOp(const uint32 stage[3])
{
   return Field(stage[0], STATE_FFP_STAGE_ALPHAOP_SHIFT, 5);
}

/* Whether a used source of a descriptor is the stage's texture. */
bool
ReadsTexture(const StateFFPTSSOpDesc &desc, const uint32 stage[3],
             Bool alphaHalf)
{
   // Both bounds are needed: sourceCount tells how many entries the operation uses, and 3 is the
   // size the stage's argument fields allow for.
   for (uint32 i = 0; i < desc.sourceCount && i < 3; i++) {
      uint32 v = StateFFPTransTSS_ArgValue(desc.sources[i].id, stage, alphaHalf);
      // The modifier bits are masked off first, so a complemented or alpha-replicated texture
      // argument still counts as a texture read.
      if ((v & SVGA3D_TA_SOURCE_MASK) == SVGA3D_TA_TEXTURE) {
         return true;
      }
   }
   return false;
}

} // namespace


// An operation outside the table falls back to row 0. The callers here pass a 5-bit field, at most
// 31, which stays inside the 32 rows.
void
StateFFPTransTSS_DescribeOp(uint32 op, StateFFPTSSOpDesc *desc)
{
   *desc = StateFFPTransTSSOps[op < STATE_FFP_TSS_OP_COUNT ? op : 0];
}


// Turns a descriptor's source id into an argument value. ARG0 to ARG2 come from the stage's own
// 6-bit fields with their modifiers; the fixed sources return a bare source value without
// modifiers.
uint32
StateFFPTransTSS_ArgValue(uint32 source, const uint32 stage[3], Bool alphaHalf)
{
   static const uint32 colorShift[] = { STATE_FFP_STAGE_COLORARG0_SHIFT,
                                        STATE_FFP_STAGE_COLORARG1_SHIFT,
                                        STATE_FFP_STAGE_COLORARG2_SHIFT };
   static const uint32 alphaShift[] = { STATE_FFP_STAGE_ALPHAARG0_SHIFT,
                                        STATE_FFP_STAGE_ALPHAARG1_SHIFT,
                                        STATE_FFP_STAGE_ALPHAARG2_SHIFT };

   switch (source) {
   case TSS_SRC_ARG0:
   case TSS_SRC_ARG1:
   case TSS_SRC_ARG2: {
      // Relies on the three ARG ids being consecutive, so that n indexes the shift tables with 0
      // to 2. Colour arguments lie in word 0 and alpha arguments in word 1.
      uint32 n = source - TSS_SRC_ARG0;
      return alphaHalf ? Field(stage[1], alphaShift[n], 6) :
                         Field(stage[0], colorShift[n], 6);
   }
   case TSS_SRC_DIFFUSE:
      return SVGA3D_TA_DIFFUSE;
   case TSS_SRC_TEXTURE:
      return SVGA3D_TA_TEXTURE;
   case TSS_SRC_TFACTOR:
      return SVGA3D_TA_TFACTOR;
   case TSS_SRC_PREVIOUS:
      return SVGA3D_TA_PREVIOUS;
   default:
      return SVGA3D_TA_INVALID;
   }
}


// The colour operation is described first because its writesAlpha decides whether an alpha
// operation exists at all. When alphaFromColor is set, info->alpha is not written and may hold an
// earlier stage's row, so readers must test the flag first.
Bool
StateFFPTransTSS_DescribeStage(StateFFPTSSStageInfo *info,
                               const StateFFPPSKey *key, uint32 stage)
{
   uint32 words[3];

   VERIFY(stage < STATE_FFP_TSS_STAGES);
   memcpy(words, key->stage[stage], sizeof words);

   StateFFPTransTSS_DescribeOp(ColorOp(words), &info->color);
   info->alphaFromColor = info->color.writesAlpha;
   if (!info->alphaFromColor) {
      StateFFPTransTSS_DescribeOp(AlphaOp(words), &info->alpha);
   }

   info->readsTexture = ReadsTexture(info->color, words, FALSE) ||
                        (!info->alphaFromColor &&
                         ReadsTexture(info->alpha, words, TRUE));

   // Bits 0-2 stand for the colour components and bit 3 for alpha. A stage that premodulates in
   // both separate halves yields 7 | 8 = 15.
   info->premodulateMask = info->color.premodulate ? 7 : 0;
   if (!info->alphaFromColor && info->alpha.premodulate) {
      info->premodulateMask |= 8;
   }
   return TRUE;
}


// The tests run from the strongest to the weakest: a disabled operation ends the chain, a bound
// sampler keeps the stage, and only without a sampler do the arguments matter.
Bool
StateFFPTransTSS_StageEnabled(const StateFFPPSKey *key, uint32 stage)
{
   if (stage >= STATE_FFP_TSS_STAGES) {
      return FALSE;
   }
   uint32 word = key->stage[stage][0];
   uint32 op = Field(word, STATE_FFP_STAGE_COLOROP_SHIFT, 5);
   uint32 arg1 = Field(word, STATE_FFP_STAGE_COLORARG1_SHIFT, 6) & SVGA3D_TA_SOURCE_MASK;
   uint32 arg2 = Field(word, STATE_FFP_STAGE_COLORARG2_SHIFT, 6) & SVGA3D_TA_SOURCE_MASK;

   if (op == SVGA3D_TC_DISABLE) {
      return FALSE;
   }
   if (StateFFPTransTSS_SamplerKind(key, stage) != STATE_FFP_SAMPLER_NONE) {
      return TRUE;
   }
   /* No texture: a stage that needs one for its first argument ends it. */
   if (op != SVGA3D_TC_SELECTARG2 && arg1 == SVGA3D_TA_TEXTURE) {
      return FALSE;
   }
   // SELECTARG1 ignores its second argument, so a texture named there must not end the chain.
   if (op == SVGA3D_TC_SELECTARG1) {
      return TRUE;
   }
   // Example without a sampler: a modulate of diffuse by texture passes the first-argument test
   // and is turned down here. SELECTARG2 is decided here alone.
   return arg2 != SVGA3D_TA_TEXTURE;
}


// Returns one bit per stage that samples a texture and stores the length of the leading run of
// enabled stages. Stages behind the first disabled one are not looked at.
uint32
StateFFPTransTSS_ScanStages(const StateFFPPSKey *key, uint32 *stageCount)
{
   StateFFPTSSStageInfo info;
   uint32 mask = 0;
   uint32 previousPremodulate = 0;
   uint32 s = 0;

   memset(&info, 0, sizeof info);
   while (s < STATE_FFP_TSS_STAGES && StateFFPTransTSS_StageEnabled(key, s) &&
          StateFFPTransTSS_DescribeStage(&info, key, s)) {
      // A premodulating stage needs the texel of the stage after it, even if that one names no
      // texture. With stage 0 premodulating without a texture of its own and stage 1 selecting
      // diffuse, the mask is 2. StateFFPTransTSS_Translate loads textures under the same
      // condition, and the two must agree.
      if (info.readsTexture || previousPremodulate != 0) {
         mask |= 1u << s;
      }
      previousPremodulate = info.premodulateMask;
      s++;
   }
   *stageCount = s;
   return mask;
}


// Distances are packed: the j-th enabled plane goes to component j % 4 of output j / 4, whatever
// its plane number. Mask 0x25 enables planes 0, 2 and 5, which land in x, y and z of output 0.
// Position must be in the same space as the plane equations.
void
StateFFP_EmitClipPlaneDistance(ZarnEmitter *builder, uint8 planeMask, ZarnOperand position)
{
   uint32 planes = planeMask & 0x3Fu;
   ZarnOperand t = ZarnEmit_NewTemp(builder);
   uint32 n = uint32(std::popcount(planes));
   ZarnOperand outputs[2] = { ZarnEmit_NullOperand(), ZarnEmit_NullOperand() };
   for (uint32 i = 0; i < 2; i++) {
      if (4 * i < n) {
         // Each output is declared with just the components it gets. Six planes give k = 4 and
         // then 2, so the masks are 0xF and 0x3.
         uint32 k = n - 4 * i < 4 ? n - 4 * i : 4;
         outputs[i] = ZarnEmit_GetOutput(builder, ZARN_SEMANTIC_CLIP_DISTANCE, i, (1u << k) - 1);
      }
   }
   uint32 j = 0;
   for (uint32 p = 0; p < 6; p++) {
      if ((planes & (1u << p)) == 0) {
         continue;
      }
      // The plane is looked up by its own number p, while j counts the packed slot; mixing the two
      // would misplace distances whenever the mask has gaps.
      ZarnOperand plane = ZarnEmit_StateRefDerived(builder, DERIVED_UCP_0 + p);
      ZarnOperand distance = t;
      distance.modifiers = uint8((distance.modifiers & ~ZARN_MOD_MASK) | 0x1u);
      ZarnEmitTwo(builder, ZARN_OP_DP4, distance, position, plane);
      ZarnOperand out = outputs[j / 4];
      out.modifiers = uint8((out.modifiers & ~ZARN_MOD_MASK) | (1u << (j % 4)));
      ZarnEmit_Mov(builder, out, ZarnOperand_Replicate(t, 0));
      j++;
   }
   ZarnEmit_FreeTemp(builder, t);
}
