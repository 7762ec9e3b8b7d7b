/*
 * GLChangeMap.h --
 *
 *    The GPU change map of the GL 3D renderer: which 8 x 8-pixel blocks of
 *    a screen surface differ from the reference surface holding what was
 *    last sent, computed on the GPU and read back as one bit per block,
 *    and the read-back of only the 64 x 64 tiles that hold changed blocks
 *    into a client's BGRX buffer. Work surfaces are cached per size.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_CHANGE_MAP_H
#define GL_CHANGE_MAP_H

#include "GLSurface.h"

#define GLCHANGEMAP_NUM_ENTRIES 16u
#define GLCHANGEMAP_TILE 64u     /* pixels per side of a read-back tile */

typedef struct GLChangeMapEntry {
   uint32 height, width;
   uint32 lastUse;
   uint32 halfWidth, halfHeight;
   GLSurface *stage1;            /* one texel per 2 x 2 pixels */
   uint32 blocksAcross, blockRows;
   uint32 bytesPerRow;           /* of the bitmap: one bit per block */
   uint32 bitmapSize;
   GLSurface *stage2;            /* one texel per bitmap byte */
   uint32 pixelBuffer;           /* the tile read-back buffer */
   uint8 valid;
} GLChangeMapEntry;

typedef struct GLChangeMapState {
   GLChangeMapEntry entries[GLCHANGEMAP_NUM_ENTRIES];
   uint32 useCounter;
   uint32 count;
} GLChangeMapState;

extern GLChangeMapState glChangeMap;

void GLChangeMap_Init(void);
void GLChangeMap_Exit(void);

/*
 * The entry for a surface size, made when needed; with every entry taken
 * the most recently used one makes room. FALSE when the GL cannot give
 * the entry its buffer.
 */
Bool GLChangeMap_FindEntry(uint32 height, uint32 width, GLChangeMapEntry **out);

/*
 * Writes the block bitmap of current against reference into bitmap
 * (capacity bytes): block rows top first, bit k of byte i of a row for
 * block column 8i + k. FALSE, and nothing written, when either surface is
 * not a 2D texture, the bitmap does not fit or the GPU pass cannot run:
 * the caller then uses the software change map.
 */
Bool GLChangeMap_GetChangeMap(const SurfaceImageRef *reference, const SurfaceImageRef *current,
                              int32 code, uint32 unused0, uint32 unused1, uint32 capacity,
                              uint32 *bitmapSize, uint8 *bitmap);

/*
 * Copies the pixels of the dirty tiles of current into dst (BGRX, 4
 * bytes a pixel, pitch bytes a row) at their own positions.
 */
void GLChangeMap_ChangeMapBltToBGRX(const SurfaceImageRef *current, const uint8 *bitmap,
                                    uint32 bitmapSize, int32 code, uint8 *dst, uint32 pitch);

/*
 * Walks the dirty tiles as rectangles: runs of dirty tiles in a band of
 * 64 rows, joined with the run above when it has the same extent. Each
 * gets the running byte offset of its pixels; the total is returned.
 */
typedef void (*GLChangeMapRectFn)(uint32 x, uint32 y, uint32 width, uint32 height,
                                  uint32 offset, void *context);
uint32 GLChangeMap_ForEachChangedRect(uint32 height, uint32 width,
                                      const GLChangeMapEntry *entry, const uint8 *bitmap,
                                      GLChangeMapRectFn callback, void *context);

#endif /* GL_CHANGE_MAP_H */
