/*
 * shimWideLines.cpp --
 *
 *    Lines wider than the host draws. Around a draw whose line width
 *    exceeds the host's limit, a generated geometry program replaces each
 *    line segment (or, in line fill mode, each triangle edge) with a quad,
 *    and the draw's fill and cull modes are set so that the quads are
 *    drawn whole. The undo after the draw puts the context back.
 *
 *    The geometry programs are built per vertex program, from the outputs
 *    that program declared, one per variant: aliased or smooth widening,
 *    lines or triangle edges. A vertex program's record keeps them until
 *    its shader is destroyed.
 */

#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRendererCaps.h"
#include "log.h"
#include "shimInt.h"
#include "zarnEmit.h"
#include "zarnShaders.h"

namespace {

const uint32 NONE = SHIM_ID_NONE;
const uint32 INITIAL_RECORDS = 512;
const uint32 MAX_RECORDS = SHIM_MAX_SHADER_IDS;
const float LARGE_HOST_LIMIT = 10.0f;
/* The largest floats below 1.5 and 3.0. */
const float ALIASED_FLOOR = 1.49999988f;
const float SMOOTH_FLOOR = 2.99999976f;

const uint32 TOPOLOGY_TRIANGLELIST = 1;
const uint32 TOPOLOGY_LINELIST = 3;
const uint32 TOPOLOGY_LINESTRIP = 4;
const uint32 TOPOLOGY_TRIANGLESTRIP = 5;
const uint32 TOPOLOGY_TRIANGLEFAN = 6;
const uint8 FILL_LINE = 2;
const uint8 FILL_SOLID = 3;
const uint8 CULL_NONE = 1;
const uint8 CULL_FRONT = 2;
const uint8 CULL_FRONT_AND_BACK = 4;
const uint8 FRONT_CCW = 2;
const uint8 LINE_SMOOTH = 2;
const uint32 CONSTANTS_SIZE = 16;

/* The dirty flags of the replaced state. */
const uint32 DIRTY_REPLACED = SHIM_DIRTY_CONSTANT_BUFFERS | SHIM_DIRTY_SHADERS;


ShimWideLines &
State(void)
{
   return shim3D.wideLines;
}


ShimWideLineRecord *
FindRecord(uint32 shaderId)
{
   ShimWideLines &wl = State();

   return shaderId < wl.capacity ? wl.records[shaderId] : NULL;
}


/* Grows the table so that id fits; false when it cannot. */
bool
GrowTable(uint32 id)
{
   ShimWideLines &wl = State();

   if (id < wl.capacity) {
      return true;
   }
   if (id >= MAX_RECORDS) {
      return false;
   }
   uint32 capacity = std::min(id * 3 / 2, MAX_RECORDS);
   capacity = std::max(capacity, id + 1);
   ShimWideLineRecord **table = static_cast<ShimWideLineRecord **>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, capacity, sizeof *table));
   memcpy(table, wl.records, wl.capacity * sizeof *table);
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, wl.records);
   wl.records = table;
   wl.capacity = capacity;
   return true;
}


void
FreeRecord(uint32 shaderId, bool destroyPrograms)
{
   ShimWideLines &wl = State();
   ShimWideLineRecord *record = FindRecord(shaderId);

   if (record == NULL) {
      return;
   }
   wl.records[shaderId] = NULL;
   if (destroyPrograms) {
      for (int16 id : record->geometryProgramIds) {
         if (id >= 0) {
            ShimDestroyHostShader((uint32)id);
         }
      }
   }
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, record);
}


/* The geometry program of a variant, built on first use; ~0 on failure. */
uint32
GeometryProgram(ShimWideLineRecord *record, bool smooth, bool edges)
{
   uint32 variant = (smooth ? 1 : 0) + (edges ? 2 : 0);

   if (record->geometryProgramIds[variant] >= 0) {
      return (uint32)record->geometryProgramIds[variant];
   }
   if (ShimShaderIdsExhausted()) {
      return NONE;
   }
   const ZarnSemanticRecord *semantics =
      reinterpret_cast<const ZarnSemanticRecord *>(record->semantics);
   uint32 *words =
      edges ? ZarnShaders_BuildWideEdgeGS(semantics, record->outputCount,
                                          smooth ? 1 : 0)
            : ZarnShaders_BuildWideLineGS(semantics, record->outputCount,
                                          smooth ? 1 : 0);
   if (words == NULL) {
      return NONE;
   }
   uint32 id = ShimAllocShaderId();
   ZarnCompiledProgram program = {};
   program.words = words;
   ShimHost().hostDefineShader(SHIM_STAGE_GS, id, &program, NULL);
   ZarnEmit_FreeProgram(words);
   record->geometryProgramIds[variant] = (int16)id;
   return id;
}


