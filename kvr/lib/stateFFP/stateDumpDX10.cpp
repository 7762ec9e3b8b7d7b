/*
 * stateDumpDX10.cpp --
 *
 *    The DX10-level state block of a context as JSON on one line, and a
 *    token array as the body of a C array initializer, both for
 *    diagnostics. Every binding slot prints whatever the counts say.
 */

#include <stdarg.h>
#include <string.h>

#include "shaderDump.h"
#include "shaderDumpInt.h"
#include "svga3dFormat.h"
#include "svgaCmdUtil.h"

namespace {

void Print(DynBuf *buf, const char *fmt, ...) PRINTF_LIKE(2, 3);

/* One piece through a 2048-byte buffer; a piece that does not fit is dropped. */
void
Print(DynBuf *buf, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ShaderDump_AppendV(buf, 2048, true, fmt, args);
   va_end(args);
}

/* An id, or null for none. */
void
PrintId(DynBuf *buf, uint32 id)
{
   if (id == SHIM_ID_NONE) {
      Print(buf, "null");
   } else {
      Print(buf, "%u", id);
   }
}

void
PrintIdList(DynBuf *buf, const uint32 *ids, uint32 count)
{
   Print(buf, "[");
   for (uint32 i = 0; i < count; i++) {
      if (i > 0) {
         Print(buf, ", ");
      }
      PrintId(buf, ids[i]);
   }
   Print(buf, "]");
}

void
PrintBufferBinding(DynBuf *buf, ShimBufferBinding b)
{
   Print(buf, "{ \"buffer\": ");
   PrintId(buf, b.sid);
   Print(buf, ", \"stride\": %u, \"offset\": %u }", b.stride, b.offset);
}

void
PrintShaderStage(DynBuf *buf, const DXStageState &stage)
{
   Print(buf, "{ \"shaderId\": %u, \"constantBuffers\": [", stage.shaderId);
   for (uint32 i = 0; i < SHIM_MAX_CONSTANT_BUFFERS; i++) {
      const ShimConstantBufferBinding cb = stage.constantBuffers[i];
      Print(buf, "%s{ \"sid\": ", i == 0 ? "" : ", ");
      PrintId(buf, cb.sid);
      Print(buf, ", \"offsetInBytes\": %u, \"sizeInBytes\": %u }", cb.offset, cb.size);
   }
   Print(buf, "], \"shaderResources\": ");
   uint32 views[SHIM_MAX_SHADER_RESOURCES];
   memcpy(views, stage.shaderResourceViewIds, sizeof views);
   PrintIdList(buf, views, SHIM_MAX_SHADER_RESOURCES);
   Print(buf, ", \"samplers\": [");
   for (uint32 i = 0; i < SHIM_MAX_SAMPLERS; i++) {
      uint32 sampler = stage.samplerIds[i];
      Print(buf, "%s%u", i == 0 ? "" : ", ", sampler);
   }
   /* The state block keeps no code size: the shader table has it. */
   Print(buf, "], \"codeSize\": %u }", 0u);
}

}  // namespace

