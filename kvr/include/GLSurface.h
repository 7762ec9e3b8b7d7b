/*
 * GLSurface.h --
 *
 *    The GL renderer's surfaces. Every surface the 3D renderer knows, the
 *    guest's and its own internal ones, has one GLSurface record: the
 *    SVGA3D description, the GL format description chosen for it, the GL
 *    object that holds its contents (a texture, a buffer, or a staging
 *    buffer that keeps a texture's bytes) and the per-subresource tracking
 *    that keeps views with storage of their own coherent with it.
 *
 *    Guest surfaces live in the surface table by id; internal surfaces
 *    (id GLSURFACE_INTERNAL_SID) are kept by their owner.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_SURFACE_H
#define GL_SURFACE_H

#include "ulvo.h"
#include "svga3dSurface.h"
#include "kvrRenderOps.h"

struct GLTextureView;

#define GLSURFACE_INTERNAL_SID 0xFFFFFFFFu

/*
 * Mips x depth x layers of a guest surface at most: 16 levels of 2048
 * layers or slices twice over. It keeps every subresource index of a
 * surface, and its tracking arrays, within 32 bits and a few megabytes.
 */
#define GLSURFACE_MAX_SUBRESOURCES 65536u

/* GLSurface.kind. */
#define GLSURFACE_KIND_BUFFER 0u
#define GLSURFACE_KIND_1D     1u
#define GLSURFACE_KIND_2D     2u
#define GLSURFACE_KIND_VOLUME 3u
#define GLSURFACE_KIND_CUBE   4u

/* GLSurface.bindFlags bits read here. */
#define GLSURFACE_BIND_VERTEX_BUFFER 0x0001u
#define GLSURFACE_BIND_INDEX_BUFFER  0x0002u
#define GLSURFACE_BIND_CONSTANT      0x0004u
#define GLSURFACE_BIND_SHADER_RESOURCE 0x0008u
#define GLSURFACE_BIND_STREAM_OUTPUT 0x0010u
#define GLSURFACE_BIND_RENDER_TARGET 0x0020u
#define GLSURFACE_BIND_DEPTH_STENCIL 0x0040u
#define GLSURFACE_BIND_TRANSFER_SRC  0x0080u

/* GLSurface.miscFlags bits read here. */
#define GLSURFACE_MISC_AUTOGEN_MIPS   0x0001u
#define GLSURFACE_MISC_MULTISAMPLE    0x0010u
#define GLSURFACE_MISC_BIT6           0x0040u
#define GLSURFACE_MISC_STRUCTURED     0x0100u
#define GLSURFACE_MISC_ATOMIC_COUNTER 0x0200u
#define GLSURFACE_MISC_LOD_CLAMP      0x0800u

/* GLSurface.glFlags. */
#define GLSURFACE_VOLUME_AS_ARRAY  0x01u /* volume kept as a 2D array texture */
#define GLSURFACE_NATIVE_VTC       0x02u /* volume in the driver's compressed-volume layout */
#define GLSURFACE_TEXTURE_BACKED   0x04u
#define GLSURFACE_STAGING          0x08u /* kept only in a staging buffer */

/* Map flags of GLSurfaceBuffer_Map*. */
#define GLSURFACE_MAP_READ          0x01u
#define GLSURFACE_MAP_WRITE         0x02u
#define GLSURFACE_MAP_UNSYNCHRONIZED 0x04u
#define GLSURFACE_MAP_DISCARD_RANGE 0x08u
#define GLSURFACE_MAP_DISCARD_ALL   0x10u

/* Tracking state of a subresource. */
#define GLSURFACE_TRACK_SURFACE 0u /* the surface holds the newest data */
#define GLSURFACE_TRACK_VIEW    1u /* the owning view's storage does */

typedef struct GLSurfaceTrack {
   void *owner;        /* the surface itself, or a GLTextureView */
   uint32 state;       /* GLSURFACE_TRACK_* */
} GLSurfaceTrack;

