/*
 * svga3dDevCaps.cpp --
 *
 *    The SVGA3D device caps: access by index, the test and merge of each
 *    kind of capability, capability levels, the record built from a
 *    renderer's summary, and the log output. The per-index tables come
 *    from svga3dDevCapsList.h (names, types and field offsets) and from
 *    the generated svga3dDevCapsTables.cpp (operations, levels, formats).
 */

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <stdio.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <utility>

#include "log.h"
#include "svga3dDevCaps.h"
#include "svga3dDevCapsInt.h"
#include "svga3dFormat.h"
#include "vm_assert.h"

/* The record's layout is fixed: replay files carry it as it stands. */
static_assert(sizeof(SVGA3dDeviceCaps) == 1008, "device caps are 1008 bytes");
// The size alone would not show a field that moved while the total stayed the same, so an offset
// inside the record and the last one are pinned as well.
static_assert(offsetof(SVGA3dDeviceCaps, dxFmtBC5_UNORM) == 956, "index 243");
static_assert(offsetof(SVGA3dDeviceCaps, gl43) == 1004, "index 261 last");
static_assert(sizeof(SVGA3dCapsSummary) == 44, "summary is packed");

namespace {

// U8 fields hold 0 or 1. U32 and F32 fields are both moved as four raw bytes, and only the log
// output tells those two apart.
enum CapType : uint8 { CAP_TYPE_U8, CAP_TYPE_U32, CAP_TYPE_F32 };

struct CapField {
   const char *name;
   uint16 offset;
   uint8 type;
};

constexpr std::array<CapField, SVGA3D_DEVCAP_COUNT>
MakeCapFields()
{
   // The zeroed array gives an index without a list entry a null name, offset 0 and type U8, so
   // the list has to cover every index.
   std::array<CapField, SVGA3D_DEVCAP_COUNT> fields{};
#define SVGA3D_DEVCAP_ENTRY(index, NAME, TYPE, field)                       \
   fields[index] = { #NAME, (uint16)offsetof(SVGA3dDeviceCaps, field),     \
                     CAP_TYPE_##TYPE };
#include "svga3dDevCapsList.h"
#undef SVGA3D_DEVCAP_ENTRY
   return fields;
}

// Built at compile time, so the table is ready before any code runs, static constructors included.
constexpr std::array<CapField, SVGA3D_DEVCAP_COUNT> capFields = MakeCapFields();

/* Restriction bits of a legacy format: a have with one the want lacks fails. */
constexpr uint32 FORMAT_RESTRICTIONS = SVGA3DFORMAT_OP_NOFILTER |
                                       SVGA3DFORMAT_OP_NOALPHABLEND |
                                       SVGA3DFORMAT_OP_NOTEXCOORDWRAPNORMIP;
/* The three render-target bits; any one of them counts as all three. */
constexpr uint32 FORMAT_RENDER_TARGET =
   SVGA3DFORMAT_OP_OFFSCREEN_RENDERTARGET |
   SVGA3DFORMAT_OP_SAME_FORMAT_RENDERTARGET |
   SVGA3DFORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET;
// These bits are handled as one group: the NoSrgb test grants them, the NoSrgb merge drops them,
// and the renderer record clears them for four formats.
constexpr uint32 FORMAT_SRGB = SVGA3DFORMAT_OP_SRGBREAD |
                               SVGA3DFORMAT_OP_SRGBWRITE |
                               SVGA3DFORMAT_OP_MEMBEROFGROUP_ARGB;
/* The wanted features: neither restrictions nor the unnamed bits 0x20 and 0x200. */
constexpr uint32 FORMAT_FEATURES = 0xDBFDDFu;
// The sets must not overlap, because they work in opposite directions. A wanted feature must be in
// the have, while a restriction in the have must also be in the want.
static_assert((FORMAT_FEATURES & FORMAT_RESTRICTIONS) == 0, "restrictions");

float
AsFloat(uint32 bits)
{
   // The copy reinterprets the bits without breaking the aliasing rules that a pointer cast would
   // break.
   float f;
   memcpy(&f, &bits, sizeof f);
   return f;
}

// Both value accessors find their field here, so this is their common bounds check.
const CapField &
Field(uint32 index)
{
   if (index > SVGA3D_DEVCAP_MAX) {
      NOT_IMPLEMENTED();
   }
   return capFields[index];
}

/*
 * The format test. granted are bits the have counts as having whatever
 * it says: features this capability does not need.
 */
Bool
FormatTest(uint32 want, uint32 have, uint32 granted)
{
   // Widening both sides lets different render-target bits match. A want of 0x8 and a have of 0x10
   // both become 0x118, and the test passes.
   if (want & FORMAT_RENDER_TARGET) {
      want |= FORMAT_RENDER_TARGET;
   }
   if (have & FORMAT_RENDER_TARGET) {
      have |= FORMAT_RENDER_TARGET;
   }
   uint32 wanted = want & FORMAT_FEATURES;
   uint32 had = (have | granted) & wanted;
   if (had != wanted) {
      return FALSE;
   }
   // A want with no features passes whatever restrictions the have carries, since nothing is going
   // to be used.
   if (wanted == 0) {
      return TRUE;
   }
   // True when the have adds no restriction to those in the want. Want 0x1 against have 0x40001
   // (TEXTURE with NOFILTER) fails, while the reverse passes.
   return ((want | have) & FORMAT_RESTRICTIONS) == (want & FORMAT_RESTRICTIONS);
}

/* The format merge: common features, and the restrictions of either side. */
uint32
FormatMerge(uint32 a, uint32 b, uint32 features)
{
   uint32 m = a & b & features;
   // Without a common feature the restrictions are dropped too, so an unusable format is plain 0.
   // Otherwise they add up: 0x1 merged with 0x40001 gives 0x40001.
   return m == 0 ? 0 : m | ((a | b) & FORMAT_RESTRICTIONS);
}

/* A 262-bit set of the given indices and ranges, built once. */
struct CapMask {
   BitVector *bits;

   // Both ends of a range are included, so { 17, 17 } is one index. With invert the set starts
   // full and the ranges are taken out.
   CapMask(std::initializer_list<std::pair<uint32, uint32>> ranges, bool invert)
   {
      bits = BitVector_AllocOrPanic(SVGA3D_DEVCAP_COUNT);
      if (invert) {
         BitVector_SetRange(bits, 0, SVGA3D_DEVCAP_COUNT);
      }
      for (const auto &r : ranges) {
         for (uint32 i = r.first; i <= r.second; i++) {
            if (invert) {
               BitVector_Clear(bits, i);
            } else {
               BitVector_Set(bits, i);
            }
         }
      }
   }
   // The object owns the vector. Copying is deleted because two owners would free it twice.
   ~CapMask() { free(bits); }
   CapMask(const CapMask &) = delete;
   CapMask &operator=(const CapMask &) = delete;
};

bool
InMask(const BitVector *mask, uint32 index)
{
   // A null mask selects every index. An index past the end of a shorter mask counts as not
   // selected, and the length is compared first so that the bit test stays in range.
   return mask == NULL || (index < mask->numBits && BitVector_Test(mask, index));
}

/* Every index except those a renderer decides. */
const BitVector *
BaseMask(void)
{
   // Built on the first call and kept until the process exits, so callers may hold the pointer but
   // must not free it. Indices 250 and 257 lie between the excluded ranges and stay in the set.
   static const CapMask mask({ { 0, 0 }, { 17, 17 }, { 19, 24 }, { 88, 88 },
                               { 98, 99 }, { 244, 249 }, { 251, 256 },
                               { 258, 261 } }, true);
   return mask.bits;
}

const BitVector *
BC67Mask(void)
{
   // Indices 251 to 256 are the second run of DX format capabilities, formats 146 to 151. The base
   // mask leaves them out, so the two masks never select the same index.
   static const CapMask mask({ { 251, 256 } }, false);
   return mask.bits;
}

bool
IsLegacyFormatCap(uint32 index)
{
   // Format 0 doubles as the answer for "no format", so a nonzero result means that the index
   // belongs to a format.
   return SVGA3dCaps_LegacyCapToFormat(index) != 0;
}

bool
IsFormatCap(uint32 index)
{
   return IsLegacyFormatCap(index) || SVGA3dCaps_DXCapToFormat(index) != 0;
}

// The position in the array is the bit number. The NULL entries hold the places of bits 5 and 9,
// and removing them would shift every later name.
const char *const legacyBitNames[] = {
   "TEXTURE", "VOLUMETEXTURE", "CUBETEXTURE", "OFFSCREEN_RENDERTARGET",
   "SAME_FORMAT_RENDERTARGET", NULL, "ZSTENCIL",
   "ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH", "SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET",
   NULL, "DISPLAYMODE", "3DACCELERATION", "PIXELSIZE", "CONVERT_TO_ARGB",
   "OFFSCREENPLAIN", "SRGBREAD", "BUMPMAP", "DMAP", "NOFILTER",
   "MEMBEROFGROUP_ARGB", "SRGBWRITE", "NOALPHABLEND", "AUTOGENMIPMAP",
   "VERTEXTEXTURE", "NOTEXCOORDWRAPNORMIP",
};

const char *const dxBitNames[] = {
   "SUPPORTED", "SHADER_SAMPLE", "RENDERTARGET", "DEPTH_RENDERTARGET",
   "BLENDABLE", "MIPS", "ARRAY", "VOLUME", "DX_VERTEX_BUFFER", "MULTISAMPLE",
};

/* One line per set bit of a format capability's value, with its name. */
void
LogFormatBits(uint32 index, uint32 value)
{
   bool legacy = IsLegacyFormatCap(index);
   const char *const *names = legacy ? legacyBitNames : dxBitNames;
   uint32 count = legacy ? ARRAYSIZE(legacyBitNames) : ARRAYSIZE(dxBitNames);
   // All 32 bits are walked, so a set bit past the table, or one with a NULL name, is still
   // logged, as UNKNOWN.
   for (uint32 bit = 0; bit < 32; bit++) {
      if (value & (1u << bit)) {
         const char *name = bit < count ? names[bit] : NULL;
         Log_Info("            %s\n", name != NULL ? name : "UNKNOWN");
      }
   }
}

/* A value as the log prints it. */
struct ValueText {
   // Returned by value, so several texts can be arguments of one log call without sharing a
   // buffer. The longest finite float in this format takes 47 characters with its sign, which just
   // fits with the terminator.
   char text[48];
};

ValueText
FormatValue(uint32 index, uint32 value)
{
   ValueText v;
   if (capFields[index].type == CAP_TYPE_F32) {
      snprintf(v.text, sizeof v.text, "%10f", (double)AsFloat(value));
   } else {
      snprintf(v.text, sizeof v.text, "0x%08x", value);
   }
   return v;
}

} // namespace


/* Operations of the kinds of capability. */

Bool
SVGA3dCapTestBool(uint32 want, uint32 have)
{
   return want == 0 || have != 0;
}

uint32
SVGA3dCapMergeBool(uint32 a, uint32 b)
{
   return a != 0 && b != 0;
}

Bool
SVGA3dCapTestLimit(uint32 want, uint32 have)
{
   return want <= have;
}

uint32
SVGA3dCapMergeLimit(uint32 a, uint32 b)
{
   return a < b ? a : b;
}

Bool
SVGA3dCapTestFloatLimit(uint32 want, uint32 have)
{
   // Compared as floats because the raw bits of negative numbers sort the wrong way as unsigned
   // integers. With the negated form a NaN on either side passes.
   return !(AsFloat(want) > AsFloat(have));
}

uint32
SVGA3dCapMergeFloatLimit(uint32 a, uint32 b)
{
   // The chosen side's bits are returned untouched, with no conversion. When the two are equal or
   // one is a NaN, a is kept.
   return AsFloat(b) < AsFloat(a) ? b : a;
}

Bool
SVGA3dCapTestBits(uint32 want, uint32 have)
{
   // Every wanted bit must be present: want 0x5 against have 0x4 fails on bit 0, and extra bits in
   // the have do not matter.
   return (want & ~have) == 0;
}

uint32
SVGA3dCapMergeBits(uint32 a, uint32 b)
{
   return a & b;
}

Bool
SVGA3dCapTestFormat(uint32 want, uint32 have)
{
   return FormatTest(want, have, 0);
}

uint32
SVGA3dCapMergeFormat(uint32 a, uint32 b)
{
   return FormatMerge(a, b, FORMAT_FEATURES);
}

Bool
SVGA3dCapTestFormatNoSrgb(uint32 want, uint32 have)
{
   // Granting the group means that a want with sRGB bits never fails for lack of them. The merge
   // below can therefore drop the same bits and its result still meets such a want.
   return FormatTest(want, have, FORMAT_SRGB);
}

uint32
SVGA3dCapMergeFormatNoSrgb(uint32 a, uint32 b)
{
   return FormatMerge(a, b, FORMAT_FEATURES & ~FORMAT_SRGB);
}

Bool
SVGA3dCapTestFormatNoRT(uint32 want, uint32 have)
{
   // All three render-target bits are granted, since FormatTest widens a want with one of them to
   // all three.
   return FormatTest(want, have, FORMAT_RENDER_TARGET);
}

uint32
SVGA3dCapMergeFormatNoRT(uint32 a, uint32 b)
{
   return FormatMerge(a, b, FORMAT_FEATURES & ~FORMAT_RENDER_TARGET);
}

/* More than three vertex textures satisfy any want. */
Bool
SVGA3dCapTestVertexTextures(uint32 want, uint32 have)
{
   // A have of 4 meets a want of 16, but a have of 2 does not meet a want of 3.
   return have > 3 || want <= have;
}

Bool
SVGA3dCapTestUnused(uint32 want, uint32 have)
{
   (void)want;
   (void)have;
   // An unused capability can never make a comparison fail, and its merge gives 0 whatever the
   // inputs held.
   return TRUE;
}

uint32
SVGA3dCapMergeUnused(uint32 a, uint32 b)
{
   (void)a;
   (void)b;
   return 0;
}


/* Access by index. */

uint32
SVGA3dCaps_GetValue(const SVGA3dDeviceCaps *caps, uint32 index)
{
   const CapField &f = Field(index);
   const uint8 *p = (const uint8 *)caps + f.offset;
   if (f.type == CAP_TYPE_U8) {
      return *p;
   }
   uint32 value;
   // A float comes back as its bit pattern, 1.0 as 0x3F800000, which is the form that the test and
   // merge functions take.
   memcpy(&value, p, sizeof value);
   return value;
}


void
SVGA3dCaps_SetValue(SVGA3dDeviceCaps *caps, uint32 index, uint32 value)
{
   const CapField &f = Field(index);
   uint8 *p = (uint8 *)caps + f.offset;
   // Any nonzero value is stored as 1. Cutting it down to a byte instead would turn 0x100 into 0.
   if (f.type == CAP_TYPE_U8) {
      *p = value != 0;
   } else {
      memcpy(p, &value, sizeof value);
   }
}


void
SVGA3dCaps_FromArray(SVGA3dDeviceCaps *caps, const uint32 *values, uint32 count)
{
   // Values are taken in index order from 0. Capabilities at count and above keep what the record
   // held, and a count above SVGA3D_DEVCAP_COUNT runs into the bounds check in Field.
   for (uint32 i = 0; i < count; i++) {
      SVGA3dCaps_SetValue(caps, i, values[i]);
   }
}


/* Levels. */

uint32
SVGA3dCapsForLevelIn(const SVGA3dCapLevelRow *rows, uint32 count, SVGA3dDeviceCaps *out,
                     uint32 level)
{
   // One past the highest index that any applied row set, or 0 when none applied. Rows for indices
   // 5 and 40 give 41, in whichever order they come.
   uint32 end = 0;
   memset(out, 0, sizeof *out);
   for (uint32 i = 0; i < count; i++) {
      const SVGA3dCapLevelRow &row = rows[i];
      // The rows must be sorted by rising level, because the first one above the requested level
      // ends the walk. Where an index has several rows, the last one applied wins.
      if (row.level > level) {
         break;
      }
      SVGA3dCaps_SetValue(out, row.index, row.value);
      if (row.index + 1 > end) {
         end = row.index + 1;
      }
   }
   return end;
}


uint32
SVGA3dCaps_ForLevel(SVGA3dDeviceCaps *out, uint32 level)
{
   return SVGA3dCapsForLevelIn(g_svga3dCapLevels, g_svga3dCapLevelCount, out, level);
}


// Overwrites the selected capabilities with the level's values, whether that raises or lowers
// them, and leaves the others alone. A null mask replaces the whole record.
void
SVGA3dCaps_ApplyLevel(SVGA3dDeviceCaps *caps, uint32 level, const BitVector *mask)
{
   SVGA3dDeviceCaps levelCaps;
   SVGA3dCaps_ForLevel(&levelCaps, level);
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      if (InMask(mask, i)) {
         SVGA3dCaps_SetValue(caps, i, SVGA3dCaps_GetValue(&levelCaps, i));
      }
   }
}


