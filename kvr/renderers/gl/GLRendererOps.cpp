/*
 * GLRendererOps.cpp --
 *
 *    The GL renderer's two constant tables: the render operations that the
 *    render dispatch installs for renderer type 4, most of them the 3D
 *    shim's, and the host operations that the shim runs on. Here too are
 *    the render operations that take the dispatch's generic path on this
 *    table where the GL has no direct one.
 */

#include <cstring>

#include "GLBlendState.h"
#include "GLChangeMap.h"
#include "GLContext.h"
#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "GLQuery.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLStreamOutput.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "kvrConfig.h"
#include "vmregion.h"


/*
 * Render operations on the generic path of this table.
 */

void
GLManager_WriteZeroSurface(uint32 sid)
{
   // An unknown sid is ignored without a report, so the caller cannot tell that nothing was
   // zeroed. The kind is tested before the texture flags, so a buffer never reaches the texture
   // paths.
   GLSurface *s = GLSurface_Lookup(sid);
   if (s == nullptr) {
      return;
   }
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      GLSurfaceBuffer_Zero(s);
   } else if ((s->glFlags & GLSURFACE_TEXTURE_BACKED) &&
              (s->storageFormat == s->format || GLSurface_IsMultisampled(s))) {
      /* Zero texels of the storage are zero texels of the guest's format. */
      GLSurfaceTextureZeroImage(s);
   } else {
      // Reached by a surface without texture backing, and by a single-sampled texture whose
      // storage format differs from its own, where zero texels in the storage need not be zero in
      // the guest's format. A texture-backed multisampled surface is zeroed directly even when the
      // two formats differ.
      KVRRenderOps_SoftWriteZeroSurface(&GLRendererOps, sid);
   }
}


// No GL path is tried first. The helper is handed this same table and so works on the GL entries
// installed below; an entry it calls through the table must not lead back here, or the two would
// recurse.
void
GLManager_FillSurfaceOnes(const SurfaceImageRef *image)
{
   KVRRenderOps_SoftFillSurfaceOnes(&GLRendererOps, image);
}


// Source and destination lie in one image, so a single reference is passed and only the box, which
// carries both positions, tells them apart.
void
GLManager_IntraSurfaceCopy(const SurfaceImageRef *image, const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftIntraSurfaceCopy(&GLRendererOps, image, box);
}


// This stretch goes to the generic helper, unlike the table's surfaceStretchBlt, which enters the
// shim. Rectangles and filter are passed on unchanged.
void
GLManager_BasicStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                          const Rect *srcRect, const Rect *dstRect, uint32 filter)
{
   KVRRenderOps_StretchBltByBoxes(&GLRendererOps, src, dst, srcRect, dstRect, filter);
}


// Tries the GL change map first and otherwise leaves the whole job to the generic helper. On the
// GL path the order matters: the map is built into out while reference still holds the old
// picture, src is converted to bgrx by that map, and only then is src copied over reference.
// Copying first would make the two images equal within the bounds and lose the changes.
void
GLManager_ChangeMapBltToBGRX(KVRSurfaceID reference, KVRSurfaceID src, Region *changed,
                             const int32 *kind, void *out, uint32 capacity, uint32 *outLength,
                             uint8 *bgrx, uint32 unused, uint32 bgrxPitch)
{
   // Stays empty for a null region, so the extent tests below fail and the generic path is taken.
   Rect bounds = {};
   if (changed != nullptr) {
      Region_GetBounds(changed, &bounds);
   }
   const SurfaceImageRef refImage = { reference, 0, 0 };
   const SurfaceImageRef srcImage = { src, 0, 0 };
   // Kept local so that *outLength is written here only after the GL map has succeeded; a failed
   // attempt leaves it to the generic helper.
   uint32 size = 0;
   // The tests stop at the first failure, so *kind is read only after its null check, and the map,
   // the costly step, is built only when everything before it holds. An unknown reference, another
   // kind, the config switch, empty bounds or a failed map all end on the generic path.
   if (GLSurface_Lookup(reference) != nullptr && kind != nullptr &&
       *kind == KVR_CHANGE_MAP_TILES && !kvrConfig.kvr_gl_cpuChangeMap &&
       bounds.right > bounds.left && bounds.bottom > bounds.top &&
       GLChangeMap_GetChangeMap(&refImage, &srcImage, *kind, 0, 0, capacity, &size,
                                static_cast<uint8 *>(out))) {
      *outLength = size;
      GLChangeMap_ChangeMapBltToBGRX(&srcImage, static_cast<const uint8 *>(out), size, *kind,
                                     bgrx, bgrxPitch);
      // Covers the bounding rectangle of the region, not its separate rectangles. Source and
      // destination share a corner, so pixels keep their place. Bounds from (16, 32) to (80, 96)
      // give { 16, 32, 0, 64, 64, 1, 16, 32, 0 }.
      const SurfaceCopyBox box = { (uint32)bounds.left, (uint32)bounds.top, 0,
                                   (uint32)(bounds.right - bounds.left),
                                   (uint32)(bounds.bottom - bounds.top), 1,
                                   (uint32)bounds.left, (uint32)bounds.top, 0 };
      // Brings reference up to date within the bounds, so the next change map is taken against the
      // picture just delivered.
      GLManager_SurfaceCopy(&srcImage, &refImage, &box);
      return;
   }
   // The helper gets the caller's arguments as they came, so changed and kind may still be null
   // here.
   KVRRenderOps_SoftChangeMapBltToBGRX(&GLRendererOps, reference, src, changed, kind, out,
                                       capacity, outLength, bgrx, unused, bgrxPitch);
}