typedef struct GLSurfaceTextureInfo {
   uint32 sampleCount;          /* 0: not multisampled */
   uint32 samplePattern;
   uint8 partialFaceReads;
   uint8 immutable;             /* made with texture storage */
   uint8 bindlessResident;      /* nothing changes the base level while set */
   float lodClamp;
   struct GLSurface *companion; /* single-sample image of a multisampled surface */
   uint32 chromaName;           /* NV12's chroma texture */
} GLSurfaceTextureInfo;

typedef struct GLSurfaceStagingInfo {
   uint8 bindingIndex;          /* GLSTATE_BUFFER_PIXEL_PACK or _UNPACK */
   uint16 target;
   uint64 size;
   uint8 blockShift;            /* 2 for 4x4 block-compressed storage */
} GLSurfaceStagingInfo;

struct GLContext;

typedef struct GLSurfaceBufferInfo {
   uint8 bindingIndex;          /* GLBufferTarget */
   uint16 target;
   uint32 stride;
   uint8 streamOutputState[16]; /* u32 offset, bytes and vertices written, unused */
   /* The open stream-output segment: NULL context when there is none. */
   struct GLContext *streamOutput; /* the context that wrote it (a reference) */
   uint32 segmentQuery;         /* its counting query, 0xFFFFFFFF none */
   uint16 segmentMode;          /* GL primitive mode, 0x0500 none */
   uint8 segmentStream;         /* dense stream, 0xFF none */
   uint32 segmentStride;        /* vertex bytes of the last segment */
   struct GLTextureView *completeView;
} GLSurfaceBufferInfo;

typedef struct GLSurface {
   uint8 format;
   uint8 storageFormat;
   uint8 kind;                  /* GLSURFACE_KIND_* */
   uint8 usage;
   uint16 bindFlags;
   uint16 miscFlags;
   uint32 pendingBarriers;
   uint16 arraySize;
   uint8 numMipLevels;
   uint8 glFlags;               /* GLSURFACE_VOLUME_AS_ARRAY ... */
   uint32 width, height, depth;
   uint32 sid;
   SurfaceFormatDesc glDesc;
   uint32 fboRefCount;
   GLSurfaceTrack *trackOwner;  /* per subresource, NULL until a view needs it */
   uint64 *trackGeneration;
   uint32 glName;
   union {
      GLSurfaceTextureInfo tex;
      GLSurfaceStagingInfo staging;
      GLSurfaceBufferInfo buf;
   } u;
} GLSurface;

/*
 * Memory of one transfer between the CPU side and a texture: plain memory,
 * or a range of a transfer buffer (a buffer surface) starting at offset.
 */
typedef struct GLSurfaceTransfer {
   uint8 *data;                 /* plain memory, or NULL */
   struct GLSurface *buffer;    /* transfer buffer surface, or NULL */
   uint32 offset;               /* bytes into the buffer */
   uint32 size;                 /* bytes from data or offset */
   uint32 rowPitch;
   uint32 slicePitch;
   uint32 format;
} GLSurfaceTransfer;

/*
 * Where a box of a subresource lies in a staging buffer: the buffer, the
 * byte offset of the box's first block, the rows in texels, the pitches,
 * and the box's origin inside its image (the skips, in texels) for copies
 * that address the image from its start.
 */
typedef struct GLSurfaceStagingLayout {
   uint32 buffer;               /* GL buffer name */
   uint64 offset;               /* of the box's first block */
   uint64 imageOffset;          /* of the subresource's first block */
   uint32 rowLength;            /* texels */
   uint32 imageHeight;          /* texels */
   uint32 rowPitch;             /* bytes */
   uint32 layerPitch;           /* bytes between two layers (images) */
   uint32 slicePitch;           /* bytes between two slices of a volume */
   uint32 skipPixels, skipRows, skipImages;
   uint32 blockSize;            /* bytes per block of a compressed format, else 0 */
   uint32 blockWidth, blockHeight;
} GLSurfaceStagingLayout;

/* A box counted in whole blocks. */
typedef struct GLSurfaceBlockExtent {
   uint32 wide, high, deep;
} GLSurfaceBlockExtent;

