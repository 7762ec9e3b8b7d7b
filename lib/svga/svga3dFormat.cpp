/*
 * svga3dFormat.cpp --
 *
 *    Format names, the typeless-to-typed map and the predicates over the
 *    format descriptors. The descriptor and GL tables themselves are
 *    generated from svga3dFormats.tab at build time.
 */

#include <initializer_list>

#include "svga3dFormat.h"
#include "svga3dSurface.h"

namespace {

// One row of the name table. The number is kept beside the name only so that the build can check
// it against the row's index; lookups at run time index the table and never read it.
struct FormatNameEntry {
   uint32 number;
   const char *name;
};

// Each SVGA3D_FORMAT_ENTRY line of the list expands to one row, with #name turning the identifier
// into its string, so the names come from the list itself.
constexpr FormatNameEntry formatNames[] = {
#define SVGA3D_FORMAT_ENTRY(name, number) { number, #name },
#include "svga3dFormatList.h"
#undef SVGA3D_FORMAT_ENTRY
};

// Constexpr so that the static_assert below can run it during the build. It returns at the first
// row whose number differs from its index.
constexpr bool
FormatNamesInOrder()
{
   for (uint32 i = 0; i < ARRAYSIZE(formatNames); i++) {
      if (formatNames[i].number != i) {
         return false;
      }
   }
   return true;
}

// Together the two asserts prove that formatNames[f].number == f for every f below
// SVGA3D_FORMAT_COUNT. SVGA3dUtil_FormatName depends on this when it indexes by format number; a
// gap, duplicate or swap in the list stops the build.
static_assert(ARRAYSIZE(formatNames) == SVGA3D_FORMAT_COUNT,
              "the format list names every format");
static_assert(FormatNamesInOrder(), "the format list is in number order");

// A zero in depth means that the format has no separate depth choice, so preferDepth changes
// nothing for that row.
struct TypedFormat {
   uint32 typeless;
   uint32 typed;
   uint32 depth; /* the typed format when a depth format is preferred */
};

// Only the R32 and R16 rows carry a depth alternative. For R32G8X24 and R24G8 the plain typed
// format is already a depth-stencil one, so they leave depth at 0.
constexpr TypedFormat typedFormats[] = {
   { SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_FLOAT, 0 },
   { SVGA3D_R32G32B32_TYPELESS, SVGA3D_R32G32B32_FLOAT, 0 },
   { SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UNORM, 0 },
   { SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_FLOAT, 0 },
   { SVGA3D_R32G8X24_TYPELESS, SVGA3D_D32_FLOAT_S8X24_UINT, 0 },
   { SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UNORM, 0 },
   { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, 0 },
   { SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UNORM, 0 },
   { SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, SVGA3D_D32_FLOAT },
   { SVGA3D_R24G8_TYPELESS, SVGA3D_D24_UNORM_S8_UINT, 0 },
   { SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UNORM, 0 },
   { SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, SVGA3D_D16_UNORM },
   { SVGA3D_R8_TYPELESS, SVGA3D_R8_UNORM, 0 },
   { SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM, 0 },
   { SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM, 0 },
   { SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM, 0 },
   { SVGA3D_BC4_TYPELESS, SVGA3D_BC4_UNORM, 0 },
   { SVGA3D_BC5_TYPELESS, SVGA3D_BC5_UNORM, 0 },
   { SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM, 0 },
   { SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM, 0 },
   { SVGA3D_BC6H_TYPELESS, SVGA3D_BC6H_UF16, 0 },
   { SVGA3D_BC7_TYPELESS, SVGA3D_BC7_UNORM, 0 },
};

/*
 * The families between which a copy may reinterpret bits: uncompressed
 * formats and compressed formats with blocks of the same byte size.
 */
enum CopyFamily : uint8 {
   // The answer for a format without a family row. It occurs in no entry of familyPairs, so it
   // never makes a pair copyable.
   FAMILY_NONE,
   FAMILY_R32G32B32A32,
   FAMILY_R16G16B16A16,
   FAMILY_R32G32,
   FAMILY_R32,
   FAMILY_R9G9B9E5,
   FAMILY_BC1,
   FAMILY_BC2,
   FAMILY_BC3,
   FAMILY_BC4,
   FAMILY_BC5,
};

struct FamilyMember {
   uint32 format;
   CopyFamily family;
};

// Each format is listed once, so the first match in FamilyOf is the only one. A format left out,
// such as BC7_UNORM or R8G8B8A8_UNORM, gets FAMILY_NONE and takes no part in cross-family copies.
constexpr FamilyMember familyMembers[] = {
   { SVGA3D_R32G32B32A32_TYPELESS, FAMILY_R32G32B32A32 },
   { SVGA3D_R32G32B32A32_UINT, FAMILY_R32G32B32A32 },
   { SVGA3D_R32G32B32A32_SINT, FAMILY_R32G32B32A32 },
   { SVGA3D_R32G32B32A32_FLOAT, FAMILY_R32G32B32A32 },
   { SVGA3D_R16G16B16A16_TYPELESS, FAMILY_R16G16B16A16 },
   { SVGA3D_R16G16B16A16_UINT, FAMILY_R16G16B16A16 },
   { SVGA3D_R16G16B16A16_SNORM, FAMILY_R16G16B16A16 },
   { SVGA3D_R16G16B16A16_SINT, FAMILY_R16G16B16A16 },
   { SVGA3D_R16G16B16A16_FLOAT, FAMILY_R16G16B16A16 },
   { SVGA3D_R16G16B16A16_UNORM, FAMILY_R16G16B16A16 },
   { SVGA3D_R32G32_TYPELESS, FAMILY_R32G32 },
   { SVGA3D_R32G32_UINT, FAMILY_R32G32 },
   { SVGA3D_R32G32_SINT, FAMILY_R32G32 },
   { SVGA3D_R32G32_FLOAT, FAMILY_R32G32 },
   { SVGA3D_R32_TYPELESS, FAMILY_R32 },
   { SVGA3D_R32_UINT, FAMILY_R32 },
   { SVGA3D_R32_SINT, FAMILY_R32 },
   { SVGA3D_R32_FLOAT, FAMILY_R32 },
   { SVGA3D_R9G9B9E5_SHAREDEXP, FAMILY_R9G9B9E5 },
   { SVGA3D_BC1_TYPELESS, FAMILY_BC1 },
   { SVGA3D_BC1_UNORM_SRGB, FAMILY_BC1 },
   { SVGA3D_BC1_UNORM, FAMILY_BC1 },
   { SVGA3D_BC2_TYPELESS, FAMILY_BC2 },
   { SVGA3D_BC2_UNORM_SRGB, FAMILY_BC2 },
   { SVGA3D_BC2_UNORM, FAMILY_BC2 },
   { SVGA3D_BC3_TYPELESS, FAMILY_BC3 },
   { SVGA3D_BC3_UNORM_SRGB, FAMILY_BC3 },
   { SVGA3D_BC3_UNORM, FAMILY_BC3 },
   { SVGA3D_BC4_TYPELESS, FAMILY_BC4 },
   { SVGA3D_BC4_SNORM, FAMILY_BC4 },
   { SVGA3D_BC4_UNORM, FAMILY_BC4 },
   { SVGA3D_BC5_TYPELESS, FAMILY_BC5 },
   { SVGA3D_BC5_SNORM, FAMILY_BC5 },
   { SVGA3D_BC5_UNORM, FAMILY_BC5 },
};

/* Allowed (first family, second family) pairs. */
constexpr CopyFamily familyPairs[][2] = {
   { FAMILY_R32G32B32A32, FAMILY_BC2 },
   { FAMILY_R32G32B32A32, FAMILY_BC3 },
   { FAMILY_R32G32B32A32, FAMILY_BC5 },
   { FAMILY_R16G16B16A16, FAMILY_BC1 },
   { FAMILY_R16G16B16A16, FAMILY_BC4 },
   { FAMILY_R32G32, FAMILY_BC1 },
   { FAMILY_R32G32, FAMILY_BC4 },
   { FAMILY_R32, FAMILY_R9G9B9E5 },
   { FAMILY_R9G9B9E5, FAMILY_R32 },
   { FAMILY_BC1, FAMILY_R16G16B16A16 },
   { FAMILY_BC1, FAMILY_R32G32 },
   { FAMILY_BC4, FAMILY_R16G16B16A16 },
   { FAMILY_BC4, FAMILY_R32G32 },
   { FAMILY_BC2, FAMILY_R32G32B32A32 },
   { FAMILY_BC3, FAMILY_R32G32B32A32 },
   { FAMILY_BC5, FAMILY_R32G32B32A32 },
};

// A linear search that accepts any number, in range or not, and answers FAMILY_NONE when there is
// no row.
CopyFamily
FamilyOf(uint32 format)
{
   for (const FamilyMember &m : familyMembers) {
      if (m.format == format) {
         return m.family;
      }
   }
   return FAMILY_NONE;
}

/* Flags a bit-compatible or copy-compatible pair must both lack. */
constexpr uint32 bitCopyExcluded =
   SVGA3D_BLOCK_CX | SVGA3D_BLOCK_MIXED | SVGA3D_BLOCK_YUV |
   SVGA3D_BLOCK_BUMP | SVGA3D_BLOCK_TYPELESS | SVGA3D_BLOCK_3PLANAR |
   SVGA3D_BLOCK_2PLANAR | SVGA3D_BLOCK_PLANAR_YUV | SVGA3D_BLOCK_COMPRESSED |
   SVGA3D_BLOCK_BUFFER;
// Differs from bitCopyExcluded by 0x1030, the typeless, compressed and buffer flags: a copy may
// involve such formats, but they never count as bit-compatible with a different format.
constexpr uint32 copyExcluded =
   SVGA3D_BLOCK_CX | SVGA3D_BLOCK_MIXED | SVGA3D_BLOCK_YUV |
   SVGA3D_BLOCK_BUMP | SVGA3D_BLOCK_3PLANAR | SVGA3D_BLOCK_2PLANAR |
   SVGA3D_BLOCK_PLANAR_YUV;
// A format needs at least one of these kinds to be bit-compatible with another one.
constexpr uint32 numericKinds =
   SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT | SVGA3D_BLOCK_FLOAT;

// Pins the combined masks to their numbers, so a changed flag value in the headers stops the build
// instead of quietly altering which copies are allowed.
static_assert(bitCopyExcluded == 0xF013B0 && copyExcluded == 0xF00380 &&
              numericKinds == 0x6040);

// Both ends belong to the range.
bool
InRange(uint32 format, uint32 first, uint32 last)
{
   return format >= first && format <= last;
}

bool
IsValidFormat(uint32 format)
{
   return InRange(format, SVGA3D_FORMAT_MIN, SVGA3D_FORMAT_MAX);
}

} // namespace


