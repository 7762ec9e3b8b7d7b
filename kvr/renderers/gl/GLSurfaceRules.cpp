/*
 * GLSurfaceRules.cpp --
 *
 *    The decisions of the GL surfaces, buffers, views and framebuffers
 *    that are pure functions of a description: storage formats, binding
 *    indexes and usage hints, the staging layout, level and texture sizes,
 *    how zeroing is tiled, the access bits of buffer mappings, the bound
 *    range of a partial buffer view, and which formats can be attached to
 *    framebuffers. No GL call is made here.
 */

#include <algorithm>
#include <array>

#include "GLManager.h"
#include "GLTextureView.h"
#include "kvrConfig.h"
#include "log.h"

namespace {

// Both fields are one byte, so a format numbered above 255 would not compile in the constant table
// below.
struct FormatPair {
   uint8 from;
   uint8 to;
};

/* Typeless and otherwise unstorable formats and what the GL stores instead. */
constexpr FormatPair kStorageFormats[] = {
   { SVGA3D_Z_D15S1, SVGA3D_Z_D24S8 },
   { SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_LUMINANCE8_ALPHA8 },
   { SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8 },
   { SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_FLOAT },
   { SVGA3D_R32G32B32_TYPELESS, SVGA3D_R32G32B32_FLOAT },
   { SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UNORM },
   { SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_FLOAT },
   { SVGA3D_R32G8X24_TYPELESS, SVGA3D_D32_FLOAT_S8X24_UINT },
   { SVGA3D_R32_FLOAT_X8X24, SVGA3D_D32_FLOAT_S8X24_UINT },
   { SVGA3D_X32_G8X24_UINT, SVGA3D_D32_FLOAT_S8X24_UINT },
   { SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UNORM },
   { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_R10G10B10A2_UNORM },
   { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM },
   { SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UNORM },
   { SVGA3D_R24G8_TYPELESS, SVGA3D_D24_UNORM_S8_UINT },
   { SVGA3D_R24_UNORM_X8, SVGA3D_D24_UNORM_S8_UINT },
   { SVGA3D_X24_G8_UINT, SVGA3D_D24_UNORM_S8_UINT },
   { SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UNORM },
   { SVGA3D_R8_TYPELESS, SVGA3D_R8_UNORM },
   { SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM },
   { SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM },
   { SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM },
   { SVGA3D_BC4_TYPELESS, SVGA3D_BC4_UNORM },
   { SVGA3D_BC5_TYPELESS, SVGA3D_BC5_UNORM },
   { SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM },
   { SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM },
   { SVGA3D_BC6H_TYPELESS, SVGA3D_BC6H_UF16 },
   { SVGA3D_BC7_TYPELESS, SVGA3D_BC7_UNORM },
   { SVGA3D_R11G11B10_TYPELESS, SVGA3D_R11G11B10_FLOAT },
};

/* The colour formats a framebuffer can draw into, by number. */
bool
IsDrawableColor(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   const uint32 excluded = SVGA3D_BLOCK_COMPRESSED | SVGA3D_BLOCK_BUMP | SVGA3D_BLOCK_YUV |
                           SVGA3D_BLOCK_BUFFER | SVGA3D_BLOCK_TYPELESS |
                           SVGA3D_BLOCK_PLANAR_YUV | SVGA3D_BLOCK_DEPTH;
   if (!(desc->blockFlags & SVGA3D_BLOCK_COLOR) || (desc->blockFlags & excluded)) {
      return false;
   }
   // Signed normalised formats carry both bits and are turned down here. Either bit alone passes,
   // so plain signed integer colours stay drawable. GLFBO_Renderability gives six of the rejected
   // formats back when the context allows it.
   const uint32 snorm = SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_SINT;
   if ((desc->blockFlags & snorm) == snorm) {
      return false;
   }
   /* Palettised and packed-pair video formats are read only. */
   return format != SVGA3D_P8 && format != SVGA3D_R8G8_B8G8_UNORM &&
          format != SVGA3D_G8R8_G8B8_UNORM && format != SVGA3D_UYVY &&
          format != SVGA3D_YUY2 && format != SVGA3D_AYUV;
}

// Classifies by block flags first and then overwrites by explicit lists. The lists assign rather
// than OR, so they must come after the loop: a typeless depth format marked as colour there loses
// that bit again. Entries that nothing sets stay 0, meaning not attachable.
std::array<uint8, SVGA3D_FORMAT_COUNT>
BuildRenderability()
{
   std::array<uint8, SVGA3D_FORMAT_COUNT> table{};
   for (uint32 f = SVGA3D_FORMAT_MIN; f <= SVGA3D_FORMAT_MAX; f++) {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(f);
      if (IsDrawableColor(f)) {
         table[f] = GLFBO_COLOR | GLFBO_DRAW;
      } else if ((desc->blockFlags & SVGA3D_BLOCK_TYPELESS) &&
                 !(desc->blockFlags & SVGA3D_BLOCK_COMPRESSED)) {
         // Attachable but without GLFBO_DRAW, because a typeless format does not say how shader
         // output would be encoded.
         table[f] = GLFBO_COLOR;
      }
   }
   for (uint32 f : { SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24, SVGA3D_X32_G8X24_UINT,
                     SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT }) {
      table[f] = GLFBO_DEPTH | GLFBO_STENCIL;
   }
   // The planar video formats fail IsDrawableColor, so their colour bit has to be set by hand.
   // They get no draw bit.
   for (uint32 f : { SVGA3D_NV12, SVGA3D_YV12 }) {
      table[f] = GLFBO_COLOR;
   }
   for (uint32 f : { SVGA3D_Z_D32, SVGA3D_Z_D16, SVGA3D_Z_D24X8, SVGA3D_Z_DF16,
                     SVGA3D_Z_DF24 }) {
      table[f] = GLFBO_DEPTH | GLFBO_DRAW;
   }
   for (uint32 f : { SVGA3D_Z_D24S8, SVGA3D_Z_D15S1, SVGA3D_D32_FLOAT_S8X24_UINT,
                     SVGA3D_D32_FLOAT, SVGA3D_D24_UNORM_S8_UINT, SVGA3D_Z_D24S8_INT,
                     SVGA3D_D16_UNORM }) {
      table[f] = GLFBO_DEPTH | GLFBO_STENCIL | GLFBO_DRAW;
   }
   return table;
}

// Filled during static initialisation, before any GL context exists, so it can only hold what
// depends on the format alone. What depends on glManager is added per call in GLFBO_Renderability.
// Static initialisers in other files must not rely on this table being ready.
std::array<uint8, SVGA3D_FORMAT_COUNT> renderability = BuildRenderability();

// Halves once per level, rounding down but not below 1: a size of 5 gives 5, 2, 1, 1. The test on
// 32 is needed because shifting a 32-bit value by its full width is undefined. A size of 0 also
// yields 1.
uint32
LevelDim(uint32 size, uint32 level)
{
   return level >= 32 ? 1u : std::max(1u, size >> level);
}

// Rounds up to whole blocks of 1 << shift texels: with shift 2, 5 texels give (5 + 3) >> 2 = 2
// blocks. Zero texels give zero blocks. The sum is 32 bits wide, so texel counts close to the
// maximum would wrap.
uint32
Blocks(uint32 texels, uint32 shift)
{
   return (texels + (1u << shift) - 1) >> shift;
}

} // namespace