void
SVGA3dCaps_ClampBase(SVGA3dDeviceCaps *caps, uint32 level)
{
   SVGA3dCaps_ApplyLevel(caps, level, BaseMask());
}


void
SVGA3dCaps_ClampBC67(SVGA3dDeviceCaps *caps, uint32 level)
{
   SVGA3dCaps_ApplyLevel(caps, level, BC67Mask());
}


// Merges each capability by its own rule instead of overwriting it: a limit of 4 against a level's
// 8 stays 4, and 16 comes down to 8.
void
SVGA3dCaps_IntersectWithLevel(SVGA3dDeviceCaps *caps, uint32 level)
{
   SVGA3dDeviceCaps levelCaps;
   SVGA3dCaps_ForLevel(&levelCaps, level);
   SVGA3dCaps_Merge(caps, &levelCaps);
}


const char *
SVGA3dCaps_LevelName(uint32 level)
{
   static const char *const names[] = { "0", "1", "2", "3", "4", "5",
                                        "6", "7", "8", "9", "Devel" };
   // The names cover levels 0 to 10 by position, with "Devel" as level 10.
   if (level < ARRAYSIZE(names)) {
      return names[level];
   }
   return level == SVGA3D_CAPS_LEVEL_INVALID ? "Invalid" : "Unknown";
}


