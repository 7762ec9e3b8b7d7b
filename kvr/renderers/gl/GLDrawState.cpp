/*
 * GLDrawState.cpp --
 *
 *    The state a guest draw sends before the GL draw call: the pending
 *    dirty record is walked step by step and only what it marks (or what
 *    a context switch, a program change or a preceding dispatch forces)
 *    is applied, through the cached GL state. Beside it the resolution of
 *    the render targets into the attachment slots and the end of a draw.
 */

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GLBlendState.h"
#include "GLContext.h"
#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLShaderInt.h"
#include "GLShaderTypesInt.h"
#include "GLStreamOutput.h"
#include "GLTextureView.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "svga3dFormat.h"
#include "svga3dSurface.h"
#include "ulvoTables.h"

namespace {

// Topology and render-state values as the guest sends them; they are compared with
// state->topology, rs.fillMode and rs.cullMode directly, before any mapping to GL enums.
constexpr uint32 kPointList = 2;         /* SVGA3D_PRIMITIVE_POINTLIST */
constexpr uint32 kFirstPatchList = 11;   /* one control point */
constexpr uint32 kLastPatchList = 42;
constexpr uint32 kFillPoint = 1;
constexpr uint32 kCullNone = 1;
/* Bytes of the widest uncompressed texel the GL reads back (four 32-bit components). */
constexpr size_t kWidestTransferTexel = 16;
// Bits tested in a view's dsFlags: each turns off the writes of its own aspect, depth or stencil,
// while the test on that aspect stays as the render state has it.
constexpr uint8 kReadOnlyDepth = 0x1;    /* depth-stencil view flags */
constexpr uint8 kReadOnlyStencil = 0x2;
// The last graphics stage itself, not one past it: the loops use <=, and the texture and
// constant-buffer calls take it as their last stage. ProgramCounterViews takes an end instead and
// is given kGraphicsLast + 1.
constexpr uint32 kGraphicsLast = GLPROGRAM_GRAPHICS_STAGES - 1;
/* A scissor test state the per-index cache below set unevenly. */
constexpr uint8 kScissorMixed = 2;

// Turns a render-state slot number into its bit of the 64-bit renderStateMask. The slot must be
// below 64, as a wider shift is undefined.
constexpr uint64 Bit(uint32 slot) { return 1ull << slot; }

/* The render-state bits of the stencil functions, operations, masks and reference. */
constexpr uint64 kStencilBits =
   Bit(SHIM_RS_STENCILREF) | Bit(SHIM_RS_STENCILMASK) | Bit(SHIM_RS_STENCILWRITEMASK) |
   Bit(SHIM_RS_STENCILFUNC) | Bit(SHIM_RS_STENCILFAIL) | Bit(SHIM_RS_STENCILZFAIL) |
   Bit(SHIM_RS_STENCILPASS) | Bit(SHIM_RS_CCWSTENCILFUNC) | Bit(SHIM_RS_CCWSTENCILFAIL) |
   Bit(SHIM_RS_CCWSTENCILZFAIL) | Bit(SHIM_RS_CCWSTENCILPASS);

/* What the draw path keeps between draws besides the manager's flags. */
struct DrawLocal {
   // startInstance of the last draw that got through GLDrawSendState. Without base-instance
   // support the vertex input depends on it, so a different value forces the input to be set up
   // again.
   uint32 lastBaseInstance = 0;
   int32 lastVertexIdAdjust = 0;
   uint16 scissorMask = 0;        /* indexes with the scissor test on, when mixed */
   // A high-water mark that only grows: once a draw has used four rectangles, later draws go on
   // sending at least four, within the GL's limit, so none keeps an outdated value.
   uint32 scissorCount = 0;       /* scissor rectangles applied so far */
   // GLDraw_ResolveRenderTargets sets these in the middle of a draw. Written to the pending record
   // alone they would be lost in the reset that ends GLDrawSendState.
   uint32 deferredFlags = 0;      /* raised again after the pending record's reset */
   bool discardLogged = false;
   /* What the last patch step was set up for: an indexed draw, its vertex count. */
   bool patchIndexed = false;
   // The vertex count of the last patch setup. A larger draw needs a new setup, while a smaller
   // one can go on using what is there.
   uint32 patchVertices = 0;
};

// A single instance for all guest contexts: its values describe what was last sent to the GL, not
// what one context asked for, and they outlive a context switch.
DrawLocal local;


// View handles in the shim state are pointers stored as 64-bit integers. Zero becomes nullptr,
// which callers have to test for; no lookup or check of the handle takes place here.
inline GLTextureView *
ViewOf(uint64 handle)
{
   return reinterpret_cast<GLTextureView *>(static_cast<uintptr_t>(handle));
}


// Returns a reference, so the same call reads and writes a flag. The flags persist between draws
// and are refreshed only when the state they derive from is marked dirty.
inline uint8 &
Flag(uint32 index)
{
   return glManager.drawFlags[index];
}


/* The shader-resource and sampler masks of every stage changed. */
void
MarkTextureBindings(ShimDirtyState &d)
{
   // Fills the masks for 16 samplers and 128 shader resources per stage. The summary flags have to
   // be raised with them, because GLDrawSendState looks at the flags to decide whether the texture
   // steps run at all.
   for (ShimStageDirty &s : d.stages) {
      s.samplerMask = 0xFFFF;
      s.shaderResourceMask[0] = s.shaderResourceMask[1] = ~0ull;
   }
   d.flags |= SHIM_DIRTY_SHADER_RESOURCES | SHIM_DIRTY_SAMPLERS;
}


/* A buffer view that covers only part of its buffer. */
bool
IsPartialBufferView(const GLTextureView *view)
{
   return view != nullptr && view->viewType == GLVIEW_RENDER_TARGET && view->partialRange &&
          (view->dimension == GLVIEW_DIM_BUFFER || view->dimension == GLVIEW_DIM_EXBUFFER);
}


/* A render-target view of a buffer keeps its first element and count in the byte fields. */
inline uint32
FirstElement(const GLTextureView *view)
{
   // For these views the field counts elements, not bytes, so it can be used directly as an x
   // coordinate in the viewport and scissor arithmetic.
   return view->byteOffset;
}


inline uint32
ElementCount(const GLTextureView *view)
{
   return view->byteSize;
}


/* The shaders' clip-distance outputs of the last stage before rasterisation. */
uint8
ProgramClipDistances(const GLProgram *program)
{
   // Searched from the stage nearest the rasteriser backwards. The first stage present decides the
   // result, even if it writes no clip distances, because outputs of earlier stages do not reach
   // clipping.
   static const uint32 kOrder[] = { ZARN_PROGRAM_GEOMETRY, ZARN_PROGRAM_DOMAIN,
                                    ZARN_PROGRAM_VERTEX };
   for (uint32 stage : kOrder) {
      const GLShaderZarnShader *shader = program->key.head.shaders[stage];
      if (shader == nullptr) {
         continue;
      }
      uint32 mask = 0;
      for (uint32 o = 0; o < shader->info.outputCount; o++) {
         const GLShaderZarnSlot &slot = shader->info.outputs[o];
         if (GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_CLIP_DISTANCE && slot.semanticIndex < 2) {
            // Each semantic index carries four distances, so index 1 with component mask 0x3 gives
            // 0x30. Limiting the index to 0 and 1 keeps the result within eight bits.
            mask |= GLSHADER_SLOT_MASK(slot) << (4 * slot.semanticIndex);
         }
      }
      return uint8(mask);
   }
   return 0;
}


/* The unordered-access views with hidden counters that the program's shaders declare. */
uint64
ProgramCounterViews(const GLProgram *program, uint32 firstStage, uint32 endStage)
{
   // The range is half open: endStage itself is not visited. Stages without a shader add nothing.
   uint64 mask = 0;
   for (uint32 s = firstStage; s < endStage; s++) {
      const GLShaderZarnShader *shader = program->key.head.shaders[s];
      if (shader != nullptr) {
         mask |= shader->scan.counterViews;
      }
   }
   return mask;
}


/*
 * Viewports and scissor rectangles.
 */

struct ScissorRect {
   int32 left, top, right, bottom;
};


bool
Integral(float v)
{
   // A fractional viewport edge makes this false, and the caller then adds a scissor rectangle.
   // NaN compares unequal to itself and so also counts as not integral.
   return std::floor(v) == v;
}


/* The scissor test of each index, through a cache shared with the plain switch. */
void
ApplyScissorTests(uint16 mask, uint32 count)
{
   // The shared cache holds 0 or 1 when all 16 indexes agree, and that value is widened here to a
   // full mask. Only in the mixed state does local.scissorMask hold the per-index truth.
   uint8 &cached = glStateCache.scissorTest;
   uint16 known = cached == kScissorMixed ? local.scissorMask : cached ? 0xFFFF : 0;
   if (!ulvoExt_GL_ARB_viewport_array.supported) {
      // Without viewport arrays there is one scissor test for everything, so only index 0 counts
      // and the ordinary cached toggle handles it.
      GLState_SetToggle(GLSTATE_SCISSOR_TEST, (mask & 1) != 0);
      return;
   }
   for (uint32 i = 0; i < count; i++) {
      const bool on = (mask >> i) & 1;
      // Only indexes whose state differs cost a GL call. Indexes from count upwards are left as
      // they are, and known keeps recording their real state.
      if (((known >> i) & 1) != on) {
         if (on) {
            ulvo_glEnablei(GL_SCISSOR_TEST, i);
         } else {
            ulvo_glDisablei(GL_SCISSOR_TEST, i);
         }
         known = uint16(on ? known | (1u << i) : known & ~(1u << i));
      }
   }
   // The cache returns to a plain on or off only when all 16 indexes agree. Turning on index 0
   // alone from an all-off state gives 0x0001, which is stored as mixed.
   if (known == 0xFFFF || known == 0) {
      cached = known != 0;
   } else {
      cached = kScissorMixed;
      local.scissorMask = known;
   }
}


/* Viewports (from the pending record's count) and the scissor rectangles. */
void
ApplyViewportsAndScissors(const ShimContextState *state, const GLTextureView *partial)
{
   // Reads the merged pending record, not the caller's: its counts say how many viewports and
   // rectangles changed, while the values themselves come from state.
   const ShimDirtyState &d = glManager.dirty;
   const bool array = ulvoExt_GL_ARB_viewport_array.supported;
   const uint32 maxViewports = array ? std::clamp(glManager.maxViewports, 1u, 16u) : 1u;
   ShimViewport vps[SHIM_MAX_VIEWPORTS];
   // A partial buffer view needs viewport 0 sent even if the guest changed none, since its range
   // is folded into that viewport.
   const uint32 vpCount =
      std::min<uint32>(std::max<uint32>(d.viewportCount, partial != nullptr ? 1 : 0),
                       maxViewports);
   // All entries are copied, not just vpCount of them, because the scissor loop below can run
   // further than the viewport loop. Negative sizes become zero, as GL rejects them.
   for (uint32 i = 0; i < SHIM_MAX_VIEWPORTS; i++) {
      vps[i] = state->viewports[i];
      vps[i].width = std::max(vps[i].width, 0.0f);
      vps[i].height = std::max(vps[i].height, 0.0f);
   }
   // Moves viewport 0 onto the view's elements. With first element 100, count 50 and a guest
   // viewport at x 0 of width 800, it becomes x 100, width 50.
   if (partial != nullptr) {
      vps[0].x += float(FirstElement(partial));
      vps[0].width = std::min(vps[0].width, float(ElementCount(partial)));
   }
   const ShimViewport &v0 = state->viewports[0];
   // Taken from the guest's own viewport 0, before the clamp and the shift for a partial view.
   // Only a width or height of exactly 1 selects 0.99.
   glManager.viewportScale = v0.width == 1.0f || v0.height == 1.0f ? 0.99f : 1.0f;

   // Viewports are sent only when they changed or a partial view alters them; the scissor part
   // below runs on every call, since it also depends on the viewport edges.
   if ((d.flags & SHIM_DIRTY_VIEWPORTS) != 0 || partial != nullptr) {
      for (uint32 i = 0; i < vpCount; i++) {
         const ShimViewport &v = vps[i];
         if (array) {
            ulvo_glViewportIndexedf(i, v.x, v.y, v.width, v.height);
            ulvo_glDepthRangeIndexed(i, v.minDepth, v.maxDepth);
         } else {
            // The non-indexed call takes integers, so fractions are cut off towards zero and only
            // viewport 0 has an effect.
            ulvo_glViewport(GLint(v.x), GLint(v.y), GLsizei(v.width), GLsizei(v.height));
            ulvo_glDepthRange(v.minDepth, v.maxDepth);
         }
      }
   }

   const bool enabled = state->renderState.scissorTestEnable != 0;
   const uint32 needed = std::max<uint32>(d.viewportCount, d.scissorRectCount);
   // Covers what this record marks and what earlier draws used, at least one rectangle and at most
   // what the GL offers. If an earlier draw used 4 and this one marks 1, 4 are sent again.
   const uint32 count = std::min(std::max({ needed, local.scissorCount, 1u }), maxViewports);
   local.scissorCount = std::max(local.scissorCount, needed);
   GLint rects[SHIM_MAX_VIEWPORTS][4];
   uint16 mask = 0;
   for (uint32 i = 0; i < count; i++) {
      const ShimViewport &v = vps[i];
      const ShimScissorRect &s = state->scissorRects[i];
      ScissorRect r = { s.left, s.top, s.right, s.bottom };
      bool on = enabled;
      // A viewport with a fractional edge gets a scissor box around its truncated edges even if
      // the guest has the test off. For x 0.5 and width 100 the box runs from 0 to 100.
      if (!Integral(v.x) || !Integral(v.y) || !Integral(v.x + v.width) ||
          !Integral(v.y + v.height)) {
         ScissorRect b = { int32(v.x), int32(v.y), int32(v.x + v.width), int32(v.y + v.height) };
         if (enabled) {
            // With the guest's test on, both limits must hold, so the box is cut down to the
            // guest's rectangle rather than replacing it.
            b = { std::max(b.left, r.left), std::max(b.top, r.top), std::min(b.right, r.right),
                  std::min(b.bottom, r.bottom) };
         }
         r = b;
         on = true;
      }
      // The partial range applies to index 0 alone, matching the viewport shift above. The test is
      // forced on so that no element outside the view can be written.
      if (i == 0 && partial != nullptr) {
         const int32 first = int32(FirstElement(partial));
         const int32 last = first + int32(ElementCount(partial));
         if (!on) {
            // No rectangle is in force yet, so the guest's may hold anything. The view's elements
            // and the viewport's height are used as the starting box instead.
            r = { first, int32(v.y), last, int32(v.y + v.height) };
         }
         r.left = std::max(r.left, first);
         r.right = std::min(r.right, last);
         on = true;
      }
      // GL wants width and height rather than the right and bottom edges. A box that ended up
      // inverted becomes zero-sized and rejects everything, where a negative size would be a GL
      // error.
      rects[i][0] = r.left;
      rects[i][1] = r.top;
      rects[i][2] = std::max(0, r.right - r.left);
      rects[i][3] = std::max(0, r.bottom - r.top);
      if (on) {
         mask = uint16(mask | (1u << i));
      }
   }
   if (array) {
      ulvo_glScissorArrayv(0, GLsizei(count), &rects[0][0]);
   } else {
      ulvo_glScissor(rects[0][0], rects[0][1], rects[0][2], rects[0][3]);
   }
   // Comes after the rectangles are in place. Rectangles are sent for switched-off indexes too, so
   // only this mask decides which of them act.
   ApplyScissorTests(mask, count);
}


/*
 * Render state.
 */

bool
TargetIsMultisampled(const GLTextureView *const snapshot[GLDRAW_ATTACHMENT_SLOTS])
{
   // Looks at colour slot 0 and the depth slot only; a multisampled surface bound solely to
   // another colour slot does not count here.
   for (uint32 slot : { GLFBO_SLOT_COLOR0, GLFBO_SLOT_DEPTH }) {
      const GLTextureView *v = snapshot[slot];
      if (v != nullptr && v->surface != nullptr && GLSurface_IsMultisampled(v->surface)) {
         return true;
      }
   }
   return false;
}


// Sends the render states whose bits are set in the pending mask. Some go to GL at once, others
// are only stored in the state block and take effect when GLDrawSendState applies it. Steps that
// also depend on the bound targets run on a target change even if their own bit is clear.
void
ApplyRenderState(const ShimContextState *state, const GLProgram *program,
                 GLTextureView *const snapshot[GLDRAW_ATTACHMENT_SLOTS], bool pointEmulation)
{
   const ShimRenderState &rs = state->renderState;
   const uint64 m = glManager.dirty.renderStateMask;
   const bool targets = (glManager.dirty.flags & SHIM_DIRTY_RENDER_TARGETS) != 0;
   GLStateBlock &block = glManager.stateBlock;
   const GLTextureView *dsv = ViewOf(state->depthStencilView);
   const bool dx11 = glManager.supportDX11 != 0;
   const bool spriteEmulation = glManager.emulatePointSprite && pointEmulation;

   if (m & Bit(SHIM_RS_ZENABLE)) {
      // The flag keeps the depth test's state for ApplyRasterizerDiscard, which must therefore run
      // after this function. The stencil flag below works the same way.
      Flag(GLDRAW_STATE_DEPTH_TEST) = rs.zEnable != 0;
      GLState_SetToggle(GLSTATE_DEPTH_TEST, rs.zEnable != 0);
   }
   if (m & Bit(SHIM_RS_DEPTHCLIPENABLE)) {
      // Inverted on purpose: GL has no switch for depth clipping itself, and enabling depth clamp
      // is what turns clipping against near and far off.
      GLState_SetToggle(GLSTATE_DEPTH_CLAMP, rs.depthClipEnable == 0);
   }
   if ((m & Bit(SHIM_RS_ZWRITEENABLE)) || targets) {
      // Whether writes are allowed depends on the bound view as well as the render state, so a new
      // depth view has to re-evaluate this.
      const bool readOnly = dx11 && dsv != nullptr && (dsv->dsFlags & kReadOnlyDepth);
      GLState_SetToggle(GLSTATE_DEPTH_WRITES, !readOnly && rs.zWriteEnable != 0);
   }
   if (m & Bit(SHIM_RS_STENCILENABLE)) {
      Flag(GLDRAW_STATE_STENCIL_TEST) = rs.stencilEnable != 0;
      GLState_SetToggle(GLSTATE_STENCIL_TEST, rs.stencilEnable != 0);
   }
   if (m & (Bit(SHIM_RS_POINTSPRITEENABLE) | Bit(SHIM_RS_POINTSIZE) | Bit(SHIM_RS_FILLMODE))) {
      uint32 mode = rs.fillMode;
      // Emulated points are drawn as real geometry, so fill modes 1 and 2 are replaced by 3;
      // otherwise the point fill mode would reduce them to their corners.
      if (spriteEmulation && (mode == 1 || mode == 2)) {
         mode = 3;
      }
      GLState_SetPolygonMode(GlMapFillMode(mode));
      if (!glManager.emulatePointSprite) {
         ulvo_glPointSize(rs.pointSize);
      }
   }
   // With culling off the last face mode is left alone. Whether culling happens at all is decided
   // for each draw through block.cullFace.
   if ((m & Bit(SHIM_RS_CULLMODE)) && rs.cullMode != kCullNone) {
      block.cullFaceMode = GlMapCullMode(rs.cullMode);
   }
   if (m & Bit(SHIM_RS_ZFUNC)) {
      ulvo_glDepthFunc(GlMapCmpFunc(rs.zFunc));
   }
   if (m & Bit(SHIM_RS_FRONTWINDING)) {
      ulvo_glFrontFace(GlMapFrontFace(rs.frontWinding));
   }
   if (m & Bit(SHIM_RS_LINEMODE)) {
      block.lineSmooth = rs.lineMode == 2;
   }
   if (m & (Bit(SHIM_RS_LINEWIDTH) | Bit(SHIM_RS_LINEMODE))) {
      // The width limit depends on the line mode, so a change of either recomputes the width. The
      // lower bound of 0.01 avoids GL's error on a zero or negative width, and a limit of 0 means
      // no cap.
      float limit = glManager.lineWidthLimits[rs.lineMode == 2 ? 1 : 0];
      float width = std::max(rs.lineWidth, 0.01f);
      block.lineWidth = limit > 0.0f ? std::min(width, limit) : width;
   }
   if (m & Bit(SHIM_RS_LINEPATTERN)) {
      // The guest stores the factor less one, so 0 stands for a factor of 1. Switched off, factor
      // 1 and the solid pattern 0xFFFF are stored instead.
      const bool on = rs.linePattern.enabled != 0;
      block.lineStipple = on;
      block.lineStippleFactor = on ? rs.linePattern.factorMinusOne + 1u : 1u;
      block.lineStipplePattern = on ? rs.linePattern.pattern : 0xFFFF;
   }
   if (glManager.maxSamples > 1 &&
       ((m & (Bit(SHIM_RS_MULTISAMPLEAA) | Bit(SHIM_RS_MULTISAMPLEMASK))) || targets)) {
      // One bit for each sample the GL supports: 8 samples give 0xFF. 32 is handled apart, because
      // shifting a 32-bit value by 32 is undefined.
      const uint32 all = glManager.maxSamples >= 32 ? 0xFFFFFFFFu :
                                                      (1u << glManager.maxSamples) - 1;
      /*
       * Both producers of the byte, the legacy render state and the DX
       * rasterizer object, store 1 for multisampling on, so a multisampled
       * target is drawn with its samples whenever the byte is set.
       */
      if (TargetIsMultisampled(snapshot)) {
         // Per-sample inputs and a mask that leaves out samples both need multisampling, so either
         // one overrides a render state that has it off.
         const GLShaderZarnShader *ps = program->key.head.shaders[ZARN_PROGRAM_PIXEL];
         const bool perSample = ps != nullptr && ps->scan.perSampleInput;
         GLState_SetToggle(GLSTATE_MULTISAMPLE, perSample || (rs.multiSampleMask & all) != all ||
                                                   rs.multiSampleAA != 0);
      }
      if (m & Bit(SHIM_RS_MULTISAMPLEMASK)) {
         // A mask covering every supported sample is sent as all ones. With 8 samples, 0xFF
         // becomes 0xFFFFFFFF, while 0x0F is passed on unchanged.
         GLState_SetSampleMask((rs.multiSampleMask & all) == all ? 0xFFFFFFFFu :
                                                                   rs.multiSampleMask);
      }
   }
   // One changed bit resends both faces in full, since the setter takes all values together. On
   // DX11 a target change does so too, because a read-only stencil view forces the write mask to
   // 0.
   if ((m & kStencilBits) || (targets && dx11)) {
      const bool readOnly = dx11 && dsv != nullptr && (dsv->dsFlags & kReadOnlyStencil);
      const uint32 writeMask = readOnly ? 0 : rs.stencilWriteMask;
      GLTextureView_SetStencilState(GL_FRONT, GlMapStencilOp(rs.stencilFail),
                                    GlMapStencilOp(rs.stencilZFail),
                                    GlMapStencilOp(rs.stencilPass), writeMask,
                                    GlMapCmpFunc(rs.stencilFunc), rs.stencilRef, rs.stencilMask);
      GLTextureView_SetStencilState(GL_BACK, GlMapStencilOp(rs.ccwStencilFail),
                                    GlMapStencilOp(rs.ccwStencilZFail),
                                    GlMapStencilOp(rs.ccwStencilPass), writeMask,
                                    GlMapCmpFunc(rs.ccwStencilFunc), rs.stencilRef,
                                    rs.stencilMask);
   }
   // Decided on each run without looking at the mask, as the result also hangs on the topology, on
   // point emulation and on the format of the bound depth attachment.
   const bool points = state->topology == kPointList;
   if ((rs.slopeScaleDepthBias != 0.0f || rs.depthBias != 0.0f) &&
       !(glManager.emulatePointSprite && points && pointEmulation)) {
      const GLTextureView *depth = snapshot[GLFBO_SLOT_DEPTH];
      const uint32 format = depth != nullptr ? depth->glDesc.glInternalFormat : 0;
      const bool floatDepth = format == GL_DEPTH_COMPONENT32F || format == GL_DEPTH32F_STENCIL8;
      GLState_SetToggle(GLSTATE_POLYGON_OFFSET, TRUE);
      // Only floating-point depth formats get the guest's bias unchanged. Others, and a draw
      // without a depth attachment, get half: a bias of 4 is sent as 2.
      ulvo_glPolygonOffset(rs.slopeScaleDepthBias, floatDepth ? rs.depthBias : rs.depthBias * 0.5f);
   } else {
      GLState_SetToggle(GLSTATE_POLYGON_OFFSET, FALSE);
   }
   if (m & Bit(SHIM_RS_PRIMITIVERESTARTINDEX)) {
      ulvo_glPrimitiveRestartIndex(rs.primitiveRestartIndex);
   }
}


/*
 * Rasterizer discard: nothing to rasterise into, or nothing that the
 * rasterisation could change.
 */
void
ApplyRasterizerDiscard(const ShimContextState *state, const GLContext *context)
{
   // Reads flags kept by earlier steps: target presence, bound views, pixel shader and the depth
   // and stencil tests. Those steps must have run for this draw first.
   const bool targets = !Flag(GLDRAW_STATE_NO_TARGETS);
   const bool dx = context != nullptr && context->flag == SHIM_CONTEXT_DX;
   const bool pixel = Flag(GLDRAW_STATE_PIXEL_SHADER) != 0;
   const auto *decl =
      reinterpret_cast<const GLStreamOutputDecl *>(static_cast<uintptr_t>(state->streamOutput));
   bool discard;
   if (!targets) {
      // Without targets the pixel shader can still have an effect through unordered-access views,
      // so rasterisation stays on while any is bound.
      discard = !Flag(GLDRAW_STATE_VIEWS_BOUND);
      // Logged once per process; repeating it on each such draw would flood the log.
      if (discard && decl == nullptr && !local.discardLogged) {
         local.discardLogged = true;
         Log_Info("%s: Stream out state is inactive, no renderable view in this draw call, "
                  "rasterization is disabled for better performance.\n",
                  "GLDrawSendState");
      }
   } else if (dx && !pixel) {
      // Without a pixel shader no colour is written in a DX context, so only an enabled depth or
      // stencil test gives rasterisation a purpose.
      discard = !Flag(GLDRAW_STATE_DEPTH_TEST) && !Flag(GLDRAW_STATE_STENCIL_TEST);
   } else {
      // Streams are numbered 0 to 3, so a larger number in the declaration means that no stream is
      // rasterised.
      discard = decl != nullptr && decl->rasterizedStream > 3;
   }
   // Set on each draw rather than on change, because GLDraw_FinishDraw turns rasterisation back on
   // afterwards.
   GLState_SetToggle(GLSTATE_RASTERIZATION, !discard);
}


/*
 * GL_FRAMEBUFFER_SRGB when any attachment converts to sRGB: its format is
 * sRGB or its definition turns the conversion on. sRGB storage alone does
 * not: a linear view of it writes its values unencoded.
 */
void
ApplyFramebufferSRGB(GLTextureView *const snapshot[GLDRAW_ATTACHMENT_SLOTS])
{
   bool srgb = false;
   for (uint32 slot = 0; slot < GLDRAW_ATTACHMENT_SLOTS; slot++) {
      const GLTextureView *v = snapshot[slot];
      if (v != nullptr) {
         srgb |= (SVGA3dSurface_GetDesc(v->format)->blockFlags & SVGA3D_BLOCK_SRGB) != 0 ||
                 v->descriptorByte != 0;
      }
   }
   // The GL switch covers the whole framebuffer, so one converting attachment turns it on for all
   // of them.
   GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, srgb);
   // Answers the request raised by GLDraw_ResolveRenderTargets. Until targets are resolved again,
   // later draws skip this check.
   glDrawQuad.srgbRecheck = 0;
}