/*
 * Storage formats and allocation choices.
 */

uint32
GLSurface_StorageFormat(uint32 format, Bool depthBound)
{
   // These formats depend on the context or on how the surface is bound, so they are settled
   // before the fixed table is searched.
   switch (format) {
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      // The fallback has four bytes per texel instead of two. A surface stored that way no longer
      // matches its own format, and GLSurface_StagingAllowed turns it down.
      return glManager.es2Compatibility ? format : (uint32)SVGA3D_X8R8G8B8;
   case SVGA3D_R32_TYPELESS:
      // A typeless format can serve as depth or colour, but GL storage is one or the other, so the
      // binding decides.
      return depthBound ? SVGA3D_D32_FLOAT : SVGA3D_R32_FLOAT;
   case SVGA3D_R16_TYPELESS:
      return depthBound ? SVGA3D_D16_UNORM : SVGA3D_R16_UNORM;
   default:
      break;
   }
   for (const FormatPair &pair : kStorageFormats) {
      if (pair.from == format) {
         return pair.to;
      }
   }
   // A format without an entry is stored as itself.
   return format;
}


// BC1 to BC3 form class 1, and BC4 and BC5 form class 2. Everything else is 0, including BC6H and
// BC7 although they are block compressed.
uint32
GLSurface_VolumeCompressionClass(uint32 format)
{
   switch (format) {
   case SVGA3D_BC1_TYPELESS: case SVGA3D_BC1_UNORM_SRGB:
   case SVGA3D_BC2_TYPELESS: case SVGA3D_BC2_UNORM_SRGB:
   case SVGA3D_BC3_TYPELESS: case SVGA3D_BC3_UNORM_SRGB:
   case SVGA3D_BC1_UNORM: case SVGA3D_BC2_UNORM: case SVGA3D_BC3_UNORM:
      return 1;
   case SVGA3D_BC4_TYPELESS: case SVGA3D_BC4_SNORM: case SVGA3D_BC5_TYPELESS:
   case SVGA3D_BC5_SNORM: case SVGA3D_BC4_UNORM: case SVGA3D_BC5_UNORM:
      return 2;
   default:
      return 0;
   }
}