/* Level helpers. */

namespace {

// Indexed by the walk number, so the order must follow the SVGA3D_CAPS_WALK constants.
const char *const walkNames[SVGA3D_CAPS_WALK_COUNT] = { "BC67Level", "BaseCapsLevel",
                                                        "ClampLevel" };

const BitVector *
WalkMask(uint32 walk)
{
   switch (walk) {
   case SVGA3D_CAPS_WALK_BC67:
      return BC67Mask();
   case SVGA3D_CAPS_WALK_BASE:
      return BaseMask();
   default:
      // The remaining walk compares every capability.
      return NULL;
   }
}

/* The caps of levels 0 to 10 of one table. */
struct LevelSet {
   // Eleven records of 1008 bytes, about 11 KB, which is a lot to put on a stack.
   SVGA3dDeviceCaps caps[SVGA3D_CAPS_LEVEL_DEVEL + 1];

   LevelSet(const SVGA3dCapLevelRow *rows, uint32 count)
   {
      for (uint32 l = 0; l <= SVGA3D_CAPS_LEVEL_DEVEL; l++) {
         SVGA3dCapsForLevelIn(rows, count, &caps[l], l);
      }
   }
};

const LevelSet &
TableLevels(void)
{
   static const LevelSet levels(g_svga3dCapLevels, g_svga3dCapLevelCount);
   return levels;
}

// Climbs from level 0 and stops below the first level that the caps do not meet. Caps that meet 1
// to 3 but not 4 provide 3, whatever they do at 5 and above. Level 0 itself is not tested, so it
// is the least answer.
uint32
Provided(const LevelSet &levels, const SVGA3dDeviceCaps *caps, uint32 walk)
{
   const BitVector *mask = WalkMask(walk);
   for (uint32 l = 0; l < SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      if (SVGA3dCaps_HasUnmetMasked(&levels.caps[l + 1], caps, mask)) {
         return l;
      }
   }
   return SVGA3D_CAPS_LEVEL_DEVEL;
}

// The roles are swapped against Provided: here the caps are the want and the level is the have.
// The lowest level that satisfies them is returned, and 10 is the answer, untested, when 0 to 9
// all fail.
uint32
Required(const LevelSet &levels, const SVGA3dDeviceCaps *caps, uint32 walk)
{
   const BitVector *mask = WalkMask(walk);
   for (uint32 l = 0; l < SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      if (!SVGA3dCaps_HasUnmetMasked(caps, &levels.caps[l], mask)) {
         return l;
      }
   }
   return SVGA3D_CAPS_LEVEL_DEVEL;
}

} // namespace