/* Takes and clears the pending barrier bits of a surface. */
uint32
TakeBarrier(uint32 sid, uint32 bit, uint32 alsoCleared = 0)
{
   // Reports the bit only if the surface really owes it and clears it in the same step, so that a
   // second use of the surface does not wait again. An unknown surface id owes nothing.
   GLSurface *s = GLSurface_Lookup(sid);
   if (s == nullptr || !(s->pendingBarriers & bit)) {
      return 0;
   }
   s->pendingBarriers &= ~(bit | alsoCleared);
   return bit;
}


uint32
TakeViewBarrier(const GLTextureView *view, uint32 bit)
{
   return view != nullptr && view->surface != nullptr ? TakeBarrier(view->surface->sid, bit) : 0;
}


/* The barriers that writes through views owe the surfaces this draw uses otherwise. */
uint32
CollectBarriers(const ShimContextState *state, const GLProgram *program, GLContext *context)
{
   // A context that has not written through views owes nothing. Returning here also leaves
   // framebufferBarrierPending untouched.
   if (context == nullptr || !context->storageWritten) {
      return 0;
   }
   // When set, all bindings are examined and not just the changed ones: a buffer bound long ago
   // may have been written since. It is consumed here, so the next draw goes back to changed
   // bindings.
   const bool everything = context->framebufferBarrierPending != 0;
   context->framebufferBarrierPending = 0;
   const uint32 flags = glManager.dirty.flags;
   uint32 bits = 0;
   const ShimElementLayout *layout = state->elementLayout;
   if (layout != nullptr && (everything || (flags & (SHIM_DIRTY_BUFFERS | SHIM_DIRTY_ELEMENT_LAYOUT)))) {
      for (uint32 e = 0; e < layout->count && e < ARRAYSIZE(layout->elements); e++) {
         // Only vertex buffers that the layout refers to are examined. The remainder keeps a slot
         // from the layout inside the vertexBuffers array.
         uint32 slot = layout->elements[e].inputSlot % SHIM_MAX_VERTEX_BUFFERS;
         bits |= TakeBarrier(state->vertexBuffers[slot].sid, GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT,
                             GL_TEXTURE_FETCH_BARRIER_BIT);
      }
   }
   if (everything || (flags & SHIM_DIRTY_STREAM_OUTPUT)) {
      for (uint32 sid : state->streamOutTargets) {
         bits |= TakeBarrier(sid, GL_TRANSFORM_FEEDBACK_BARRIER_BIT);
      }
   }
   if (everything || (flags & SHIM_DIRTY_RENDER_TARGETS)) {
      bits |= TakeViewBarrier(ViewOf(state->depthStencilView), GL_FRAMEBUFFER_BARRIER_BIT);
      for (uint32 t = 0; t < SHIM_MAX_RENDER_TARGETS; t++) {
         // A target that the program does not write needs no barrier now; its pending bit stays
         // set for a later draw that does write it.
         if ((program->targetMask >> t) & 1) {
            bits |= TakeViewBarrier(ViewOf(state->renderTargetViews[t]),
                                    GL_FRAMEBUFFER_BARRIER_BIT);
         }
      }
   }
   return bits;
}