void
GLManager_SurfaceUpload(const SDrawImage *src, const SurfaceImageRef *dst, uint32 flags,
                        const SurfaceCopyBox *box)
{
   GLSurface *s = GLSurface_Lookup(dst->sid);
   // A false return is not an error: the same box then goes through the generic helper. The flags
   // reach only that helper, never the direct upload.
   if (s != nullptr && GLSurface_UploadDirect(src, s, dst, box)) {
      return;
   }
   KVRRenderOps_SoftSurfaceUpload(&GLRendererOps, src, dst, flags, box);
}


void
GLManager_SurfaceDownload(const SurfaceImageRef *src, const SDrawImage *dst,
                          const SurfaceCopyBox *box)
{
   GLSurface *s = GLSurface_Lookup(src->sid);
   // The direct path takes a non-const image, so it is given a copy. If it declines, the generic
   // helper still sees the caller's dst unaltered.
   SDrawImage image = *dst;
   if (s != nullptr && GLSurface_DownloadDirect(s, src, &image, box)) {
      return;
   }
   KVRRenderOps_SoftSurfaceDownload(&GLRendererOps, src, dst, box);
}


void
GLManager_CopySubresourceRegion(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                const SurfaceCopyBox *box)
{
   // The table's copySubresourceRegion lands here, whereas dxPredCopyRegion goes to the shim.
   KVRRenderOps_CopyRegionViaDXContext(&GLRendererOps, src, dst, box);
}



/*
 * Host operations of the surfaces.
 */

void
GLManager_DestroySurface(uint32 sid)
{
   GLSurface_HostDestroy(sid);
   // Or-ed in so that other pending bits survive. It is raised on every call, after the destroy,
   // whether or not the sid was known.
   glManager.dirty.flags |= GLMANAGER_DIRTY_SURFACE_DESTROYED;
}