uint32
SVGA3dCaps_ProvidedLevel(const SVGA3dDeviceCaps *caps, uint32 walk)
{
   return Provided(TableLevels(), caps, walk);
}


uint32
SVGA3dCaps_RequiredLevel(const SVGA3dDeviceCaps *caps, uint32 walk)
{
   return Required(TableLevels(), caps, walk);
}


void
SVGA3dCaps_LogLevels(const char *label, const SVGA3dDeviceCaps *caps)
{
   for (int required = 0; required < 2; required++) {
      // All three walks are evaluated before printing, because each line also shows the results of
      // the other two.
      uint32 found[SVGA3D_CAPS_WALK_COUNT];
      for (uint32 w = 0; w < SVGA3D_CAPS_WALK_COUNT; w++) {
         found[w] = required ? SVGA3dCaps_RequiredLevel(caps, w)
                             : SVGA3dCaps_ProvidedLevel(caps, w);
      }
      for (uint32 w = 0; w < SVGA3D_CAPS_WALK_COUNT; w++) {
         // Picks the two other walks in rising order: 1 and 2 for walk 0, 0 and 2 for walk 1, 0
         // and 1 for walk 2.
         uint32 a = w == 0 ? 1 : 0;
         uint32 b = w == 2 ? 1 : 2;
         Log_Info("SVGA3dClamp: %8s %8s %13s: %5s (%5s, %5s)\n", label,
                  required ? "Requires" : "Provides", walkNames[w],
                  SVGA3dCaps_LevelName(found[w]), SVGA3dCaps_LevelName(found[a]),
                  SVGA3dCaps_LevelName(found[b]));
      }
   }
}