/* The size of an attachment's mip, in texels of the view's format. */
void
AttachmentSize(const GLTextureView *v, uint32 size[3])
{
   const GLSurface *s = v->surface;
   // A view without a surface reports 1 x 1 x 1, so it still takes part in the size comparison of
   // the attachments.
   if (s == nullptr) {
      size[0] = size[1] = size[2] = 1;
      return;
   }
   // Each mip halves the size, rounding down, and stops at 1: a width of 10 is 2 at mip 2 and 1 at
   // mip 4.
   size[0] = std::max(1u, s->width >> v->firstMip);
   size[1] = std::max(1u, s->height >> v->firstMip);
   size[2] = std::max(1u, s->depth >> v->firstMip);
   const SVGA3dFormatDesc *surfaceDesc = SVGA3dSurface_GetDesc(s->format);
   const SVGA3dFormatDesc *viewDesc = SVGA3dSurface_GetDesc(v->format);
   if ((surfaceDesc->blockFlags & SVGA3D_BLOCK_COMPRESSED) &&
       !(viewDesc->blockFlags & SVGA3D_BLOCK_COMPRESSED) && surfaceDesc->blockWidth > 1) {
      size[0] = std::max(1u, size[0] / surfaceDesc->blockWidth);
   }
}

} // namespace