// The chroma planes lie below the luma, so the texture is half as tall again as the picture. With
// a limit of 4096, a height of 4096 would need 6144 rows; it becomes 8192 / 3 = 2730, which needs
// 4095. Clearing the low bit keeps a clamped height even, so that the 3/2 is exact. A height that
// fits is returned untouched, even an odd one.
uint32
GLSurface_ClampYV12Height(uint32 height, uint32 maxTextureSize)
{
   if ((uint64)height * 3 / 2 <= maxTextureSize) {
      return height;
   }
   return (2 * maxTextureSize / 3) & ~1u;
}


// The first match wins, so the order is a priority: an atomic counter beats the usage, and the
// usage beats the bind flags. A buffer bound for several purposes gets only the earliest one
// tested.
uint32
GLSurface_BufferBindingIndex(uint32 usage, uint32 bindFlags, uint32 miscFlags)
{
   if (miscFlags & GLSURFACE_MISC_ATOMIC_COUNTER) {
      return GLSTATE_BUFFER_ATOMIC_COUNTER;
   }
   if (usage == 3 || usage == 5) {
      return GLSTATE_BUFFER_COPY_READ;
   }
   if (usage == 6 || usage == 7) {
      return GLSTATE_BUFFER_COPY_WRITE;
   }
   // The two lowest bits are compared as one value. A buffer with any other combination in them is
   // not an element array here and goes on to the tests below.
   if ((bindFlags & 3u) == GLSURFACE_BIND_INDEX_BUFFER) {
      return GLSTATE_BUFFER_ELEMENT_ARRAY;
   }
   if (bindFlags & GLSURFACE_BIND_CONSTANT) {
      return GLSTATE_BUFFER_UNIFORM;
   }
   if (bindFlags & GLSURFACE_BIND_STREAM_OUTPUT) {
      return GLSTATE_BUFFER_TRANSFORM_FEEDBACK;
   }
   if (bindFlags & GLSURFACE_BIND_TRANSFER_SRC) {
      return GLSTATE_BUFFER_PIXEL_UNPACK;
   }
   return GLSTATE_BUFFER_ARRAY;
}


// The hint affects only where the driver places the buffer, not what may be done with it, so
// falling back to dynamic draw for an unknown usage is harmless to correctness.
uint32
GLSurface_BufferUsageHint(uint32 usage)
{
   static constexpr uint32 hints[8] = {
      GL_DYNAMIC_DRAW, GL_STATIC_DRAW, GL_STREAM_DRAW, GL_STREAM_READ,
      GL_DYNAMIC_COPY, GL_STREAM_DRAW, GL_STREAM_READ, GL_STREAM_READ,
   };
   return usage < 8 ? hints[usage] : GL_DYNAMIC_DRAW;
}