/*
 * The constants of the geometry program, written when they changed.
 * False when they could not be written.
 */
bool
WriteConstants(const ShimContextState *st, float lineWidth, bool smooth,
               float sign)
{
   ShimWideLines &wl = State();
   float w = ShimWideLineWidth(lineWidth, smooth, sign);
   float width = st->viewports[0].width;
   float height = st->viewports[0].height;

   if (wl.uploaded && w == wl.lastWidth && smooth == (wl.lastSmooth != 0) &&
       width == wl.lastViewportWidth && height == wl.lastViewportHeight) {
      return true;
   }
   float c[4];
   if (smooth) {
      c[0] = -w / width;
      c[1] = w / height;
      c[2] = 1.0f / width;
      c[3] = 1.0f / height;
   } else {
      c[0] = w / width;
      c[1] = w / height;
      c[2] = width;
      c[3] = height;
   }
   if (ShimWriteBuffer(wl.constants, 0, c, sizeof c,
                       KVR_MAP_WRITE | KVR_MAP_DISCARD)) {
      wl.lastWidth = w;
      wl.lastViewportWidth = width;
      wl.lastViewportHeight = height;
      wl.lastSmooth = smooth;
      wl.uploaded = 1;
      return true;
   }
   return false;
}


void
MarkReplaced(ShimDirtyState *dirty, uint32 flags)
{
   dirty->flags |= flags;
   dirty->stageMask |= 1u << SHIM_STAGE_GS;
   dirty->stages[SHIM_STAGE_GS].constantBufferMask |= 1u;
   dirty->renderStateMask |=
      1ull << SHIM_RS_FILLMODE | 1ull << SHIM_RS_CULLMODE;
}

} // namespace


float
ShimWideLineWidth(float lineWidth, bool smooth, float sign)
{
   if (!smooth) {
      return roundf(lineWidth) * sign;
   }
   float w = lineWidth > 1.0f ? truncf((lineWidth + 0.875f) * 8.0f) / 8.0f
                              : 1.875f;
   return w * sign;
}


void
ShimWideLinesStart(void)
{
   ShimWideLines &wl = State();

   memset(&wl, 0, sizeof wl);
   wl.constants = NONE;
   if (!kvrConfig.kvr_shim_wideLines ||
       !(shim3D.caps.maxAliasedLineWidth < LARGE_HOST_LIMIT)) {
      return;
   }
   wl.aliasedThreshold = std::max(shim3D.caps.maxAliasedLineWidth,
                                  ALIASED_FLOOR);
   wl.smoothThreshold = std::max(shim3D.caps.maxSmoothLineWidth, SMOOTH_FLOOR);
   wl.records = static_cast<ShimWideLineRecord **>(KVRMemMgr_SafeCalloc(
      KVRMEMPOOL_SHIM3D, INITIAL_RECORDS, sizeof *wl.records));
   wl.capacity = INITIAL_RECORDS;
   wl.enabled = 1;
}


/* The host's own stop destroys the shaders; only the records go here. */
void
ShimWideLinesStop(void)
{
   ShimWideLines &wl = State();

   if (!wl.enabled) {
      return;
   }
   for (uint32 id = 0; id < wl.capacity; id++) {
      FreeRecord(id, false);
   }
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, wl.records);
   ShimDestroyOwnSurface(&wl.constants);
   memset(&wl, 0, sizeof wl);
}


void
ShimWideLinesRecord(uint32 shaderId, uint32 count, const uint8 (*semantics)[3])
{
   ShimWideLines &wl = State();

   if (!wl.enabled) {
      return;
   }
   FreeRecord(shaderId, true);
   if (count == 0 || count > 255 || !GrowTable(shaderId)) {
      return;
   }
   ShimWideLineRecord *record = static_cast<ShimWideLineRecord *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof *record + 3 * count));
   std::fill(std::begin(record->geometryProgramIds),
             std::end(record->geometryProgramIds), (int16)-1);
   record->outputCount = (uint8)count;
   memcpy(record->semantics, semantics, 3 * count);
   wl.records[shaderId] = record;
}


void
ShimWideLinesForget(uint32 shaderId)
{
   if (State().enabled) {
      FreeRecord(shaderId, true);
   }
}