/* Messages logged at most once per process. */
#define GLSURFACE_YV12_CLAMP_MSG "%s: Clamping YV12 surface height.\n"

/*
 * The surface table.
 */

/* The record of a guest surface, NULL when it is not defined. */
GLSurface *GLSurface_Lookup(uint32 sid);
/*
 * A surface without an id of its own (a view's storage) is lent one of
 * two ids above the table, so that the copy paths, which name images by
 * id, reach it; the id resolves to it until it is given back. A surface
 * with an id gets that id, and giving it back changes nothing. NULL
 * stands for no surface, and for both ids in use.
 */
uint32 GLSurface_LendId(GLSurface *surface);
void GLSurface_ReturnId(uint32 sid);
/* Enters a record (NULL undefines); FALSE for an id the table has no entry for. */
Bool GLSurface_TableSet(uint32 sid, GLSurface *surface);
/* Destroys every entered surface and frees the table. */
void GLSurface_TableClear(void);
/* Ids below this may be entered; freeing leaves every id undefined. */
uint32 GLSurface_TableSize(void);
void GLSurface_TableFree(void);

/*
 * Checks of what the shim passes in: the surface exists, mip < levels,
 * layer < array size and the box (when given) lies in the level. A
 * failure logs a throttled warning naming the caller and yields NULL.
 */
GLSurface *GLSurface_CheckImage(const char *caller, const SurfaceImageRef *ref,
                                const SurfaceBox *box);
/* first + count layers within the surface (count 0 counts as 1). */
Bool GLSurface_LayersFit(const char *caller, const GLSurface *surface, uint32 first,
                         uint32 count);
Bool GLSurface_BoxInLevel(const GLSurface *surface, uint32 mip, const SurfaceBox *box);

/*
 * Creation and destruction.
 */

GLSurface *GLSurface_CreateSurface(uint32 sid, uint32 format, uint32 kind, uint32 usage,
                                   uint32 bindFlags, uint32 miscFlags, uint32 numMipLevels,
                                   uint32 sampleCount, uint32 samplePattern, uint32 width,
                                   uint32 height, uint32 depth, uint32 arraySize,
                                   uint32 stride);
/* NULL is ignored. */
void GLSurface_Destroy(GLSurface *surface);
/* Drops the errors of earlier calls, so that the next glGetError is the caller's. */
void GLSurface_ClearGLErrors(void);
/* The host operations behind hostDefineSurface and hostDestroySurface. */
void GLSurface_HostDefine(uint32 sid, uint32 format, uint32 kind, uint32 usage,
                          uint16 bindFlags, uint16 miscFlags, uint32 numMipLevels,
                          uint32 sampleCount, uint32 samplePattern, uint32 qualityLevel,
                          uint32 width, uint32 height, uint32 depth, uint32 arraySize,
                          uint32 stride, void *backing);
void GLSurface_HostDestroy(uint32 sid);
/* The kind byte, 0 for an undefined id. */
uint32 GLSurface_HostGetKind(uint32 sid);
/* Zeroes the whole surface. */
void GLSurface_Zero(GLSurface *surface);

/*
 * Shapes and storage decisions (pure functions of the description).
 */

uint32 GLSurface_StorageFormat(uint32 format, Bool depthBound);
/* 1 BC1-BC3, 2 BC4-BC5, else 0: how a compressed volume is kept. */
uint32 GLSurface_VolumeCompressionClass(uint32 format);
/* The YV12 height that fits a maximum texture size (unchanged when it fits). */
uint32 GLSurface_ClampYV12Height(uint32 height, uint32 maxTextureSize);
/* The buffer-binding index (GLBufferTarget) of a buffer surface. */
uint32 GLSurface_BufferBindingIndex(uint32 usage, uint32 bindFlags, uint32 miscFlags);
/* The GL usage hint of a buffer's usage class. */
uint32 GLSurface_BufferUsageHint(uint32 usage);
/* Whether the staging-buffer form may be tried; *blockShift is set when so. */
Bool GLSurface_StagingAllowed(const GLSurface *surface, uint8 *blockShift);
/* Bytes of the first levels of all layers in the staging layout. */
uint64 GLSurface_StagingSize(const GLSurface *surface, uint32 levels);
uint64 GLSurface_StagingOffset(const GLSurface *surface, uint32 subresource,
                               uint32 x, uint32 y, uint32 z,
                               uint32 *rowPitch, uint32 *slicePitch);
