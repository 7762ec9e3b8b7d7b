/*
 * svga3dDevCaps.h --
 *
 *    The SVGA3D device capabilities: a record of 262 numbered capabilities
 *    that describes what the virtual GPU can do. This module reads and
 *    writes them by index, says for each capability whether one value
 *    satisfies another and what two values both support, keeps the table
 *    of capability levels that fixes baseline values, builds the record
 *    from a renderer's capability summary and logs it.
 *
 *    Everything here is a pure function of its arguments and constant
 *    tables, except the two log functions.
 */

#ifndef SVGA3D_DEV_CAPS_H
#define SVGA3D_DEV_CAPS_H

#include "vm_basic_types.h"
#include "bitvector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capability indices, SVGA3D_DEVCAP_3D (0) to SVGA3D_DEVCAP_GL43 (261). */
typedef enum SVGA3dDevCapIndex {
#define SVGA3D_DEVCAP_ENTRY(index, NAME, TYPE, field) SVGA3D_DEVCAP_##NAME = index,
#include "svga3dDevCapsList.h"
#undef SVGA3D_DEVCAP_ENTRY
} SVGA3dDevCapIndex;

#define SVGA3D_DEVCAP_COUNT 262u
#define SVGA3D_DEVCAP_MAX   261u

#define SVGA3D_DEVCAP_TYPE_U8  uint8   /* a Boolean, 0 or 1 */
#define SVGA3D_DEVCAP_TYPE_U32 uint32
#define SVGA3D_DEVCAP_TYPE_F32 float

/*
 * The device caps. Fields follow svga3dDevCapsList.h; a float capability
 * is read and written by index as its 32-bit pattern. The layout is part
 * of the replay file, so it never changes.
 */
typedef struct SVGA3dDeviceCaps {
#define SVGA3D_DEVCAP_ENTRY(index, NAME, TYPE, field) SVGA3D_DEVCAP_TYPE_##TYPE field;
#include "svga3dDevCapsList.h"
#undef SVGA3D_DEVCAP_ENTRY
} SVGA3dDeviceCaps;

/*
 * The compact form in which a renderer's capabilities arrive, packed
 * without padding.
 */
typedef struct __attribute__((packed)) SVGA3dCapsSummary {
   uint8 has3D;
   uint32 baseLevel;
   uint32 maxPointSize;          /* whole units */
   uint32 maxTextureSize;
   uint32 maxVolumeExtent;
   uint32 maxAnisotropy;
   uint8 lineStipple;
   uint32 maxConstantBuffers;
   uint8 provokingVertex;
   uint8 sm41;
   uint8 multisample2x;
   uint8 multisample4x;
   uint8 logicOps;
   uint32 sm5Level;
   uint8 sm5;
   uint8 multisample8x;
   uint8 msFullQuality;
   uint8 logicBlendOps;
   uint32 maxForcedSampleCount;
   uint8 gl43;
} SVGA3dCapsSummary;

/* Bits of a legacy format capability (the SURFACEFMT_... indices). */
#define SVGA3DFORMAT_OP_TEXTURE                               0x00000001u
#define SVGA3DFORMAT_OP_VOLUMETEXTURE                         0x00000002u
#define SVGA3DFORMAT_OP_CUBETEXTURE                           0x00000004u
#define SVGA3DFORMAT_OP_OFFSCREEN_RENDERTARGET                0x00000008u
#define SVGA3DFORMAT_OP_SAME_FORMAT_RENDERTARGET              0x00000010u
#define SVGA3DFORMAT_OP_ZSTENCIL                              0x00000040u
#define SVGA3DFORMAT_OP_ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH   0x00000080u
#define SVGA3DFORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET  0x00000100u
#define SVGA3DFORMAT_OP_DISPLAYMODE                           0x00000400u
#define SVGA3DFORMAT_OP_3DACCELERATION                        0x00000800u
#define SVGA3DFORMAT_OP_PIXELSIZE                             0x00001000u
#define SVGA3DFORMAT_OP_CONVERT_TO_ARGB                       0x00002000u
#define SVGA3DFORMAT_OP_OFFSCREENPLAIN                        0x00004000u
#define SVGA3DFORMAT_OP_SRGBREAD                              0x00008000u
#define SVGA3DFORMAT_OP_BUMPMAP                               0x00010000u
#define SVGA3DFORMAT_OP_DMAP                                  0x00020000u
#define SVGA3DFORMAT_OP_NOFILTER                              0x00040000u
#define SVGA3DFORMAT_OP_MEMBEROFGROUP_ARGB                    0x00080000u
#define SVGA3DFORMAT_OP_SRGBWRITE                             0x00100000u
#define SVGA3DFORMAT_OP_NOALPHABLEND                          0x00200000u
#define SVGA3DFORMAT_OP_AUTOGENMIPMAP                         0x00400000u
#define SVGA3DFORMAT_OP_VERTEXTEXTURE                         0x00800000u
#define SVGA3DFORMAT_OP_NOTEXCOORDWRAPNORMIP                  0x01000000u

