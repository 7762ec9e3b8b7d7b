/*
 * GLManager.h --
 *
 *    The core of the GL 3D renderer. All of its state lives in one global
 *    record, glManager, which every part of the renderer reads and writes
 *    directly: the host's capabilities and the DirectX levels they allow,
 *    the vendor flags, the dirty-state record, the fixed state block and
 *    the driver-quirk block, among others.
 *
 *    Only the core thread touches glManager, with the GL lock held and the
 *    renderer's context current. One GL 3D renderer exists at a time.
 */

#ifndef GL_MANAGER_H
#define GL_MANAGER_H

#include "kvrHostOps.h"
#include "kvrRenderOps.h"
#include "GLDraw.h"
#include "GLQuirk.h"
#include "GLShaderInternal.h"
#include "GLState.h"

/* Indexes of GLManager.textureUnits. */
typedef enum GLManagerTextureUnitKind {
   GLMANAGER_UNITS_VERTEX,
   GLMANAGER_UNITS_FRAGMENT,
   GLMANAGER_UNITS_GEOMETRY,
   GLMANAGER_UNITS_TESS_CONTROL,
   GLMANAGER_UNITS_TESS_EVAL,
   GLMANAGER_UNITS_COMPUTE,
   GLMANAGER_UNITS_COMBINED,
   GLMANAGER_NUM_UNIT_KINDS
} GLManagerTextureUnitKind;

/* GLManager.glslLevel. */
#define GLMANAGER_GLSL_150 0u
#define GLMANAGER_GLSL_400 1u

/*
 * Bits of GLManager.shaderOffsetBufferKinds, by buffer-view kind: the views
 * whose start offset the generated shader adds itself.
 */
#define GLMANAGER_OFFSET_BUFFER            0x0080u
#define GLMANAGER_OFFSET_RAW_BUFFER        0x0800u
#define GLMANAGER_OFFSET_STRUCTURED_BUFFER 0x1000u

/* Change-flag bits that the renderer sets in GLManager.dirty.flags. */
#define GLMANAGER_DIRTY_SURFACE_DESTROYED SHIM_DIRTY_RENDER_TARGETS
#define GLMANAGER_DIRTY_SHADER_DESTROYED  SHIM_DIRTY_SHADERS
#define GLMANAGER_DIRTY_BLEND             SHIM_DIRTY_BLEND_STATE

#define GLSURFACE_TRANSFER_SLOTS 3u

#define GLMANAGER_VERTEX_ARRAYS 3u

typedef struct GLSurfaceTransferSlot {
   struct GLSurface *buffer;     /* a buffer surface, or NULL */
   uint32 offset;                /* where the next transfer of a ring starts */
   uint32 capacity;
} GLSurfaceTransferSlot;

typedef struct GLSurfaceMapContext {
   uint32 flags;                 /* GLSURFACE_MAP_* */
   uint32 box[6];                /* x, y, z, w, h, d of a write mapping */
   uint8 active;
   uint32 rowPitch;
   uint32 slicePitch;
   uint8 textureMapping;
   struct GLSurface *transferBuffer;
   uint32 transferOffset;
   uint32 boxOffset;             /* of the box inside the transfer */
   uint32 transferSize;
   uint32 transferSlot;
   uint8 wholeLevel;             /* the whole level was read back */
   uint8 *plain;                 /* plain transfer memory */
   void *mapped;                 /* the transfer buffer's mapping */
   uint32 format;
   uint32 storageFormat;
} GLSurfaceMapContext;