/*
 * The staging layout of a box of a subresource (mip x depth x arraySize +
 * layer). FALSE, logged once per process, when the layout is of blocks
 * and the GL cannot address compressed blocks in a buffer.
 */
Bool GLSurface_StagingLayout(const GLSurface *surface, uint32 subresource,
                             const SurfaceBox *box, GLSurfaceStagingLayout *layout,
                             GLSurfaceBlockExtent *blocks);
/* Size of a mip level (at least 1 each way). */
SurfaceExtent GLSurface_LevelSize(const GLSurface *surface, uint32 mip);
/* The size the texture of a level is allocated with (YV12 taller, YUY2 narrower). */
SurfaceExtent GLSurface_TextureLevelSize(const GLSurface *surface, uint32 mip);
/* The bytes of one image of a level in the storage format. */
uint32 GLSurface_ImageSize(const GLSurface *surface, uint32 mip);
/* The image size and the distance between two layers (0 for a six-face cube). */
uint32 GLSurface_SubresourceSpan(const GLSurface *surface, uint32 mip, uint32 *layerDistance);
/* The GL target of the whole texture, and the one addressing a face. */
uint32 GLSurface_Target(const GLSurface *surface);
uint32 GLSurface_TextureTarget(const GLSurface *surface, uint32 face);
Bool GLSurface_IsMultisampled(const GLSurface *surface);
/* m x depth x arraySize + s. */
uint32 GLSurface_SubresourceIndex(const GLSurface *surface, uint32 mip, uint32 layer);
uint32 GLSurface_SubresourceCount(const GLSurface *surface);
/* The same for a surface of the mips, depth and layers, before there is one. */
uint64 GLSurface_SubresourcesOf(uint32 mips, uint32 depth, uint32 layers);
/* Slices (volume) or layers of a level. */
uint32 GLSurface_LayersOfMip(const GLSurface *surface, uint32 mip);

/*
 * Subresource tracking. Without tracking arrays all of these do nothing.
 */

void GLSurface_MarkWritten(GLSurface *surface, uint32 mip, uint32 layer);
void GLSurface_MarkMipWritten(GLSurface *surface, uint32 mip);
void GLSurface_SyncSubresource(GLSurface *surface, uint32 mip, uint32 layer);
void GLSurface_SyncMip(GLSurface *surface, uint32 mip);
void GLSurface_SyncAll(GLSurface *surface);
/* An image: every slice of the mip of a volume, else the one layer. */
void GLSurface_MarkImageWritten(const SurfaceImageRef *ref);
void GLSurface_SyncImage(const SurfaceImageRef *ref);

/*
 * Texture-backed surfaces.
 */

/* FALSE only when no texture name could be had. */
Bool GLSurfaceTexture_Allocate(GLSurface *surface);
void GLSurfaceTexture_Release(GLSurface *surface);
void GLSurfaceTexture_SetParameters(uint32 target, uint32 baseLevel, uint32 levelCount,
                                    Bool srgb, Bool multisampled, uint32 storageFormat,
                                    const uint32 *swizzle);
/* Binds the texture on unit 0. */
void GLSurfaceTexture_Bind(const GLSurface *surface);
/* Binds the image's surface texture on a unit, and the sampler object when one is given. */
void GLSurfaceTexture_BindUnit(uint32 unit, const SurfaceImageRef *ref, const uint32 *sampler);
/* The single-sample image of a multisampled surface, made once; NULL when it cannot be. */
GLSurface *GLSurfaceTexture_GetCompanion(GLSurface *surface);
/*
 * Uploads one box of (face or layer, mip) from a transfer (its data from
 * extraOffset on, in the storage format at its pitches) or, with transfer
 * NULL, from a client image.
 */