// Decides whether a buffer can stand in for the texture. blockShift is the base-2 logarithm of the
// block edge and is written only when the result is TRUE.
Bool
GLSurface_StagingAllowed(const GLSurface *surface, uint8 *blockShift)
{
   const uint32 usage = surface->usage;
   // The same four usages that GLSurface_BufferBindingIndex sends to the copy bindings.
   if (usage != 3 && usage != 5 && usage != 6 && usage != 7) {
      return FALSE;
   }
   if (kvrConfig.kvr_gl_disableStagingTexture) {
      return FALSE;
   }
   if (surface->miscFlags &
       (GLSURFACE_MISC_AUTOGEN_MIPS | GLSURFACE_MISC_MULTISAMPLE | GLSURFACE_MISC_BIT6)) {
      return FALSE;
   }
   const SVGA3dFormatDesc *a = SVGA3dSurface_GetDesc(surface->format);
   const SVGA3dFormatDesc *s = SVGA3dSurface_GetDesc(surface->storageFormat);
   // The staging bytes are laid out by the storage format, so its blocks must have the same shape
   // and size as those of the surface's own format, with no conversion between them.
   if (a->blockWidth != s->blockWidth || a->blockHeight != s->blockHeight ||
       a->bytesPerBlock != s->bytesPerBlock || surface->glDesc.needsConversion) {
      return FALSE;
   }
   if (s->blockWidth == 1 && s->blockHeight == 1) {
      *blockShift = 0;
      return TRUE;
   }
   // Only 4x4 blocks are handled, and level 0 must consist of whole blocks. Smaller levels may
   // still end in a partial block, which Blocks rounds up.
   if (s->blockWidth == 4 && s->blockHeight == 4 &&
       (s->blockFlags & SVGA3D_BLOCK_COMPRESSED) && surface->width % 4 == 0 &&
       surface->height % 4 == 0 && !(surface->glFlags & GLSURFACE_NATIVE_VTC)) {
      *blockShift = 2;
      return TRUE;
   }
   return FALSE;
}


/*
 * The staging layout: all layers of level 0, then of level 1, and so on;
 * rows of whole blocks without padding.
 */

uint64
GLSurface_StagingSize(const GLSurface *surface, uint32 levels)
{
   // The levels argument is a count. Passing a mip number therefore gives the bytes in front of
   // that mip, which is how GLSurface_StagingOffset uses it. For 8x8 texels of 4 bytes and one
   // layer, two levels take 256 + 64 = 320.
   const uint32 shift = surface->u.staging.blockShift;
   const uint64 bpb = SVGA3dSurface_GetDesc(surface->storageFormat)->bytesPerBlock;
   uint64 sum = 0;
   for (uint32 l = 0; l < levels; l++) {
      sum += (uint64)Blocks(LevelDim(surface->width, l), shift) *
             Blocks(LevelDim(surface->height, l), shift) * LevelDim(surface->depth, l) * bpb;
   }
   return sum * surface->arraySize;
}


// Splits the subresource number into mip and layer, then adds up the levels before it, the layers
// before it, and the position inside the image. With 8x8 texels of 4 bytes and two layers,
// subresource 3 is mip 1, layer 1: 512 + 64 = 576. Adding x = 1 and y = 2 gives 576 + 2 * 16 + 4 =
// 612.
uint64
GLSurface_StagingOffset(const GLSurface *surface, uint32 subresource, uint32 x, uint32 y,
                        uint32 z, uint32 *rowPitch, uint32 *slicePitch)
{
   const uint32 perMip = std::max(1u, surface->depth) * std::max<uint32>(1, surface->arraySize);
   const uint32 mip = subresource / perMip;
   const uint32 layer = subresource % perMip;
   const uint32 shift = surface->u.staging.blockShift;
   const uint32 bpb = SVGA3dSurface_GetDesc(surface->storageFormat)->bytesPerBlock;
   // Row and slice stay 64 bits wide for the offset. Only the pitches handed back are capped at
   // the 32-bit maximum.
   const uint64 row = (uint64)Blocks(LevelDim(surface->width, mip), shift) * bpb;
   const uint64 slice = row * Blocks(LevelDim(surface->height, mip), shift);
   const uint64 image = slice * LevelDim(surface->depth, mip);
   *rowPitch = (uint32)std::min<uint64>(row, UINT32_MAX);
   *slicePitch = (uint32)std::min<uint64>(slice, UINT32_MAX);
   uint64 offset = mip > 0 ? GLSurface_StagingSize(surface, mip) : 0;
   // x and y are in texels, and the shift drops the part inside a block, so a position within a
   // block addresses the start of that block.
   return offset + layer * image + z * slice + (y >> shift) * row + (uint64)(x >> shift) * bpb;
}