bool
ShimWideLineCheck(ShimContext *ctx, ShimWideLineUndo *undo)
{
   ShimWideLines &wl = State();
   ShimContextState *st = &ctx->state;
   ShimRenderState *rs = &st->renderState;

   memset(undo, 0, sizeof *undo);
   bool smooth = rs->lineMode == LINE_SMOOTH;
   if (!wl.enabled ||
       !(rs->lineWidth > (smooth ? wl.smoothThreshold : wl.aliasedThreshold))) {
      return false;
   }

   bool edges;
   uint8 cull = rs->cullMode;
   float sign = 1.0f;
   switch (st->topology) {
   case TOPOLOGY_TRIANGLELIST:
   case TOPOLOGY_TRIANGLESTRIP:
   case TOPOLOGY_TRIANGLEFAN:
      if (rs->fillMode != FILL_LINE) {
         return false;
      }
      edges = true;
      undo->fillChanged = 1;
      break;
   case TOPOLOGY_LINELIST:
   case TOPOLOGY_LINESTRIP:
      edges = false;
      if (cull == CULL_FRONT || cull == CULL_FRONT_AND_BACK) {
         cull = CULL_NONE;
         undo->cullChanged = 1;
      }
      undo->fillChanged = rs->fillMode != FILL_SOLID;
      sign = rs->frontWinding == FRONT_CCW ? 1.0f : -1.0f;
      break;
   default:
      return false;
   }

   if (st->shaders[SHIM_STAGE_GS].shaderId != NONE && st->streamOutput == 0) {
      if (!wl.warned) {
         wl.warned = 1;
         Log_Warning("Wide lines not supported for a state combination at "
                     "draw time.\n");
      }
      return false;
   }
   ShimWideLineRecord *record = FindRecord(st->shaders[SHIM_STAGE_VS].shaderId);
   if (record == NULL) {
      return false;
   }
   uint32 program = GeometryProgram(record, smooth, edges);
   if (program == NONE) {
      return false;
   }
   if (wl.constants == NONE) {
      if (wl.constantsFailed) {
         return false;
      }
      wl.constants = ShimDefineBuffer(CONSTANTS_SIZE, KVR_BIND_CONSTANT_BUFFER, 0);
      if (wl.constants != NONE) {
         Log_Info("ShimWideLines: Created KVRSurfaceID: %u.", wl.constants);
      }
   }
   /*
    * A buffer that cannot be made or never takes its first constants is
    * given up: lines are drawn as the host draws them from then on.
    */
   if (wl.constants == NONE ||
       !WriteConstants(st, rs->lineWidth, smooth, sign)) {
      if (!wl.uploaded) {
         ShimDestroyOwnSurface(&wl.constants);
         wl.constantsFailed = 1;
         Log_Warning("ShimWideLines: the constant buffer could not be made; wide lines are "
                     "drawn as the host draws them.\n");
      }
      return false;
   }

   undo->savedFillMode = rs->fillMode;
   undo->savedCullMode = rs->cullMode;
   undo->savedGeometryProgram = st->shaders[SHIM_STAGE_GS].shaderId;
   undo->savedConstants = st->constantBuffers[SHIM_STAGE_GS][0];
   undo->dirtyFlags = DIRTY_REPLACED |
      (undo->fillChanged || undo->cullChanged ? SHIM_DIRTY_RENDER_STATES : 0);
   MarkReplaced(&ctx->dirty, undo->dirtyFlags);
   st->shaders[SHIM_STAGE_GS].shaderId = program;
   rs->fillMode = FILL_SOLID;
   rs->cullMode = cull;
   st->constantBuffers[SHIM_STAGE_GS][0] = { wl.constants, 0, CONSTANTS_SIZE };
   return true;
}


void
ShimWideLineRestore(ShimContext *ctx, const ShimWideLineUndo *undo)
{
   ShimContextState *st = &ctx->state;

   if (undo->dirtyFlags == 0) {
      return;
   }
   MarkReplaced(&ctx->dirty, undo->dirtyFlags);
   st->renderState.fillMode = undo->savedFillMode;
   st->renderState.cullMode = undo->savedCullMode;
   /* ~0 but for a geometry program drawn with stream output. */
   st->shaders[SHIM_STAGE_GS].shaderId = undo->savedGeometryProgram;
   st->constantBuffers[SHIM_STAGE_GS][0] = undo->savedConstants;
}
