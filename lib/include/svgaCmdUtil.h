/*
 * svgaCmdUtil.h --
 *
 *    Names of the SVGA3D values for log lines, dumps and error messages,
 *    and the command tables of the virtual GPU's command stream. Every
 *    enumeration value the library knows has its interface name (formats
 *    are named by svga3dFormat.h); flag words print as their names joined
 *    by "|"; command ids have their names, and the 2D commands their
 *    fixed body sizes and whether they are retired. Every returned text is
 *    static; nothing here allocates.
 */

#ifndef SVGA_CMD_UTIL_H
#define SVGA_CMD_UTIL_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 3D command ids run from 1040 to 1293. */
#define SVGA3D_CMD_BASE  1040u
#define SVGA3D_CMD_MAX   1294u
#define SVGA3D_CMD_COUNT (SVGA3D_CMD_MAX - SVGA3D_CMD_BASE)

/*
 * Enumeration names: the name of a value, or a fixed text for values
 * outside the enumeration. The primitive, blend-equation, comparison and
 * stencil-operation names look at the low byte of the value only.
 */
const char *SVGA3dUtil_StretchBltModeName(uint32 value);
const char *SVGA3dUtil_TransformName(uint32 value);
const char *SVGA3dUtil_RenderTargetName(uint32 value);
const char *SVGA3dUtil_ShaderTypeName(uint32 value);
const char *SVGA3dUtil_ShaderConstTypeName(uint32 value);
const char *SVGA3dUtil_PrimitiveName(uint32 value);
const char *SVGA3dUtil_BlendEquationName(uint32 value);
const char *SVGA3dUtil_ComparisonName(uint32 value);
const char *SVGA3dUtil_StencilOpName(uint32 value);
const char *SVGA3dUtil_ShadeModeName(uint32 value);
const char *SVGA3dUtil_TexCoordGenName(uint32 value);
const char *SVGA3dUtil_BlendOpName(uint32 value);
const char *SVGA3dUtil_TexAddressName(uint32 value);
const char *SVGA3dUtil_LightTypeName(uint32 value);
const char *SVGA3dUtil_TextureCombinerName(uint32 value);
const char *SVGA3dUtil_CoordinateName(uint32 value);
const char *SVGA3dUtil_FrontWindingName(uint32 value);
const char *SVGA3dUtil_FaceName(uint32 value);
const char *SVGA3dUtil_TransparencyAntialiasName(uint32 value);
const char *SVGA3dUtil_TexFilterName(uint32 value);
const char *SVGA3dUtil_VertexMaterialName(uint32 value);
const char *SVGA3dUtil_TextureArgName(uint32 value);
const char *SVGA3dUtil_QueryTypeName(uint32 value);

/*
 * The size in bytes of one result of a query of the given type (the
 * types named by SVGA3dUtil_QueryTypeName); 8 for any other type.
 */
uint32 SVGA3dUtil_QueryResultSize(uint32 type);

/* Blend factors, numbered as SVGA3dUtil_BlendOpName names them. */
#define SVGA3D_BLENDOP_ZERO         1u
#define SVGA3D_BLENDOP_ONE          2u
#define SVGA3D_BLENDOP_DESTALPHA    7u
#define SVGA3D_BLENDOP_INVDESTALPHA 8u
#define SVGA3D_BLENDOP_SRCALPHASAT  11u

/*
 * The blend factor to use in place of factor when the render target has
 * no alpha channel (its alpha reads as 1): DESTALPHA becomes ONE,
 * INVDESTALPHA and SRCALPHASAT become ZERO, every other factor stays.
 */
uint32 SVGA3dUtil_BlendFactorNoDestAlpha(uint32 factor);

/* One named flag of a flag word; an entry with the value 0 never matches. */
typedef struct SVGA3dFlagName {
   uint64 value;
   const char *name;
} SVGA3dFlagName;

/*
 * Appends the names of the flags set in value to buffer (a NUL-terminated
 * text of size bytes): "NONE" for 0; otherwise each entry of the table,
 * in order, whose bits meet the bits still left, joined by "|", and
 * "UNKNOWN" for bits no entry took. A result that does not fit ends the
 * process ("Buffer too small"), as Str_Strcat does.
 */
void SVGA3dUtil_FormatFlags(uint64 value, const SVGA3dFlagName *table,
                            size_t count, char *buffer, size_t size);

/* Flag words as text: each clears buffer, formats value into it and returns it. */
char *SVGA3dUtil_ClearFlagsString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_SurfaceFlagsString(uint64 value, char *buffer, size_t size);
char *SVGA3dUtil_HonorAlphaFlagsString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_SrcAlphaFlagsString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_MirrorFlagsString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_VertexBlendString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_WrapCoordFlagsString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_ClipPlaneFlagsString(uint32 value, char *buffer, size_t size);
char *SVGA3dUtil_TexTransformFlagsString(uint32 value, char *buffer, size_t size);

/*
 * Command tables.
 */

/* The name of a 2D or 3D command id; "UnknownCommand" for any other id. */
const char *SVGA3dUtil_CommandName(uint32 id);

/*
 * The fixed size in bytes of the body after the id of a 2D command; 0
 * for ids without a fixed body (including Nop_2D and NopError_2D) and for
 * every id that is not a 2D command. Variable data (cursor images,
 * escapes) follows this fixed part.
 */
uint32 SVGA2dUtil_CommandBodySize(uint32 id);

/* Whether id is one of the retired 2D command ids (unnamed ids up to 32). */
Bool SVGA2dUtil_IsRetiredCommand(uint32 id);

#ifdef __cplusplus
}
#endif

#endif /* SVGA_CMD_UTIL_H */