/* Bits of a DX format capability (the DXFMT_... indices). */
#define SVGA3D_DXFMT_SUPPORTED                0x001u
#define SVGA3D_DXFMT_SHADER_SAMPLE            0x002u
#define SVGA3D_DXFMT_RENDERTARGET             0x004u
#define SVGA3D_DXFMT_DEPTH_RENDERTARGET       0x008u
#define SVGA3D_DXFMT_BLENDABLE                0x010u
#define SVGA3D_DXFMT_MIPS                     0x020u
#define SVGA3D_DXFMT_ARRAY                    0x040u
#define SVGA3D_DXFMT_VOLUME                   0x080u
#define SVGA3D_DXFMT_DX_VERTEX_BUFFER         0x100u
#define SVGA3D_DXFMT_MULTISAMPLE              0x200u

/* Capability levels: 0 (all zero) to 9, and the development level. */
#define SVGA3D_CAPS_LEVEL_DEVEL   10u
#define SVGA3D_CAPS_LEVEL_INVALID 0xFFFFFFFFu

/* Log modes of SVGA3dCaps_Log. */
#define SVGA3D_CAPS_LOG_NONZERO   0u /* skip capabilities that are 0 */
#define SVGA3D_CAPS_LOG_ALL       1u
#define SVGA3D_CAPS_LOG_BITS      2u /* all, with the names of format bits */


/* Reading and writing by index; an index above 261 is NOT_IMPLEMENTED. */

uint32 SVGA3dCaps_GetValue(const SVGA3dDeviceCaps *caps, uint32 index);
/* A Boolean capability stores value != 0. */
void SVGA3dCaps_SetValue(SVGA3dDeviceCaps *caps, uint32 index, uint32 value);
/* SetValue for indices 0 to count - 1. */
void SVGA3dCaps_FromArray(SVGA3dDeviceCaps *caps, const uint32 *values,
                          uint32 count);


/* Levels. */

/*
 * The caps of a level: an all-zero record to which every level-table row
 * of that level or below is applied in table order. Returns the highest
 * index the applied rows touched, plus 1 (0 for level 0).
 */
uint32 SVGA3dCaps_ForLevel(SVGA3dDeviceCaps *out, uint32 level);
/* Every index in mask (262 bits) takes its value in the caps of level. */
void SVGA3dCaps_ApplyLevel(SVGA3dDeviceCaps *caps, uint32 level,
                           const BitVector *mask);
/*
 * ApplyLevel over every index except those a renderer decides (0, 17,
 * 19-24, 88, 98, 99, 244-249, 251-256, 258-261).
 */
void SVGA3dCaps_ClampBase(SVGA3dDeviceCaps *caps, uint32 level);
/* ApplyLevel over the six BC6H and BC7 format capabilities, 251-256. */
void SVGA3dCaps_ClampBC67(SVGA3dDeviceCaps *caps, uint32 level);
/* Every capability becomes what it and the caps of level both support. */
void SVGA3dCaps_IntersectWithLevel(SVGA3dDeviceCaps *caps, uint32 level);

/* "0" to "9", "Devel", "Invalid" or "Unknown"; static text. */
const char *SVGA3dCaps_LevelName(uint32 level);

/*
 * Level helpers, for checking the level table. A walk looks at one set
 * of indices: the BC6H and BC7 formats ("BC67Level"), the base mask of
 * SVGA3dCaps_ClampBase ("BaseCapsLevel") or every index ("ClampLevel").
 */
