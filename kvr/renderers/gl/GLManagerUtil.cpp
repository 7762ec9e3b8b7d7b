/*
 * GLManagerUtil.cpp --
 *
 *    The GL renderer's shared routines: format descriptions, substitute
 *    formats, info logs, required extensions, transfer staging, clear-value
 *    conversions and the raster-operation map.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>

#include "GLManagerUtil.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/* Raw data views read these formats through a format of the same texel size. */
constexpr std::pair<uint32, uint32> substitutes[] = {
   { SVGA3D_BUFFER, SVGA3D_R32_UINT },
   { SVGA3D_R10G10B10A2_UINT, SVGA3D_R32_UINT },
   { SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT },
   { SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_UNORM },
   { SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R32_FLOAT },
   { SVGA3D_R11G11B10_FLOAT, SVGA3D_R32_FLOAT },
   { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_R32_FLOAT },
   { SVGA3D_R10G10B10A2_UNORM, SVGA3D_R32_FLOAT },
   { SVGA3D_R16_SNORM, SVGA3D_R16_UNORM },
   { SVGA3D_R8_SNORM, SVGA3D_R8_UNORM },
   { SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_UNORM },
   { SVGA3D_R16G16_SNORM, SVGA3D_R16G16_UNORM },
   { SVGA3D_R8G8_SNORM, SVGA3D_R8G8_UNORM },
};


// Both the vendor and the extension count: other drivers that offer the NV extension keep the
// standard float depth formats.
bool
NvidiaDepthFloat(void)
{
   return glManager.isNVIDIA && ulvoExt_GL_NV_depth_buffer_float.supported;
}


void
SetChannels(SurfaceFormatDesc *out, uint32 count, std::array<uint8, 4> bits)
{
   out->componentCount = count;
   // Copies four widths whatever the count is, so callers pass 0 for the channels a format lacks.
   std::copy(bits.begin(), bits.end(), out->channelBits);
}


/* A depth format kept as one depth channel of the given width. */
void
SetDepthOnly(SurfaceFormatDesc *out, uint32 internalFormat, uint32 bits)
{
   // Type and size class are not touched and stay as the table row gave them. The swizzle is
   // dropped because there is just the one channel.
   out->glFormat = GL_DEPTH_COMPONENT;
   out->glInternalFormat = internalFormat;
   out->swizzle = NULL;
   out->typeFlags = SURFACE_GL_DEPTH;
   SetChannels(out, 1, { (uint8)bits, 0, 0, 0 });
}

} // namespace


uint32
GLManagerUtil_SubstituteFormat(uint32 format)
{
   // Each key stands in the table once and no substitute is itself a key, so one pass gives the
   // final format. A format that is not listed comes back unchanged.
   for (const auto &s : substitutes) {
      if (s.first == format) {
         return s.second;
      }
   }
   return format;
}


Bool
GLManagerUtil_FormatKnown(uint32 format)
{
   // GLManagerUtil_GetFormatDesc uses the format as a table index once this test has passed, so
   // the upper bound matters as much as the two excluded values.
   return format != SVGA3D_FORMAT_INVALID && format != SVGA3D_FORMAT_DEAD1 &&
          format < SVGA3D_FORMAT_COUNT;
}