// Fills the live attachment table from the guest's views, leaves out colour targets that would
// only shrink the drawable area, and copies the result to snapshot. clearFlags is 0 for a draw.
// FALSE means that a view cannot be used, and snapshot is then left as it was.
Bool
GLDraw_ResolveRenderTargets(const ShimContextState *state, uint32 clearFlags,
                            GLTextureView *snapshot[GLDRAW_ATTACHMENT_SLOTS])
{
   // The new attachments may convert to sRGB differently, so ApplyFramebufferSRGB is asked to look
   // again during the draw.
   glDrawQuad.srgbRecheck = 1;
   glManager.cubeViewAttachments = 0;
   // One flag is shared by all the attachment calls below and looked at once, after the last of
   // them.
   Bool unusable = FALSE;
   for (uint32 t = 0; t < SHIM_MAX_RENDER_TARGETS; t++) {
      GLTextureView_SetAttachment(ViewOf(state->renderTargetViews[t]), GLFBO_SLOT_COLOR0 + t,
                                  &unusable);
   }
   GLTextureView *dsv = ViewOf(state->depthStencilView);
   // Depth and stencil are separate slots here, both fed from the single depth-stencil view.
   GLTextureView_SetAttachment(dsv, GLFBO_SLOT_DEPTH, &unusable);
   GLTextureView_SetAttachment(dsv, GLFBO_SLOT_STENCIL, &unusable);
   if (unusable) {
      return FALSE;
   }

   // This is the live table and not a copy, so a slot cleared below shows up in the snapshot taken
   // at the end.
   GLTextureView **slots = GLTextureView_Attachments();
   bool differ = false;
   bool first = true;
   uint32 size[3] = {};
   // The first occupied slot sets the reference size and the others are compared with it. Empty
   // slots are skipped.
   for (uint32 slot = 0; slot < GLDRAW_ATTACHMENT_SLOTS; slot++) {
      if (slots[slot] == nullptr) {
         continue;
      }
      uint32 s[3];
      AttachmentSize(slots[slot], s);
      if (first) {
         memcpy(size, s, sizeof size);
         first = false;
      } else {
         differ |= memcmp(size, s, sizeof size) != 0;
      }
   }
   // GL renders only to the area that all attachments share, so a smaller colour target would cut
   // off the rest. Clears that include colour keep all their targets.
   if (differ && !(clearFlags & GLDRAW_CLEAR_COLOR)) {
      const auto *blend =
         reinterpret_cast<const GLBlendState *>(static_cast<uintptr_t>(state->blendState));
      bool dropped = false;
      for (uint32 t = 0; t < SHIM_MAX_RENDER_TARGETS; t++) {
         const uint32 slot = GLFBO_SLOT_COLOR0 + t;
         if (slots[slot] == nullptr) {
            continue;
         }
         // A draw drops a colour target only if a blend state masks out its channels; with no
         // blend state everything is written and nothing is dropped. A clear of depth or stencil
         // without colour drops every colour target.
         const bool drop = clearFlags == 0 ?
                              blend != nullptr && blend->targets[t].writeMask == 0 :
                              (clearFlags & (GLDRAW_CLEAR_DEPTH | GLDRAW_CLEAR_STENCIL)) != 0;
         if (drop) {
            GLTextureView_SetAttachment(nullptr, slot, &unusable);
            dropped = true;
         }
      }
      if (dropped) {
         // The current record is marked so that this draw sees the changed attachments. The
         // deferred copy makes the next draw resolve again, since it may write to the targets
         // dropped here.
         glManager.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS;
         local.deferredFlags |= SHIM_DIRTY_RENDER_TARGETS;
      }
   }
   // Must follow the drops above, as the framebuffer is chosen from the snapshot.
   memcpy(snapshot, slots, GLDRAW_ATTACHMENT_SLOTS * sizeof *snapshot);
   GLFBO_UpdateRenderableViews(snapshot);
   return TRUE;
}


