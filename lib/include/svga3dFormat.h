/*
 * svga3dFormat.h --
 *
 *    SVGA3D surface formats: their numbers and names, the block descriptor
 *    of each format, its mapping onto OpenGL, and the small predicates over
 *    the descriptors that the copy, conversion and capability code share.
 *    Both tables are constant, indexed by the format number, and read by
 *    every user directly; nothing here allocates, locks or fails softly.
 */

#ifndef SVGA3D_FORMAT_H
#define SVGA3D_FORMAT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format numbers 0 to 153; 0 is invalid, 1 to 153 are valid. */
typedef enum SVGA3dSurfaceFormat {
#define SVGA3D_FORMAT_ENTRY(name, number) name = number,
#include "svga3dFormatList.h"
#undef SVGA3D_FORMAT_ENTRY
} SVGA3dSurfaceFormat;

#define SVGA3D_FORMAT_COUNT 154u
#define SVGA3D_FORMAT_MIN   1u
#define SVGA3D_FORMAT_MAX   153u

/*
 * blockFlags of SVGA3dFormatDesc. The four slot bits say which of the
 * slots blue, green, red, alpha a format uses (bump, luminance and depth
 * formats reuse them); bits 10 and 31 are never set.
 */
#define SVGA3D_BLOCK_BLUE        0x00000001u /* also W, bump L */
#define SVGA3D_BLOCK_GREEN       0x00000002u /* also V */
#define SVGA3D_BLOCK_RED         0x00000004u /* also U, luminance */
#define SVGA3D_BLOCK_ALPHA       0x00000008u /* also Q */
#define SVGA3D_BLOCK_BUFFER      0x00000010u /* raw bytes */
#define SVGA3D_BLOCK_COMPRESSED  0x00000020u
#define SVGA3D_BLOCK_FLOAT       0x00000040u
#define SVGA3D_BLOCK_PLANAR_YUV  0x00000080u
#define SVGA3D_BLOCK_2PLANAR     0x00000100u
#define SVGA3D_BLOCK_3PLANAR     0x00000200u
#define SVGA3D_BLOCK_STENCIL     0x00000800u
#define SVGA3D_BLOCK_TYPELESS    0x00001000u
#define SVGA3D_BLOCK_SINT        0x00002000u
#define SVGA3D_BLOCK_UINT        0x00004000u
#define SVGA3D_BLOCK_NORM        0x00008000u /* with UINT or SINT */
#define SVGA3D_BLOCK_SRGB        0x00010000u
#define SVGA3D_BLOCK_SHARED_EXP  0x00020000u
#define SVGA3D_BLOCK_COLOR       0x00040000u
#define SVGA3D_BLOCK_DEPTH       0x00080000u
#define SVGA3D_BLOCK_BUMP        0x00100000u /* signed normal map */
#define SVGA3D_BLOCK_YUV         0x00200000u /* YUV video */
#define SVGA3D_BLOCK_MIXED       0x00400000u /* signed and unsigned channels */
#define SVGA3D_BLOCK_CX          0x00800000u /* Z of a two-channel normal derived */
#define SVGA3D_BLOCK_BC1         0x01000000u
#define SVGA3D_BLOCK_BC2         0x02000000u
#define SVGA3D_BLOCK_BC3         0x04000000u
#define SVGA3D_BLOCK_BC4         0x08000000u
#define SVGA3D_BLOCK_BC5         0x10000000u
#define SVGA3D_BLOCK_BC6H        0x20000000u
#define SVGA3D_BLOCK_BC7         0x40000000u
#define SVGA3D_BLOCK_BC_FAMILY   0x7F000000u

/* Indices of the four channel slots in bitDepth and bitOffset. */
#define SVGA3D_SLOT_BLUE  0
#define SVGA3D_SLOT_GREEN 1
#define SVGA3D_SLOT_RED   2
#define SVGA3D_SLOT_ALPHA 3

/*
 * The block descriptor of a format. Block-compressed and planar formats
 * keep the bits of a whole block in the red slot; pitchBytesPerBlock
 * differs from bytesPerBlock only for the planar YUV formats. Every block
 * dimension is at least 1.
 */
typedef struct SVGA3dFormatDesc {
   uint32 format;             /* equal to the row index */
   uint32 blockFlags;         /* SVGA3D_BLOCK_* */
   uint32 blockWidth;         /* texels per block in x, y, z */
   uint32 blockHeight;
   uint32 blockDepth;
   uint32 bytesPerBlock;
   uint32 pitchBytesPerBlock; /* bytes a block adds to a row pitch */
   uint8 bitDepth[4];         /* channel widths: blue, green, red, alpha */
   uint8 bitOffset[4];        /* channel bit positions, same order */
} SVGA3dFormatDesc;

/* The descriptors of formats 0 to 153. */
extern const SVGA3dFormatDesc g_svga3dFormatDescTable[SVGA3D_FORMAT_COUNT];