void
GLManagerUtil_GetFormatDesc(uint32 format, uint32 usage, Bool keepLinear,
                            SurfaceFormatDesc *out)
{
   if (!GLManagerUtil_FormatKnown(format)) {
      Log_Warning("GLManager: Unsupported surface format: %s (%d)\n",
                  SVGA3dUtil_FormatName(format), format);
      NOT_IMPLEMENTED();
   }
   *out = g_defaultSurfaceFormatDescTable[format];
   // The table row copied above is the starting point. The cases below change only what depends on
   // the host's extensions, the vendor or the usage, and a format without a case keeps its row as
   // it is.
   bool srgbDecode = ulvoExt_GL_EXT_texture_sRGB_decode.supported;

   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
      /* sRGB storage, sampled without decoding, so that sRGB views can share it. */
      if (srgbDecode && !keepLinear && !glManager.isAMD) {
         out->glInternalFormat = GL_SRGB8_ALPHA8;
         out->srgbInternal = 1;
      }
      break;
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      // With this extension GL stores 5-6-5 texels natively, so the data can be passed on without
      // conversion. Otherwise the table's row, conversion flag included, stands.
      if (ulvoExt_GL_ARB_es2_compatibility.supported) {
         out->needsConversion = 0;
         out->glFormat = GL_RGB;
         out->glType = GL_UNSIGNED_SHORT_5_6_5;
         out->glInternalFormat = GL_RGB565;
         out->sizeClass = 1;
         SetChannels(out, 3, { 5, 6, 5, 0 });
      }
      break;
   case SVGA3D_BUFFER:
   case SVGA3D_R16G16B16A16_SNORM:
   case SVGA3D_R10G10B10A2_TYPELESS:
   case SVGA3D_R10G10B10A2_UINT:
   case SVGA3D_R11G11B10_FLOAT:
   case SVGA3D_R16_SNORM:
   case SVGA3D_R8_SNORM:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_R8G8B8A8_SNORM:
   case SVGA3D_R16G16_SNORM:
   case SVGA3D_R8G8_SNORM:
      // The whole row is exchanged, not just the GL format, so type, swizzle and channel widths
      // all describe the substitute. A view of R10G10B10A2_UNORM is thus described as R32_FLOAT.
      // The flag has to be set afterwards, since the copy overwrites it.
      if (usage == GLMANAGER_FORMAT_VIEW) {
         *out = g_defaultSurfaceFormatDescTable[GLManagerUtil_SubstituteFormat(format)];
         out->needsConversion = 1;
      }
      break;
   case SVGA3D_Z_D24X8:
      if (!glManager.supportDX10_1) {
         /* Plain 24-bit depth without the stencil of the packed format. */
         out->glFormat = GL_DEPTH_COMPONENT;
         out->glType = GL_UNSIGNED_INT;
         out->glInternalFormat = GL_DEPTH_COMPONENT24;
         out->sizeClass = 2;
         // Only the first two widths are replaced, with 24 bits of depth and none of stencil; the
         // last two are carried over from the table row.
         SetChannels(out, 1, { 24, 0, out->channelBits[2], out->channelBits[3] });
      }
      break;
   case SVGA3D_R32G8X24_TYPELESS:
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_R32_FLOAT_X8X24:
   case SVGA3D_X32_G8X24_UINT:
      if (NvidiaDepthFloat()) {
         out->glInternalFormat = GL_DEPTH32F_STENCIL8_NV;
      }
      break;
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
      // Unlike the X8R8G8B8 case, these formats are sRGB by definition, so neither keepLinear nor
      // the vendor has a say.
      if (srgbDecode) {
         out->glInternalFormat = GL_SRGB8_ALPHA8;
      }
      break;
   case SVGA3D_R32_TYPELESS:
      // A typeless format gets its meaning from the usage: depth storage for a depth-stencil
      // surface, raw integers for a view, and the plain table row for anything else.
      if (usage == GLMANAGER_FORMAT_DEPTH_STENCIL) {
         SetDepthOnly(out, NvidiaDepthFloat() ? GL_DEPTH_COMPONENT32F_NV : GL_DEPTH_COMPONENT32F,
                      32);
      } else if (usage == GLMANAGER_FORMAT_VIEW) {
         *out = g_defaultSurfaceFormatDescTable[SVGA3D_R32_UINT];
      }
      break;
   case SVGA3D_D32_FLOAT:
      if (NvidiaDepthFloat()) {
         out->glInternalFormat = GL_DEPTH_COMPONENT32F_NV;
      }
      break;
   case SVGA3D_R16_TYPELESS:
      // Views need no change here, unlike R32_TYPELESS; only depth use departs from the table row.
      if (usage == GLMANAGER_FORMAT_DEPTH_STENCIL) {
         SetDepthOnly(out, GL_DEPTH_COMPONENT16, 16);
      }
      break;
   default:
      break;
   }
}