// Never returns null: a number past the table gives the fallback name. The strings are literals,
// so the caller must neither free nor modify them.
const char *
SVGA3dUtil_FormatName(uint32 format)
{
   return format < SVGA3D_FORMAT_COUNT ? formatNames[format].name
                                       : "SVGA3D_FORMAT_UNKNOWN";
}


// A format without a row is returned unchanged, so typed formats can be passed in freely.
// R16_TYPELESS gives R16_UNORM, or D16_UNORM when depth is preferred; R24G8_TYPELESS gives
// D24_UNORM_S8_UINT either way.
uint32
SVGA3dSurface_TypelessToTyped(uint32 format, Bool preferDepth)
{
   for (const TypedFormat &t : typedFormats) {
      if (t.typeless == format) {
         return preferDepth && t.depth != 0 ? t.depth : t.typed;
      }
   }
   return format;
}


// Compares the block's dimensions and byte counts only. How the bits are divided into channels is
// not looked at, which makes this the looser of the two layout tests.
Bool
SVGA3dSurface_SameBlockLayout(const SVGA3dFormatDesc *a,
                              const SVGA3dFormatDesc *b)
{
   return a->blockWidth == b->blockWidth && a->blockHeight == b->blockHeight &&
          a->blockDepth == b->blockDepth &&
          a->bytesPerBlock == b->bytesPerBlock &&
          a->pitchBytesPerBlock == b->pitchBytesPerBlock;
}