typedef struct GLManager {
   uint8 initialised;
   uint8 resetRecovery;          /* GL_ARB_robustness and kvr.gl.useResetRecovery */
   uint8 cadLines;               /* kvr.gl.cadLines */
   uint8 supportDX10;
   uint8 supportDX10_1;
   uint8 supportDX11;
   uint8 compatProfile;          /* the context is a compatibility profile */
   uint32 maxSamples;            /* a power of two, 1 to 16 */
   uint32 maxViewports;          /* with GL_ARB_viewport_array */
   uint32 shaderOffsetBufferKinds; /* GLMANAGER_OFFSET_* */
   uint32 graphicsStageCount;    /* 5 with DX11, else 3 */
   uint32 textureUnits[GLMANAGER_NUM_UNIT_KINDS];
   float lineWidthLimits[2];
   uint32 lineStippleVertices;   /* vertices per draw of the line-stipple emulation */
   uint32 maxVertexUniformBlocks;
   uint32 maxUniformBufferBindings;
   uint32 maxUniformBlockSize;   /* bytes */
   uint32 textureBufferOffsetAlignment;
   uint32 ssboOffsetAlignment;
   uint32 maxGeometryTotalOutputComponents;
   uint32 maxGeometryOutputVertices;
   uint32 maxGeometryUniformComponents;
   uint32 maxTransformFeedbackInterleavedComponents;
   uint32 maxVertexAttribStride;
   uint32 maxVertexAttribs;
   uint32 maxTextureSize;

   /*
    * The pending dirty record, in the shim's layout. Its stage mask is set
    * to 0xFF when a bound shader is destroyed.
    */
   ShimDirtyState dirty;

   uint8 textureSwizzle;         /* GL_EXT_texture_swizzle or GL_ARB_texture_swizzle */
   uint8 canMapBufferRange;      /* set by the capability check */
   uint8 es2Compatibility;       /* GL_ARB_ES2_compatibility */

   uint8 isAMD;                  /* "ATI Tech" or "AMD" in GL_VENDOR */
   uint8 isNVIDIA;
   uint8 isIntel;
   uint8 isIntelHD3000;          /* Intel with "HD Graphics 3000" in GL_RENDERER */
   uint32 framebufferCacheSize;

   uint8 extraConstantBufferBoundsChecks; /* NVIDIA and the key */
   uint8 isNVIDIAShaders;        /* NVIDIA, for the shader code */
   uint32 glslLevel;             /* GLMANAGER_GLSL_* */

   uint8 srgbDecode;             /* GL_EXT_texture_sRGB_decode */

   GLStateBlock stateBlock;      /* the fixed state the draw path applies */

   uint8 seamlessFollowsContext;
   uint8 gl44;                   /* GL 4.4 or later */
   uint8 stencilTexturing;       /* GL_ARB_stencil_texturing */

   GLQuirkInfo quirks;           /* the current GPU's driver quirks */

   uint8 drawFlags[16];          /* the first eight are cleared on a context switch */

   /*
    * Attachment slots (bit per slot) holding a one-layer 2D texture view of
    * a cube map, which the cube-map texture-view workaround reads back
    * after drawing.
    */
   uint16 cubeViewAttachments;

   /*
    * The surface table: entry N + 1 holds the record of surface id N, so
    * ids 0 to GLMANAGER_SURFACE_TABLE_ENTRIES - 2 exist. Made on first use.
    */
   struct GLSurface **surfaceTable;

   /*
    * The framebuffer cache, the framebuffers bound for drawing and for
    * reading, the draw path's last one, the views recorded in the ten
    * attachment slots for the next draw, and the internal-view cache.
    */
   struct LRUCache *framebufferCache;
   struct GLFramebuffer *boundDrawFramebuffer;
   struct GLFramebuffer *boundReadFramebuffer;
   struct GLFramebuffer *lastDrawFramebuffer;
   struct GLTextureView *attachmentViews[10];
   struct LRUCache *internalViewCache;

   /* Device state of the draw module. */
   uint8 robustContext;          /* the context was made with reset notification */
   uint8 deviceLost;             /* a reset was seen; nothing checks again */
   uint8 snormRenderable;        /* SNORM render targets need no integer stand-in */

   /*
    * The transfer buffers (read-back ring, upload ring, scratch) and the
    * one CPU mapping of a surface image that may be open.
    */
   GLSurfaceTransferSlot transferSlots[GLSURFACE_TRANSFER_SLOTS];
   GLSurfaceMapContext mapping;

   /* The ids of the 3D contexts (GLContext.h). */
   KVRIdPool contextIds;

   /*
    * The draw path's scratch render target, drawn into when a draw has no
    * render target of its own, and the patch buffer with its buffer
    * texture, 16 bytes per element, which only grows.
    */
   uint32 scratchSid;
   struct GLTextureView *scratchView;
   uint32 scratchWidth;
   uint32 scratchHeight;
   uint32 patchBuffer;
   uint32 patchView;
   uint32 patchCapacity;         /* elements */

   /*
    * Program selection: the shader table (entry N + 1 holds shader id N),
    * the shaders and the key that selection last took, the current
    * program, and what the draw path tells selection about the draw.
    */
   struct GLShaderZarnShader **shaderTable;
   const struct GLShaderZarnShader *boundShaders[GLPROGRAM_STAGES];
   GLProgramKey programKey;
   struct GLProgram *currentProgram;
   uint8 programUpdateAll;       /* load every uniform on the next draw */
   uint8 programChanged;         /* another GL program was made current */
   uint8 specialDraw;            /* a stippled line strip drawn in one piece */
   uint8 pointSpriteEmulation;
   uint8 widePointEmulation;
   uint8 emulatePointSprite;     /* kvr.gl.emulatePointSprite */
   uint16 usableTextureMask;     /* pixel slots 0-15 bound to usable views */
   float pixelCenterOffset;
   float viewportScale;

   /* The query table (entry N + 1 holds query id N) and its ids, made on first use. */
   struct GLQueryRecord **queryTable;
   KVRIdPool queryIds;

   /* The stream-output declaration of the last program selection (not a reference). */
   struct GLStreamOutputDecl *lastStreamOutput;

   /* The draw path's vertex arrays, made at start; the first is bound. */
   GLVertexArray vertexArrays[GLMANAGER_VERTEX_ARRAYS];

   /*
    * What the draw path's binding steps leave for the next ones: the
    * highest texture unit bound for sampling, for pulled vertex
    * attributes and for images, and whether the program pulls attributes
    * that the GL's attribute limit leaves out.
    */
   uint32 highestTextureUnit;
   uint32 highestPullUnit;
   uint32 highestImageUnit;
   uint8 vertexPulling;
   /* The last draw-path operation was a compute dispatch (a draw rebinds everything). */
   uint8 lastOpWasDispatch;
} GLManager;