uint32
SVGA3dCaps_FormatLimitCaps(uint32 format)
{
   // Formats without a DX capability are turned away before their descriptor is looked up.
   if (SVGA3dCaps_FormatToDXCap(format) == 0xFFFFFFFFu) {
      return 0;
   }
   const uint32 flags = SVGA3dSurface_GetDesc(format)->blockFlags;
   // Starts from all ten DX format flags, and the tests below only take flags away, so their order
   // does not matter. A compressed colour format that is not typeless ends at 0xE3: supported,
   // sampled, mips, arrays and volumes.
   uint32 limit = 0x3FFu;
   const uint32 targets = SVGA3D_DXFMT_RENDERTARGET | SVGA3D_DXFMT_DEPTH_RENDERTARGET |
                          SVGA3D_DXFMT_BLENDABLE | SVGA3D_DXFMT_MULTISAMPLE;
   // A buffer has a fixed answer, and none of its other flags are looked at.
   if (flags & SVGA3D_BLOCK_BUFFER) {
      return SVGA3D_DXFMT_SUPPORTED | SVGA3D_DXFMT_DX_VERTEX_BUFFER;
   }
   if (flags & SVGA3D_BLOCK_COMPRESSED) {
      limit &= ~(targets | SVGA3D_DXFMT_DX_VERTEX_BUFFER);
   }
   if (flags & SVGA3D_BLOCK_TYPELESS) {
      limit &= ~(SVGA3D_DXFMT_SHADER_SAMPLE | SVGA3D_DXFMT_RENDERTARGET |
                 SVGA3D_DXFMT_DEPTH_RENDERTARGET | SVGA3D_DXFMT_BLENDABLE |
                 SVGA3D_DXFMT_DX_VERTEX_BUFFER);
   }
   if (flags & SVGA3D_BLOCK_DEPTH) {
      limit &= ~(SVGA3D_DXFMT_RENDERTARGET | SVGA3D_DXFMT_BLENDABLE |
                 SVGA3D_DXFMT_DX_VERTEX_BUFFER | SVGA3D_DXFMT_VOLUME);
   } else {
      limit &= ~SVGA3D_DXFMT_DEPTH_RENDERTARGET;
   }
   const uint32 integer = SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT;
   // Only plain integer formats lose blending and sampling. One that also has the NORM or DEPTH
   // flag, such as a depth format with an integer stencil, is left as it is.
   if ((flags & integer) && !(flags & (SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_DEPTH))) {
      limit &= ~(SVGA3D_DXFMT_BLENDABLE | SVGA3D_DXFMT_SHADER_SAMPLE);
   }
   if (flags & SVGA3D_BLOCK_PLANAR_YUV) {
      limit &= ~(SVGA3D_DXFMT_VOLUME | SVGA3D_DXFMT_DX_VERTEX_BUFFER);
   }
   return limit;
}


