/*
 * shimLog.cpp --
 *
 *    Diagnostic dumps of the 3D shim's state at level info: what is dirty
 *    in a context, a host view and a surface's description. No path of
 *    the shim calls them; they serve debugging.
 */

#include <stdio.h>
#include <string.h>

#include "kvrRenderOps.h"
#include "log.h"
#include "shimInt.h"
#include "svga3dFormat.h"
#include "vm_assert.h"

namespace {

// Indexed by stage number. The same number selects a bit in the dirty stageMask and a row in the
// per-stage arrays, so the order here must match theirs or the dump labels one stage's state with
// another's name.
const char *const stageNames[SHIM_NUM_STAGES] = {
   "VS", "PS", "GS", "HS", "DS", "CS",
};

/* Names of the render-state slots, by slot number. */
const char *const renderStateNames[SHIM_NUM_RENDER_STATES] = {
   "zEnable", "zWriteEnable", "alphaTestEnable", "stencilEnable",
   "pointSpriteEnable", "stencilRef", "stencilMask", "stencilWriteMask",
   "pointSize", "clipPlaneEnable", "fillMode", "linePattern", "cullMode",
   "zFunc", "alphaFunc", "stencilFunc", "stencilFail", "stencilZFail",
   "stencilPass", "alphaRef", "frontWinding", "scissorTestEnable",
   "ccwStencilFunc", "ccwStencilFail", "ccwStencilZFail", "ccwStencilPass",
   "slopeScaleDepthBias", "depthBias", "multiSampleAA", "multiSampleMask",
   "lineWidth", "depthClipEnable", "pixelAtHalfInteger",
   "primitiveRestartEnable", "primitiveRestartIndex", "depthBiasClamp",
   "provokingVertexLast", "lineMode", "forcedSampleCount",
};

// Indexed by the topology value and read through NameOf, so the order must follow the numeric
// values. Value 1 prints TRIANGLELIST, and 12, one past the last entry, prints UNKNOWN.
const char *const topologyNames[] = {
   "INVALID", "TRIANGLELIST", "POINTLIST", "LINELIST", "LINESTRIP",
   "TRIANGLESTRIP", "TRIANGLEFAN", "LINELIST_ADJ", "LINESTRIP_ADJ",
   "TRIANGLELIST_ADJ", "TRIANGLESTRIP_ADJ", "1_CONTROL_POINT_PATCH",
};

// Names for the kind field of a surface record, by value. This is a different numbering from the
// SHIM_SURFACE_* kinds that LogView gets from the host.
const char *const surfaceKindNames[] = {
   "TYPE_HOSTED", "TYPE_SVGA_2D", "TYPE_SVGA_3D", "TYPE_SVGA_TEMP",
   "TYPE_SVGA_VO", "TYPE_SVGA_SCREEN", "TYPE_SVGA_SCREENDMA",
   "TYPE_VGA_SCREEN", "TYPE_SWB_SCREENCOMP", "TYPE_SWB_WINCOMP",
   "TYPE_SWB_SCREENTEMP", "TYPE_SHIM", "TYPE_PCIPLUGIN", "TYPE_REPLAY",
};

// Indexed by the usage value of a surface record. A new usage must be added at its own numeric
// position, not merely at the end.
const char *const usageNames[] = {
   "USAGE_DEFAULT", "USAGE_STATIC", "USAGE_DYNAMIC", "USAGE_STAGING",
   "USAGE_INDIRECT", "USAGE_STAGING_UPLOAD", "USAGE_STAGING_DOWNLOAD",
   "USAGE_STAGING_COPY",
};

// Indexed by the dimension value of a surface record. Values of 6 and up print as UNKNOWN.
const char *const dimensionNames[] = {
   "DIM_BUFFER", "DIM_TEXTURE1D", "DIM_TEXTURE2D", "DIM_TEXTURE3D",
   "DIM_TEXTURECUBE", "DIM_BUFFEREX",
};

// Pairs a flag bit with its printed name. LogFlags tests and clears one entry at a time, so each
// entry should hold a single bit that no other entry in its table uses.
struct FlagName {
   uint32 bit;
   const char *name;
};

// Table order is print order. A bit without an entry is not lost, since LogFlags prints what is
// left over in hex.
const FlagName bindFlagNames[] = {
   { 0x1, "BIND_VB" }, { 0x2, "BIND_IB" }, { 0x4, "BIND_CB" },
   { 0x8, "BIND_SR" }, { 0x10, "BIND_SO" }, { 0x20, "BIND_RT" },
   { 0x40, "BIND_DS" }, { 0x80, "BIND_TB" }, { 0x100, "BIND_UA" },
   { 0x200, "BIND_LO" },
};

// Covers bits 0x1 to 0x800 without a gap, so a hex remainder of 0x1000 or more means flags that
// have no name here.
const FlagName miscFlagNames[] = {
   { 0x1, "AUTOGEN" }, { 0x2, "DECODE_RT" }, { 0x4, "SWB_SCREEN" },
   { 0x8, "SWB_WINDOW" }, { 0x10, "MULTISMAPLE" },
   { 0x20, "DECODE_BUFFER_OUT" }, { 0x40, "SHIM_MS" },
   { 0x80, "ALLOW_RAW_VIEWS" }, { 0x100, "BUFFER_STRUCTURED" },
   { 0x200, "ATOMIC_COUNTER" }, { 0x400, "DRAWINDIRECT_ARGS" },
   { 0x800, "RESOURCE_CLAMP" },
};


// Takes the table by reference so that N is deduced from its real length. The bounds check
// therefore follows the table when entries are added, and passing a plain pointer does not
// compile.
template <size_t N>
const char *
NameOf(const char *const (&names)[N], uint32 i)
{
   return i < N ? names[i] : "UNKNOWN";
}


// Prints one view as its surface plus whatever narrows it. A zero handle means nothing is bound.
// The surface id in the view's key must have a surface record, because its fields are read
// directly.
void
LogView(uint64 handle)
{
   if (handle == 0) {
      Log_Info("        view = NULL\n");
      return;
   }

   // A handle the shim has no entry for still gets printed as a raw value, so it can be matched
   // against other output.
   const ShimViewEntry *entry = ShimFindView(handle);
   if (entry == NULL) {
      Log_Info("        view = %p\n", (void *)(uintptr_t)handle);
      return;
   }

   const ShimViewKey &k = entry->key;
   const KVRSurfaceRecord *surface = KVRRenderOps_GetSurface(k.sid);
   const char *format = SVGA3dUtil_FormatName(k.format);

   // The kind decides which sizes mean something: a buffer or 1D surface shows its width, a volume
   // adds height and depth. Buffers print the word BUFFER in place of a format. A new host surface
   // kind needs its own case here, or it ends in NOT_REACHED.
   switch (ShimHost().hostGetSurfaceKind(k.sid)) {
   case SHIM_SURFACE_BUFFER:
      Log_Info("        resource sid %u = %u %s\n", k.sid, surface->width,
               "BUFFER");
      break;
   case SHIM_SURFACE_1D:
      Log_Info("        resource sid %u  = %u %s\n", k.sid, surface->width,
               format);
      break;
   case SHIM_SURFACE_2D:
      Log_Info("        resource sid %u = %ux%u %s\n", k.sid, surface->width,
               surface->height, format);
      break;
   case SHIM_SURFACE_VOLUME:
      Log_Info("        resource sid %u = %ux%ux%u %s\n", k.sid,
               surface->width, surface->height, surface->depth, format);
      break;
   case SHIM_SURFACE_CUBE:
      Log_Info("        resource sid %u = %ux%u CUBE %s\n", k.sid,
               surface->width, surface->height, format);
      break;
   default:
      NOT_REACHED();
   }
   if (k.forceSrgb) {
      Log_Info("        forceSrgb = 1\n");
   }
   // The mip range is printed only when the view does not cover the whole chain. The end is
   // inclusive: firstMip 2 with mipCount 3 prints 2..4.
   if (k.firstMip != 0 || k.mipCount != surface->numMipLevels) {
      Log_Info("        levels = %u..%u\n", k.firstMip,
               k.firstMip + k.mipCount - 1);
   }
   // Same rule for array layers, compared with the surface's arraySize.
   if (k.firstLayer != 0 || k.layerCount != surface->arraySize) {
      Log_Info("        layers = %u..%u\n", k.firstLayer,
               k.firstLayer + k.layerCount - 1);
   }
}


// Prints a slot as hex and then as a float or an integer. The slot carries no type here, so the
// choice is guessed from the bits. The slot must be below SHIM_NUM_RENDER_STATES, since it indexes
// renderStateNames unchecked.
void
LogRenderState(const ShimRenderState *rs, uint32 slot)
{
   uint32 value = Shim3D_ReadRenderStateSlot(rs, slot);
   // These are the exponent bits of an IEEE single. 0x3f800000 gives 127 and prints as 1 through
   // the float branch, while a small integer such as 1 gives 0 and prints as an integer.
   // 0xffffffff gives 0xff and prints as -1. An integer of 0x00800000 or more can show up as a
   // float, so the hex value is the one to rely on.
   uint32 exponent = (value >> 23) & 0xff;

   if (exponent != 0 && exponent != 0xff) {
      float f;
      // Copies the bits rather than casting the pointer, which would break the aliasing rules.
      memcpy(&f, &value, sizeof f);
      Log_Info("    %20s = 0x%08x %.9g\n", renderStateNames[slot], value,
               (double)f);
   } else {
      Log_Info("    %20s = 0x%08x %i\n", renderStateNames[slot], value,
               (int32)value);
   }
}


// Builds the whole line in a buffer so that it reaches the log in one call. With bindFlagNames,
// 0x1001 becomes "BIND_VB | 0x1000" and 0x21 becomes "BIND_VB | BIND_RT | 0x0".
void
LogFlags(const char *label, uint32 value, const FlagName *names, size_t count)
{
   char line[512];
   // snprintf returns the length it wanted to write, so used is a valid offset only while the text
   // fits. The longest line from the present tables is about 210 characters; much larger tables
   // need a larger buffer.
   size_t used = (size_t)snprintf(line, sizeof line, "    %s = ", label);

   for (size_t i = 0; i < count; i++) {
      if (value & names[i].bit) {
         used += (size_t)snprintf(line + used, sizeof line - used, "%s | ",
                                  names[i].name);
         // Clearing each named bit leaves only the unnamed ones for the final hex value.
         value &= ~names[i].bit;
      }
   }
   snprintf(line + used, sizeof line - used, "0x%x", value);
   Log_Info("%s\n", line);
}


// Shared walk for constant buffers, samplers and shader resources. The flag must be one of those
// three dirty bits, and any other value is treated as shader resources.
void
LogStages(const ShimContextState *st, const ShimDirtyState *dirty,
          uint32 flag)
{
   for (uint32 s = 0; s < SHIM_NUM_STAGES; s++) {
      const ShimStageDirty &d = dirty->stages[s];
      // Stages with nothing dirty of the requested sort are skipped, so their heading is not
      // printed either.
      bool any = flag == SHIM_DIRTY_CONSTANT_BUFFERS ? d.constantBufferMask :
                 flag == SHIM_DIRTY_SAMPLERS ? d.samplerMask :
                 (d.shaderResourceMask[0] | d.shaderResourceMask[1]) != 0;
      if (!any) {
         continue;
      }
      Log_Info("    %s:\n", stageNames[s]);
      for (uint32 i = 0; i < SHIM_MAX_SHADER_RESOURCES; i++) {
         if (flag == SHIM_DIRTY_CONSTANT_BUFFERS) {
            // The loop is bounded by the shader resource limit, so the other two sorts check their
            // own limit first. That check must precede the shift, as shifting 1u by 32 or more is
            // undefined.
            if (i < SHIM_MAX_CONSTANT_BUFFERS &&
                (d.constantBufferMask & (1u << i))) {
               const ShimConstantBufferBinding &cb = st->constantBuffers[s][i];
               Log_Info("      constantBuffers[%u].sid = %d, offset = %d "
                        "size = %d\n", i, (int32)cb.sid, (int32)cb.offset,
                        (int32)cb.size);
            }
         } else if (flag == SHIM_DIRTY_SAMPLERS) {
            if (i < SHIM_MAX_SAMPLERS && (d.samplerMask & (1u << i))) {
               Log_Info("      samplers[%u] = %p\n", i,
                        (void *)(uintptr_t)st->resources[s][i].sampler);
            }
         } else if (d.shaderResourceMask[i / 64] & (1ull << (i % 64))) {
            Log_Info("      shaderResources[%u]:\n", i);
            LogView(st->resources[s][i].view);
         }
      }
   }
}

} // namespace