/* Entries of GLManager.shaderTable. */
#define GLMANAGER_SHADER_TABLE_ENTRIES 16385u

#define GLMANAGER_SURFACE_TABLE_ENTRIES 162458u

extern GLManager glManager;

/* One row of a required-extension list; a row with no name ends the list. */
typedef struct GLManagerExtensionRequirement {
   uint8 supported;
   const char *name;
} GLManagerExtensionRequirement;

/*
 * The manager's start, with the renderer's context current and the GL
 * library initialised: FALSE (after the reason is logged) when this host
 * cannot run the renderer; what was made by then is gone again, except
 * after a GL out-of-memory, where the renderer stop destroys it.
 */
Bool GLManager_Init(void);
/* Destroys everything the start made; initialised is 0 afterwards. */
void GLManager_Destroy(void);
/* A software or virtual GL driver, which kvr.gl.allowSoftwareAndTessilDrivers admits. */
Bool GLManager_IsSoftwareOrTessilDriver(void);

/*
 * Start steps. GLManagerSetVendorFlags reads the vendor and renderer
 * strings; GLManagerCheckCaps reads the host's limits into glManager and
 * logs them, FALSE when the host cannot run the renderer.
 */
void GLManagerSetVendorFlags(void);
Bool GLManagerCheckCaps(void);

/*
 * The scratch render target. With grow, one that does not hold width x
 * height is made again at that size; without, a 4 x 4 one is made unless
 * one exists. Binding makes its framebuffer the draw framebuffer.
 */
void GLManagerEnsureScratchTarget(uint32 width, uint32 height, Bool grow);
void GLManagerBindScratchTarget(void);
void GLManagerDestroyScratchTarget(void);
/* The patch buffer of at least elements elements; it never shrinks. */
void GLManagerRecreatePatchBufferAndView(uint32 elements);
void GLManagerDeletePatchBuffer(void);

#endif /* GL_MANAGER_H */