void GLSurfaceTexture_Upload(const SurfaceImageRef *ref, uint32 layerCount,
                             const GLSurfaceTransfer *transfer, uint32 extraOffset,
                             const SDrawImage *image, const SurfaceCopyBox *box);
/* Copies the companion's level into every sample of the multisampled surface. */
Bool GLSurfaceTexture_SpreadCompanion(GLSurface *surface, uint32 mip);
/* The bytes a whole-level read of the image writes. */
uint64 GLSurfaceTexture_LevelBytes(const GLSurface *surface, uint32 mip);
/* Reads a box, or the whole level (box NULL), into memory. */
Bool GLSurfaceTextureReadImage(const SurfaceImageRef *ref, uint8 *data, uint32 rowPitch,
                               uint32 slicePitch, uint64 size, const SurfaceBox *box);
/*
 * Reads a box, or the whole level (box NULL), into transfer memory; a
 * whole level of a multisampled surface is resolved into the companion
 * first and read from there. FALSE when nothing was read.
 */
Bool GLSurfaceTextureDownload(const SurfaceImageRef *ref, const GLSurfaceTransfer *transfer,
                              const SurfaceBox *box);
/*
 * The bytes of an image (all slices of a volume's level, else one layer)
 * in the storage format: a buffer from the transient group that the
 * caller frees, or NULL (logged). ReadImageToBuffer fills a given one.
 */
uint8 *GLSurface_SerializeImage(const SurfaceImageRef *ref, uint32 *size);
Bool GLSurfaceTexture_ReadImageToBuffer(const SurfaceImageRef *ref, uint8 *buffer,
                                        uint32 size);
/*
 * Transfers between a staging buffer and layerCount layers of a texture
 * from a subresource on, box in texels; blocks is the box in blocks.
 */
void GLSurfaceTexture_UnpackFromPtr(const GLSurfaceStagingLayout *layout, GLSurface *dst,
                                    uint32 subresource, uint32 layerCount,
                                    const SurfaceBox *box, const GLSurfaceBlockExtent *blocks);
void GLSurfaceTexture_PackToPtr(const GLSurfaceStagingLayout *layout, GLSurface *src,
                                uint32 subresource, uint32 layerCount, const SurfaceBox *box,
                                const GLSurfaceBlockExtent *blocks);
void GLSurfaceTextureZeroImage(GLSurface *surface);
void GLSurfaceTexture_SetMinLOD(GLSurface *surface, float lod);
/*
 * Fills the further mips of a shader-resource view of the surface from its
 * first: filter 1 by nearest stretch blits level by level (not volumes),
 * 2 and 3 (and volumes) by the GL. Other filters do nothing.
 */
void GLSurfaceTexture_GenerateMips(struct GLTextureView *view, GLSurface *surface,
                                   uint32 filter);
/* Debug labels of a surface's texture or buffer (with GL_KHR_debug). */
void GLSurfaceTexture_SetLabel(const GLSurface *surface, const char *label);
void GLSurfaceBuffer_SetLabel(const GLSurface *surface, const char *label);

/*
 * How the zeroing of a level too large for the zero buffer is cut: tiles
 * of whole blocks, as many blocks per row as fit, then rows, then slices.
 */
typedef struct GLSurfaceZeroTile {
   uint32 blocksWide, blocksHigh, slices;
} GLSurfaceZeroTile;
GLSurfaceZeroTile GLSurface_ZeroTile(uint32 bytesPerBlock, uint32 blocksWide,
                                     uint32 blocksHigh, uint32 slices, uint64 bufferSize);

/*
 * Buffer-backed surfaces.
 */

Bool GLSurfaceBuffer_Allocate(GLSurface *surface);
/* A new buffer name (0 when the GL gives none). */
uint32 GLSurfaceBuffer_CreateName(void);
/* The store of a buffer, bound at binding index when there is no direct state access. */
void GLSurfaceBuffer_Store(uint32 name, uint32 index, uint64 size, const void *data,
                           uint32 hint);
