/*
 * svga3dFormatCaps.h --
 *
 *    Per-format capability sets made from a device-capabilities record,
 *    and the view, stretch and conversion tests built on them.
 */

#ifndef SVGA3D_FORMAT_CAPS_H
#define SVGA3D_FORMAT_CAPS_H

#include "svga3dDevCaps.h"
#include "svga3dSurface.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The format sets: bit n of a set stands for format n. */
#define SVGA3D_FCAPS_SUPPORTED       0   /* any use */
#define SVGA3D_FCAPS_TEXTURE         1   /* textures, mipmapped */
#define SVGA3D_FCAPS_SCREEN          2   /* screen targets */
#define SVGA3D_FCAPS_ARRAY           3   /* cube textures, arrays */
#define SVGA3D_FCAPS_VOLUME          4
#define SVGA3D_FCAPS_AUTOGEN         5   /* automatic mipmaps, render targets */
#define SVGA3D_FCAPS_OFFSCREEN_PLAIN 6
#define SVGA3D_FCAPS_VERTEX_BUFFER   7
#define SVGA3D_FCAPS_RENDER_TARGET   8
#define SVGA3D_FCAPS_DEPTH_STENCIL   9
#define SVGA3D_FCAPS_RT_VIEW         10  /* formats a render-target view may have */
#define SVGA3D_FCAPS_DS_VIEW         11  /* formats a depth-stencil view may have */
#define SVGA3D_FCAPS_MULTISAMPLE     12
#define SVGA3D_FCAPS_CUBE            13
#define SVGA3D_FCAPS_SET_COUNT       14

/* The view kinds of SVGA3dFormatCaps_CanView. */
#define SVGA3D_FCAPS_VIEW_RENDER_TARGET   0
#define SVGA3D_FCAPS_VIEW_DEPTH_STENCIL   1
#define SVGA3D_FCAPS_VIEW_SHADER_RESOURCE 2
#define SVGA3D_FCAPS_VIEW_UA              11  /* any other value as well */

typedef struct SVGA3dFormatSet {
   uint64 words[3];   /* 192 bits, from the least significant bit */
} SVGA3dFormatSet;

typedef struct SVGA3dFormatCaps {
   uint8 has3d;
   uint8 hasScreen;
   uint8 hasScreenBgra;
   uint8 hasDx;
   uint8 hasSm41;
   uint8 hasSm5;
   uint8 hasB4G4R4A4;
   uint8 hasGl43;
   SVGA3dFormatSet sets[SVGA3D_FCAPS_SET_COUNT];
   uint32 option1;
   uint32 option2;
   uint32 option3;
   SVGA3dDeviceCaps deviceCaps;
} SVGA3dFormatCaps;

/* Option bits of the builder. */
#define SVGA3D_FCAPS_OPT1_3D          (1u << 14)
#define SVGA3D_FCAPS_OPT1_SCREEN      (1u << 27)
#define SVGA3D_FCAPS_OPT1_SCREEN_BGRA (1u << 28)
#define SVGA3D_FCAPS_OPT2_SM41        (1u << 2)
#define SVGA3D_FCAPS_OPT2_SM5         (1u << 10)
#define SVGA3D_FCAPS_OPT3_B4G4R4A4    (1u << 9)

void SVGA3dFormatCaps_Build(SVGA3dFormatCaps *caps,
                            const SVGA3dDeviceCaps *deviceCaps,
                            uint32 option1, uint32 option2, uint32 option3);

/* Whether format is in the given set. */
Bool SVGA3dFormatCaps_InSet(const SVGA3dFormatCaps *caps, uint32 set,
                            uint32 format);

/* The DX capability word of format under these caps (0 when unsupported). */
uint32 SVGA3dFormatCaps_DxSupport(const SVGA3dFormatCaps *caps, uint32 format);

/* Whether format can be the format of a typed unordered-access view. */
Bool SVGA3dFormatCaps_TypedUavFormat(const SVGA3dFormatCaps *caps,
                                     const SVGA3dDeviceCaps *deviceCaps,
                                     uint32 format);

/*
 * Whether a view of viewFormat can be made on a surface of surfaceFormat
 * with surfaceFlags; viewKind is one of SVGA3D_FCAPS_VIEW_*.
 */
Bool SVGA3dFormatCaps_CanView(const SVGA3dFormatCaps *caps,
                              uint32 surfaceFormat, uint32 viewFormat,
                              SVGA3dSurfaceAllFlags surfaceFlags,
                              uint32 viewKind);

/* Whether a stretching blit, or a converting copy, from source to destination works. */
Bool SVGA3dFormatCaps_CanStretch(uint32 source, uint32 destination,
                                 const SVGA3dFormatCaps *caps);
Bool SVGA3dFormatCaps_CanConvert(uint32 source, uint32 destination,
                                 const SVGA3dFormatCaps *caps);

#ifdef __cplusplus
}
#endif

#endif /* SVGA3D_FORMAT_CAPS_H */