// Describes a box of one subresource for a copy from or to the staging buffer. Neither layout nor
// blocks is touched when the result is FALSE.
Bool
GLSurface_StagingLayout(const GLSurface *surface, uint32 subresource, const SurfaceBox *box,
                        GLSurfaceStagingLayout *layout, GLSurfaceBlockExtent *blocks)
{
   static bool blockLayoutLogged;
   const uint32 perMip = std::max(1u, surface->depth) * std::max<uint32>(1, surface->arraySize);
   const uint32 mip = subresource / perMip;
   if (subresource >= GLSurface_SubresourceCount(surface) ||
       !GLSurface_BoxInLevel(surface, mip, box)) {
      return FALSE;
   }
   const uint32 shift = surface->u.staging.blockShift;
   const uint32 bpb = SVGA3dSurface_GetDesc(surface->storageFormat)->bytesPerBlock;
   // GL needs the block dimensions as pixel store state to step through compressed rows and
   // images, and this extension supplies them. The warning appears once per process, however many
   // copies are skipped.
   if (shift != 0 && !ulvoExt_GL_ARB_compressed_texture_pixel_storage.supported) {
      if (!blockLayoutLogged) {
         blockLayoutLogged = true;
         Log_Warning("%s: block-compressed staging copies need "
                     "GL_ARB_compressed_texture_pixel_storage; skipped.\n",
                     "GLSurface_StagingLayout");
      }
      return FALSE;
   }
   *layout = {};
   layout->buffer = surface->glName;
   layout->offset = GLSurface_StagingOffset(surface, subresource, box->x, box->y, box->z,
                                            &layout->rowPitch, &layout->slicePitch);
   uint32 row, slice;
   // The start of the whole image, to be used together with the skip values below. The offset
   // above already includes the box position, so combining it with the skips would count that
   // position twice.
   layout->imageOffset = GLSurface_StagingOffset(surface, subresource, 0, 0, 0, &row, &slice);
   // GL takes these in texels, yet the rows hold whole blocks: a level 6 texels wide with 4x4
   // blocks has 2 blocks per row and reports 8.
   layout->rowLength = Blocks(LevelDim(surface->width, mip), shift) << shift;
   layout->imageHeight = Blocks(LevelDim(surface->height, mip), shift) << shift;
   const uint64 image = (uint64)layout->slicePitch * LevelDim(surface->depth, mip);
   layout->layerPitch = (uint32)std::min<uint64>(image, UINT32_MAX);
   layout->skipPixels = box->x;
   layout->skipRows = box->y;
   layout->skipImages = box->z;
   // For unblocked formats the three fields keep the zeros from the reset above, which is also
   // GL's default for this state.
   if (shift != 0) {
      layout->blockSize = bpb;
      layout->blockWidth = 1u << shift;
      layout->blockHeight = 1u << shift;
   }
   // Depth is not divided, since a block covers a single slice.
   blocks->wide = Blocks(box->w, shift);
   blocks->high = Blocks(box->h, shift);
   blocks->deep = box->d;
   return TRUE;
}


/*
 * Level sizes and subresources.
 */

SurfaceExtent
GLSurface_LevelSize(const GLSurface *surface, uint32 mip)
{
   // Depth shrinks with the level like the other sizes. The number of array layers does not shrink
   // and is not part of the extent.
   return { LevelDim(surface->width, mip), LevelDim(surface->height, mip),
            LevelDim(surface->depth, mip) };
}


SurfaceExtent
GLSurface_TextureLevelSize(const GLSurface *surface, uint32 mip)
{
   SurfaceExtent e = GLSurface_LevelSize(surface, mip);
   if (surface->format == SVGA3D_YUY2) {
      // One texel of the GL texture holds two pixels, so the width halves but stays at least 1.
      e.width = std::max(1u, e.width / 2);
   } else if (surface->format != SVGA3D_NV12 &&
              (SVGA3dSurface_GetDesc(surface->format)->blockFlags & SVGA3D_BLOCK_PLANAR_YUV)) {
      // Room for the chroma rows below the luma: 480 rows become 720. NV12 is left at its plain
      // size.
      e.height = e.height * 3 / 2;
   }
   return e;
}