namespace {

/* The slot's five words are the gamma row, two colours and the signed coverage offsets. */
void
GLManager_ClearTypeBlend(const SurfaceImageRef *colourSrc, const SurfaceImageRef *dst,
                         const SurfaceImageRef *gammaTable, const SurfaceImageRef *coverage,
                         uint32 gamma, uint32 colour, uint32 colour2, uint32 offsetX,
                         uint32 offsetY, const SurfaceBox *box)
{
   // The slot carries the offsets as unsigned words, so the casts restore their sign: 0xFFFFFFFD
   // becomes -3. Without them a small negative offset would arrive as a huge positive one.
   GLManagerUtil_ClearTypeBlend(colourSrc, dst, gammaTable, coverage, gamma, colour, colour2,
                                (int32)offsetX, (int32)offsetY, box);
}


// Being constexpr, it can fill the table during constant initialisation, before any constructor or
// other start-up code could use it.
constexpr KVRRenderOps
MakeRenderOps(void)
{
   // Clears every slot first, so an operation that is not assigned below stays null.
   KVRRenderOps t = {};
   // GLRenderer_Start also hands GLRendererHostOps to the shim. The Shim3D entries below therefore
   // depend on a successful start, and the shim comes back to the GL through that second table.
   t.startRenderer = GLRenderer_Start;
   t.stopRenderer = GLRenderer_Stop;
   t.queryFeature = GLManager_QueryFeature;
   t.annotate = GLManager_Annotate;
   t.insertFence = GLDraw_InsertFence;
   t.waitFence = GLDraw_WaitFence;
   t.pollFence = GLDraw_PollFence;
   t.defineSurface = Shim3D_DefineSurface;
   t.destroySurface = Shim3D_DestroySurface;
   t.zeroSurface = GLManager_ZeroSurface;
   t.writeZeroSurface = GLManager_WriteZeroSurface;
   t.fillSurfaceOnes = GLManager_FillSurfaceOnes;
   t.surfaceCopy = GLManager_SurfaceCopy;
   // Shares its function with surfaceCopy, so a change to GLManager_SurfaceCopy affects both
   // slots, and also the copy that refreshes the reference in GLManager_ChangeMapBltToBGRX.
   t.referenceSurfaceCopy = GLManager_SurfaceCopy;
   t.intraSurfaceCopy = GLManager_IntraSurfaceCopy;
   t.basicStretchBlt = GLManager_BasicStretchBlt;
   t.surfaceStretchBlt = Shim3D_SurfaceStretchBlt;
   t.windowScaleBlt = GLManager_WindowScaleBlt;
   t.palletBlt = GLManagerUtil_PalletBlt;
   t.basicBitBlt = GLManagerUtil_BasicBitBlt;
   t.basicColorFill = Shim3D_BasicColorFill;
   t.basicAlphaBlend = GLManagerUtil_BasicAlphaBlend;
   t.applyColorKey = GLManagerUtil_ApplyColorKey;
   t.changeMapBltToBGRX = GLManager_ChangeMapBltToBGRX;
   t.surfaceUpload = GLManager_SurfaceUpload;
   t.surfaceDownload = GLManager_SurfaceDownload;
   t.surfaceUploadSamples = ShimMS_WriteSamples;
   t.surfaceDownloadSamples = ShimMS_ReadSamples;
   t.mapSurface = GLManager_MapSurface;
   t.unmapSurface = GLManager_UnmapSurface;
   t.defineContext = Shim3D_DefineContext;
   t.destroyContext = Shim3D_DestroyContext;
   t.defineShader = Shim3D_DefineShader;
   t.destroyShader = Shim3D_DestroyShader;
   t.generateMipmaps = Shim3D_GenerateMipmaps;
   t.drawPrimitives = Shim3D_DrawPrimitives;
   t.clear = Shim3D_Clear;
   // Queries bypass the shim and go straight to GLQuery. The DX query slots further down reuse the
   // same begin, end, result and destroy functions and differ only in how a query is defined, so
   // both kinds must stay usable by those four.
   t.defineQuery = GLQuery_Define;
   t.beginQuery = GLQuery_Begin;
   t.endQuery = GLQuery_End;
   t.getQueryResult = GLQuery_GetResult;
   t.destroyQuery = GLQuery_Destroy;
   t.logicOpsBitBlt = GLManagerUtil_LogicOpsBitBlt;
   t.logicOpsTransBlt = GLManagerUtil_LogicOpsTransBlt;
   t.logicOpsStretchBlt = GLManagerUtil_LogicOpsStretchBlt;
   t.logicOpsColorFill = Shim3D_LogicOpsColorFill;
   t.logicOpsAlphaBlend = GLManagerUtil_LogicOpsAlphaBlend;
   // Uses the local wrapper because the slot's offsets are unsigned while the utility takes signed
   // ones.
   t.logicOpsClearTypeBlend = GLManager_ClearTypeBlend;
   t.dxDefineContext = Shim3D_DXDefineContext;
   t.dxDestroyContext = Shim3D_DXDestroyContext;
   t.dxDraw = Shim3D_DXDraw;
   t.dxDrawIndexed = Shim3D_DXDrawIndexed;
   t.dxDrawInstanced = Shim3D_DXDrawInstanced;
   t.dxDrawInstancedIndirect = Shim3D_DXDrawInstancedIndirect;
   t.dxDrawIndexedInstanced = Shim3D_DXDrawIndexedInstanced;
   t.dxDrawIndexedInstancedIndirect = Shim3D_DXDrawIndexedInstancedIndirect;
   t.dxDrawAuto = Shim3D_DXDrawAuto;
   t.dxDispatch = Shim3D_DXDispatch;
   t.dxDispatchIndirect = Shim3D_DXDispatchIndirect;
   t.dxSetMinLOD = GLManager_DXSetMinLOD;
   t.dxClearRenderTargetView = Shim3D_DXClearRenderTargetView;
   t.dxClearRenderTargetViewBox = Shim3D_DXClearRenderTargetViewBox;
   t.dxClearDepthStencilView = Shim3D_DXClearDepthStencilView;
   t.dxClearUAViewUint = Shim3D_DXClearUAViewUint;
   t.dxClearUAViewFloat = Shim3D_DXClearUAViewFloat;
   t.dxClearUAViewBox = Shim3D_DXClearUAViewBox;
   t.dxSetStructureCount = Shim3D_DXSetStructureCount;
   t.dxCopyStructureCount = Shim3D_DXCopyStructureCount;
   t.dxGetStructureCount = Shim3D_DXGetStructureCount;
   t.dxPredCopyRegion = Shim3D_DXPredCopyRegion;
   t.copySubresourceRegion = GLManager_CopySubresourceRegion;
   t.dxPredCopy = Shim3D_DXPredCopy;
   t.dxPredConvertRegion = Shim3D_DXPredConvertRegion;
   t.dxPredConvert = Shim3D_DXPredConvert;
   // The plain resolve calls the GL manager directly, while the predicated one below goes through
   // the shim.
   t.dxResolveCopy = GLManager_ResolveCopy;
   t.dxPredResolveCopy = Shim3D_DXPredResolveCopy;
   t.dxPresentBlt = Shim3D_DXPresentBlt;
   t.dxGenMips = Shim3D_DXGenMips;
   t.dxTransferFromBuffer = Shim3D_DXTransferFromBuffer;
   t.dxPredTransferFromBuffer = Shim3D_DXPredTransferFromBuffer;
   t.dxDefineShaderResourceView = Shim3D_DXDefineShaderResourceView;
   t.dxDestroyShaderResourceView = Shim3D_DXDestroyShaderResourceView;
   t.dxDefineRenderTargetView = Shim3D_DXDefineRenderTargetView;
   t.dxDestroyRenderTargetView = Shim3D_DXDestroyRenderTargetView;
   t.dxDefineDepthStencilView = Shim3D_DXDefineDepthStencilView;
   t.dxDestroyDepthStencilView = Shim3D_DXDestroyDepthStencilView;
   t.dxDefineUAView = Shim3D_DXDefineUAView;
   t.dxDestroyUAView = Shim3D_DXDestroyUAView;
   t.dxDefineElementLayout = Shim3D_DXDefineElementLayout;
   t.dxDestroyElementLayout = Shim3D_DXDestroyElementLayout;
   t.dxDefineBlendState = Shim3D_DXDefineBlendState;
   t.dxDestroyBlendState = Shim3D_DXDestroyBlendState;
   t.dxDefineDepthStencilState = Shim3D_DXDefineDepthStencilState;
   t.dxDestroyDepthStencilState = Shim3D_DXDestroyDepthStencilState;
   t.dxDefineRasterizerState = Shim3D_DXDefineRasterizerState;
   t.dxDestroyRasterizerState = Shim3D_DXDestroyRasterizerState;
   t.dxDefineSamplerState = Shim3D_DXDefineSamplerState;
   t.dxDestroySamplerState = Shim3D_DXDestroySamplerState;
   t.dxDefineShader = Shim3D_DXDefineShader;
   t.dxDestroyShader = Shim3D_DXDestroyShader;
   t.dxDefineStreamOutput = Shim3D_DXDefineStreamOutput;
   t.dxDestroyStreamOutput = Shim3D_DXDestroyStreamOutput;
   t.setStreamOutputBufferState = Shim3D_SetStreamOutputBufferState;
   t.getStreamOutputBufferState = Shim3D_GetStreamOutputBufferState;
   t.dxDefineQuery = GLManager_DXDefineQuery;
   t.dxQueryBegin = GLQuery_Begin;
   t.dxQueryEnd = GLQuery_End;
   t.dxGetQueryResult = GLQuery_GetResult;
   t.dxDestroyQuery = GLQuery_Destroy;
   t.videoBlt = Shim3D_VideoBlt;
   return t;
}


// Builds the other direction of calls: what the shim asks of the GL. Operations such as draws and
// clears enter at a Shim3D slot of the first table and have a GLDraw counterpart here.
constexpr KVRHostOps
MakeHostOps(void)
{
   KVRHostOps t = {};
   t.hostCreateContext = GLManager_CreateContext;
   t.hostDestroyContext = GLManager_DestroyContext;
   t.hostGetSurfaceKind = GLSurface_HostGetKind;
   t.hostIsPersistentBuffer = GLManager_IsSRGBDecodable;
   t.hostSurfaceCopy = GLDraw_HostSurfaceCopy;
   t.hostCopyWholeSurface = GLDraw_HostCopyWholeSurface;
   t.hostSurfaceCopyRegion = GLDraw_HostSurfaceCopyRegion;
   t.hostCopyWholeSurfaceAlt = GLDraw_HostCopyWholeSurfaceAlt;
   t.hostCopyMipLevel = GLDraw_HostCopyMipLevel;
   t.hostSurfaceCopyUnbound = GLManager_SurfaceCopyUnbound;
   t.hostGenerateMipmaps = GLManager_GenerateMipmaps;
   t.hostGenerateMipmapsBound = GLDraw_HostGenerateMipmapsBound;
   t.hostDestroyShader = GLManager_DestroyShader;
   t.hostClear = GLDraw_HostClear;
   t.hostClearRenderTargetView = GLDraw_HostClearRenderTargetView;
   t.hostClearRenderTargetViewBox = GLDraw_HostClearRenderTargetViewBox;
   t.hostClearDepthStencilView = GLDraw_HostClearDepthStencilView;
   t.hostClearUAViewUint = GLDraw_HostClearUAViewUint;
   t.hostClearUAViewFloat = GLDraw_HostClearUAViewFloat;
   t.hostClearUAViewBox = GLDraw_HostClearUAViewBox;
   t.hostDefineShader = GLManager_DefineShader;
   t.hostDefineSampler = GLSampler_HostDefine;
   t.hostDestroySampler = GLSampler_HostDestroy;
   t.hostRop3Blt = GLManagerUtil_Rop3Fill;
   t.hostGetCaps = GLManager_GetHostCaps;
   t.hostDraw = GLDraw_HostDraw;
   t.hostDrawIndexed = GLDraw_HostDrawIndexed;
   t.hostDrawInstanced = GLDraw_HostDrawInstanced;
   t.hostDrawInstancedIndirect = GLDraw_HostDrawInstancedIndirect;
   t.hostDrawIndexedInstanced = GLDraw_HostDrawIndexedInstanced;
   t.hostDrawIndexedInstancedIndirect = GLDraw_HostDrawIndexedInstancedIndirect;
   t.hostDrawAuto = GLDraw_HostDrawAuto;
   t.hostDispatch = GLDraw_HostDispatch;
   t.hostDispatchIndirect = GLDraw_HostDispatchIndirect;
   t.hostDefineSurface = GLSurface_HostDefine;
   // Points to the wrapper above and not to GLSurface_HostDestroy, because only the wrapper raises
   // the surface-destroyed dirty flag.
   t.hostDestroySurface = GLManager_DestroySurface;
   t.hostDefineView = GLTextureView_HostDefine;
   t.hostDestroyView = GLTextureView_HostDestroy;
   t.hostSetStructureCount = GLManager_SetStructureCount;
   t.hostCopyStructureCount = GLManager_CopyStructureCount;
   t.hostGetStructureCount = GLManager_GetStructureCount;
   t.hostDefineStreamOutput = GLStreamOutput_HostDefine;
   t.hostDestroyStreamOutput = GLStreamOutput_HostDestroy;
   t.hostSetStreamOutputBufferState = GLStreamOutput_HostSetBufferState;
   t.hostGetStreamOutputBufferState = GLStreamOutput_HostGetBufferState;
   t.hostTransferFromBuffer = GLManager_TransferFromBuffer;
   t.hostTransferFromBufferBound = GLDraw_HostTransferFromBufferBound;
   t.hostDefineBlendState = GLBlendState_Define;
   t.hostDestroyBlendState = GLBlendState_Destroy;
   return t;
}

} // namespace


extern "C" {
// The functions above pass this table's address before its definition, relying on an earlier
// declaration. It is const, so slots cannot be swapped at run time; choices that depend on the
// host must be made inside the functions.
const KVRRenderOps GLRendererOps = MakeRenderOps();
// GLRenderer_Start passes this table to Shim3D_Start by address; having static storage, it
// outlives every start and stop.
const KVRHostOps GLRendererHostOps = MakeHostOps();
}
