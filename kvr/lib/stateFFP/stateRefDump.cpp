/*
 * stateRefDump.cpp --
 *
 *    A diagnostic text of the constants a program of one stage sees: the
 *    guest constants and every state reference evaluated afresh, each
 *    under the name the program's own vocabulary gives it.
 */

#include <stdarg.h>
#include <string.h>

#include "dynbuf.h"
#include "str.h"
#include "stateRefInt.h"
#include "vm_assert.h"

namespace {

// Indexed by the item number, so the order must follow the enumeration. The assertion below
// catches a wrong length but not two swapped names.
const char *const derivedNames[] = {
   "DERIVED_SCREEN_INV", "DERIVED_FOG_LINEAR", "DERIVED_FOG_EXP",
   "DERIVED_FOG_EXP2", "DERIVED_FOG_COLOR", "DERIVED_AMBIENT",
   "DERIVED_MATERIAL_AMBIENT", "DERIVED_MATERIAL_DIFFUSE",
   "DERIVED_MATERIAL_SPECULAR", "DERIVED_MATERIAL_EMISSIVE",
   "DERIVED_MATERIAL_POWER", "DERIVED_POINT_SIZE", "DERIVED_POINT_SCALE",
   "DERIVED_POINT_SIZE_MINMAX", "DERIVED_ALPHAREF", "DERIVED_TEXTUREFACTOR",
   "DERIVED_POINT_RENDERING",
};
// The table stops where the clip planes begin, since DumpRefName builds their names from a number.
static_assert(ARRAYSIZE(derivedNames) == DERIVED_UCP_0, "derived names");

// No assertion ties this table's length to its enumeration; DumpRefName checks the item against it
// at run time.
const char *const combinerNames[] = {
   "COMBINER_BUMPENVMAT", "COMBINER_BUMPENVL", "COMBINER_COLORKEY",
   "COMBINER_CONSTANT",
};

const char *const matrixNames[] = {
   "MATRIX_WORLD", "MATRIX_WORLD1", "MATRIX_WORLD2", "MATRIX_WORLD3",
   "MATRIX_WV", "MATRIX_VIEW", "MATRIX_VP", "MATRIX_WVP", "MATRIX_NORMAL",
   "MATRIX_NORMAL1", "MATRIX_NORMAL2", "MATRIX_NORMAL3",
};
// Texture matrices start right after the table and are named by number.
static_assert(ARRAYSIZE(matrixNames) == MATRIX_TEXTURE0, "matrix names");

const char *const lightNames[] = {
   "LIGHT_EYEDIR", "LIGHT_EYEPOS", "LIGHT_AMBIENT", "LIGHT_DIFFUSE",
   "LIGHT_SPECULAR", "LIGHT_ATTENUATION", "LIGHT_SPOT_PARAMS",
};

void StateRef_DumpPrintf(DynBuf *buf, const char *fmt, ...) PRINTF_LIKE(2, 3);

/* One piece of the text; a piece longer than 255 bytes is cut. */
void
StateRef_DumpPrintf(DynBuf *buf, const char *fmt, ...)
{
   char piece[256];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(piece, sizeof piece, fmt, args);
   va_end(args);
   // Appends the characters without the terminator, so that successive pieces join into one text.
   DynBuf_Append(buf, piece, strlen(piece));
}

/* "VSCONST.<bank>[i]" or, for any other stage, "PSCONST.<bank>[i]". */
void
DumpConstName(DynBuf *buf, uint32 stage, const char *bank, uint32 i)
{
   if (stage == 0) {
      StateRef_DumpPrintf(buf, "VSCONST.%s[%u]", bank, i);
   } else {
      StateRef_DumpPrintf(buf, "PSCONST.%s[%u]", bank, i);
   }
}

/* The name of a reference, with its index where the kind has one. */
void
DumpRefName(DynBuf *buf, const StateRefEntry &e)
{
   uint32 item = e.item;
   switch (e.kind) {
   case DERIVED:
      // Clip planes are tested first because their items lie beyond the name table.
      if (item >= DERIVED_UCP_0 && item <= DERIVED_UCP_5) {
         StateRef_DumpPrintf(buf, "DERIVED_UCP_%u", item - DERIVED_UCP_0);
      } else if (item < ARRAYSIZE(derivedNames)) {
         StateRef_DumpPrintf(buf, "%s", derivedNames[item]);
      } else {
         NOT_REACHED();
      }
      // Derived values carry no index, so this kind returns before the suffix; the other kinds
      // break out of the switch and get "[index]", as in "MATRIX_WORLD[2]" for row 2.
      return;
   case COMBINER:
      VERIFY(item < ARRAYSIZE(combinerNames));
      StateRef_DumpPrintf(buf, "%s", combinerNames[item]);
      break;
   case MATRIX:
      if (item >= MATRIX_TEXTURE0 && item <= MATRIX_TEXTURE7) {
         StateRef_DumpPrintf(buf, "MATRIX_TEXTURE%u", item - MATRIX_TEXTURE0);
      } else {
         VERIFY(item < ARRAYSIZE(matrixNames));
         StateRef_DumpPrintf(buf, "%s", matrixNames[item]);
      }
      break;
   case LIGHT:
      VERIFY(item < ARRAYSIZE(lightNames));
      StateRef_DumpPrintf(buf, "%s", lightNames[item]);
      break;
   default:
      NOT_REACHED();
   }
   StateRef_DumpPrintf(buf, "[%u]", e.index);
}

/* The highest register of a range to list, or -1 when it is empty. */
int32
RangeTop(uint32 min, uint32 max, uint32 registers)
{
   // A range no register was noted in still has its initial limits, 15 and 0 for integers, and 0 <
   // 15 gives -1. Noting register 0 sets the minimum to 0, so limits 0 and 0 mean one register and
   // give 0.
   if ((int32)max < (int32)min || max == 0xFFFFFFFFu) {
      return -1;
   }
   /* The state record holds no register past its own. */
   return (int32)(max < registers ? max : registers - 1);
}

} // namespace