void GLSurfaceBuffer_Release(GLSurface *surface);
void GLSurfaceBuffer_Zero(GLSurface *surface);
/* The GL access bits of a range mapping. */
uint32 GLSurfaceBuffer_AccessBits(uint32 mapFlags);
void *GLSurfaceBuffer_MapRange(GLSurface *surface, uint64 offset, uint64 length,
                               uint32 mapFlags);
void GLSurfaceBuffer_Unmap(GLSurface *surface);
void *GLSurfaceBuffer_Map(GLSurface *surface, uint32 offset, uint32 length, uint32 mapFlags);
/* A byte range from or into client memory; FALSE when it leaves the buffer. */
Bool GLSurfaceBuffer_Write(GLSurface *surface, uint64 offset, uint64 size, const void *data);
Bool GLSurfaceBuffer_Read(GLSurface *surface, uint64 offset, uint64 size, void *data);
void GLSurfaceBuffer_EndMap(GLSurface *surface, uint32 mapFlags);
/* FALSE (nothing copied) when a range is empty, wraps or leaves its buffer. */
Bool GLSurfaceBuffer_Copy(GLSurface *src, GLSurface *dst, uint64 srcOffset,
                          uint64 dstOffset, uint64 size);
/* Moves a buffer's bytes into the 1D texture of a view with storage, and back. */
void GLSurfaceBuffer_UploadToView(struct GLTextureView *view);
void GLSurfaceBuffer_ReadFromView(struct GLTextureView *view);
/* The buffer's stream-output state, brought up to date first. */
void GLSurfaceBuffer_GetStreamOutputState(GLSurface *surface, uint8 out[16]);
void GLSurfaceBuffer_CreateZeroBuffers(void);
void GLSurfaceBuffer_ReleaseZeroBuffers(void);
/* The two 4 KiB zero buffers (0 before creation). */
uint32 GLSurfaceBuffer_ZeroBuffer(uint32 which);

/*
 * CPU access to surface images and the transfer memory behind it. A
 * transfer comes from slot 0 (read-backs), 1 (uploads and discarding
 * mappings) or 2 (copies), or from plain memory that the caller frees.
 * The direct transfers answer FALSE when the mapping path must be taken.
 */
void GLSurface_TransferInit(void);
void GLSurface_TransferExit(void);
/* Destroys a slot grown above 16 MiB, so that larger buffers live for one transfer. */
void GLSurface_TransferTrim(uint32 slot);
void GLSurface_GetTransfer(const SurfaceImageRef *ref, GLSurfaceTransfer *out, uint32 slot,
                           const SurfaceExtent *region, uint32 storageFormat, Bool plainOnly);
void *GLSurface_MapStaging(GLSurface *surface, const SurfaceImageRef *ref, uint32 flags,
                           const SurfaceBox *box, uint32 *rowPitch, uint32 *slicePitch);
void GLSurface_MapSurface(const SurfaceImageRef *ref, const SurfaceBox *box, uint32 flags,
                          KVRSurfaceMapping *mapping);
uint64 GLSurface_UnmapSurface(KVRSurfaceMapping *mapping);
Bool GLSurface_UploadDirect(const SDrawImage *image, GLSurface *surface,
                            const SurfaceImageRef *ref, const SurfaceCopyBox *box);
Bool GLSurface_DownloadDirect(GLSurface *surface, const SurfaceImageRef *ref,
                              SDrawImage *image, const SurfaceCopyBox *box);
/*
 * The layout of a volume in the driver's compressed-volume form: slices go
 * in groups of four (the last group holds the rest) and inside a group the
 * blocks of one block position in the group's slices follow one another,
 * position by position in row order, without padding. The copy moves depth
 * slices of rows block rows of rowBytes bytes between whole slices (row
 * and slice pitches given) and that layout, from the slices when toDriver;
 * the two do not overlap. The rearrangement does the same in place on
 * tight slices, a group at a time through scratch memory.
 */
void GLSurface_VolumeLayoutCopy(uint8 *slices, uint32 rowPitch, uint32 slicePitch,
                                uint8 *driver, uint32 bytesPerBlock, uint32 rowBytes,
                                uint32 rows, uint32 depth, Bool toDriver);