#define SVGA3D_CAPS_WALK_BC67  0u
#define SVGA3D_CAPS_WALK_BASE  1u
#define SVGA3D_CAPS_WALK_ALL   2u
#define SVGA3D_CAPS_WALK_COUNT 3u

/*
 * The highest level that caps provides over the walk's indices: the
 * first level 0 to 9 whose next level caps does not satisfy; 10 when caps
 * satisfies every level.
 */
uint32 SVGA3dCaps_ProvidedLevel(const SVGA3dDeviceCaps *caps, uint32 walk);
/*
 * The lowest level that caps requires: the first level 0 to 9 whose caps
 * satisfy it over the walk's indices; 10 when none does.
 */
uint32 SVGA3dCaps_RequiredLevel(const SVGA3dDeviceCaps *caps, uint32 walk);
/*
 * Logs what caps provides and requires, one line per direction and
 * walk: label, the direction, the walk, its level and, in parentheses,
 * the levels of the two other walks in the same direction (in the order
 * BC67Level, BaseCapsLevel, ClampLevel).
 */
void SVGA3dCaps_LogLevels(const char *label, const SVGA3dDeviceCaps *caps);
/*
 * Checks the level table and panics on the first fault: a level less
 * capable than the one below it; over the base mask, a level up to 9
 * that adds nothing (it requires a lower level) or a level 10 that adds
 * something (level L must provide L, 9 and 10 provide 10); or a DX
 * format capability of level 10 that asks what the format's layout
 * cannot give.
 */
void SVGA3dCaps_CheckLevelTable(void);
/*
 * The DX format-capability bits a format's layout allows at all: no
 * targets, blending or vertex fetch for compressed and typeless formats,
 * no colour targets, blending, vertex fetch or volumes for depth formats,
 * no depth targets for other formats, no blending or filtered sampling
 * for integer formats, no volumes or vertex fetch for planar video, and
 * for a buffer only support and vertex fetch. 0 for a format without a
 * DX capability.
 */
uint32 SVGA3dCaps_FormatLimitCaps(uint32 format);


/* Building, comparing and merging. */

/*
 * The device caps of a renderer from its summary: all zero without 3D,
 * else the development level's base values overlaid with what the
 * summary decides.
 */
void SVGA3dCaps_FromRendererCaps(SVGA3dDeviceCaps *out,
                                 const SVGA3dCapsSummary *summary);
/* Whether some capability of have fails to satisfy the one of want. */
Bool SVGA3dCaps_HasUnmet(const SVGA3dDeviceCaps *want,
                         const SVGA3dDeviceCaps *have);
/* The same over the indices in mask only; NULL: all. */
Bool SVGA3dCaps_HasUnmetMasked(const SVGA3dDeviceCaps *want,
                               const SVGA3dDeviceCaps *have,
                               const BitVector *mask);
/* Every capability of caps becomes what caps and other both support. */
void SVGA3dCaps_Merge(SVGA3dDeviceCaps *caps, const SVGA3dDeviceCaps *other);


/* Logging. */

/*
 * One line "  cap[%3d]: value (name)" per capability in mask (NULL: all);
 * mode is one of SVGA3D_CAPS_LOG_*.
 */
void SVGA3dCaps_Log(const SVGA3dDeviceCaps *caps, const BitVector *mask,
                    uint32 mode);
/* One line per capability of have that fails the one of want. */
void SVGA3dCaps_LogDifferences(const SVGA3dDeviceCaps *want,
                               const SVGA3dDeviceCaps *have);


/* Formats and names. */

/* The SURFACEFMT_... index of a format, or -1. */
int32 SVGA3dCaps_FormatToLegacyCap(uint32 format);
/* The format of a SURFACEFMT_... index, or 0. */
uint32 SVGA3dCaps_LegacyCapToFormat(uint32 index);
/* The DXFMT_... index of a format, or 0xFFFFFFFF. */
uint32 SVGA3dCaps_FormatToDXCap(uint32 format);
/* The format of a DXFMT_... index, or 0. */
uint32 SVGA3dCaps_DXCapToFormat(uint32 index);
/* "3D", "MAX_LIGHTS", ...; "DEVCAP_UNKNOWN" above 261. Static text. */
const char *SVGA3dCaps_CapName(uint32 index);

#ifdef __cplusplus
}
#endif

#endif /* SVGA3D_DEV_CAPS_H */