// The same block layout plus the same channels, with an exception for the views of a depth-stencil
// layout. The block test comes first, so the exception can't match blocks of different size.
Bool
SVGA3dSurface_SameLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b)
{
   if (!SVGA3dSurface_SameBlockLayout(a, b)) {
      return FALSE;
   }
   bool sameChannels = true;
   for (int i = 0; i < 4; i++) {
      // The offset is compared as well as the width, because two formats may have channels of
      // equal width in a different order.
      sameChannels = sameChannels && a->bitDepth[i] == b->bitDepth[i] &&
                     a->bitOffset[i] == b->bitOffset[i];
   }
   if (sameChannels) {
      return TRUE;
   }
   /* The views of one depth-stencil layout name different channels. */
   const uint32 families[][2] = {
      { SVGA3D_R32G8X24_TYPELESS, SVGA3D_X32_G8X24_UINT },
      { SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT },
   };
   // The ranges rely on the format numbers running without a break from the typeless format to the
   // last view of its layout. Both formats must fall in the same range; one from each does not
   // match.
   for (const auto &f : families) {
      if (InRange(a->format, f[0], f[1]) && InRange(b->format, f[0], f[1])) {
         return TRUE;
      }
   }
   return FALSE;
}


// True when the stored bits of one format can stand for the other as they are. Stricter than
// SVGA3dSurface_IsCopyCompatible, since the block flags must agree except for normalisation.
Bool
SVGA3dSurface_IsBitCompatible(uint32 a, uint32 b)
{
   // Must precede the flag tests: a compressed or typeless format matches itself here, though
   // bitCopyExcluded would refuse it below.
   if (a == b) {
      return TRUE;
   }
   const SVGA3dFormatDesc *da = SVGA3dSurface_GetDesc(a);
   const SVGA3dFormatDesc *db = SVGA3dSurface_GetDesc(b);
   // The XOR leaves the flags in which the two differ, and masking out NORM makes that the one
   // difference tolerated. The OR further down lets a single test catch an excluded flag on either
   // side.
   return ((da->blockFlags ^ db->blockFlags) & ~SVGA3D_BLOCK_NORM) == 0 &&
          (da->blockFlags & numericKinds) != 0 &&
          (db->blockFlags & numericKinds) != 0 &&
          ((da->blockFlags | db->blockFlags) & bitCopyExcluded) == 0 &&
          SVGA3dSurface_SameLayout(da, db);
}