uint32
GLSurface_ImageSize(const GLSurface *surface, uint32 mip)
{
   SurfaceExtent e = GLSurface_LevelSize(surface, mip);
   return SVGA3dSurface_ImageSize(SVGA3dSurface_GetDesc(surface->storageFormat), &e, 0);
}


// Returns the bytes of one layer and sets the step from one layer to the next. The step is 0 for a
// plain cube of six faces, so data addressed with it does not advance between faces; a cube with
// another layer count advances by the full size.
uint32
GLSurface_SubresourceSpan(const GLSurface *surface, uint32 mip, uint32 *layerDistance)
{
   const uint32 size = GLSurface_ImageSize(surface, mip);
   const bool faces = surface->kind == GLSURFACE_KIND_CUBE && surface->arraySize == 6;
   *layerDistance = faces ? 0 : size;
   return size;
}


uint32
GLSurface_SubresourceIndex(const GLSurface *surface, uint32 mip, uint32 layer)
{
   // Every mip reserves the depth of level 0, although its own depth is smaller. A volume of depth
   // 4 starts mip 1 at index 4 and mip 2 at 8. The staging functions divide by the same product,
   // so the formulas have to change together.
   return mip * std::max(1u, surface->depth) * std::max<uint32>(1, surface->arraySize) + layer;
}


// Zero counts as one in each factor. The first factor is widened so that the product is not cut to
// 32 bits, which lets a caller compare it with a limit.
uint64
GLSurface_SubresourcesOf(uint32 mips, uint32 depth, uint32 layers)
{
   return (uint64)std::max(1u, mips) * std::max(1u, depth) * std::max(1u, layers);
}


uint32
GLSurface_SubresourceCount(const GLSurface *surface)
{
   // The cast drops the upper half, so the surface's dimensions must give a product that fits 32
   // bits.
   return (uint32)GLSurface_SubresourcesOf(surface->numMipLevels, surface->depth,
                                           surface->arraySize);
}


// Counts what really exists at the level, unlike the index space: a volume of depth 8 has 8, 4, 2,
// 1 slices.
uint32
GLSurface_LayersOfMip(const GLSurface *surface, uint32 mip)
{
   return surface->kind == GLSURFACE_KIND_VOLUME ? LevelDim(surface->depth, mip)
                                                 : std::max<uint32>(1, surface->arraySize);
}


// Finds the largest tile a zero-filled buffer can cover, growing by width, then height, then
// slices. Growth stops at the first dimension that does not fit whole. With 4-byte blocks, 256 by
// 256, and 65536 bytes, a row takes 1024, so the tile is 256 by 64 by 1; with 1048576 bytes it is
// 256 by 256 by 4. Width and height must not be 0, because their product is a divisor.
GLSurfaceZeroTile
GLSurface_ZeroTile(uint32 bytesPerBlock, uint32 blocksWide, uint32 blocksHigh,
                   uint32 slices, uint64 bufferSize)
{
   GLSurfaceZeroTile tile = { 1, 1, 1 };
   const uint64 bpb = std::max(1u, bytesPerBlock);
   const uint64 row = bpb * blocksWide;
   if (row > bufferSize) {
      // The minimum of 1 keeps a loop over tiles moving, but the buffer must hold at least one
      // block for that tile to fit.
      tile.blocksWide = (uint32)std::max<uint64>(1, bufferSize / bpb);
      return tile;
   }
   tile.blocksWide = blocksWide;
   const uint64 slice = row * blocksHigh;
   if (slice > bufferSize) {
      tile.blocksHigh = (uint32)std::max<uint64>(1, bufferSize / row);
      return tile;
   }
   tile.blocksHigh = blocksHigh;
   tile.slices = (uint32)std::clamp<uint64>(bufferSize / slice, 1, std::max(1u, slices));
   return tile;
}


/*
 * Buffers and buffer views.
 */