char *
StateRef_Dump(uint32 stage, const StateRefBlock *block,
              const StateRefBlock *vertexProgram,
              const LegacyContextState *state,
              const StateFFPShaderKeys *keys)
{
   // A local cache that starts all dirty keeps the values independent of matrices computed for
   // earlier draws; the references of this dump share it.
   StateFFPMatrixCache cache;
   StateRef_InitMatrixCache(&cache);
   /* The guest constants of the vertex stage, or of the pixel stage. */
   const LegacyShaderConstants &guest = state->constants[stage == 0 ? 0 : 1];
   DynBuf buf;
   DynBuf_Init(&buf);

   // Lists the whole float bank, not just the range the program noted.
   for (uint32 i = 0; i < ARRAYSIZE(guest.floats); i++) {
      const float *value = guest.floats[i];
      // Constants defined by the vertex program replace the guest's values in the text, for the
      // vertex stage alone.
      if (stage == 0 && vertexProgram != NULL &&
          vertexProgram->definedConsts != NULL) {
         uint32 n = vertexProgram->definedCount;
         if (n > STATE_REF_MAX_DEFINED_CONSTS) {
            n = STATE_REF_MAX_DEFINED_CONSTS;
         }
         // The search runs on after a match, so the last definition of a register wins: if
         // register 4 is defined twice, the second value is printed.
         for (uint32 d = 0; d < n; d++) {
            if (vertexProgram->definedConsts[d].reg == i) {
               value = vertexProgram->definedConsts[d].value;
            }
         }
      }
      StateRef_DumpPrintf(&buf, "ref[%u] (", i);
      DumpConstName(&buf, stage, "FLOAT", i);
      StateRef_DumpPrintf(&buf, ") = {%f, %f, %f, %f}\n", value[0], value[1],
                          value[2], value[3]);
   }

   // Checked before the loop, as a larger count would read past the entries array.
   VERIFY(block->count <= STATE_REF_MAX_ENTRIES);
   for (uint32 i = 0; i < block->count; i++) {
      const StateRefEntry &e = block->entries[i];
      float value[4] = {};
      // The keys go along with the state because a reference is evaluated from both.
      StateRefEvalEntry(&e, state, keys, &cache, value);
      StateRef_DumpPrintf(&buf, "sref[%u] (", i);
      DumpRefName(&buf, e);
      StateRef_DumpPrintf(&buf, ") = {%f, %f, %f, %f}\n", value[0], value[1],
                          value[2], value[3]);
   }

   // Integer and boolean ranges start at register 0, so the top alone decides what is listed.
   int32 top = RangeTop(block->intMin, block->intMax, ARRAYSIZE(guest.ints));
   // The counter is signed to match top: an empty range gives -1 and the loop does not run,
   // whereas an unsigned comparison would turn -1 into a huge bound.
   for (int32 i = 0; i <= top; i++) {
      const int32 *v = guest.ints[i];
      StateRef_DumpPrintf(&buf, "iref[%u] (", (uint32)i);
      DumpConstName(&buf, stage, "INT", (uint32)i);
      StateRef_DumpPrintf(&buf, ") = {%d, %d, %d, %d}\n", v[0], v[1], v[2], v[3]);
   }
   top = RangeTop(block->boolMin, block->boolMax, ARRAYSIZE(guest.bools));
   for (int32 i = 0; i <= top; i++) {
      StateRef_DumpPrintf(&buf, "bref[%u] (", (uint32)i);
      DumpConstName(&buf, stage, "BOOL", (uint32)i);
      StateRef_DumpPrintf(&buf, ") = %s\n", guest.bools[i] ? "true" : "false");
   }

   // Detaches the text from the local buffer, so the returned string outlives this function.
   return DynBuf_DetachString(&buf);
}
