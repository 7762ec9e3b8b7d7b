/*
 * shimMS.cpp --
 *
 *    Copies of the samples of a multisample image from and to one client
 *    image per sample, for hosts that cannot upload or download
 *    multisample surfaces themselves. Each sample goes through a
 *    single-sample surface of its own: a write uploads the client image
 *    into it and draws it into the multisample image with only that
 *    sample enabled; a read draws the sample out of the multisample image
 *    into it and downloads it. Depth is copied by a depth pass and, when
 *    the format has stencil, by a stencil pass that writes one bit at a
 *    time.
 */

#include <string.h>

#include <algorithm>
#include <iterator>

#include "kvrMemMgr.h"
#include "kvrRendererCaps.h"
#include "log.h"
#include "shimInt.h"

namespace {

// Marks a surface that was not made. The teardown in CopySamples skips sample surfaces that still
// hold it.
const uint32 NONE = SHIM_ID_NONE;
const uint32 MODE_WRITE = 0;
const uint32 MODE_READ = 1;
const uint16 CLEAR_STENCIL = 2;
// Size in bytes of the four 32-bit words WriteConstants fills; the two must change together.
const uint32 CONSTANTS_SIZE = 16;

/* Typeless colour formats and the twin a sample copy views them as. */
const uint32 colourCopyFormats[][2] = {
   { 46, 47 }, { 49, 51 }, { 53, 54 }, { 57, 58 }, { 64, 65 }, { 67, 70 },
   { 72, 73 }, { 75, 77 }, { 83, 85 }, { 87, 89 }, { 92, 94 }, { 101, 136 },
   { 103, 137 }, { 105, 138 }, { 107, 143 }, { 110, 144 }, { 114, 141 },
   { 116, 142 },
};

/* Depth formats: typeless, depth-read and stencil-read formats (0: none). */
const uint32 depthCopyFormats[][4] = {
   { 134, 87, 88, 0 }, { 76, 75, 131, 0 }, { 61, 60, 62, 63 },
   { 80, 79, 81, 82 }, { 8, 87, 88, 0 }, { 7, 75, 131, 0 },
   { 9, 79, 81, 82 }, { 120, 79, 81, 82 }, { 38, 79, 81, 0 },
   { 10, 79, 81, 82 }, { 118, 87, 88, 0 }, { 119, 79, 81, 0 },
};


/* The formats a copy views the multisample surface and its samples with. */
struct CopyFormats {
   bool isDepth;
   bool hasStencil;
   uint32 colour;            /* colour copies */
   uint32 depth;             /* depth read, depth copies */
   uint32 stencil;           /* stencil read, 0: no stencil pass */
};


// A colour format always succeeds: one listed in colourCopyFormats is viewed as its twin, such as
// 46 as 47, and any other as itself. A depth format must be listed in depthCopyFormats, or the
// result is false and CopySamples refuses the copy. Format 61, for example, gives depth 62 and, if
// its descriptor has the stencil flag, stencil 63.
bool
ChooseFormats(uint32 format, CopyFormats *out)
{
   uint32 flags = SVGA3dSurface_GetDesc(format)->blockFlags;

   *out = {};
   out->isDepth = (flags & SVGA3D_BLOCK_DEPTH) != 0;
   out->hasStencil = (flags & SVGA3D_BLOCK_STENCIL) != 0;
   out->colour = format;
   if (!out->isDepth) {
      for (const auto &row : colourCopyFormats) {
         if (row[0] == format) {
            out->colour = row[1];
         }
      }
      return true;
   }
   for (const auto &row : depthCopyFormats) {
      if (row[0] == format) {
         out->depth = row[2];
         // A zero here, from the descriptor or from the table, makes CopySamples run the depth
         // pass alone.
         out->stencil = out->hasStencil ? row[3] : 0;
         return true;
      }
   }
   return false;
}


/* The working record of one copy. */
struct SampleCopy {
   uint32 mode;
   SurfaceImageRef image;    /* the multisample image */
   KVRSurfaceRecord surface;
   SurfaceExtent extent;
   // Length of the client's image array and of the part of sampleSurfaces in use; entry s of both
   // belongs to sample s.
   uint32 samples;
   CopyFormats formats;
   bool arrays;              /* the array variants of the programs */
   uint32 temporary = NONE;  /* stands in for a surface that cannot be used */
   SurfaceImageRef drawn;    /* the image the draws read or write */
   uint32 sampleSurfaces[SHIM_MAX_SAMPLE_COPIES];
   // One zeroed context state per pass, owned by the copy and freed at its end. The second stays
   // NULL when there is no stencil pass.
   ShimContextState *blocks[2] = {};
   ShimDirtyState dirty;
   uint64 blendState = 0;
   // When depth is written, both entries hold the same depth-stencil view, which must then be
   // destroyed only once.
   uint64 views[2] = {};     /* of the drawn image, by pass */
};


const KVRRenderOps &
Shadow(void)
{
   return kvrRenderOpsState.dispatch.shadow;
}


// Views one mip level and one layer, with the dimension the host reports for the surface. Callers
// take 0 as failure and pass any other handle to DestroyView when done.
uint64
DefineView(uint32 kind, uint32 sid, uint32 format, uint32 mip, uint32 layer)
{
   ShimViewDesc desc = {};
   desc.kind = kind;
   desc.sid = sid;
   desc.format = format;
   desc.dimension = ShimHost().hostGetSurfaceKind(sid);
   desc.firstMip = mip;
   desc.mipCount = 1;
   desc.firstLayer = layer;
   desc.layerCount = 1;
   return ShimHost().hostDefineView(&desc);
}


// Clearing the handle lets the teardown call this for a view that was never made, and makes a
// second call do nothing.
void
DestroyView(uint64 *view)
{
   if (*view != 0) {
      ShimHost().hostDestroyView(*view);
      *view = 0;
   }
}


uint16
TargetBind(const SampleCopy &op)
{
   return KVR_BIND_SHADER_RESOURCE | (op.formats.isDepth ? KVR_BIND_DEPTH_STENCIL
                                                         : KVR_BIND_RENDER_TARGET);
}


uint32
DefineTexture(const SampleCopy &op, uint32 samples)
{
   return KVRRenderOps_DefineSurface(
      &Shadow(), TargetBind(op), 0, KVR_DIMENSION_2D, 0, KVR_SURFACE_KIND_SHIM,
      op.surface.format, 1, samples, samples > 1 ? op.surface.multisamplePattern : 0,
      samples > 1 ? op.surface.qualityLevel : 0,
      SurfaceExtent{ op.extent.width, op.extent.height, 1 }, 1, 0, NULL);
}


void
CopyImage(ShimContext *own, const SurfaceImageRef &src,
          const SurfaceImageRef &dst, const SurfaceExtent &e)
{
   SurfaceCopyBox box = { 0, 0, 0, e.width, e.height, 1, 0, 0, 0 };
   ShimHost().hostSurfaceCopy(own->id, &own->state, &own->dirty, &src, &dst,
                              &box, 0);
}


/* The rows of a pass: colour or depth (pass 0), stencil (pass 1). */
uint32
PassRow(const SampleCopy &op, uint32 pass)
{
   // Each depth or stencil row is followed by its array variant, so reads use rows 13 to 16 and
   // writes rows 23 to 26.
   uint32 second = op.arrays ? 1 : 0;

   if (!op.formats.isDepth) {
      // The array rows begin 3 after the plain ones, so format classes must stay within 0 to 2.
      // Reading an array image of class 1 gives 7 + 3 + 1 = 11; writing it gives 17 + 3 + 1 = 21.
      uint32 base = op.mode == MODE_READ ? 7 : 17;
      return base + (op.arrays ? 3 : 0) + ShimFormatClass(op.formats.colour);
   }
   uint32 base = op.mode == MODE_READ ? 13 : 23;
   return base + 2 * pass + second;
}


uint32
PassFormat(const SampleCopy &op, uint32 pass)
{
   if (!op.formats.isDepth) {
      return op.formats.colour;
   }
   return pass == 0 ? op.formats.depth : op.formats.stencil;
}


bool
WriteConstants(uint32 sample, uint32 mask)
{
   const uint32 values[4] = { sample, mask, 0, 0 };
   // Discarding gives the buffer fresh contents for each draw, so draws already issued keep the
   // sample and mask they were issued with.
   return ShimWriteBuffer(shim3D.blit.msConstants, 0, values, sizeof values,
                          KVR_MAP_WRITE | KVR_MAP_DISCARD);
}


/* One draw of a pass; the record's dirty state is all dirty before it. */
void
DrawSample(SampleCopy &op, uint32 pass, uint32 sample, uint32 mask,
           uint64 source, uint64 target)
{
   ShimContextState *st = op.blocks[pass];
   ShimRenderState *rs = &st->renderState;

   Shim3D_MarkAllDirty(&op.dirty);
   // A failure skips this draw without a report, and the copy goes on with the next one.
   if (!ShimSetBlitState(PassRow(op, pass), st, &op.dirty) ||
       !WriteConstants(sample, mask)) {
      return;
   }
   // These settings follow ShimSetBlitState so that they hold over whatever the row put into the
   // block. The viewport spans the whole mip, matching the size of the sample surfaces.
   st->viewports[0] = { 0.0f, 0.0f, (float)op.extent.width,
                        (float)op.extent.height, 0.0f, 1.0f };
   st->resources[SHIM_STAGE_PS][0].view = source;
   st->constantBuffers[SHIM_STAGE_PS][0] = { shim3D.blit.msConstants, 0,
                                             CONSTANTS_SIZE };
   st->blendState = op.blendState;
   // The slot not in use is cleared, so a draw has either a colour target or a depth target, not
   // both.
   if (op.formats.isDepth) {
      st->renderTargetViews[0] = 0;
      st->depthStencilView = target;
   } else {
      st->renderTargetViews[0] = target;
      st->depthStencilView = 0;
   }
   // A write may touch only its own sample of the multisample target: sample 2 gives mask 4. A
   // read draws into a single-sample surface and needs no such limit.
   rs->multiSampleMask = op.mode == MODE_WRITE ? 1u << sample : 0xFFFFFFFF;
   // Limits the draw to the bit the program was given as its mask, so the bits written by the
   // earlier draws of this sample survive.
   if (pass == 1) {
      rs->stencilWriteMask = mask;
   }
   ShimHost().hostDraw(shim3D.ownContext, st, &op.dirty, 4, 0);
   // Records that the GPU reads the constant buffer as of this draw, since the draw does not go
   // through code here that would note it.
   KVRRenderOps_GetSurface(shim3D.blit.msConstants)->gpuReadSeq =
      KVRRenderOps_CurrentStamp();
}


void
RunPass(SampleCopy &op, uint32 pass)
{
   uint32 format = PassFormat(op, pass);
   uint32 viewKind = op.formats.isDepth ? SHIM_VIEW_DEPTH_STENCIL
                                        : SHIM_VIEW_RENDER_TARGET;

   // Each sample gets a short-lived view of its own surface, while the view of the multisample
   // image is shared by the whole pass. A write reads from the former and draws to the latter; a
   // read swaps the two roles.
   for (uint32 s = 0; s < op.samples; s++) {
      uint32 sid = op.sampleSurfaces[s];
      uint64 view;
      if (op.mode == MODE_WRITE) {
         view = DefineView(SHIM_VIEW_SHADER_RESOURCE, sid, format, 0, 0);
      } else {
         // A depth target is viewed in the surface's own format; the depth-read and stencil-read
         // formats serve only the side that a program samples.
         view = DefineView(viewKind, sid,
                           op.formats.isDepth ? op.surface.format : format, 0, 0);
      }
      // A sample whose view fails is left out, and the others are still copied.
      if (view == 0) {
         continue;
      }
      uint64 source = op.mode == MODE_WRITE ? view : op.views[pass];
      uint64 target = op.mode == MODE_WRITE ? op.views[pass] : view;
      if (pass == 0) {
         DrawSample(op, pass, s, 0, source, target);
      } else {
         // The stencil bits are gathered one draw at a time, so the fresh surface must start from
         // 0 for untouched bits to end as 0. Clearing inside the bit loop would lose the bits
         // already drawn.
         if (op.mode == MODE_READ) {
            ShimHost().hostClearDepthStencilView(shim3D.ownContext,
                                                 op.blocks[pass], &op.dirty,
                                                 view, CLEAR_STENCIL, 0, 0.0f);
         }
         // Bit 3, for instance, is drawn with mask 8. A 4-sample image with stencil thus takes 4
         // depth draws and 32 stencil draws.
         for (uint32 bit = 0; bit < 8; bit++) {
            DrawSample(op, pass, s, 1u << bit, source, target);
         }
      }
      DestroyView(&view);
   }
}


/* Views of the drawn image, one per pass; false when none can be drawn. */
bool
MakeViews(SampleCopy &op, uint32 passes)
{
   for (uint32 pass = 0; pass < passes; pass++) {
      uint32 format = PassFormat(op, pass);
      if (op.mode == MODE_READ) {
         op.views[pass] = DefineView(SHIM_VIEW_SHADER_RESOURCE, op.drawn.sid,
                                     format, op.drawn.mipmap, op.drawn.face);
      } else if (op.formats.isDepth) {
         // One depth-stencil view serves both the depth and the stencil pass of a write, so pass 1
         // borrows the view of pass 0. A read needs two, because depth and stencil are sampled
         // through different formats.
         op.views[pass] = pass == 0 ? DefineView(SHIM_VIEW_DEPTH_STENCIL,
                                                 op.drawn.sid, op.surface.format,
                                                 op.drawn.mipmap, op.drawn.face)
                                    : op.views[0];
      } else {
         op.views[pass] = DefineView(SHIM_VIEW_RENDER_TARGET, op.drawn.sid,
                                     format, op.drawn.mipmap, op.drawn.face);
      }
      // Views made before the failure stay in the record, and the teardown of CopySamples destroys
      // them.
      if (op.views[pass] == 0) {
         return false;
      }
   }
   return true;
}


uint64
DefineBlendState(void)
{
   // Source times one plus target times zero stores the drawn value as it is. Alpha-to-coverage is
   // off, as it would let the alpha value decide which samples are written.
   KVRHostBlendTarget targets[8] = {};
   targets[0].srcBlend = targets[0].srcBlendAlpha = 2;   /* ONE */
   targets[0].destBlend = targets[0].destBlendAlpha = 1; /* ZERO */
   targets[0].blendOp = targets[0].blendOpAlpha = 1;     /* ADD */
   targets[0].renderTargetWriteMask = 0xF;
   return ShimHost().hostDefineBlendState(0, 0, targets, 1);
}


void
CopySamples(uint32 mode, const SurfaceImageRef *image, const SDrawImage *images,
            uint32 count)
{
   const KVRSurfaceRecord *record = ShimFindSurface(image->sid);
   ShimContext *own = ShimGetContext(shim3D.ownContext);

   if (record == NULL || own == NULL || count == 0) {
      return;
   }
   // Levels and layers count from 0, so an image with 5 mip levels accepts 0 to 4.
   if (image->mipmap >= record->numMipLevels || image->face >= record->arraySize) {
      ShimRefuse("surface image", image->sid);
      return;
   }
   /* More samples than the copy's working storage holds are refused. */
   if (count > SHIM_MAX_SAMPLE_COPIES ||
       record->multisampleCount > SHIM_MAX_SAMPLE_COPIES) {
      ShimRefuse("sample count", std::max(count, record->multisampleCount));
      return;
   }

   SampleCopy op;
   op.mode = mode;
   op.image = *image;
   // The helpers work from this copy of the record, not from the table's entry, while the shim
   // defines further surfaces.
   op.surface = *record;
   op.extent = KVRRenderOps_MipExtent(record, image->mipmap);
   op.samples = count;
   if (!ChooseFormats(record->format, &op.formats)) {
      ShimRefuse("sample-copy format", record->format);
      return;
   }
   op.arrays = record->arraySize >= 2;
   uint32 passes = op.formats.isDepth && op.formats.stencil != 0 ? 2 : 1;
   // Must come before anything that can lead to the teardown, which takes every other value for a
   // surface to download and destroy.
   std::fill(std::begin(op.sampleSurfaces), std::end(op.sampleSurfaces), NONE);

   // The image can be drawn directly only if it was created with the binding this direction needs.
   // Otherwise a temporary with the same sample count takes its place, and as that has a single
   // level and layer, the drawn image becomes mip 0, face 0.
   uint16 direct = mode == MODE_READ ? KVR_BIND_SHADER_RESOURCE
                                     : (op.formats.isDepth ? KVR_BIND_DEPTH_STENCIL
                                                           : KVR_BIND_RENDER_TARGET);
   op.drawn = op.image;
   if ((record->bindFlags & direct) == 0) {
      op.temporary = DefineTexture(op, record->multisampleCount);
      op.drawn = { op.temporary, 0, 0 };
   }
   for (uint32 pass = 0; pass < passes; pass++) {
      op.blocks[pass] = static_cast<ShimContextState *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof(ShimContextState)));
      ShimInitShimContextState(op.blocks[pass]);
   }
   ShimEmptyRanges(&op.dirty);
   Shim3D_MarkAllDirty(&op.dirty);

   // A trial write that shows the constant buffer works before views and surfaces are made. On
   // failure the code still runs through the teardown, which frees the state blocks and the
   // temporary.
   bool ready = shim3D.blit.msConstants != NONE && WriteConstants(0, 0);
   if (!ready) {
      Log_Warning("Unable to create MSAA blit constant buffer!\n");
   } else {
      op.blendState = DefineBlendState();
      ready = MakeViews(op, passes);
   }
   if (ready) {
      if (mode == MODE_READ && op.temporary != NONE) {
         // The temporary starts without the image's contents, so a read has to fill it before the
         // first draw samples it.
         CopyImage(own, op.image, op.drawn, op.extent);
      }
      for (uint32 s = 0; s < op.samples; s++) {
         op.sampleSurfaces[s] = DefineTexture(op, 1);
         if (mode == MODE_WRITE) {
            SurfaceImageRef ref = { op.sampleSurfaces[s], 0, 0 };
            SurfaceCopyBox box = { 0, 0, 0, op.extent.width, op.extent.height,
                                   1, 0, 0, 0 };
            KVRRenderOps_TableUpload(&Shadow(), &images[s], &ref, 0, &box);
         }
      }
      for (uint32 pass = 0; pass < passes; pass++) {
         RunPass(op, pass);
      }
   }

   /* Tear down. */
   DestroyView(&op.views[0]);
   // A write's second entry is the view just destroyed through the first one; only a read owns a
   // second view.
   if (op.views[1] != 0 && passes == 2 && mode == MODE_READ) {
      DestroyView(&op.views[1]);
   }
   // Brings the drawn samples back from the temporary. It has to follow all passes and precede the
   // destruction of the temporary.
   if (ready && mode == MODE_WRITE && op.temporary != NONE) {
      CopyImage(own, op.drawn, op.image, op.extent);
   }
   for (uint32 s = 0; s < op.samples; s++) {
      if (op.sampleSurfaces[s] == NONE) {
         continue;
      }
      // Downloads wait until both passes are done, so depth and stencil arrive together. If the
      // copy was not ready, no sample surface exists and the client images stay untouched.
      if (mode == MODE_READ) {
         SurfaceImageRef ref = { op.sampleSurfaces[s], 0, 0 };
         SurfaceCopyBox box = { 0, 0, 0, op.extent.width, op.extent.height, 1,
                                0, 0, 0 };
         KVRRenderOps_TableDownload(&Shadow(), &ref, &images[s], &box);
      }
      ShimDestroyOwnSurface(&op.sampleSurfaces[s]);
   }
   ShimDestroyOwnSurface(&op.temporary);
   if (op.blendState != 0) {
      ShimHost().hostDestroyBlendState(op.blendState);
   }
   for (ShimContextState *block : op.blocks) {
      if (block != NULL) {
         KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, block);
      }
   }
   // The draws ran in the shim's own context with the blocks of this copy, so the host no longer
   // holds what own->state describes. Marking everything dirty has it sent again at the next use.
   Shim3D_MarkAllDirty(&own->dirty);
}

} // namespace


// Image s goes to sample s of the destination, so the array must hold count entries.
void
ShimMS_WriteSamples(const SDrawImage *images, uint32 count,
                    const SurfaceImageRef *dst)
{
   CopySamples(MODE_WRITE, dst, images, count);
}


// Sample s of the source lands in image s; the array must hold count entries, each describing
// client memory to write to.
void
ShimMS_ReadSamples(const SurfaceImageRef *src, const SDrawImage *images,
                   uint32 count)
{
   CopySamples(MODE_READ, src, images, count);
}