char *
StateDumpDX10_ToJSON(const DXContextState *state)
{
   /* The block is packed: its members are read by value. */
   const DXContextState *s = state;
   DynBuf buf;
   DynBuf_Init(&buf);

   /* Storage order VS, PS, GS, HS, DS, CS; printed VS, PS, GS, DS, HS, CS. */
   static const struct { const char *key; uint32 stage; } stages[] = {
      {"{ \"VS\": ", 0}, {", \"PS\": ", 1}, {", \"GS\": ", 2},
      {", \"DS\": ", 4}, {", \"HS\": ", 3}, {", \"CS\": ", 5},
   };
   Print(&buf, "{ \"shader\": ");
   for (const auto &st : stages) {
      Print(&buf, "%s", st.key);
      PrintShaderStage(&buf, s->stages[st.stage]);
   }
   Print(&buf, "}");

   Print(&buf, ", \"inputAssembly\": { \"layout\": %u, \"vertexBuffers\": [",
         s->elementLayoutId);
   for (uint32 i = 0; i < SHIM_MAX_VERTEX_BUFFERS; i++) {
      if (i > 0) {
         Print(&buf, ", ");
      }
      PrintBufferBinding(&buf, s->vertexBuffers[i]);
   }
   Print(&buf, "], \"indexBuffer\": ");
   PrintBufferBinding(&buf, s->indexBuffer);
   Print(&buf, ", \"indexBufferFormat\": { \"value\": %u, \"text\": \"%s\" }",
         s->indexBufferFormat, SVGA3dUtil_FormatName(s->indexBufferFormat));
   Print(&buf, ", \"topology\": { \"value\": %u, \"text\": \"%s\" } }", s->topology,
         SVGA3dUtil_PrimitiveName(s->topology & 0xFF));

   Print(&buf, ", \"renderState\": { \"blend\": %u, \"blendFactor\": [%.9g, %.9g, %.9g, %.9g]",
         s->blendStateId, double(s->blendFactor[0]), double(s->blendFactor[1]),
         double(s->blendFactor[2]), double(s->blendFactor[3]));
   Print(&buf, ", \"sampleMask\": %u, \"depthStencil\": %u, \"stencilRef\": %u, "
         "\"rasterizer\": %u, \"depthStencilView\": %u, \"renderTargetViews\": ",
         s->sampleMask, s->depthStencilStateId, s->stencilRef, s->rasterizerStateId,
         s->depthStencilViewId);
   uint32 views[SHIM_MAX_RENDER_TARGETS];
   memcpy(views, s->renderTargetViewIds, sizeof views);
   PrintIdList(&buf, views, SHIM_MAX_RENDER_TARGETS);
   Print(&buf, " }");

   Print(&buf, ", \"streamOut\": { \"targets\": [%u, %u, %u, %u], \"soid\": ",
         s->streamOutTargets[0], s->streamOutTargets[1], s->streamOutTargets[2],
         s->streamOutTargets[3]);
   PrintId(&buf, s->streamOutputId);
   Print(&buf, " }");

   Print(&buf, ", \"viewports\": [");
   for (uint32 i = 0; i < SHIM_MAX_VIEWPORTS; i++) {
      const ShimViewport v = s->viewports[i];
      Print(&buf, "%s{ \"x\": %.9g, \"y\": %.9g, \"width\": %.9g, \"height\": %.9g, "
            "\"minDepth\": %.9g, \"maxDepth\": %.9g }", i == 0 ? "" : ", ", double(v.x),
            double(v.y), double(v.width), double(v.height), double(v.minDepth),
            double(v.maxDepth));
   }
   /* The viewport and scissor counts are the two bytes after the viewports. */
   Print(&buf, "], \"numViewports\": %u, \"numScissorRects\": %u, \"scissorRects\": [",
         uint32(s->spare0 & 0xFF), uint32(s->spare0 >> 8));
   for (uint32 i = 0; i < SHIM_MAX_VIEWPORTS; i++) {
      const ShimScissorRect r = s->scissorRects[i];
      Print(&buf, "%s{ \"left\": %d, \"top\": %d, \"right\": %d, \"bottom\": %d }",
            i == 0 ? "" : ", ", r.left, r.top, r.right, r.bottom);
   }
   Print(&buf, "], \"predication\": { \"queryId\": ");
   PrintId(&buf, s->predication.queryId);
   Print(&buf, ", \"predicateValue\": %u } }", s->predication.value);
   return DynBuf_DetachString(&buf);
}

char *
StateDumpDX10_TokensAsArrayText(const uint32 *tokens, uint32 wordCount)
{
   DynBuf buf;
   DynBuf_Init(&buf);
   Print(&buf, "binary\n[] = {");
   for (uint32 i = 0; i < wordCount; i++) {
      Print(&buf, "%s0x%08x,", i % 6 == 0 ? "\n   " : " ", tokens[i]);
   }
   Print(&buf, "\n};\n");
   return DynBuf_DetachString(&buf);
}