void GLSurface_VolumeLayoutRearrange(uint8 *data, uint32 bytesPerBlock, uint32 rowBytes,
                                     uint32 rows, uint32 depth, Bool toDriver);

/*
 * Copies between images, box in texels (destination origin and size,
 * source origin). CopyImage copies layerCount layers of two textures by
 * glCopyImageSubData where the texel layouts allow it, else by a draw or
 * an exact GPU blit, else through transfer memory; Copy tries the GPU
 * copy, converts on the CPU where nothing else can, and skips
 * (reported once) a pair of formats that nothing converts.
 * TransferFromBuffer uploads a box from a buffer laid out at the pitches.
 */
/* glCopyImageSubData between two textures (or their chroma textures) of the surfaces. */
void GLSurfaceTexture_CopyImageSubData(const GLSurface *src, uint32 srcName, uint32 srcMip,
                                       uint32 sx, uint32 sy, uint32 sz, const GLSurface *dst,
                                       uint32 dstName, uint32 dstMip, uint32 dx, uint32 dy,
                                       uint32 dz, uint32 w, uint32 h, uint32 d);
void GLSurfaceTexture_CopyImage(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                uint32 layerCount, const SurfaceCopyBox *box);
/*
 * Copies count layers (slices, when either side is a volume) of one whole
 * level between two textures, which may be views' storage without ids,
 * by the first method of GLSurfaceTexture_CopyImage that can.
 */
void GLSurfaceTexture_CopyLevel(GLSurface *src, uint32 srcMip, uint32 srcLayer, GLSurface *dst,
                                uint32 dstMip, uint32 dstLayer, uint32 count);
void GLSurfaceTexture_CopyViaTransfer(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                      uint32 layerCount, const SurfaceCopyBox *box);
void GLSurface_CopyRegion(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                          const SurfaceCopyBox *box);
void GLSurface_Copy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                    const SurfaceCopyBox *box);
/* Subresources are mip x depth x arraySize + layer; boxes in texels. */
void GLSurface_StagingCopy(GLSurface *dst, uint32 dstSubresource, GLSurface *src,
                           uint32 srcSubresource, uint32 layerCount, const SurfaceBox *srcBox,
                           const SurfaceBox *dstBox);
void GLSurface_StagingCopyWhole(GLSurface *src, GLSurface *dst);
void GLSurface_CopyWhole(GLSurface *src, GLSurface *dst);
void GLSurface_CopyWithin(GLSurface *surface, uint32 subresource, const SurfaceCopyBox *box);
void GLSurface_TransferFromBuffer(GLSurface *buffer, uint32 offset, uint32 rowPitch,
                                  uint32 slicePitch, const SurfaceImageRef *dst,
                                  const SurfaceBox *box);

/*
 * GPU blits: glBlitFramebuffer between framebuffers of internal views, or
 * a rectangle drawn with an internal program (the shader blit). Each
 * answers FALSE when it cannot do the blit, and the caller falls back.
 */

/* Conversion flags of a blit (GLSurface_BlitFlags), a 16-bit word. */
#define GLSURFACE_BLIT_YUV_TO_RGB      0x0001u
#define GLSURFACE_BLIT_SRC_YUV         0x0002u
#define GLSURFACE_BLIT_NV12_FROM_UINT  0x0004u
#define GLSURFACE_BLIT_SRC_2PLANE      0x0008u
#define GLSURFACE_BLIT_SRC_3PLANE      0x0010u
#define GLSURFACE_BLIT_DST_YUV         0x0020u
#define GLSURFACE_BLIT_NV12_TO_UINT    0x0040u
#define GLSURFACE_BLIT_DST_YUV_ALPHA   0x0080u
#define GLSURFACE_BLIT_DST_2PLANE      0x0100u
#define GLSURFACE_BLIT_DST_3PLANE      0x0200u
#define GLSURFACE_BLIT_FLIP            0x0400u
#define GLSURFACE_BLIT_OPTION1         0x0800u /* write with sRGB encoding */
#define GLSURFACE_BLIT_OPTION2         0x1000u /* the XR bias program */
#define GLSURFACE_BLIT_SRGB_DECODE     0x2000u
#define GLSURFACE_BLIT_SRGB_ENCODE     0x4000u
#define GLSURFACE_BLIT_CHROMA_PASS     0x8000u /* the second pass of a two-plane blit */