void
GLManagerUtil_PrintInfoLog(uint32 name, Bool isShader, const char *function,
                           const char *label)
{
   Log_Warning("%s: handle %u: %s\n", function, name, label);
   GLint length = 0;
   if (isShader) {
      ulvo_glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
   } else {
      ulvo_glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
   }
   // The length GL reports includes the terminating null, so 0 means that there is no log. The
   // handle and label have been logged already and are not lost.
   if (length < 1) {
      return;
   }
   char *text = (char *)malloc(length);
   if (text == NULL) {
      return;
   }
   GLsizei written = 0;
   if (isShader) {
      ulvo_glGetShaderInfoLog(name, length, &written, text);
   } else {
      ulvo_glGetProgramInfoLog(name, length, &written, text);
   }
   // GL's count of written characters leaves out the null, so it must be smaller than the buffer.
   // The store below relies on that.
   VERIFY(written >= 0 && written < length);
   text[written] = '\0';
   // The text is cut in place at each newline so that every line gets its own log entry with the
   // label. For "a\nb\n" it logs a and b and then stops at the final null; an empty line in the
   // middle is logged as well.
   for (char *line = text; *line != '\0';) {
      char *end = strchr(line, '\n');
      if (end != NULL) {
         *end = '\0';
      }
      Log_Warning("%s: %s\n", label, line);
      if (end == NULL) {
         break;
      }
      line = end + 1;
   }
   free(text);
}


Bool
GLManagerUtil_CheckRequiredExtensions(const char *prefix,
                                      const GLManagerExtensionRequirement *list)
{
   bool all = true;
   // A row with a null name ends the list. The loop goes on after a missing extension so that one
   // start logs all of them, and an empty list counts as satisfied.
   for (const GLManagerExtensionRequirement *row = list; row->name != NULL; row++) {
      if (!row->supported) {
         Log_Info("%sRequired extension %s is missing.\n", prefix, row->name);
         all = false;
      }
   }
   return all;
}


/*
 * Transfers.
 */

namespace {

uint32
Blocks(uint32 texels, uint32 block)
{
   // Rounds up, so a partly filled block counts as a whole one: 5 texels in blocks of 4 give (5 +
   // 3) / 4 = 2, and 0 texels give 0. The sum is made in 64 bits because a size near the 32-bit
   // limit would wrap.
   return (uint32)(((uint64)texels + block - 1) / block);
}


/* Whether the box's rows lie one after another in the client's image. */
bool
BlockRowsContiguous(const SurfaceCopyBox &box, const SurfaceExtent &imageBlocks,
                    const SDrawImage &image, uint32 bytesPerBlock)
{
   // A single row has no following row to be apart from, so the pitch does not matter.
   if (box.h == 1 && box.d == 1) {
      return true;
   }
   // Several rows join up only if the box spans the full width and the image has no padding. A
   // 64-texel row in 4x4 blocks of 8 bytes is 16 blocks, so the pitch must be 128; a pitch of 256
   // or a box 8 blocks wide fails. The box is measured in blocks.
   if (box.w != imageBlocks.width || image.rowPitch != bytesPerBlock * imageBlocks.width) {
      return false;
   }
   return box.d == 1 || box.d == imageBlocks.depth || box.h == imageBlocks.height;
}


/* Copies the box's rows of every layer between the client's image and the packed buffer. */
void
CopyPacked(GLTransferRegion *r, uint32 bytesPerBlock, uint32 imageDepthBlocks, bool toPacked)
{
   const SurfaceCopyBox &b = r->stagingBox;
   uint64 rowBytes = (uint64)bytesPerBlock * b.w;
   // Layers follow each other at a full image's depth, not at the depth of the box. The products
   // are made in 64 bits so that large images do not wrap.
   uint64 layerStride = (uint64)imageDepthBlocks * r->image.slicePitch;
   uint8 *packed = r->staging.data;
   for (uint32 layer = 0; layer < r->layerCount; layer++) {
      // Offsets are in blocks and are applied to the client's side alone, as the packed buffer
      // holds nothing but the box.
      uint8 *base = r->image.data + layer * layerStride + (uint64)bytesPerBlock * b.srcx +
                    (uint64)r->image.rowPitch * b.srcy + (uint64)r->image.slicePitch * b.srcz;
      for (uint32 z = 0; z < b.d; z++) {
         for (uint32 y = 0; y < b.h; y++) {
            uint8 *client = base + (uint64)r->image.slicePitch * z + (uint64)r->image.rowPitch * y;
            if (toPacked) {
               memcpy(packed, client, rowBytes);
            } else {
               memcpy(client, packed, rowBytes);
            }
            // The packed pointer simply runs on, in the order layer, slice, row. Both directions
            // share the loop, so a download puts each row back where an upload would have read it.
            packed += rowBytes;
         }
      }
   }
}

} // namespace