void
SVGA3dCapsCheckLevelRows(const SVGA3dCapLevelRow *rows, uint32 count)
{
   const auto levels = std::make_unique<LevelSet>(rows, count);
   for (uint32 l = 1; l <= SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      // The lower level is the want and the higher one the have. Provided and Required stop at the
      // first level that decides, so they rely on each level covering the one before.
      if (SVGA3dCaps_HasUnmet(&levels->caps[l - 1], &levels->caps[l])) {
         Panic("SVGA3dClamp: Compat level %d is less capable than %d!\n", (int)l,
               (int)(l - 1));
      }
   }
   /*
    * Over the base mask every level up to 9 adds something, and level 10
    * nothing (the renderer decides what it adds): level L requires L,
    * and provides L, except 9 and 10, which provide 10.
    */
   for (uint32 l = 0; l < SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      // A level that added nothing within the base mask would be satisfied by the one below it,
      // and the result would be l - 1. Level 10 is such a level and is left out of the loop.
      uint32 required = Required(*levels, &levels->caps[l], SVGA3D_CAPS_WALK_BASE);
      if (required != l) {
         Panic("SVGA3dClamp: Compat level %d requires an unexpected baseCapsLevel=%d\n",
               (int)l, (int)required);
      }
   }
   for (uint32 l = 0; l <= SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      uint32 provided = Provided(*levels, &levels->caps[l], SVGA3D_CAPS_WALK_BASE);
      uint32 expected = l < SVGA3D_CAPS_LEVEL_DEVEL - 1 ? l : SVGA3D_CAPS_LEVEL_DEVEL;
      if (provided != expected) {
         Panic("SVGA3dClamp: Compat level %d provides an unexpected baseCapsLevel=%d\n",
               (int)l, (int)provided);
      }
   }
   const SVGA3dDeviceCaps &top = levels->caps[SVGA3D_CAPS_LEVEL_DEVEL];
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      uint32 index = SVGA3dCaps_FormatToDXCap(f);
      if (index == 0xFFFFFFFFu) {
         continue;
      }
      uint32 limit = SVGA3dCaps_FormatLimitCaps(f);
      uint32 table = SVGA3dCaps_GetValue(&top, index);
      // Only bits beyond the limit are an error. The table may offer less than the format allows.
      if (table & ~limit) {
         Panic("SVGA3dClamp: Surface Format %s (%d): Limit caps mismatch: limit=0x%X, "
               "table=0x%X\n", SVGA3dUtil_FormatName(f), (int)f, limit, table);
      }
   }
}