// Flags may differ here, so a typeless format can pair with a typed one of the same layout. The
// BC_FAMILY comparison keeps apart compressed families that happen to share a block layout.
Bool
SVGA3dSurface_IsCopyCompatible(uint32 a, uint32 b)
{
   if (a == b) {
      return TRUE;
   }
   const SVGA3dFormatDesc *da = SVGA3dSurface_GetDesc(a);
   const SVGA3dFormatDesc *db = SVGA3dSurface_GetDesc(b);
   // Comparing the two results means both formats are buffers or neither is.
   return (a == SVGA3D_BUFFER) == (b == SVGA3D_BUFFER) &&
          SVGA3dSurface_SameLayout(da, db) &&
          (da->blockFlags & SVGA3D_BLOCK_BC_FAMILY) ==
             (db->blockFlags & SVGA3D_BLOCK_BC_FAMILY) &&
          ((da->blockFlags | db->blockFlags) & copyExcluded) == 0;
}


// Writes 1 or 0 to each of the four slots, saying whether the channel exists and not how wide it
// is.
void
SVGA3dSurface_ChannelPresence(uint32 format, uint8 out[4])
{
   // These formats are answered without their descriptor: luminance and YUV data count as
   // supplying all three colours and no alpha.
   switch (format) {
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE16:
   case SVGA3D_UYVY:
   case SVGA3D_NV12:
   case SVGA3D_YV12:
      out[SVGA3D_SLOT_BLUE] = out[SVGA3D_SLOT_GREEN] = out[SVGA3D_SLOT_RED] = 1;
      out[SVGA3D_SLOT_ALPHA] = 0;
      return;
   default:
      break;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   for (int i = 0; i < 4; i++) {
      out[i] = desc->bitDepth[i] != 0;
   }
}


// Widths play no part. LUMINANCE8 and NV12 match, since both report three colours and no alpha.
Bool
SVGA3dSurface_SameChannelPresence(uint32 a, uint32 b)
{
   uint8 pa[4], pb[4];
   SVGA3dSurface_ChannelPresence(a, pa);
   SVGA3dSurface_ChannelPresence(b, pb);
   return pa[0] == pb[0] && pa[1] == pb[1] && pa[2] == pb[2] && pa[3] == pb[3];
}


// BC1_UNORM with R32G32_UINT is allowed, while BC1_UNORM with R32G32B32A32_UINT is not. Two
// formats of one family give FALSE, because familyPairs pairs no family with itself; those copies
// are judged by SVGA3dSurface_IsCopyCompatible.
Bool
SVGA3dSurface_CrossFamilyCopyable(uint32 a, uint32 b)
{
   CopyFamily fa = FamilyOf(a);
   CopyFamily fb = FamilyOf(b);
   if (fa == FAMILY_NONE || fb == FAMILY_NONE) {
      return FALSE;
   }
   for (const auto &pair : familyPairs) {
      // The match is ordered, which is why familyPairs lists every pair both ways round. A new
      // pair needs both rows to work in both directions.
      if (pair[0] == fa && pair[1] == fb) {
         return TRUE;
      }
   }
   return FALSE;
}


// Compares the kind of surface, not its size: width and height are never read, and depth only
// tells whether the surface is a volume.
Bool
SVGA3dSurface_DimensionsCompatible(SVGA3dSurfaceAllFlags flagsA, uint32 formatA,
                                   const SurfaceExtent *sizeA,
                                   SVGA3dSurfaceAllFlags flagsB, uint32 formatB,
                                   const SurfaceExtent *sizeB)
{
   bool bufferA = formatA == SVGA3D_BUFFER;
   bool bufferB = formatB == SVGA3D_BUFFER;
   // A depth above 1 makes a volume even without the flag; a volume of depth 1 is recognised by
   // the flag alone.
   bool volumeA = (flagsA & SVGA3D_SURFACE_VOLUME) != 0 || sizeA->depth > 1;
   bool volumeB = (flagsB & SVGA3D_SURFACE_VOLUME) != 0 || sizeB->depth > 1;
   bool oneDA = (flagsA & SVGA3D_SURFACE_1D) != 0;
   bool oneDB = (flagsB & SVGA3D_SURFACE_1D) != 0;
   // Passes when both sides share a special kind or neither has one. With no flags set, depth 4
   // against depth 1 fails: only one side is a volume, so no kind is shared and the last term is
   // false too.
   return (bufferA && bufferB) || (volumeA && volumeB) || (oneDA && oneDB) ||
          !(bufferA || volumeA || oneDA || bufferB || volumeB || oneDB);
}


// Refuses when either surface generates its own mipmaps; the OR covers both in one test.
static bool
NeitherAutogen(SVGA3dSurfaceAllFlags flagsA, SVGA3dSurfaceAllFlags flagsB)
{
   return ((flagsA | flagsB) & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0;
}


// The descriptors are not consulted, as the family tables alone settle which formats may
// reinterpret each other's bits.
Bool
SVGA3dSurface_CanCopyAcrossFamilies(SVGA3dSurfaceAllFlags flagsA,
                                    uint32 formatA, const SurfaceExtent *sizeA,
                                    SVGA3dSurfaceAllFlags flagsB,
                                    uint32 formatB, const SurfaceExtent *sizeB)
{
   return SVGA3dSurface_CrossFamilyCopyable(formatA, formatB) &&
          NeitherAutogen(flagsA, flagsB) &&
          SVGA3dSurface_DimensionsCompatible(flagsA, formatA, sizeA, flagsB,
                                             formatB, sizeB);
}


// Equal formats pass the last test at once, but the surfaces must still meet the mipmap and
// dimension conditions.
Bool
SVGA3dSurface_CanCopySurfaces(SVGA3dSurfaceAllFlags flagsA, uint32 formatA,
                              const SurfaceExtent *sizeA,
                              SVGA3dSurfaceAllFlags flagsB, uint32 formatB,
                              const SurfaceExtent *sizeB)
{
   return NeitherAutogen(flagsA, flagsB) &&
          SVGA3dSurface_DimensionsCompatible(flagsA, formatA, sizeA, flagsB,
                                             formatB, sizeB) &&
          SVGA3dSurface_IsCopyCompatible(formatA, formatB);
}


// Treats the copy as two hops, from A to the view format and from the view format to B. Both hops
// must be possible.
Bool
SVGA3dSurface_CanCopyThroughView(SVGA3dSurfaceAllFlags flagsA, uint32 formatA,
                                 const SurfaceExtent *sizeA,
                                 SVGA3dSurfaceAllFlags flagsB, uint32 formatB,
                                 const SurfaceExtent *sizeB, uint32 viewFormat)
{
   for (uint32 f : { formatA, formatB, viewFormat }) {
      // Runs before any descriptor lookup, so the code below deals only with valid formats that
      // are not buffers.
      if (!IsValidFormat(f) || f == SVGA3D_BUFFER) {
         return FALSE;
      }
   }
   uint32 viewFlags = SVGA3dSurface_GetDesc(viewFormat)->blockFlags;
   if ((viewFlags & (SVGA3D_BLOCK_DEPTH | SVGA3D_BLOCK_TYPELESS)) != 0) {
      return FALSE;
   }
   /* Integer views without normalisation, stencil or depth. */
   constexpr uint32 intMask = SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_STENCIL |
                              SVGA3D_BLOCK_DEPTH;
   static_assert((intMask | SVGA3D_BLOCK_SINT) == 0x8A800 &&
                 (intMask | SVGA3D_BLOCK_UINT) == 0x8C800);
   // The equality holds only if the integer flag is set and normalisation, stencil and depth are
   // all clear. With SINT at 0x2000, a normalised signed view also keeps its NORM bit, so the
   // result isn't 0x2000 and the view is not refused.
   if ((viewFlags & (intMask | SVGA3D_BLOCK_SINT)) == SVGA3D_BLOCK_SINT ||
       (viewFlags & (intMask | SVGA3D_BLOCK_UINT)) == SVGA3D_BLOCK_UINT) {
      return FALSE;
   }
   for (uint32 f : { formatA, formatB }) {
      bool typeless =
         (SVGA3dSurface_GetDesc(f)->blockFlags & SVGA3D_BLOCK_TYPELESS) != 0;
      // Typeless surfaces skip this test because bitCopyExcluded would always refuse them. Their
      // layout is still compared with the view's by the copy test below.
      if (!typeless && !SVGA3dSurface_IsBitCompatible(f, viewFormat)) {
         return FALSE;
      }
   }
   // Each hop uses one surface's flags and size on both sides, so what can still fail here is the
   // mipmap flag or the copy compatibility of the formats.
   return SVGA3dSurface_CanCopySurfaces(flagsA, formatA, sizeA, flagsA,
                                        viewFormat, sizeA) &&
          SVGA3dSurface_CanCopySurfaces(flagsB, viewFormat, sizeB, flagsB,
                                        formatB, sizeB);
}