void
GLManagerUtil_PrepareTransfer(GLTransferRegion *r, uint32 memGroup)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(r->image.format);
   const SurfaceExtent blockSize = { desc->blockWidth, desc->blockHeight, desc->blockDepth };
   const SurfaceExtent imageExtent = { r->image.width, r->image.height, r->image.depth };
   const SurfaceExtent imageBlocks = { Blocks(r->image.width, desc->blockWidth),
                                       Blocks(r->image.height, desc->blockHeight),
                                       Blocks(r->image.depth, desc->blockDepth) };

   r->repacked = 0;
   // Staging begins as the client's image itself. The direct path below only shifts its data
   // pointer, while the repacking path replaces its sizes, pitches and memory.
   r->staging = r->image;
   if (!SVGA3dUtil_ClipCopyBox(&imageExtent, &r->levelSize, &r->box, &r->clipped)) {
      /* Nothing of the box lies inside: an empty transfer. */
      r->clipped = r->box;
      r->clipped.w = r->clipped.h = r->clipped.d = 0;
   }
   SurfaceCopyBox &b = r->stagingBox;
   SVGA3dUtil_CopyBoxToBlocks(&blockSize, &r->clipped, &b);
   // Rounding to blocks must not ask for more blocks than the client's image holds, so each side
   // is cut back to the image's own block count.
   b.w = std::min(b.w, imageBlocks.width);
   b.h = std::min(b.h, imageBlocks.height);
   b.d = std::min(b.d, imageBlocks.depth);

   uint32 bpb = desc->bytesPerBlock;
   bool compressed = (desc->blockFlags & SVGA3D_BLOCK_COMPRESSED) != 0;
   // Uncompressed data always goes directly, since a row pitch can describe its gaps. Compressed
   // data does so only if its rows follow one another without a gap.
   if (!compressed || BlockRowsContiguous(b, imageBlocks, r->image, bpb)) {
      if (compressed && b.h == 1 && b.d == 1) {
         // A single row of blocks may sit in a wide image, so the pitches are reduced to the box
         // itself. A row of 4 blocks of 8 bytes gets a pitch of 32 whatever the image's pitch is.
         r->staging.rowPitch = bpb * b.w;
         r->staging.slicePitch = r->staging.rowPitch * b.h;
      }
      // Points into the caller's memory at the first block of the box. As repacked stays 0,
      // GLManagerUtil_FinishTransfer neither copies nor frees anything.
      r->staging.data = r->image.data + (uint64)bpb * b.srcx + (uint64)r->image.rowPitch * b.srcy +
                        (uint64)r->image.slicePitch * b.srcz;
      return;
   }

   r->repacked = 1;
   // The sizes are in texels, taken from the clipped box, while the pitches below count blocks
   // from the staging box.
   r->staging.width = r->clipped.w;
   r->staging.height = r->clipped.h;
   r->staging.depth = r->clipped.d;
   r->staging.rowPitch = bpb * b.w;
   r->staging.slicePitch = r->staging.rowPitch * b.h;
   // A box of 4x2x1 blocks of 8 bytes with 6 layers has a row pitch of 32 and a slice pitch of 64,
   // and takes 64 * 1 * 6 = 384 bytes.
   uint64 size = (uint64)r->staging.slicePitch * b.d * std::max(1u, r->layerCount);
   r->staging.data = (uint8 *)KVRMemMgr_SafeMalloc(memGroup, size);
   // An upload needs the client's bytes before GL reads them. For a download the buffer stays
   // unfilled until GL has written it, and GLManagerUtil_FinishTransfer spreads the rows out.
   if (r->direction == GLMANAGER_TRANSFER_UPLOAD) {
      CopyPacked(r, bpb, imageBlocks.depth, true);
   }
}