void
Shim3D_LogView(uint64 view)
{
   LogView(view);
}


// Reads the context without clearing any dirty bits, so a dump does not change what is still
// pending. Each bit in flags opens a section, and finer masks or counts then pick the slots within
// it. An unknown context id prints nothing.
void
Shim3D_LogDirtyState(uint32 cid)
{
   const ShimContext *ctx = ShimGetContext(cid);
   if (ctx == NULL) {
      return;
   }
   const ShimContextState *st = &ctx->state;
   const ShimDirtyState *dirty = &ctx->dirty;
   uint32 flags = dirty->flags;

   Log_Info("dirtyState:\n");
   if (flags & SHIM_DIRTY_SHADERS) {
      Log_Info("  shaders:\n");
      for (uint32 s = 0; s < SHIM_NUM_STAGES; s++) {
         // Ids are printed signed, so one with all bits set reads as -1.
         if (dirty->stageMask & (1u << s)) {
            Log_Info("    %s.shaderId = %d\n", stageNames[s],
                     (int32)st->shaders[s].shaderId);
         }
      }
   }
   if (flags & SHIM_DIRTY_CONSTANT_BUFFERS) {
      Log_Info("  shaderconstbuffers:\n");
      LogStages(st, dirty, SHIM_DIRTY_CONSTANT_BUFFERS);
   }
   if (flags & SHIM_DIRTY_SHADER_RESOURCES) {
      Log_Info("  shaderResources:\n");
      LogStages(st, dirty, SHIM_DIRTY_SHADER_RESOURCES);
   }
   if (flags & SHIM_DIRTY_SAMPLERS) {
      Log_Info("  samplers:\n");
      LogStages(st, dirty, SHIM_DIRTY_SAMPLERS);
   }
   if (flags & SHIM_DIRTY_BUFFERS) {
      Log_Info("  inputAssembly:\n    indexBuffer = { buffer: %d, stride: %u, "
               "offset: %u}\n    indexBufferFormat = %s\n",
               (int32)st->indexBuffer.sid, st->indexBuffer.stride,
               st->indexBuffer.offset,
               SVGA3dUtil_FormatName(st->indexBufferFormat));
      // The count is clamped to the array size, as in the loops below. Slots with no buffer bound
      // are passed over without a line.
      for (uint32 i = 0; i < dirty->vertexBufferCount &&
                         i < SHIM_MAX_VERTEX_BUFFERS; i++) {
         const ShimBufferBinding &vb = st->vertexBuffers[i];
         if (vb.sid != SHIM_ID_NONE) {
            Log_Info("    vertexBuffers[%u] = { buffer: %d, stride: %u, "
                     "offset: %u}\n", i, (int32)vb.sid, vb.stride, vb.offset);
         }
      }
   }
   // A dirty layout that is NULL leaves out the whole section, heading included.
   if ((flags & SHIM_DIRTY_ELEMENT_LAYOUT) && st->elementLayout != NULL) {
      const ShimElementLayout *layout = st->elementLayout;
      Log_Info("  elementLayout:\n");
      for (uint32 i = 0; i < layout->count && i < 32; i++) {
         const SVGA3dInputElementDesc &e = layout->elements[i];
         Log_Info("    vertexElements[%u]:\n      inputSlot: %u\n"
                  "      alignedByteOffset: %u\n      format: %s\n"
                  "      inputSlotClass: %u\n      instanceDataStepRate: %u\n"
                  "      inputRegister: %i\n", i, e.inputSlot,
                  e.alignedByteOffset, SVGA3dUtil_FormatName(e.format),
                  e.inputSlotClass, e.instanceDataStepRate, e.inputRegister);
      }
   }
   if (flags & SHIM_DIRTY_RENDER_STATES) {
      Log_Info("  renderStates:\n");
      for (uint32 slot = 0; slot < SHIM_NUM_RENDER_STATES; slot++) {
         // The mask is 64 bits wide because there are more than 32 slots; with a plain 1u the
         // shift would be undefined from pixelAtHalfInteger, slot 32, onwards.
         if (dirty->renderStateMask & (1ull << slot)) {
            LogRenderState(&st->renderState, slot);
         }
      }
   }
   if (flags & SHIM_DIRTY_BLEND_STATE) {
      Log_Info("  blendState: = %p\n", (void *)(uintptr_t)st->blendState);
   }
   if (flags & SHIM_DIRTY_TOPOLOGY) {
      Log_Info("  topology: %s\n", NameOf(topologyNames, st->topology));
   }
   // The depth-stencil view shares this dirty bit with the colour targets, so it is printed even
   // when the target count is zero.
   if (flags & SHIM_DIRTY_RENDER_TARGETS) {
      for (uint32 i = 0; i < dirty->renderTargetCount &&
                         i < SHIM_MAX_RENDER_TARGETS; i++) {
         Log_Info("  renderTargetViews[%u]:\n", i);
         LogView(st->renderTargetViews[i]);
      }
      Log_Info("  depthStencilView:\n");
      LogView(st->depthStencilView);
   }
   if (flags & SHIM_DIRTY_UA_VIEWS) {
      for (uint32 i = 0; i < dirty->uaViewCount && i < SHIM_MAX_UA_VIEWS; i++) {
         Log_Info("  uaViews[%u]:\n", i);
         LogView(st->uaViews[i]);
      }
   }
   if (flags & SHIM_DIRTY_VIEWPORTS) {
      for (uint32 i = 0; i < dirty->viewportCount &&
                         i < SHIM_MAX_VIEWPORTS; i++) {
         const ShimViewport &v = st->viewports[i];
         Log_Info("  viewports[%u]\n    x = %f\n    y = %f\n    width = %f\n"
                  "    height = %f\n    minDepth = %f\n    maxDepth = %f\n",
                  i, (double)v.x, (double)v.y, (double)v.width,
                  (double)v.height, (double)v.minDepth, (double)v.maxDepth);
      }
   }
   if (flags & SHIM_DIRTY_SCISSOR_RECTS) {
      // Scissor rectangles have their own count but share the viewport limit.
      for (uint32 i = 0; i < dirty->scissorRectCount &&
                         i < SHIM_MAX_VIEWPORTS; i++) {
         const ShimScissorRect &r = st->scissorRects[i];
         Log_Info("  scissorRects[%u]\n    left = %d\n    top = %d\n"
                  "    right = %d\n    bottom = %d\n", i, r.left, r.top,
                  r.right, r.bottom);
      }
   }
   if (flags & SHIM_DIRTY_STREAM_OUTPUT) {
      Log_Info("  streamOut\n");
   }
   if (flags & SHIM_DIRTY_PREDICATION) {
      Log_Info("   predication\n");
   }
}


// Prints the shim's own record for the surface, without asking the host. The id must belong to a
// surface that has a record.
void
Shim3D_LogSurface(uint32 sid)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);

   Log_Info("--> kvrType = %s\n    usage = %s\n    dimension = %s\n"
            "    format = %s (%d)\n    numMipLevels = %u\n"
            "    multisampleCount = %u\n    size = {%u %u %u}\n"
            "    arraySize = %u\n", NameOf(surfaceKindNames, s->kind),
            NameOf(usageNames, s->usage), NameOf(dimensionNames, s->dimension),
            SVGA3dUtil_FormatName(s->format), (int32)s->format,
            s->numMipLevels, s->multisampleCount, s->width, s->height,
            s->depth, s->arraySize);
   LogFlags("bindFlags", s->bindFlags, bindFlagNames, ARRAYSIZE(bindFlagNames));
   LogFlags("miscFlags", s->miscFlags, miscFlagNames, ARRAYSIZE(miscFlagNames));
}