/* One side of a blit: a surface (internal ones too), its layer and mip, the level's size. */
typedef struct GLSurfaceBlitImage {
   GLSurface *surface;
   uint32 layer;
   uint32 mip;
   SurfaceExtent level;
} GLSurfaceBlitImage;

/* The flags of a blit between two formats; SVGA3D_FORMAT_INVALID for the window. */
uint16 GLSurface_BlitFlags(uint32 srcFormat, uint32 dstFormat, Bool exactCopy);
/* Whether the shader blit can draw the source into the image (NULL: the window). */
Bool GLSurface_CanShaderBlit(const GLSurface *src, const SurfaceImageRef *dst);
/*
 * glBlitFramebuffer from the bound read framebuffer into the bound draw
 * framebuffer (dst NULL: the window's), per plane of planar formats;
 * FALSE when the planes do not pair up or the GL refuses the blit.
 */
Bool GLSurfaceBlitFramebuffer(const GLSurfaceBlitImage *src, const GLSurfaceBlitImage *dst,
                              const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mask,
                              uint32 filter, Bool flip);
Bool GLSurfaceShaderBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                         const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 layerCount,
                         uint32 filter, uint16 flags);
/* The draw of the shader blit into the bound draw framebuffer (dst NULL: the window). */
Bool GLSurfaceShaderBlitDraw(const GLSurfaceBlitImage *src, const GLSurfaceBlitImage *dst,
                             const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                             uint32 layerCount, uint32 filter, uint16 flags);
/*
 * The GPU path of copies and stretches: a shader or framebuffer blit, or
 * for a block-compressed destination the whole source level written into
 * it. exactCopy keeps the values (no class conversions).
 */
Bool GLSurfaceTextureCompressBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                  const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                                  uint32 layerCount, uint32 filter, uint32 option1,
                                  Bool exactCopy, uint32 option2);
Bool GLSurface_GpuCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                       const SurfaceCopyBox *box);
/* mode: bit 0 linear filtering, bits 1 and 2 the two options. */
Bool GLSurface_GpuStretch(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                          const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mode);
/* The GPU stretch, else a copy of equal boxes; pairs nothing can do are skipped (reported once). */
void GLSurface_StretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                          const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mode);
/*
 * Draws a surface into the back buffer of the window current for drawing
 * (flags: GLSURFACE_BLIT_FLIP).
 */
Bool GLSurface_PresentToWindow(const SurfaceImageRef *ref, const SurfaceBox *srcBox,
                               const SurfaceBox *dstBox, uint32 windowWidth,
                               uint32 windowHeight, uint32 flags, uint32 filter);
void GLSurface_WindowScaleBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                              const SurfaceBox *srcBox, const SurfaceBox *dstBox);

/*
 * In-place conversions of count pixels between the GL's storage form of
 * a format and the guest's; other formats stay as they are. A widening
 * conversion needs the buffer to hold the wider form.
 */
void GLSurface_ConvertFromStorage(uint32 format, void *pixels, uint32 count);
void GLSurface_ConvertToStorage(uint32 format, void *pixels, uint32 count);

/*
 * Provided by the stream-output and transfer code.
 */

void GLStreamOutput_ReleaseBuffer(GLSurface *surface);
void GLStreamOutput_CollectBuffer(GLSurface *surface);
/* A blit between two images, FALSE when it cannot be done. */
Bool GLSurfaceBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                   const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 filter);

/*
 * Provided by the context table (GLContext.h): ends the current 3D context's running
 * sample queries and conditional rendering (nothing without one), so that
 * the renderer's own work is neither counted nor predicated.
 */
void GLRenderer_FlushCurrentContext(void);

#endif /* GL_SURFACE_H */