// Prepares everything a draw needs. On FALSE the draw must not be issued: predication rejected it
// or a step failed, and the pending record keeps its marks so that the next draw can apply them.
// On TRUE the record has been consumed, and the barriers owed are handed back in barrierBits
// rather than issued here.
Bool
GLDrawSendState(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, Bool indexed,
                uint32 startInstance, int32 vertexIdAdjust, uint32 vertexCount,
                uint32 programVariant, uint32 *barrierBits)
{
   *barrierBits = 0;
   GLTextureView *snapshot[GLDRAW_ATTACHMENT_SLOTS];
   // Starts from the attachments of the previous draw, which remain in use unless the targets are
   // marked dirty and resolved again below.
   memcpy(snapshot, GLTextureView_Attachments(), sizeof snapshot);

   // From here on the merged record counts, not the dirty parameter: GLDraw_EnterContext moves the
   // caller's marks into this one and empties the caller's.
   ShimDirtyState &d = glManager.dirty;
   // The flag is cleared only at the end of a successful draw, so if this one stops early, the
   // next marks the bindings again.
   if (glManager.lastOpWasDispatch) {
      GLDraw_MarkBindingsDirty();
   }
   GLDraw_EnterContext(cid, state, dirty);
   if (!GLDraw_CheckPredication(state, TRUE)) {
      return FALSE;
   }

   GLStateBlock &block = glManager.stateBlock;
   block.changeMask = GLSTATE_CHANGE_ALL;
   if (!glManager.compatProfile) {
      // Line stipple does not exist in a core profile, so width and stipple are left out of what
      // the block applies.
      block.changeMask &= ~GLSTATE_CHANGE_LINE_WIDTH_STIPPLE;
   }

   /* Point emulation key. */
   const ShimRenderState &rs = state->renderState;
   // Triangles drawn in point fill mode count as points too, not just the point-list topology.
   const bool pointPrimitives = state->topology == kPointList || rs.fillMode == kFillPoint;
   const uint8 wide = rs.pointSize > 1.0f && pointPrimitives;
   const uint8 sprite = rs.pointSpriteEnable && pointPrimitives;
   // A change of the emulation raises the matching render-state bit, so that ApplyRenderState
   // revisits fill mode and point size even if the guest did not touch them.
   if (sprite != glManager.pointSpriteEmulation) {
      glManager.pointSpriteEmulation = sprite;
      d.flags |= SHIM_DIRTY_RENDER_STATES;
      d.renderStateMask |= Bit(SHIM_RS_POINTSPRITEENABLE);
   }
   if (wide != glManager.widePointEmulation) {
      glManager.widePointEmulation = wide;
      d.flags |= SHIM_DIRTY_RENDER_STATES;
      d.renderStateMask |= Bit(SHIM_RS_POINTSIZE);
   }
   const bool pointEmulation = sprite || wide;

   /* Program selection. */
   GLProgramSelection selection = {};
   GLProgram *program = GLShader_GetProgramForDraw(state, &selection, programVariant);
   if (program == nullptr) {
      return FALSE;
   }
   // Read here but cleared only on success. If a later step fails, the next draw still sees the
   // change and repeats the work tied to it.
   const bool programChanged = glManager.programChanged != 0;
   if (programChanged) {
      MarkTextureBindings(d);
   }
   block.program = program->glName;
   // Shader-written distances and the guest's enabled clip planes share one mask, one bit per
   // plane.
   block.clipDistanceMask = uint8(ProgramClipDistances(program) | rs.clipPlaneEnable);
   // Culling also goes off for wide points that are emulated, even if the guest's cull mode asks
   // for it.
   block.cullFace = !(rs.cullMode == kCullNone || program->disablesCulling ||
                      (glManager.emulatePointSprite && state->topology == kPointList &&
                       rs.pointSize > 1.0f));

   /* Render targets. */
   GLTextureView *target0 = ViewOf(state->renderTargetViews[0]);
   if (d.flags & SHIM_DIRTY_RENDER_TARGETS) {
      const bool partial = IsPartialBufferView(target0);
      // The view's element range is folded into viewport 0 and its scissor rectangle, so binding
      // such a view must resend them even if the guest's viewport is unchanged.
      if (partial) {
         GLTextureView_SyncForUse(target0, FALSE);
         d.flags |= SHIM_DIRTY_VIEWPORTS;
         d.viewportCount = std::max<uint8>(d.viewportCount, 1);
      }
      Flag(GLDRAW_STATE_PARTIAL_TARGET) = partial;
      if (!GLDraw_ResolveRenderTargets(state, 0, snapshot)) {
         return FALSE;
      }
   } else {
      // The targets stay bound, but this draw may write them again, so they are passed on as
      // renderable here as well.
      GLFBO_UpdateRenderableViews(snapshot);
   }

   /* Unordered-access views. */
   uint64 graphicsViews = 0;
   // Gathers the views declared by any graphics stage, since all stages share the same image
   // units.
   for (uint32 s = 0; s <= kGraphicsLast; s++) {
      const GLShaderZarnShader *shader = program->key.head.shaders[s];
      graphicsViews |= shader != nullptr ? shader->info.declaredViews : 0;
   }
   // Image units are bound only if a shader declares views and the views changed. A failure marks
   // the graphics and the compute views over their full count, so that the next use binds all of
   // them again.
   if (graphicsViews != 0 && (d.flags & SHIM_DIRTY_UA_VIEWS) &&
       state->uavSpliceIndex < SHIM_MAX_UA_VIEWS &&
       !GLDraw_BindImageUnits(graphicsViews, ProgramCounterViews(program, 0, kGraphicsLast + 1),
                              state->uavSpliceIndex, state->uaViews)) {
      d.flags |= SHIM_DIRTY_UA_VIEWS | SHIM_DIRTY_CS_UA_VIEWS;
      d.uaViewCount = d.csUAViewCount = SHIM_MAX_UA_VIEWS;
      return FALSE;
   }
   if (d.flags & SHIM_DIRTY_UA_VIEWS) {
      Flag(GLDRAW_STATE_VIEWS_BOUND) =
         std::any_of(std::begin(state->uaViews), std::end(state->uaViews),
                     [](uint64 v) { return v != 0; });
   }

   /* Target presence: the scratch target stands in for none. */
   if (d.flags & SHIM_DIRTY_RENDER_TARGETS) {
      Flag(GLDRAW_STATE_NO_TARGETS) =
         state->depthStencilView == 0 &&
         std::all_of(std::begin(state->renderTargetViews), std::end(state->renderTargetViews),
                     [](uint64 v) { return v == 0; });
   }
   // Looked at again on a program change as well as on a target change; otherwise the earlier
   // choice between scratch and real targets stands.
   if (programChanged || (d.flags & SHIM_DIRTY_RENDER_TARGETS)) {
      if (Flag(GLDRAW_STATE_NO_TARGETS)) {
         if (!Flag(GLDRAW_STATE_VIEWS_BOUND)) {
            // Nothing can be written by this draw, so a token size is enough.
            GLManagerEnsureScratchTarget(4, 4, FALSE);
         } else {
            const ShimViewport &v = state->viewports[0];
            // The framebuffer's size bounds the fragments that run, and these write to the views.
            // The target therefore has to reach the far corner of viewport 0: x 16 with width 640
            // needs 656 columns.
            GLManagerEnsureScratchTarget(uint32(std::max(1.0f, v.x + v.width)),
                                         uint32(std::max(1.0f, v.y + v.height)), TRUE);
         }
         Flag(GLDRAW_STATE_SCRATCH_TARGET) = 1;
      } else {
         Flag(GLDRAW_STATE_SCRATCH_TARGET) = 0;
      }
   }
   const bool scratch = Flag(GLDRAW_STATE_SCRATCH_TARGET) != 0;

   /* Stage textures and the draw framebuffer. */
   const bool textures = (d.flags & (SHIM_DIRTY_SHADER_RESOURCES | SHIM_DIRTY_SAMPLERS)) != 0;
   if (textures) {
      GLDraw_PrepareTextures(state, 0, kGraphicsLast);
   }
   if (d.flags & SHIM_DIRTY_SHADERS) {
      // Refreshed before ApplyRasterizerDiscard, which relies on it to tell whether a DX draw can
      // write colour.
      Flag(GLDRAW_STATE_PIXEL_SHADER) = GLShaderLookup(state->shaders[SHIM_STAGE_PS].shaderId) !=
                                        nullptr;
   }
   // The scratch target bypasses the framebuffer lookup, as the snapshot holds no guest target to
   // look up.
   if (scratch) {
      GLManagerBindScratchTarget();
   } else if (GLFBO_GetDrawFramebuffer(d.flags, snapshot) == nullptr) {
      return FALSE;
   }
   // Binding comes after the framebuffer is settled, so a draw that fails there has not yet
   // touched the texture and sampler bindings. They stay marked for the next one.
   if (textures) {
      GLDraw_BindTexturesAndSamplers(state, 0, kGraphicsLast);
   }

   // A target change is included because moving to or from a partial buffer view alters viewport 0
   // and its rectangle.
   if ((d.flags & (SHIM_DIRTY_VIEWPORTS | SHIM_DIRTY_SCISSOR_RECTS | SHIM_DIRTY_RENDER_TARGETS)) ||
       ((d.flags & SHIM_DIRTY_RENDER_STATES) && (d.renderStateMask & Bit(SHIM_RS_SCISSORTESTENABLE)))) {
      ApplyViewportsAndScissors(state,
                                Flag(GLDRAW_STATE_PARTIAL_TARGET) && !scratch ? target0 : nullptr);
   }
   if (d.flags & (SHIM_DIRTY_RENDER_TARGETS | SHIM_DIRTY_RENDER_STATES)) {
      ApplyRenderState(state, program, snapshot, pointEmulation);
   }
   if (d.flags & SHIM_DIRTY_BLEND_STATE) {
      const auto *blend =
         reinterpret_cast<const GLBlendState *>(static_cast<uintptr_t>(state->blendState));
      if (blend == nullptr) {
         /* No blend state writes every channel, also of targets a draw before left alone. */
         block.colorMasks = 0xFFFFFFFFu;
      }
      GLBlendState_Apply(blend, rs.blendFactor, snapshot, &block);
   }
   if ((d.flags & SHIM_DIRTY_TOPOLOGY) && state->topology >= kFirstPatchList &&
       state->topology <= kLastPatchList && ulvoExt_GL_ARB_tessellation_shader.supported) {
      // Patch topologies carry their control-point count: 11 gives 1, 13 gives 3 and 42 gives 32.
      ulvo_glPatchParameteri(GL_PATCH_VERTICES, GLint(state->topology - 10));
   }
   GLContext *context = GLContext_Current();
   ApplyRasterizerDiscard(state, context);
   if (glDrawQuad.srgbRecheck) {
      ApplyFramebufferSRGB(snapshot);
   }
   // A draw without indexes has none that could restart a primitive, so the switch follows both
   // conditions.
   block.primitiveRestartFixedIndex = indexed && rs.primitiveRestartEnable;
   block.provokingVertexLast = rs.provokingVertexLast != 0;
   *barrierBits = CollectBarriers(state, program, context);

   /* Targets the pixel program does not write keep their contents for this draw. */
   bool deferBlend = false;
   if (!scratch) {
      for (uint32 t = 0; t < SHIM_MAX_RENDER_TARGETS; t++) {
         // Only real targets are masked. For target 2 the mask 0xF00 is cleared, which stops
         // undefined shader output from overwriting its contents.
         if (snapshot[GLFBO_SLOT_COLOR0 + t] != nullptr && !((program->targetMask >> t) & 1)) {
            block.colorMasks &= ~(0xFu << (4 * t));
            // The cut mask stays in the block, so blend state is marked dirty at the end and the
            // next draw builds its masks anew.
            deferBlend = true;
         }
      }
   }
   block.seamlessCubeMap = context != nullptr && context->flag == SHIM_CONTEXT_DX;
   // Fields of the block written since the start of the draw reach the GL here; a change to it
   // after this call would not affect this draw.
   GLStateBlock_Apply(&block);

   GLDraw_BindConstantBuffers(state, 0, kGraphicsLast, programChanged);
   GLShader_UpdateDrawUniforms(state, program, vertexIdAdjust);

   const GLShaderZarnShader *vs = program->key.head.shaders[ZARN_PROGRAM_VERTEX];
   // The program can have more inputs than there are attributes, so in that case a new program
   // alone is reason enough to set up the vertex input again.
   const bool tooManyInputs = vs != nullptr && vs->info.inputCount > glManager.maxVertexAttribs;
   if ((programChanged && tooManyInputs) ||
       (d.flags & (SHIM_DIRTY_BUFFERS | SHIM_DIRTY_ELEMENT_LAYOUT)) ||
       (!ulvoExt_GL_ARB_base_instance.supported && startInstance != local.lastBaseInstance)) {
      if (!GLDraw_SetupVertexInput(state, startInstance)) {
         return FALSE;
      }
   }
   const GLShaderZarnShader *gs = program->key.head.shaders[ZARN_PROGRAM_GEOMETRY];
   /*
    * Also for a program made current since, a draw indexed unlike the last
    * one (the program reads its vertices by index or not) and one with more
    * vertices than the patch buffer was sized for.
    */
   if (((d.flags & (SHIM_DIRTY_ELEMENT_LAYOUT | SHIM_DIRTY_BUFFERS | SHIM_DIRTY_TOPOLOGY)) ||
        programChanged || (indexed != FALSE) != local.patchIndexed ||
        vertexCount > local.patchVertices) &&
       gs != nullptr && gs->info.patchInputWithoutTess) {
      GLDraw_SetupPatchInput(state, indexed, vertexCount);
      // Both are recorded after the setup and serve as the comparison for the next draw, which can
      // skip the step if neither demands more.
      local.patchIndexed = indexed != FALSE;
      local.patchVertices = vertexCount;
   }

   /* Finish. */
   Flag(GLDRAW_STATE_IN_PROGRESS) = 1;
   // All steps that can fail are behind this point, so the program change counts as handled.
   glManager.programChanged = 0;
   if (context != nullptr) {
      // Begun only after the last early return, so that a rejected draw does not leave stream
      // output or a sample query running.
      GLStreamOutput_Begin(context, state, program);
      GLQuery_BeginSamples(context);
   }
   local.lastBaseInstance = startInstance;
   local.lastVertexIdAdjust = vertexIdAdjust;
   // The reset has to come first; raised before it, the flags on the next line would be wiped with
   // the rest.
   Shim3D_ResetDirtyState(&d);
   d.flags |= local.deferredFlags | (deferBlend ? SHIM_DIRTY_BLEND_STATE : 0);
   local.deferredFlags = 0;
   // Done for each draw that uses the scratch target, not just when it is created.
   if (scratch) {
      ulvo_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      ulvo_glClearDepth(1.0);
      ulvo_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
   }
   glManager.lastOpWasDispatch = 0;
   return TRUE;
}