uint32
GLSurfaceBuffer_AccessBits(uint32 mapFlags)
{
   // GL rejects a mapping that combines reading with invalidation or unsynchronised access, so
   // those requests are dropped as soon as reading is asked for.
   if (mapFlags & GLSURFACE_MAP_READ) {
      return GL_MAP_READ_BIT | ((mapFlags & GLSURFACE_MAP_WRITE) ? GL_MAP_WRITE_BIT : 0);
   }
   uint32 bits = 0;
   if (mapFlags & GLSURFACE_MAP_WRITE) {
      bits |= GL_MAP_WRITE_BIT;
      // Discarding everything takes precedence over discarding the range. Without write access,
      // the discard and unsynchronised flags have no effect and the result is 0.
      if (mapFlags & GLSURFACE_MAP_DISCARD_ALL) {
         bits |= GL_MAP_INVALIDATE_BUFFER_BIT;
      } else if (mapFlags & GLSURFACE_MAP_DISCARD_RANGE) {
         bits |= GL_MAP_INVALIDATE_RANGE_BIT;
      }
      if (mapFlags & GLSURFACE_MAP_UNSYNCHRONIZED) {
         bits |= GL_MAP_UNSYNCHRONIZED_BIT;
      }
   }
   return bits;
}


// Returns the start and size of the range to bind, and the first element within it. GL wants an
// aligned start, so the start moves down and the element index makes up the difference: offset
// 260, size 64, elements of 4 and alignment 256 give 256, 68 and 1.
GLTextureViewRange
GLTextureView_BufferRange(uint32 byteOffset, uint32 byteSize, uint32 elementSize,
                          uint32 alignment, Bool haveRange)
{
   const uint32 size = std::max(1u, elementSize);
   if (haveRange && alignment != 0) {
      const uint32 remainder = byteOffset % alignment;
      if (remainder % size == 0) {
         return { byteOffset - remainder, remainder + byteSize, remainder / size };
      }
      // The distance to the aligned start is not a whole number of elements, so the range begins
      // at 0 instead. Offset 264 with elements of 12 and alignment 256 leaves 8, and the view
      // starts at element 22.
      return { 0, byteOffset + byteSize, byteOffset / size };
   }
   // Without range support, start and size stay 0 and the element index alone carries the offset.
   return { 0, 0, byteOffset / size };
}


/*
 * Framebuffer attachment rules.
 */

uint32
GLFBO_Renderability(uint32 format)
{
   // Keeps an unknown format from reading past the table; it counts as not attachable.
   if (format >= SVGA3D_FORMAT_COUNT) {
      return 0;
   }
   uint32 bits = renderability[format];
   if (glManager.gl44) {
      switch (format) {
      case SVGA3D_R16G16B16A16_SNORM: case SVGA3D_R16G16_SNORM: case SVGA3D_R16_SNORM:
      case SVGA3D_R8G8B8A8_SNORM: case SVGA3D_R8G8_SNORM: case SVGA3D_R8_SNORM:
         bits = GLFBO_COLOR | GLFBO_DRAW;
         break;
      default:
         break;
      }
   }
   // GLFBO_SlotMask makes the same test for this format. Both must agree, or the stencil bit
   // reported here would not match the slots used there.
   if (format == SVGA3D_Z_D24X8 && glManager.supportDX10_1) {
      bits |= GLFBO_STENCIL;
   }
   return bits;
}


// Expects a storage format: a typeless depth format not yet translated would fall to the default
// and be treated as colour. The clear bits are set on every path and match the returned slots.
uint32
GLFBO_SlotMask(uint32 storageFormat, uint32 *clearBits)
{
   switch (storageFormat) {
   case SVGA3D_Z_D32: case SVGA3D_Z_D16: case SVGA3D_D32_FLOAT:
   case SVGA3D_Z_DF16: case SVGA3D_Z_DF24: case SVGA3D_D16_UNORM:
      *clearBits = GL_DEPTH_BUFFER_BIT;
      return GLFBO_DEPTH;
   case SVGA3D_Z_D24S8: case SVGA3D_Z_D15S1: case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D24_UNORM_S8_UINT: case SVGA3D_Z_D24S8_INT:
      *clearBits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
      return GLFBO_DEPTH | GLFBO_STENCIL;
   case SVGA3D_Z_D24X8:
      if (glManager.supportDX10_1) {
         *clearBits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
         return GLFBO_DEPTH | GLFBO_STENCIL;
      }
      *clearBits = GL_DEPTH_BUFFER_BIT;
      return GLFBO_DEPTH;
   default:
      *clearBits = GL_COLOR_BUFFER_BIT;
      return GLFBO_COLOR;
   }
}