void
SVGA3dCaps_CheckLevelTable(void)
{
   SVGA3dCapsCheckLevelRows(g_svga3dCapLevels, g_svga3dCapLevelCount);
}


/* Building, comparing and merging. */

void
SVGA3dCaps_FromRendererCaps(SVGA3dDeviceCaps *out, const SVGA3dCapsSummary *summary)
{
   memset(out, 0, sizeof *out);
   // Without 3D the record stays all zero, whatever else the summary says.
   if (!summary->has3D) {
      return;
   }
   // This has to come before the assignments below, because it overwrites every index of the base
   // mask and would undo any of them that fall inside it.
   SVGA3dCaps_ClampBase(out, summary->baseLevel);

   out->has3D = 1;
   out->maxPointSize = (float)summary->maxPointSize;
   out->maxTextureWidth = summary->maxTextureSize;
   out->maxTextureHeight = summary->maxTextureSize;
   out->maxTextureRepeat = summary->maxTextureSize;
   out->maxTextureAspectRatio = summary->maxTextureSize;
   out->maxVolumeExtent = summary->maxVolumeExtent;
   out->maxTextureAnisotropy = summary->maxAnisotropy;
   out->lineStipple = summary->lineStipple != 0;
   out->dxProvokingVertex = summary->provokingVertex != 0;
   out->dxMaxConstantBuffers = summary->maxConstantBuffers;

   // The features are nested: sm5 is looked at only with sm41, and multisample8x and gl43 need
   // both. A summary with sm5 set but sm41 clear writes none of these fields.
   if (summary->sm41) {
      out->sm41 = 1;
      out->sm5 = summary->sm5 != 0;
      out->multisample2x = summary->multisample2x != 0;
      out->multisample4x = summary->multisample4x != 0;
      out->msFullQuality = summary->msFullQuality != 0;
      if (summary->sm5) {
         out->multisample8x = summary->multisample8x != 0;
         out->gl43 = summary->gl43 != 0;
      }
   }
   out->logicops = summary->logicOps != 0;
   out->logicBlendops = summary->logicBlendOps != 0;
   out->maxForcedSampleCount = summary->maxForcedSampleCount;

   // Formats 146 to 151 follow the summary's separate sm5Level. The base mask leaves their indices
   // out, so the earlier call has not touched them.
   SVGA3dCaps_ClampBC67(out, summary->sm5Level);

   /* These formats never advertise sRGB reads or writes. */
   out->surfaceFmtA2R10G10B10 &= ~FORMAT_SRGB;
   // The mask also removes MEMBEROFGROUP_ARGB. The clearing has to follow the level calls, which
   // store whole values from the table.
   out->surfaceFmtX1R5G5B5 &= ~FORMAT_SRGB;
   out->surfaceFmtA1R5G5B5 &= ~FORMAT_SRGB;
   out->surfaceFmtA4R4G4B4 &= ~FORMAT_SRGB;
   out->dead3 = 0;
   out->dead11 = 0;
}