// The counterpart of GLDrawSendState, to be run after the GL draw call: it relies on the
// attachments still being those of the draw.
void
GLDraw_FinishDraw(void)
{
   // On drivers with this quirk, each cube view drawn to is read back once. The pixels are thrown
   // away; only the read itself matters.
   if (glManager.quirks.cubeMapTextureViewBug && glManager.cubeViewAttachments != 0) {
      GLTextureView *const *slots = GLTextureView_Attachments();
      for (uint32 slot = GLFBO_SLOT_COLOR0; slot < GLDRAW_ATTACHMENT_SLOTS; slot++) {
         GLTextureView *v = slots[slot];
         if (!((glManager.cubeViewAttachments >> slot) & 1) || v == nullptr ||
             v->surface == nullptr) {
            continue;
         }
         const uint32 target = GLTextureView_Target(v);
         // Sized by the surface's mip that the view begins at, since level 0 of the view's texture
         // is that mip.
         const uint32 width = std::max(1u, v->surface->width >> v->firstMip);
         const uint32 height = std::max(1u, v->surface->height >> v->firstMip);
         /*
          * The image comes back in the GL's transfer format, which can be
          * wider than the guest's: room for the widest texel it hands back.
          */
         const size_t size = (size_t)width * height * kWidestTransferTexel;
         void *scratch = KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLRENDERER, size);
         ulvo_glActiveTexture(GL_TEXTURE0);
         ulvo_glBindTexture(target, v->glName);
         // With a pack buffer bound, GL would take the pointer as an offset into that buffer
         // instead of an address in memory.
         GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
         GLState_SetPackRowLength(width);
         ulvo_glGetTexImage(target, 0, v->glDesc.glFormat, v->glDesc.glType, scratch);
         KVRMemMgr_Free(KVRMEMPOOL_GLRENDERER, scratch);
         // The bind above replaced whatever the guest had on texture unit 0, so the next draw has
         // to bind its textures and samplers again.
         MarkTextureBindings(glManager.dirty);
      }
   }
   /* Targets with storage of their own hand what was drawn on to their surfaces. */
   GLFBO_MarkDrawTargetsWritten();
   // Rasteriser discard also suppresses glClear, so it must not remain on for the operations that
   // follow a discarded draw.
   GLState_SetToggle(GLSTATE_RASTERIZATION, TRUE);
}