void
GLManagerUtil_FinishTransfer(GLTransferRegion *r, uint32 memGroup)
{
   // Without repacking the staging pointer belongs to the caller and must not be freed.
   if (!r->repacked) {
      return;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(r->image.format);
   if (r->direction == GLMANAGER_TRANSFER_DOWNLOAD) {
      CopyPacked(r, desc->bytesPerBlock, Blocks(r->image.depth, desc->blockDepth), false);
   }
   // The group must be the one given to GLManagerUtil_PrepareTransfer, which made the allocation.
   // Clearing the pointer and the flag turns a second call into a no-op.
   KVRMemMgr_Free(memGroup, r->staging.data);
   r->staging.data = NULL;
   r->repacked = 0;
}


/*
 * Clear values.
 */

int32
GLManagerUtil_FloatToSint(uint32 bits, float value)
{
   if (isnan(value)) {
      return 0;
   }
   // The limits are doubles because a float cannot hold 2147483647 exactly. For 8 bits they are
   // 127 and -128: 200 gives 127, -200 gives -128, and -1.9 is cut to -1. Clamping comes before
   // the cast, which is undefined for a value out of range.
   double max = ldexp(1.0, (int)bits - 1) - 1;
   if (value > max) {
      return (int32)max;
   }
   if (value < -max - 1) {
      return (int32)(-max - 1);
   }
   return (int32)value;
}


uint32
GLManagerUtil_FloatToUint(uint32 bits, float value)
{
   if (isnan(value)) {
      return 0;
   }
   double max = ldexp(1.0, (int)bits) - 1;
   // Infinity and anything else beyond the range stop here, before the cast. With 8 bits, 300
   // gives 255 and 3.7 gives 3; negative values fall through to 0.
   if (value >= max) {
      return (uint32)max;
   }
   return value >= 0 ? (uint32)value : 0;
}


int32
GLManagerUtil_FloatToSnorm(uint32 bits, float value)
{
   if (isnan(value)) {
      return 0;
   }
   double s = ldexp(1.0, (int)bits - 1) - 1;
   // The lowest result is -s, not the type's minimum, so with 8 bits -1 gives -127 and -128 never
   // appears.
   if (value <= -1.0f) {
      return (int32)-s;
   }
   if (value < 0) {
      // Half a step is added away from zero before the cut, so both signs round alike: with 8
      // bits, -0.5 gives -63.5 - 0.5 = -64 and 0.5 gives 64.
      return (int32)trunc(s * value - 0.5);
   }
   return (int32)trunc(s * std::min(value, 1.0f) + 0.5);
}


uint32
GLManagerUtil_FloatToUnorm(uint32 bits, float value)
{
   if (isnan(value)) {
      return 0;
   }
   double m = ldexp(1.0, (int)bits) - 1;
   // With 8 bits, 0.5 gives 127.5 + 0.5 = 128. NaN has to be sorted out beforehand, because clamp
   // would let it through to the cast.
   return (uint32)std::min(m, trunc(m * std::clamp(value, 0.0f, 1.0f) + 0.5));
}


void
GLManagerUtil_LinearToSRGB(float rgb[3])
{
   for (int i = 0; i < 3; i++) {
      float x = rgb[i];
      // NaN and negative values become 0 before powf sees them.
      if (isnan(x) || x <= 0) {
         rgb[i] = 0;
      } else if (x <= 0.0031308f) {
         // The curve is linear near black: 0.002 gives about 0.0258. The power branch takes over
         // above the threshold, where 0.5 gives about 0.735.
         rgb[i] = 12.92f * x;
      } else if (x >= 1) {
         rgb[i] = 1;
      } else {
         rgb[i] = 1.055f * powf(x, 1 / 2.4f) - 0.055f;
      }
   }
}


namespace {

/*
 * A non-negative float as a half float: rounded up on the first dropped
 * mantissa bit, infinity beyond the half range.
 */
uint32
NonNegativeToHalf(float value)
{
   uint32 bits = std::bit_cast<uint32>(value);
   int32 exp = (int32)((bits >> 23) & 0xFF);
   uint32 mant = bits & 0x7FFFFF;
   if (exp == 0xFF) {
      return 0x7C00;
   }
   // Changes the exponent bias from 127 to 15. For 1.0 the exponent 127 becomes 15, and 15 << 10
   // gives 0x3C00. From 65536 upwards it reaches 31, which is infinity in a half.
   int32 halfExp = exp - 127 + 15;
   if (halfExp >= 31) {
      return 0x7C00;
   }
   if (halfExp <= 0) {
      uint32 shift = (uint32)(14 - halfExp);       /* 13 dropped bits, and the exponent's */
      // These values are too small for a normal half. At a shift of 24 only the rounding bit is
      // left, so 2^-25 still becomes the smallest half, 1, and anything below gives 0.
      if (exp == 0 || shift > 24) {
         return 0;
      }
      // The leading one, implicit in a normal float, has to be written out because a denormal half
      // stores it as a mantissa bit. 2^-15 has a shift of 14 and gives 0x800000 >> 14 = 0x200.
      uint32 full = mant | 0x800000;
      return (full >> shift) + ((full >> (shift - 1)) & 1);
   }
   uint32 half = ((uint32)halfExp << 10) | (mant >> 13);
   // The rounding bit may carry into the exponent, and this is intended: 65520 gives 0x7BFF + 1 =
   // 0x7C00, which is infinity.
   return std::min(half + ((mant >> 12) & 1), 0x7C00u);
}


/* Keeps the exponent and the top mantissaBits bits of a half float; negatives and NaN give 0. */
uint32
SmallFloat(float value, uint32 mantissaBits)
{
   if (isnan(value) || value < 0) {
      return 0;
   }
   // A half has 10 mantissa bits below its exponent, so the shift leaves 5 exponent bits and the
   // wanted mantissa. 1.0 is 0x3C00, which gives 0x3C0 with 6 bits and 0x1E0 with 5.
   return NonNegativeToHalf(value) >> (10 - mantissaBits);
}

} // namespace


uint32
GLManagerUtil_PackR11G11B10F(const float rgb[3])
{
   // Red takes bits 0 to 10, green 11 to 21 and blue, one mantissa bit shorter, 22 to 31. White
   // packs to 0x3C0 | 0x1E0000 | 0x78000000 = 0x781E03C0.
   return SmallFloat(rgb[0], 6) | (SmallFloat(rgb[1], 6) << 11) | (SmallFloat(rgb[2], 5) << 22);
}


/*
 * Raster operations.
 */

uint32
MapRop3ToGlLogicOp(uint32 operation, uint32 rop3)
{
   static constexpr uint32 rop3ByOperation[] = { 0xCC, 0x55, 0x88, 0xEE, 0x66, 0x99 };
   /* f(S, D) as bits f(0,0), f(0,1), f(1,0), f(1,1). */
   static constexpr GLenum logicOps[16] = {
      GL_CLEAR, GL_NOR, GL_AND_INVERTED, GL_COPY_INVERTED, GL_AND_REVERSE, GL_INVERT,
      GL_XOR, GL_NAND, GL_AND, GL_EQUIV, GL_NOOP, GL_OR_INVERTED, GL_COPY, GL_OR_REVERSE,
      GL_OR, GL_SET,
   };
   static bool logged;

   // This value fails the range test below, so operation 0 or one above 7 ends in the fallback.
   uint32 rop = 0xFFFF;
   if (operation >= 1 && operation <= ARRAYSIZE(rop3ByOperation)) {
      rop = rop3ByOperation[operation - 1];
   } else if (operation == 7) {
      rop = rop3;
   }
   // The two halves of a ROP3 are its results with the pattern bit clear and set. Equal halves
   // mean that the pattern does not matter, and only then can a GL logic operation stand for it.
   // 0x66 gives index 6, GL_XOR, while 0xF0 depends on the pattern alone and is refused.
   if (rop <= 0xFF && (rop >> 4) == (rop & 0xF)) {
      return logicOps[rop & 0xF];
   }
   // Only the first unsupported operation is logged, so a later one with a different code leaves
   // no trace. All of them are drawn as a plain copy of the source.
   if (!logged) {
      logged = true;
      Log_Info("%s: The ROP3 is not supported!\n\t logicOpRop3 = 0x%04X\n",
               "MapRop3ToGlLogicOp", rop);
   }
   return GL_COPY;
}