// True as soon as one selected capability of want is not met by have. The two sides are not
// interchangeable, since most tests only ask that have is at least as good.
Bool
SVGA3dCaps_HasUnmetMasked(const SVGA3dDeviceCaps *want,
                          const SVGA3dDeviceCaps *have,
                          const BitVector *mask)
{
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      if (InMask(mask, i) &&
          !g_svga3dCapOps[i].test(SVGA3dCaps_GetValue(want, i),
                                  SVGA3dCaps_GetValue(have, i))) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
SVGA3dCaps_HasUnmet(const SVGA3dDeviceCaps *want, const SVGA3dDeviceCaps *have)
{
   return SVGA3dCaps_HasUnmetMasked(want, have, NULL);
}


// Works in place: each value is read from caps before the merged one is stored over it, and other
// is left unchanged.
void
SVGA3dCaps_Merge(SVGA3dDeviceCaps *caps, const SVGA3dDeviceCaps *other)
{
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      SVGA3dCaps_SetValue(caps, i,
                          g_svga3dCapOps[i].merge(SVGA3dCaps_GetValue(caps, i),
                                                  SVGA3dCaps_GetValue(other, i)));
   }
}


/* Logging. */

void
SVGA3dCaps_Log(const SVGA3dDeviceCaps *caps, const BitVector *mask, uint32 mode)
{
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      uint32 value = SVGA3dCaps_GetValue(caps, i);
      // Only the NONZERO mode hides zero values. The other modes print a line for every selected
      // index.
      if (!InMask(mask, i) || (mode == SVGA3D_CAPS_LOG_NONZERO && value == 0)) {
         continue;
      }
      Log_Info("  cap[%3d]: %s (%s)\n", (int)i, FormatValue(i, value).text,
               capFields[i].name);
      if (mode == SVGA3D_CAPS_LOG_BITS && IsFormatCap(i)) {
         LogFormatBits(i, value);
      }
   }
}


void
SVGA3dCaps_LogDifferences(const SVGA3dDeviceCaps *want, const SVGA3dDeviceCaps *have)
{
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      uint32 w = SVGA3dCaps_GetValue(want, i);
      uint32 h = SVGA3dCaps_GetValue(have, i);
      // Only unmet wants are logged, so a capability where have merely exceeds want does not
      // appear.
      if (g_svga3dCapOps[i].test(w, h)) {
         continue;
      }
      if (IsLegacyFormatCap(i)) {
         Log_Info("  cap[%3d]: want %s, have %s, diff %s (%s)\n", (int)i,
                  FormatValue(i, w).text, FormatValue(i, h).text,
                  FormatValue(i, w ^ h).text, capFields[i].name);
      } else {
         Log_Info("  cap[%3d]: want %s, have %s (%s)\n", (int)i,
                  FormatValue(i, w).text, FormatValue(i, h).text,
                  capFields[i].name);
      }
      if (IsFormatCap(i)) {
         // The exclusive or names bits that either side has alone. For a legacy format, want 0x3
         // and have 0x5 differ by 0x6, so VOLUMETEXTURE, which is missing, and CUBETEXTURE, which
         // is extra, are both listed.
         LogFormatBits(i, w ^ h);
      }
   }
}


/* Formats and names. */

int32
SVGA3dCaps_FormatToLegacyCap(uint32 format)
{
   return format < SVGA3D_FORMAT_COUNT ? g_svga3dFormatLegacyCap[format] : -1;
}


uint32
SVGA3dCaps_LegacyCapToFormat(uint32 index)
{
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      // The sign is tested first because a table entry of -1 would become 0xFFFFFFFF in the cast
      // and match that index. If formats share a capability, the lowest format number is returned.
      if (g_svga3dFormatLegacyCap[f] >= 0 && (uint32)g_svga3dFormatLegacyCap[f] == index) {
         return f;
      }
   }
   return 0;
}


/*
 * The DX capabilities follow the format numbers in two runs: formats
 * 1-144 at 100-243 and 146-151 at 251-256.
 */
uint32
SVGA3dCaps_FormatToDXCap(uint32 format)
{
   if (format >= 1 && format <= 144) {
      return format + 99;
   }
   if (format >= 146 && format <= 151) {
      return format + 105;
   }
   // The marker for "none" cannot be 0 here, since 0 is a valid capability index.
   return 0xFFFFFFFFu;
}


uint32
SVGA3dCaps_DXCapToFormat(uint32 index)
{
   if (index >= 100 && index <= 243) {
      return index - 99;
   }
   if (index >= 251 && index <= 256) {
      return index - 105;
   }
   // Indices outside the two runs, such as 244 to 250 between them, belong to no DX format.
   return 0;
}


const char *
SVGA3dCaps_CapName(uint32 index)
{
   // Unlike the value accessors, this accepts any index and returns a placeholder for those out of
   // range.
   return index <= SVGA3D_DEVCAP_MAX ? capFields[index].name : "DEVCAP_UNKNOWN";
}