/*
 * The descriptor of a format. Numbers above 153 get the descriptor of
 * SVGA3D_FORMAT_INVALID (no bytes, 1x1x1 blocks), so that a format number
 * from outside never reads past the table.
 */
static inline const SVGA3dFormatDesc *
SVGA3dSurface_GetDesc(uint32 format)
{
   return &g_svga3dFormatDescTable[format < SVGA3D_FORMAT_COUNT ? format : 0];
}

/* typeFlags of SurfaceFormatDesc. */
#define SURFACE_GL_NORMALIZED  0x001u /* fixed point, normalised */
#define SURFACE_GL_FLOAT32     0x002u
#define SURFACE_GL_FLOAT16     0x004u
#define SURFACE_GL_SMALL_FLOAT 0x008u /* packed 11- and 10-bit floats */
#define SURFACE_GL_INTEGER     0x010u
#define SURFACE_GL_SIGNED      0x020u
#define SURFACE_GL_MIXED       0x040u /* channels of mixed signedness */
#define SURFACE_GL_DEPTH       0x080u /* depth or depth-stencil */
#define SURFACE_GL_COMPRESSED  0x100u
#define SURFACE_GL_SPECIAL     0x200u /* the texture holds the raw data */

/*
 * How a format is kept in OpenGL. sizeClass: 0 8-bit texels, 1 16-bit,
 * 2 24-bit depth, 3 32-bit, 4 32-bit float depth with 8-bit stencil,
 * 6 64-bit, 7 96-bit, 8 128-bit, 9 to 13 BC1 to BC5 blocks, 16 BC6H,
 * 17 BC7.
 */
typedef struct SurfaceFormatDesc {
   uint32 format;            /* equal to the row index */
   uint8 needsConversion;    /* converted on upload and download */
   uint8 srgbInternal;       /* set by the GL renderer on its own copy */
   uint32 glFormat;          /* pixel-transfer format */
   uint32 glType;            /* pixel-transfer type */
   uint32 glInternalFormat;
   const uint32 *swizzle;    /* red, green, blue, alpha sources; NULL: identity */
   uint32 componentCount;
   uint8 channelBits[4];     /* red, green, blue, alpha; depth: depth, stencil */
   uint32 sizeClass;
   uint32 typeFlags;         /* SURFACE_GL_* */
} SurfaceFormatDesc;

/* The default GL mapping of formats 0 to 153; the GL renderer copies rows. */
extern const SurfaceFormatDesc g_defaultSurfaceFormatDescTable[SVGA3D_FORMAT_COUNT];

/* Names and bit counts. */

/* "SVGA3D_..." for 0 to 153, "SVGA3D_FORMAT_UNKNOWN" above; static text. */
const char *SVGA3dUtil_FormatName(uint32 format);
/*
 * Bits per pixel of the formats the 2D paths accept (32-, 16- and 8-bit
 * RGB and alpha formats); any other format is a broken invariant.
 */
uint32 SVGA3dSurface_GetBitsPerPixel(uint32 format);
/* The same, 0 for a format the 2D paths do not accept. */
uint32 SVGA3dSurface_Get2DBitsPerPixel(uint32 format);
/*
 * The typed format that stands for a typeless one; preferDepth picks the
 * depth format where a typeless format has one. Other formats come back
 * unchanged.
 */
uint32 SVGA3dSurface_TypelessToTyped(uint32 format, Bool preferDepth);

/* Layout and copy predicates. */

/* Equal block sizes, bytes per block and pitch bytes per block. */
Bool SVGA3dSurface_SameBlockLayout(const SVGA3dFormatDesc *a,
                                   const SVGA3dFormatDesc *b);
/*
 * Same block layout and the same channels; the members of each
 * depth-stencil family (R32G8X24_TYPELESS to X32_G8X24_UINT, and
 * R24G8_TYPELESS to X24_G8_UINT) count as equal among themselves.
 */
Bool SVGA3dSurface_SameLayout(const SVGA3dFormatDesc *a,
                              const SVGA3dFormatDesc *b);
/* Whether the bytes of one format can be copied unchanged into the other. */
Bool SVGA3dSurface_IsBitCompatible(uint32 a, uint32 b);
/* Whether a copy between the two formats moves whole blocks unchanged. */
Bool SVGA3dSurface_IsCopyCompatible(uint32 a, uint32 b);
/*
 * Which of the slots blue, green, red, alpha a format fills; LUMINANCE8,
 * LUMINANCE16, UYVY, NV12 and YV12 count as blue, green, red without alpha.
 */
void SVGA3dSurface_ChannelPresence(uint32 format, uint8 out[4]);
Bool SVGA3dSurface_SameChannelPresence(uint32 a, uint32 b);
/*
 * Whether a copy may reinterpret the bits of a (first family) as b
 * (second family) across the compressed and uncompressed formats of
 * equal block size.
 */
Bool SVGA3dSurface_CrossFamilyCopyable(uint32 a, uint32 b);

#ifdef __cplusplus
}
#endif

#endif /* SVGA3D_FORMAT_H */
