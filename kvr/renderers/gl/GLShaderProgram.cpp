/*
 * GLShaderProgram.cpp --
 *
 *    Guest programs: one GL program per combination of the bound shaders
 *    and of the draw state that changes their GLSL. Selection keeps the
 *    pipeline key in the GL manager current, looks it up along the
 *    shortest program list of the bound shaders and builds what is
 *    missing; creation assembles every stage, binds attributes, fragment
 *    outputs, transform-feedback varyings, samplers and uniform blocks and
 *    reads the uniform locations the draw path loads. Programs live until
 *    one of their shaders is destroyed.
 */

#include <string.h>

#include <string>
#include <vector>

#include "GLBlendState.h"
#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "GLShaderZarnInt.h"
#include "GLStreamOutput.h"
#include "GLTextureView.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

// Turns draw or compute state into a linked GL program, reusing a record whose whole key matches.
// A draw updates the key in glManager in place, guided by the dirty flags, while compute and patch
// capture fill a zeroed local key. Draw and compute selection end in Select, which sets
// glManager.currentProgram and marks per-program bindings dirty. A record whose link failed keeps
// name 0 and stays on its shaders' lists, so the failure is not rebuilt. Keys are compared
// bytewise, hence no padding: with six stages the head is 48 + 40 + 256 = 344 bytes.
static_assert(sizeof(GLProgramKeyHead) ==
              8 * GLPROGRAM_STAGES + 8 + 4 + 8 + 4 + 8 + 8 + 4 * 64, "the key head has no padding");

namespace {

// Indexed by stage number, in the same order as the two prefix tables below and the shaders array
// of a key; a new stage has to take the same position in each of them.
constexpr GLenum kStageTypes[GLPROGRAM_STAGES] = {
   GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
   GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER, GL_COMPUTE_SHADER,
};
// Prefixes of the sampler variables in the generated GLSL: the fragment stage's slot 3 is "S3",
// the vertex stage's is "SV3". BindStageSamplers looks the variables up by these names, so they
// must match the generator's.
const char *const kSamplerPrefix[GLPROGRAM_STAGES] = { "SV", "S", "SG", "STC", "STE", "SC" };
// Prefixes of the constant arrays, completed by ReadConstantLocations: the vertex stage reads
// "C[0]" and the fragment stage "FC[0]".
const char *const kConstPrefix[GLPROGRAM_STAGES] = { "", "F", "G", "H", "D", "C" };
const char *const kDrawUniformNames[GLPROGRAM_NUM_DRAW_UNIFORMS] = {
#define GLSHADER_DRAW_UNIFORM_NAME(id, name) name,
   GLSHADER_DRAW_UNIFORMS(GLSHADER_DRAW_UNIFORM_NAME)
#undef GLSHADER_DRAW_UNIFORM_NAME
};

/*
 * A key's conversion code with this bit: the bound view's texture swizzles
 * by itself, so the program fills no channels in.
 */
constexpr uint8 kCodeSwizzled = 0x80;

// Replaces the guest's vertex shader when GLDRAW_FLAG_POLYLINE is set. It only hands the 2D
// position on to the generated geometry stage, which does the remaining work.
constexpr char kPolylineVS[] =
   "#version 150\nin vec2 A0;\nout vec2 gs_position0;\nvoid main() {\n"
   "   gs_position0 = A0;\n}\n";

/* Resource dimensions read through a buffer texture. */
bool
IsBufferDim(uint32 dim)
{
   return dim == ZARN_DIM_BUFFER || dim == ZARN_DIM_RAW_BUFFER ||
          dim == ZARN_DIM_STRUCTURED_BUFFER;
}


// The mask is an array of 64-bit words, and slot is not checked against its length. Slot 70, for
// example, is bit 6 of mask[1].
bool
HasBit(const uint64 *mask, uint32 slot)
{
   return (mask[slot / 64] >> (slot % 64) & 1) != 0;
}


const GLBlendState *
BlendOf(const ShimContextState *state)
{
   return reinterpret_cast<const GLBlendState *>(static_cast<uintptr_t>(state->blendState));
}


bool
IsLineTopology(uint32 topology)
{
   return topology == SVGA3D_PRIMITIVE_LINELIST || topology == SVGA3D_PRIMITIVE_LINESTRIP ||
          topology == 7 || topology == 8;
}


bool
IsTriangleTopology(uint32 topology)
{
   return topology == SVGA3D_PRIMITIVE_TRIANGLELIST ||
          topology == SVGA3D_PRIMITIVE_TRIANGLESTRIP || topology == SVGA3D_PRIMITIVE_TRIANGLEFAN;
}


// A missing view, or one without a surface, counts as single-sampled, so DrawFlags applies its
// one-sample rules to draws without targets as well.
bool
IsMultisampledView(const GLTextureView *view)
{
   return view != nullptr && view->surface != nullptr && GLSurface_IsMultisampled(view->surface);
}


// Collects the draw state that changes the GLSL. It reads the pixel shader from the key's head, so
// the head's shaders must already be those of this draw. The flags are part of the key: each bit
// added here can multiply the number of programs built.
uint16
DrawFlags(const ShimContextState *state, const GLProgramKeyHead &head)
{
   const ShimRenderState &rs = state->renderState;
   const uint32 topology = state->topology;
   const bool points = topology == SVGA3D_PRIMITIVE_POINTLIST;
   const bool triangles = IsTriangleTopology(topology);
   const bool core = !glManager.compatProfile;
   uint32 flags = 0;
   if (rs.pointSpriteEnable && (points || (triangles && rs.fillMode == 1))) {
      flags |= GLDRAW_FLAG_POINT_SPRITE;
   }
   if (rs.lineMode == 2 && core) {
      flags |= GLDRAW_FLAG_LINE_AA;
   }
   if (rs.clipPlaneEnable != 0) {
      flags |= GLDRAW_FLAG_CLIP_PLANES;
   }
   if (rs.pixelAtHalfInteger) {
      flags |= GLDRAW_FLAG_HALF_PIXEL;
   }
   // Runs after the antialiasing test because it may take that flag back. A line of width 1 loses
   // GLDRAW_FLAG_LINE_AA, while another width keeps it and adds GLDRAW_FLAG_WIDE_LINES.
   if (IsLineTopology(topology) && glManager.cadLines && core) {
      if (rs.lineWidth != 1.0f) {
         flags |= GLDRAW_FLAG_WIDE_LINES;
      } else {
         flags &= ~GLDRAW_FLAG_LINE_AA;
      }
      // Special draws get stipple and polyline together whatever the line pattern says, and lose
      // antialiasing even when the lines are wide.
      if (glManager.specialDraw) {
         flags = (flags | GLDRAW_FLAG_LINE_STIPPLE | GLDRAW_FLAG_POLYLINE) & ~GLDRAW_FLAG_LINE_AA;
      } else if (rs.linePattern.enabled) {
         flags |= GLDRAW_FLAG_LINE_STIPPLE;
      }
   }
   const GLBlendState *blend = BlendOf(state);
   if (blend != nullptr && blend->dualSource) {
      flags |= GLDRAW_FLAG_DUAL_SOURCE;
   }
   if (glManager.emulatePointSprite &&
       (glManager.pointSpriteEmulation || glManager.widePointEmulation)) {
      // Other topologies add no sprite flag, so their programs do not split on the emulation
      // setting.
      flags |= points ? GLDRAW_FLAG_SPRITE_POINTS : triangles ? GLDRAW_FLAG_SPRITE_TRIANGLES : 0;
   }
   const GLShaderZarnShader *ps = head.shaders[ZARN_PROGRAM_PIXEL];
   // A single-sampled target has only sample 0, so the sample mask and alpha-to-coverage are
   // carried out in the fragment shader here. A shader that writes coverage itself is left out.
   if (ps != nullptr && !ps->info.usesOutputCoverage) {
      const GLTextureView *target = GLShaderViewOf(state->renderTargetViews[0]);
      // Without a first color target, the depth-stencil view decides whether the draw is
      // multisampled.
      if (target == nullptr) {
         target = GLShaderViewOf(state->depthStencilView);
      }
      if (!IsMultisampledView(target)) {
         // Only bit 0 counts with one sample: a mask of 0xFFFFFFFE discards every fragment, and
         // that takes precedence over the alpha threshold.
         if ((rs.multiSampleMask & 1) == 0) {
            flags |= GLDRAW_FLAG_DISCARD_ALL;
         } else if (blend != nullptr && blend->alphaToCoverage) {
            flags |= GLDRAW_FLAG_ALPHA_THRESHOLD;
         }
      }
   }
   return uint16(flags);
}


/*
 * Whether a draw with the key's stream output can run a first pass
 * outside its capture: without a declaration, without transform
 * feedback, or with a GL that pauses a capture. Said once when not.
 */
bool
FirstPassOutsideCapture(const GLProgramKeyHead &head)
{
   if (head.streamOutput == nullptr || !ulvoExt_GL_ARB_transform_feedback2.supported ||
       GLStreamOutput_CanPause()) {
      return true;
   }
   static bool logged;
   if (!logged) {
      logged = true;
      Log_Warning("GLShader: Patch primitives in geometry shader are not drawn while stream "
                  "output captures: the GL cannot pause transform feedback.\n");
   }
   return false;
}


/*
 * Patch lists of a control-point count that no GL primitive has, read by
 * a geometry program without tessellation, pass their vertices through
 * the patch buffer. While stream output captures the draw, the first
 * pass runs with the capture paused, so only the second is captured;
 * where the GL cannot pause a capture such draws are not routed.
 */
uint8
PatchMode(const ShimContextState *state, const GLProgramKeyHead &head)
{
   const GLShaderZarnShader *gs = head.shaders[ZARN_PROGRAM_GEOMETRY];
   const bool patches = state->topology >= GLDRAW_TOPOLOGY_FIRST_PATCH_LIST &&
                        state->topology <= GLDRAW_TOPOLOGY_LAST_PATCH_LIST;
   // Any tessellation stage rules routing out. FirstPassOutsideCapture stands last because it may
   // log its warning, which should appear only for draws that meet the other conditions.
   const bool routed = patches && gs != nullptr && gs->info.patchInputWithoutTess &&
                       head.shaders[ZARN_PROGRAM_HULL] == nullptr &&
                       head.shaders[ZARN_PROGRAM_DOMAIN] == nullptr &&
                       FirstPassOutsideCapture(head);
   return routed ? GLSHADER_PATCH_ROUTED : GLSHADER_PATCH_NONE;
}


// Conversion code of a color target for the key. SetupStages derives the output type from it: 4 is
// unsigned, 1 to 3 are signed and the rest are float. A view of SVGA3D_R16G16_SINT gives 2 with
// integerRender and 3 without, and both declare signed outputs.
uint8
TargetCode(const GLTextureView *view)
{
   if (view == nullptr) {
      return 0;
   }
   // Tested before the format, so a red-blue swizzled view has code 7 whatever its format.
   if ((view->swizzles & GLVIEW_SWIZZLES_RED_BLUE) != 0) {
      return 7;
   }
   switch (view->format) {
   case SVGA3D_LUMINANCE4_ALPHA4:
   case SVGA3D_LUMINANCE8_ALPHA8:
      return 6;
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
      return 5;
   case SVGA3D_R32G32B32A32_UINT: case SVGA3D_R32G32B32_UINT: case SVGA3D_R16G16B16A16_UINT:
   case SVGA3D_R32G32_UINT: case SVGA3D_R8G8B8A8_UINT: case SVGA3D_R16G16_UINT:
   case SVGA3D_R32_UINT: case SVGA3D_R8G8_UINT: case SVGA3D_R16_UINT: case SVGA3D_R8_UINT:
      return 4;
   case SVGA3D_R32G32B32A32_SINT: case SVGA3D_R32G32B32_SINT: case SVGA3D_R32G32_SINT:
   case SVGA3D_R32_SINT:
      return 3;
   case SVGA3D_R16G16B16A16_SINT: case SVGA3D_R16G16_SINT: case SVGA3D_R16_SINT:
      /* A signed-normalised target drawn through its integer twin scales. */
      return view->integerRender ? 2 : 3;
   case SVGA3D_R8G8B8A8_SINT: case SVGA3D_R8G8_SINT: case SVGA3D_R8_SINT:
      return view->integerRender ? 1 : 3;
   default:
      return 0;
   }
}


/* The conversion codes of the slots a stage's shader declares; the others are 0. */
void
RefreshStageCodes(const ShimContextState *state, uint32 stage, const GLShaderZarnShader *shader,
                  uint8 codes[GLPROGRAM_SLOTS], uint16 *usable)
{
   memset(codes, 0, GLPROGRAM_SLOTS);
   if (shader == nullptr) {
      return;
   }
   for (uint32 slot = 0; slot < GLPROGRAM_SLOTS; slot++) {
      if (!HasBit(shader->info.declaredResources, slot)) {
         continue;
      }
      const GLTextureView *view = GLShaderViewOf(state->resources[stage][slot].view);
      // A slot without a view, or with a format beyond the conversion table, keeps code 0 and is
      // not marked usable.
      if (view == nullptr || view->format >= glShaderConversionCodes[0].size()) {
         continue;
      }
      bool buffer = view->dimension == GLVIEW_DIM_BUFFER || view->dimension == GLVIEW_DIM_EXBUFFER;
      // The table has one row for textures and one for buffer views, because the same format may
      // need a different conversion when it is read through a buffer.
      codes[slot] = glShaderConversionCodes[buffer ? 1 : 0][view->format];
      if ((view->swizzles & GLVIEW_SWIZZLES_SELF) != 0) {
         codes[slot] |= kCodeSwizzled;
      }
      if (usable != nullptr && slot < 16) {
         *usable |= uint16(1u << slot);
      }
   }
}


// Rebuilds the mask and the formats together. An empty slot stores format 0 rather than keeping
// its last value, since a stale format would make two otherwise equal keys differ. For example,
// views on slots 1 and 3 give the mask 0xA.
void
RefreshUAViews(const uint64 *views, uint32 start, GLProgramKeyHead &head)
{
   head.uavMask = 0;
   for (uint32 i = 0; i < 64; i++) {
      const GLTextureView *view = GLShaderUAViewAt(views, start, i);
      head.uavFormats[i] = view != nullptr ? view->format : 0;
      if (view != nullptr) {
         head.uavMask |= 1ull << i;
      }
   }
}


// Compares every byte of the keys, so a field that does not apply to a program has to hold the
// same value each time, in practice zero. That is why local keys start from {}.
bool
KeysEqual(const GLProgramKey &a, const GLProgramKey &b)
{
   return memcmp(&a, &b, sizeof a) == 0;
}


/* The generator's view of a key: the geometry-stage flags only with a generated stage. */
struct StageSetup {
   GLShaderZarnPipelineKey gen = {};
   GLShaderZarnLinkRecord links[GLPROGRAM_STAGES] = {};
   bool lineGS = false;
   bool spriteGS = false;
};

// Translates a key into the generator's terms: gen holds what concerns the whole pipeline and
// links what one stage needs to know of its bindings. It reads isCompute, so a compute program
// must have that set before the call.
void
SetupStages(const GLProgram *program, StageSetup &setup)
{
   const GLProgramKeyHead &head = program->key.head;
   const uint32 flags = head.drawFlags;
   GLShaderZarnPipelineKey &gen = setup.gen;
   for (uint32 s = 0; s < GLPROGRAM_STAGES; s++) {
      gen.shaders[s] = head.shaders[s];
   }
   // A geometry stage is generated only where the guest has none, since a GL program has one
   // geometry stage. If both kinds apply, lines win over sprites.
   bool noGS = head.shaders[ZARN_PROGRAM_GEOMETRY] == nullptr && !program->isCompute;
   setup.lineGS = noGS && (flags & GLDRAW_FLAG_LINE_STIPPLE ||
                           (flags & GLDRAW_FLAG_WIDE_LINES && !glManager.compatProfile));
   setup.spriteGS = noGS && !setup.lineGS &&
                    (flags & (GLDRAW_FLAG_SPRITE_POINTS | GLDRAW_FLAG_SPRITE_TRIANGLES)) != 0;
   // The line flags are dropped when no line stage is generated. A guest geometry shader therefore
   // never sees them in gen, even though they are still part of the key.
   gen.lineStipple = setup.lineGS && (flags & GLDRAW_FLAG_LINE_STIPPLE) != 0;
   gen.wideLines = setup.lineGS && (flags & GLDRAW_FLAG_WIDE_LINES) != 0;
   gen.lineAA = setup.lineGS && (flags & GLDRAW_FLAG_LINE_AA) != 0;
   gen.polyline = setup.lineGS && (flags & GLDRAW_FLAG_POLYLINE) != 0;
   gen.pointSprites = setup.spriteGS;
   gen.alphaThreshold = (flags & GLDRAW_FLAG_ALPHA_THRESHOLD) != 0;
   gen.discardAll = (flags & GLDRAW_FLAG_DISCARD_ALL) != 0;
   gen.clipPlanes = (flags & GLDRAW_FLAG_CLIP_PLANES) != 0;
   gen.baseVertexMode = head.baseVertexMode;
   gen.patchMode = head.patchMode;

   /* Streams whose captured outputs include the position. */
   const GLStreamOutputDecl *decl = head.streamOutput;
   // The last stage before rasterization supplies the captured outputs: geometry, else domain,
   // else vertex.
   const GLShaderZarnShader *source =
      head.shaders[ZARN_PROGRAM_GEOMETRY] ? head.shaders[ZARN_PROGRAM_GEOMETRY] :
      head.shaders[ZARN_PROGRAM_DOMAIN] ? head.shaders[ZARN_PROGRAM_DOMAIN] :
                                          head.shaders[ZARN_PROGRAM_VERTEX];
   if (decl != nullptr && source != nullptr && !program->isCompute) {
      for (uint32 e = 0; e < decl->entryCount; e++) {
         for (uint32 o = 0; o < source->info.outputCount; o++) {
            const GLShaderZarnSlot &slot = source->info.outputs[o];
            // A declaration entry names only a register, so it is matched against the shader's
            // outputs to learn its semantic. A captured position on stream 2 sets bit 2, which is
            // 0x04.
            if (slot.reg == decl->entriesByBuffer[e].reg &&
                GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_POSITION) {
               gen.streamOutPosition |= uint8(1u << GLSHADER_SLOT_STREAM(slot));
            }
         }
      }
   }

   for (uint32 s = 0; s < GLPROGRAM_STAGES; s++) {
      GLShaderZarnLinkRecord &link = setup.links[s];
      memcpy(link.targetConversions, head.targetCodes, sizeof link.targetConversions);
      for (uint32 t = 0; t < 8; t++) {
         uint8 code = head.targetCodes[t];
         link.targetTypes[t] = code == 4 ? GLSHADER_TARGET_UINT :
                               code >= 1 && code <= 3 ? GLSHADER_TARGET_SINT :
                                                        GLSHADER_TARGET_FLOAT;
      }
      // Textures are reported as bound unless known otherwise. Only the pixel stage is refined,
      // and only for its first 16 slots: a usable mask of 0x0005 leaves slots 0 and 2 of those
      // set, while slots 16 and up stay set.
      memset(link.boundTextures, 0xFF, sizeof link.boundTextures);
      if (s == ZARN_PROGRAM_PIXEL) {
         link.boundTextures[0] = ~0xFFFFull | glManager.usableTextureMask;
      }
      const GLShaderZarnShader *shader = head.shaders[s];
      for (uint32 slot = 0; slot < GLPROGRAM_SLOTS; slot++) {
         const uint8 code = program->key.codes[s][slot];
         // The swizzle bit is split off the code here: the generator gets the plain conversion in
         // one field and the self-swizzling slots as a bit mask in another.
         link.textureConversions[slot] = code & uint8(~kCodeSwizzled);
         if ((code & kCodeSwizzled) != 0) {
            link.swizzledTextures[slot / 64] |= 1ull << (slot % 64);
         }
         uint32 dim = shader != nullptr ? shader->info.resourceDims[slot] : 0;
         // The dimension is itself the bit number in shaderOffsetBufferKinds, which selects the
         // kinds of buffer whose reads need an offset added.
         if (shader != nullptr && IsBufferDim(dim) &&
             (glManager.shaderOffsetBufferKinds >> dim & 1) != 0) {
            link.offsetBuffers[slot / 64] |= 1ull << (slot % 64);
         }
      }
      link.boundViews = head.uavMask;
      for (uint32 v = 0; v < GLSHADER_MAX_VIEWS; v++) {
         link.viewFormats[v] = head.uavFormats[v];
         /* The image step binds view v and its hidden counter on unit v. */
         link.viewUnits[v] = uint8(v);
         link.counterBindings[v] = uint8(v);
      }
      if (shader != nullptr) {
         link.coherentViews = shader->info.coherentViews;
         link.counterViews = shader->scan.counterViews & shader->info.declaredViews;
      }
   }
}


/* The stage whose outputs a stage reads. */
const GLShaderZarnShader *
PreviousStage(const GLProgramKeyHead &head, uint32 stage)
{
   const GLShaderZarnShader *const *sh = head.shaders;
   switch (stage) {
   case ZARN_PROGRAM_PIXEL:
      return sh[ZARN_PROGRAM_GEOMETRY] ? sh[ZARN_PROGRAM_GEOMETRY] :
             sh[ZARN_PROGRAM_DOMAIN] ? sh[ZARN_PROGRAM_DOMAIN] : sh[ZARN_PROGRAM_VERTEX];
   case ZARN_PROGRAM_GEOMETRY:
      return sh[ZARN_PROGRAM_DOMAIN] ? sh[ZARN_PROGRAM_DOMAIN] : sh[ZARN_PROGRAM_VERTEX];
   case ZARN_PROGRAM_DOMAIN:
      return sh[ZARN_PROGRAM_HULL];
   case ZARN_PROGRAM_HULL:
      return sh[ZARN_PROGRAM_VERTEX];
   default:
      return nullptr;
   }
}


// Appends to a list that starts in its inline array and doubles on the heap when full. While it is
// inline, entries points into the program record itself, so a GLProgram must not be copied or
// moved once it has offsets.
void
AddOffsetUniform(GLProgramOffsetList &list, int32 location, uint8 stage, uint8 slot)
{
   if (list.entries == nullptr) {
      list.entries = list.inlined;
      list.capacity = ARRAYSIZE(list.inlined);
   }
   if (list.count == list.capacity) {
      uint32 capacity = list.capacity * 2;
      auto *grown = static_cast<GLProgramOffsetUniform *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, capacity, sizeof(GLProgramOffsetUniform)));
      memcpy(grown, list.entries, list.count * sizeof *grown);
      // Only a heap array is freed; the first growth leaves the inline one, which belongs to the
      // record.
      if (list.entries != list.inlined) {
         KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, list.entries);
      }
      list.entries = grown;
      list.capacity = capacity;
   }
   list.entries[list.count++] = { location, 0, stage, slot };
}


// Leaves an empty list. The capacity is not reset here because AddOffsetUniform sets it anew when
// entries is NULL.
void
FreeOffsetList(GLProgramOffsetList &list)
{
   if (list.entries != nullptr && list.entries != list.inlined) {
      KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, list.entries);
   }
   list.entries = nullptr;
   list.count = 0;
}


uint32
UnitLimit(uint32 stage)
{
   return glManager.textureUnits[stage];
}


// Counts over both words of a slot mask, that is over 128 slots.
uint32
DeclaredCount(const uint64 *mask)
{
   return uint32(__builtin_popcountll(mask[0]) + __builtin_popcountll(mask[1]));
}


/* Samplers of one stage on consecutive units from *unit, then its typed-buffer offsets. */
void
BindStageSamplers(GLProgram *program, uint32 stage, uint32 *unit)
{
   const GLShaderZarnShader *shader = program->key.head.shaders[stage];
   GLProgramStage &ps = program->stages[stage];
   ps.firstUnit = *unit;
   if (shader == nullptr) {
      return;
   }
   const uint32 limit = UnitLimit(stage);
   const bool bindless = ulvoExt_GL_ARB_bindless_texture.supported;
   /* A resource read through a comparison sampler has a shadow variable beside its own. */
   uint32 declared = DeclaredCount(shader->info.declaredResources) +
                     DeclaredCount(shader->info.comparedResources);
   ps.samplers = static_cast<GLProgramSampler *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, MAX(declared, 1u), sizeof(GLProgramSampler)));
   // With bindless textures, samplers beyond the stage's unit limit are kept in an overflow array
   // instead of on units. The size is an upper bound, because variables the GL removed are not
   // counted later on.
   if (bindless && declared > limit) {
      ps.overflow = static_cast<GLProgramSampler *>(KVRMemMgr_SafeCalloc(
         KVRMEMPOOL_GLSHADER, declared - limit, sizeof(GLProgramSampler)));
   }
   uint32 index = 0;
   for (uint32 slot = 0; slot < GLPROGRAM_SLOTS; slot++) {
      if (!HasBit(shader->info.declaredResources, slot)) {
         continue;
      }
      /* The plain variable with the first plain pair, the shadow one with the first comparison. */
      for (uint8 comparison = 0; comparison < 2; comparison++) {
         if (comparison != 0 && !HasBit(shader->info.comparedResources, slot)) {
            break;
         }
         // Defaults for a variable that no sampler pair refers to: no sampler, and a depthCompare
         // of 1 for the shadow variable or -1 for the plain one. The first matching pair replaces
         // them.
         GLProgramSampler entry = { uint8(slot), ZARN_SCAN_NO_SAMPLER, int8(comparison != 0 ? 1 : -1) };
         for (uint32 p = 0; p < shader->bindings.pairCount; p++) {
            const ZarnScanSamplerPair &pair = shader->bindings.samplerPairs[p];
            if (pair.resource == slot && pair.comparison == comparison) {
               entry.sampler = pair.sampler;
               entry.depthCompare = int8(pair.comparison);
               break;
            }
         }
         std::string name = kSamplerPrefix[stage] + std::to_string(slot) + (comparison != 0 ? "_c" : "");
         GLint location = ulvo_glGetUniformLocation(program->glName, name.c_str());
         // A variable that the GL dropped as unused has location -1 and uses up neither a unit nor
         // an index. If slot 3 is read both ways and both variables remain, "S3" and "S3_c" take
         // two consecutive units.
         if (location != -1) {
            if (index < limit) {
               ulvo_glUniform1i(location, GLint((*unit)++));
               ps.samplers[ps.boundCount++] = entry;
            } else if (ps.overflow != nullptr) {
               ps.overflow[index - limit] = entry;
               ps.overflowCount = MAX(ps.overflowCount, index - limit + 1);
            }
            index++;
         }
      }
      // Marked even when neither variable survived linking, so this mask can hold more slots than
      // samplerCount suggests.
      ps.samplerSlots[slot / 64] |= 1ull << (slot % 64);
   }
   // With a limit of 16 and 18 variables found, bindless gives 18, of which 16 are on units and 2
   // in the overflow array; without it the count stays 16.
   ps.samplerCount = bindless ? index : MIN(index, limit);

   char letter = GLShaderZarnStageLetter(stage);
   for (uint32 slot = 0; slot < GLPROGRAM_SLOTS; slot++) {
      if (HasBit(ps.samplerSlots, slot) && IsBufferDim(shader->info.resourceDims[slot])) {
         char name[32];
         snprintf(name, sizeof name, "tbd_%c%u", letter, slot);
         GLint location = ulvo_glGetUniformLocation(program->glName, name);
         if (location != -1) {
            AddOffsetUniform(program->typedBuffers, location, uint8(stage), uint8(slot));
         }
      }
   }
}


// Looks up the offset uniform of each view in the key's mask. The views belong to the program as a
// whole, so the entries are recorded with stage 0.
void
BindUAVOffsets(GLProgram *program)
{
   for (uint32 slot = 0; slot < 64; slot++) {
      if ((program->key.head.uavMask >> slot & 1) != 0) {
         char name[32];
         snprintf(name, sizeof name, "U%u_st", slot);
         GLint location = ulvo_glGetUniformLocation(program->glName, name);
         if (location != -1) {
            AddOffsetUniform(program->uavOffsets, location, 0, uint8(slot));
         }
      }
   }
}


/*
 * The size uniforms "cnt_<letter>c_<slot>" of the constant buffers that the
 * stages' shaders read through bounds-checked relative indices; the draw
 * loads each with its buffer's size in vectors.
 */
void
BindCounters(GLProgram *program, uint32 firstStage, uint32 endStage)
{
   std::vector<GLProgramCounterUniform> found;
   for (uint32 stage = firstStage; stage < endStage; stage++) {
      const GLShaderZarnShader *shader = program->key.head.shaders[stage];
      if (shader == nullptr || shader->info.boundedConstantBuffers == 0) {
         continue;
      }
      char letter = GLShaderZarnStageLetter(stage);
      for (uint32 slot = 0; slot < 16; slot++) {
         if ((shader->info.boundedConstantBuffers >> slot & 1) != 0) {
            char name[32];
            snprintf(name, sizeof name, "cnt_%cc_%u", letter, slot);
            GLint location = ulvo_glGetUniformLocation(program->glName, name);
            if (location != -1) {
               found.push_back({ int16(location), uint8(slot), uint8(stage), 0 });
            }
         }
      }
   }
   // Small sets stay in the record and larger ones go to the heap. GLShader_DestroyProgram tells
   // the two apart by comparing the pointer with countersInline, so counters may point to nothing
   // else.
   program->counters = program->countersInline;
   if (found.size() > ARRAYSIZE(program->countersInline)) {
      program->counters = static_cast<GLProgramCounterUniform *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, found.size(), sizeof *program->counters));
   }
   if (!found.empty()) {
      memcpy(program->counters, found.data(), found.size() * sizeof found[0]);
   }
   program->counterCount = uint32(found.size());
}


/* Uniform blocks "<letter>s_cb_<i>" on binding base + i. */
void
BindUniformBlocks(GLProgram *program, uint32 stage, uint32 base)
{
   const GLShaderZarnShader *shader = program->key.head.shaders[stage];
   if (shader == nullptr) {
      return;
   }
   uint32 limit = MIN(glManager.maxVertexUniformBlocks, GLSHADER_MAX_CONSTANT_BUFFERS);
   // One more than the highest declared buffer. For declared bits 0, 2 and 5 the value is 37 with
   // 26 leading zeros, so count is 6. The | 1 avoids __builtin_clz(0), which is undefined, and the
   // case of no buffers is set right just below.
   uint32 count = 32 - uint32(__builtin_clz(uint32(shader->info.declaredConstantBuffers) | 1u));
   if (shader->info.declaredConstantBuffers == 0) {
      count = 0;
   }
   char letter = GLShaderZarnStageLetter(stage);
   for (uint32 i = 0; i < MIN(limit, count); i++) {
      char name[32];
      snprintf(name, sizeof name, "%cs_cb_%u", letter, i);
      GLuint index = ulvo_glGetUniformBlockIndex(program->glName, name);
      // Gaps below the highest buffer, and blocks the GL removed, have no index and are skipped.
      // The others keep base + i, so a buffer's binding does not depend on which of its neighbours
      // exist.
      if (index != GL_INVALID_INDEX) {
         ulvo_glUniformBlockBinding(program->glName, index, base + i);
      }
   }
}


void
ReadConstantLocations(GLProgram *program, uint32 stage)
{
   static const char *const kArrays[] = { "C", "CS", "CI", "CB" };
   for (uint32 c = 0; c < 4; c++) {
      std::string name = std::string(kConstPrefix[stage]) + kArrays[c] + "[0]";
      program->stages[stage].constants[c] = ulvo_glGetUniformLocation(program->glName, name.c_str());
   }
}


/* Appends gaps that fill buffer's record to its stride. */
struct Varyings {
   std::vector<std::string> names;
   uint32 components = 0;
   uint32 limit = 0;
   bool full = false;

   void Add(const std::string &name, uint32 n)
   {
      if (full) {
         return;
      }
      if (names.size() >= 128 || components + n > limit) {
         full = true;
         if (components + n > limit) {
            static bool logged;
            if (!logged) {
               logged = true;
               Log_Warning("Exceeded maximum number of GL transform feedback components. "
                           "Some outputs/gaps won't be written to the buffer.\n");
            }
         }
         return;
      }
      names.push_back(name);
      components += n;
   }
   // Strides are in bytes and components are four bytes each. A stride of 28 with 1 component
   // written leaves 6, filled by a skip of 4 and a skip of 2, because GL has skips of 1 to 4
   // components only.
   void Pad(uint32 written, uint32 stride)
   {
      uint32 total = stride / 4;
      uint32 missing = total > written ? total - written : 0;
      for (; missing >= 4; missing -= 4) {
         Add("gl_SkipComponents4", 4);
      }
      if (missing > 0) {
         Add("gl_SkipComponents" + std::to_string(missing), missing);
      }
   }
};

// Describes the capture layout to GL, which takes effect at the next link, so this has to run
// before LinkProgram. The program's key must have a stream output declaration.
void
SetTransformFeedbackVaryings(GLProgram *program, const GLShaderZarnPipelineKey &gen)
{
   const GLProgramKeyHead &head = program->key.head;
   const GLStreamOutputDecl *decl = head.streamOutput;
   const GLShaderZarnShader *source =
      head.shaders[ZARN_PROGRAM_GEOMETRY] ? head.shaders[ZARN_PROGRAM_GEOMETRY] :
      head.shaders[ZARN_PROGRAM_DOMAIN] ? head.shaders[ZARN_PROGRAM_DOMAIN] :
                                          head.shaders[ZARN_PROGRAM_VERTEX];
   Varyings v;
   v.limit = glManager.maxTransformFeedbackInterleavedComponents;
   uint32 buffer = 0;
   uint32 written = 0;
   for (uint32 e = 0; e < decl->entryCount; e++) {
      const GLStreamOutputEntry &entry = decl->entriesByBuffer[e];
      // Moves on to the entry's buffer, which relies on the entries being sorted by buffer. Going
      // from buffer 0 to 2, it pads 0 to its stride, then skips all of buffer 1's stride, with a
      // gl_NextBuffer after each.
      while (buffer < entry.buffer && buffer < 3) {
         v.Pad(written, decl->stride[buffer]);
         v.Add("gl_NextBuffer", 0);
         buffer++;
         written = 0;
      }
      uint32 n = uint32(__builtin_popcount(entry.mask & 0xFu));
      std::string name;
      /* A register written on several streams is the output of the entry's stream. */
      const bool streams = source != nullptr && source->info.stage == ZARN_PROGRAM_GEOMETRY &&
                           source->info.multipleStreams;
      for (uint32 o = 0; source != nullptr && o < source->info.outputCount; o++) {
         if (source->info.outputs[o].reg == entry.reg &&
             (!streams || GLSHADER_SLOT_STREAM(source->info.outputs[o]) ==
                             decl->streamOfDense[entry.stream])) {
            char text[256];
            GLShaderZarnOutputName(source, &gen, o, text);
            name = text;
            break;
         }
      }
      // An entry that matches no output still takes its place as a gap, so the entries after it
      // keep their offsets.
      v.Add(name.empty() ? "gl_SkipComponents" + std::to_string(n) : name, n);
      written += n;
   }
   v.Pad(written, decl->stride[buffer]);
   // The pointers are taken only after the last name was added, because a growing vector would
   // move the strings they refer to.
   std::vector<const char *> names;
   for (const std::string &name : v.names) {
      names.push_back(name.c_str());
   }
   ulvo_glTransformFeedbackVaryings(program->glName, GLsizei(names.size()), names.data(),
                                    GL_INTERLEAVED_ATTRIBS);
}


/* Links the listed shaders into the program; FALSE (program deleted, name 0) on failure. */
bool
LinkProgram(GLProgram *program, const GLShaderList &list, const char *function)
{
   GLShaderLinkShaders(program->glName, &list);
   GLint linked = GL_FALSE;
   ulvo_glGetProgramiv(program->glName, GL_LINK_STATUS, &linked);
   if (linked) {
      return true;
   }
   GLManagerUtil_PrintInfoLog(program->glName, FALSE, function, "Shader link error");
   Log_Warning("GLShader: Failed to create shader program.\n");
   ulvo_glDeleteProgram(program->glName);
   program->glName = 0;
   return false;
}


/* A new record of the key with its GL program, or with name 0 when none could be made. */
GLProgram *
NewProgram(const GLProgramKey &key)
{
   auto *program =
      static_cast<GLProgram *>(KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, 1, sizeof(GLProgram)));
   program->key = key;
   GLStreamOutputDecl_Retain(const_cast<GLStreamOutputDecl *>(key.head.streamOutput));
   // -1 is GL's value for an absent uniform, and loads to it are ignored. The zero from the
   // allocation would be a valid location.
   for (int32 &u : program->uniforms) {
      u = -1;
   }
   for (int32 &u : program->drawUniforms) {
      u = -1;
   }
   program->glName = ulvo_glCreateProgram();
   if (program->glName == 0) {
      static uint32 counter;
      Log_WarningThrottled(&counter, "GLShader: Failed to allocate GL program object\n");
   }
   return program;
}


// Each shader heads a list of the programs that use it, chained through that stage's next field.
// One program can thus be on several lists at once, and programCount lets the lookup choose the
// shortest.
void
LinkIntoShaderList(GLProgram *program, uint32 stage)
{
   auto *shader = const_cast<GLShaderZarnShader *>(program->key.head.shaders[stage]);
   program->stages[stage].next = shader->programs;
   shader->programs = program;
   shader->programCount++;
}


void
DeleteShaders(const GLShaderList &list)
{
   for (uint32 i = 0; i < list.count; i++) {
      ulvo_glDeleteShader(list.names[i]);
   }
}


// Builds a graphics program from a key that has a vertex shader. The GL calls come in three
// groups: locations and varyings are bound before the link, the link follows, and uniforms are
// read and set after it. Every path returns a record, and a name of 0 marks one that cannot be
// drawn with.
GLProgram *
GLShaderCreateZarnProgram(const GLProgramKey &key)
{
   GLProgram *program = NewProgram(key);
   bool failed = program->glName == 0;
   const GLProgramKeyHead &head = program->key.head;
   const uint32 flags = head.drawFlags;
   const GLShaderZarnShader *vs = head.shaders[ZARN_PROGRAM_VERTEX];
   const GLShaderZarnShader *ps = head.shaders[ZARN_PROGRAM_PIXEL];

   if (ps != nullptr) {
      for (uint32 o = 0; o < ps->info.outputCount; o++) {
         const GLShaderZarnSlot &slot = ps->info.outputs[o];
         // Records which color outputs the pixel shader writes: semantic indices 0 and 2 give
         // 0x05, and the loop further down then binds "fragColor0" and "fragColor2".
         if (GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_COLOR && slot.semanticIndex < 8) {
            program->targetMask |= uint8(1u << slot.semanticIndex);
         }
      }
      program->pixelFlags[0] = ps->info.earlyFragmentTests;
      program->pixelFlags[1] = ps->info.depthOutput != GLSHADER_DEPTH_NONE;
      program->pixelFlags[2] = ps->info.usesOutputCoverage;
      if (ps->scan.perSampleInput && ps->info.usesInputCoverage) {
         Log_Warning("GLRenderer: Sample-frequency pixel shaders with InputCoverage are not "
                     "implemented correctly.");
      }
   }
   if (!failed) {
      // Dual-source blending feeds two outputs to one target, so both have location 0 and differ
      // only in their index.
      if (flags & GLDRAW_FLAG_DUAL_SOURCE) {
         ulvo_glBindFragDataLocationIndexed(program->glName, 0, 0, "fragColor0");
         ulvo_glBindFragDataLocationIndexed(program->glName, 0, 1, "fragColor1");
      } else {
         for (uint32 k = 0; k < 8; k++) {
            if ((program->targetMask >> k & 1) != 0) {
               std::string name = "fragColor" + std::to_string(k);
               ulvo_glBindFragDataLocation(program->glName, k, name.c_str());
            }
         }
      }
   }

   StageSetup setup;
   SetupStages(program, setup);
   GLShaderList list = {};
   const GLShaderZarnStageInfo *pixelInfo = ps != nullptr ? &ps->info : nullptr;
   if (vs != nullptr && (setup.lineGS || setup.spriteGS)) {
      char *text;
      if (setup.lineGS) {
         Bool wide = FALSE;
         text = GLShaderZarn_BuildLineGS(vs, pixelInfo, &setup.links[ZARN_PROGRAM_GEOMETRY],
                                         &setup.gen, &wide);
         /* Wide lines leave the stage as quads of either winding. */
         program->disablesCulling = wide;
      } else {
         /* Sprites face either way; point-filled triangles are culled by the stage. */
         program->disablesCulling = 1;
         text = GLShaderZarn_BuildPointSpriteGS(&vs->info, pixelInfo, &setup.gen,
                                                &setup.links[ZARN_PROGRAM_GEOMETRY],
                                                (flags & GLDRAW_FLAG_SPRITE_POINTS) != 0);
      }
      CreateAndCompileShader(GL_GEOMETRY_SHADER, text, nullptr, nullptr, &list);
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
   }

   for (uint32 stage = 0; stage < GLPROGRAM_GRAPHICS_STAGES; stage++) {
      const GLShaderZarnShader *shader = head.shaders[stage];
      if (shader == nullptr) {
         continue;
      }
      // Happens before the link and even if the GL program could not be allocated, so that the
      // lookup finds the failed record again and the destruction of any of its shaders frees it.
      // It also precedes the polyline case, which skips the rest of the loop.
      LinkIntoShaderList(program, stage);
      if (stage == ZARN_PROGRAM_VERTEX && (flags & GLDRAW_FLAG_POLYLINE)) {
         CreateAndCompileShader(GL_VERTEX_SHADER, kPolylineVS, nullptr, nullptr, &list);
         continue;
      }
      char *text = GLShaderZarn_AssembleStage(shader, PreviousStage(head, stage), ps, &setup.gen,
                                              &setup.links[stage]);
      CreateAndCompileShader(kStageTypes[stage], text, shader->declarations, shader->body, &list);
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
   }

   if (!failed && vs != nullptr) {
      for (uint32 i = 0; i < vs->info.inputCount; i++) {
         char name[256];
         // The attribute location equals the guest's input register, so the vertex arrays can be
         // set up by register without asking the program. Registers that the GL has no attribute
         // for are left out.
         if (vs->info.inputs[i].reg < glManager.maxVertexAttribs &&
             GLShaderZarnAttribName(&vs->info, i, name)) {
            ulvo_glBindAttribLocation(program->glName, vs->info.inputs[i].reg, name);
         }
      }
   }
   if (!failed && head.streamOutput != nullptr) {
      SetTransformFeedbackVaryings(program, setup.gen);
   }
   // Without a program there is nothing to attach the compiled shaders to, so they are deleted
   // here; otherwise GLShaderLinkShaders does that.
   if (failed) {
      DeleteShaders(list);
      return program;
   }
   if (!LinkProgram(program, list, "GLShaderCreateZarnProgram")) {
      return program;
   }

   // The pixel shader decides if it reads the primitive ID, otherwise the geometry shader does, if
   // there is one.
   const GLShaderZarnShader *primitiveSource = ps != nullptr && ps->info.usesPrimitiveId ? ps :
                                               head.shaders[ZARN_PROGRAM_GEOMETRY];
   program->usesPrimitiveId = primitiveSource != nullptr && primitiveSource->info.usesPrimitiveId;
   // glUniform calls act on the program in use, so this comes before the samplers are assigned to
   // their units.
   GLState_UseProgram(program->glName);
   uint32 unit = 0;
   for (uint32 stage = 0; stage < GLPROGRAM_GRAPHICS_STAGES; stage++) {
      BindStageSamplers(program, stage, &unit);
   }
   BindUAVOffsets(program);
   for (uint32 u = 0; u < GLPROGRAM_NUM_DRAW_UNIFORMS; u++) {
      program->drawUniforms[u] = ulvo_glGetUniformLocation(program->glName, kDrawUniformNames[u]);
   }
   if (program->drawUniforms[GLPROGRAM_DU_PIXEL_CENTER] != -1) {
      ulvo_glUniform2f(program->drawUniforms[GLPROGRAM_DU_PIXEL_CENTER], 0.0f, 0.0f);
   }
   if (program->drawUniforms[GLPROGRAM_DU_VIEWPORT] != -1) {
      ulvo_glUniform4f(program->drawUniforms[GLPROGRAM_DU_VIEWPORT], 0.0f, 0.0f, 0.0f, 0.0f);
   }
   if (program->drawUniforms[GLPROGRAM_DU_GAMMA] != -1) {
      ulvo_glUniform1ui(program->drawUniforms[GLPROGRAM_DU_GAMMA], 0);
   }
   BindCounters(program, 0, GLPROGRAM_GRAPHICS_STAGES);
   // Each stage gets its own range of bindings. With 14 per stage, stage 0 uses 0 to 13 and stage
   // 1 uses 14 to 27. The value has to equal the limit in BindUniformBlocks, or the ranges would
   // overlap.
   uint32 perStage = MIN(glManager.maxVertexUniformBlocks, GLSHADER_MAX_CONSTANT_BUFFERS);
   for (uint32 stage = 0; stage < GLPROGRAM_GRAPHICS_STAGES; stage++) {
      BindUniformBlocks(program, stage, stage * perStage);
      ReadConstantLocations(program, stage);
   }
   return program;
}


// Needs a key with a compute shader, which the caller checks. isCompute is set first because
// SetupStages and the later destruction depend on it, and the record joins the shader's list
// before anything can fail. Uniform blocks start at binding 0 since no other stage shares the
// program.
GLProgram *
GLShaderCreateZarnComputeProgram(const GLProgramKey &key)
{
   GLProgram *program = NewProgram(key);
   program->isCompute = 1;
   const GLShaderZarnShader *cs = key.head.shaders[GLPROGRAM_COMPUTE];
   LinkIntoShaderList(program, GLPROGRAM_COMPUTE);
   if (program->glName == 0) {
      return program;
   }
   StageSetup setup;
   SetupStages(program, setup);
   GLShaderList list = {};
   char *text = GLShaderZarn_AssembleStage(cs, nullptr, nullptr, &setup.gen,
                                           &setup.links[GLPROGRAM_COMPUTE]);
   CreateAndCompileShader(GL_COMPUTE_SHADER, text, cs->declarations, cs->body, &list);
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
   if (!LinkProgram(program, list, "GLShaderCreateZarnComputeProgram")) {
      return program;
   }
   GLState_UseProgram(program->glName);
   uint32 unit = 0;
   BindStageSamplers(program, GLPROGRAM_COMPUTE, &unit);
   BindUAVOffsets(program);
   BindUniformBlocks(program, GLPROGRAM_COMPUTE, 0);
   ReadConstantLocations(program, GLPROGRAM_COMPUTE);
   BindCounters(program, GLPROGRAM_COMPUTE, GLPROGRAM_STAGES);
   return program;
}


/* The program of the key along the shortest list of the stages' shaders, or NULL. */
GLProgram *
GLShaderFindProgram(const GLProgramKey &key, uint32 firstStage, uint32 endStage)
{
   GLProgram *current = glManager.currentProgram;
   if (current != nullptr && KeysEqual(current->key, key)) {
      return current;
   }
   const GLShaderZarnShader *shortest = nullptr;
   uint32 stage = 0;
   for (uint32 s = firstStage; s < endStage; s++) {
      const GLShaderZarnShader *shader = key.head.shaders[s];
      if (shader != nullptr && (shortest == nullptr || shader->programCount < shortest->programCount)) {
         shortest = shader;
         stage = s;
      }
   }
   if (shortest == nullptr) {
      return nullptr;
   }
   for (GLProgram *p = shortest->programs; p != nullptr; p = p->stages[stage].next) {
      if (KeysEqual(p->key, key)) {
         return p;
      }
   }
   return nullptr;
}


/* Reports the program and makes it current; NULL when it has no GL program. */
GLProgram *
Select(GLProgram *program, GLProgramSelection *out)
{
   if (out != nullptr) {
      out->glName = program->glName;
      out->usesPrimitiveId = program->usesPrimitiveId;
   }
   if (program != glManager.currentProgram) {
      glManager.currentProgram = program;
      glManager.programUpdateAll = 1;
      glManager.programChanged = 1;
      // Texture units and view bindings are laid out per program, so a change of program makes
      // them all due again even if the guest bound nothing new.
      glManager.dirty.flags |= SHIM_DIRTY_SAMPLERS | SHIM_DIRTY_UA_VIEWS |
                               SHIM_DIRTY_CS_UA_VIEWS | SHIM_DIRTY_SHADER_RESOURCES;
   }
   return program->glName != 0 ? program : nullptr;
}


/* Ends the transform feedback of every context that captures with the program. */
void
GLShaderEndProgramCaptures(GLProgram *program)
{
   for (uint32 id = 0; id < glContextTable.count; id++) {
      GLContext *context = glContextTable.contexts[id];
      if (context != nullptr && context->streamOutput.program == program) {
         GLStreamOutput_End(context);
      }
   }
}

} // namespace


const GLTextureView *
GLShaderUAViewAt(const uint64 *views, uint32 start, uint32 slot)
{
   // The first test keeps the unsigned subtraction from wrapping around. With start 2, slot 1 has
   // no view and slot 2 reads views[0].
   if (slot < start || slot - start >= SHIM_MAX_UA_VIEWS) {
      return nullptr;
   }
   return GLShaderViewOf(views[slot - start]);
}


GLShaderZarnShader *
GLShaderLookup(uint32 id)
{
   // Shader n is held in entry n + 1, so the last entry limits the id to two less than the table
   // size. An id of 0xFFFFFFFF is rejected here and cannot wrap to entry 0.
   if (glManager.shaderTable == nullptr || id >= GLMANAGER_SHADER_TABLE_ENTRIES - 1) {
      return nullptr;
   }
   return glManager.shaderTable[id + 1];
}


// Compiles the three texts as one source, with NULL standing for an empty text. A compile error is
// logged, but the shader is still added and TRUE returned; the failure then shows up in the link
// status. FALSE means only that no shader object was available.
Bool
CreateAndCompileShader(uint32 type, const char *text1, const char *text2, const char *text3,
                       GLShaderList *list)
{
   GLuint shader = ulvo_glCreateShader(type);
   if (shader == 0) {
      static uint32 counter;
      Log_WarningThrottled(&counter, "%s: Failed to allocate GL shader object.\n",
                           "CreateAndCompileShader");
      return FALSE;
   }
   const char *texts[3] = { text1 ? text1 : "", text2 ? text2 : "", text3 ? text3 : "" };
   ulvo_glShaderSource(shader, 3, texts, nullptr);
   ulvo_glCompileShader(shader);
   GLint compiled = GL_FALSE;
   ulvo_glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
   if (!compiled) {
      GLManagerUtil_PrintInfoLog(shader, TRUE, "CreateAndCompileShader", "Shader compile error");
   }
   VERIFY(list->count < ARRAYSIZE(list->names));
   list->names[list->count++] = shader;
   return TRUE;
}


void
GLShaderLinkShaders(uint32 program, const GLShaderList *list)
{
   for (uint32 i = 0; i < list->count; i++) {
      ulvo_glAttachShader(program, list->names[i]);
      // A shader that is deleted while attached is only marked, and GL frees it when it is
      // detached below. The names in the list are therefore invalid once this function returns.
      ulvo_glDeleteShader(list->names[i]);
   }
   ulvo_glLinkProgram(program);
   for (uint32 i = list->count; i-- > 0;) {
      ulvo_glDetachShader(program, list->names[i]);
   }
}


// Brings the key in glManager up to date part by part and notes in changed whether any part
// differs. The order matters: shaders and stream output come first, because the flags, the texture
// codes and the patch mode are all worked out from them.
GLProgram *
GLShader_GetProgramForDraw(const ShimContextState *state, GLProgramSelection *out,
                           uint32 baseVertexMode)
{
   GLProgramKey &key = glManager.programKey;
   GLProgramKeyHead &head = key.head;
   GLProgram *current = glManager.currentProgram;
   const uint32 dirty = glManager.dirty.flags;
   bool changed = false;
   // After a compute program, or with no current one, the dirty flags alone are not relied on and
   // each part guarded by them is refreshed. New shaders do the same, since the texture codes
   // cover only the slots a shader declares.
   bool shadersTaken = current == nullptr || current->isCompute ||
                       (dirty & (SHIM_DIRTY_SHADERS | SHIM_DIRTY_STREAM_OUTPUT)) != 0;
   if (shadersTaken) {
      auto *decl = reinterpret_cast<const GLStreamOutputDecl *>(
         static_cast<uintptr_t>(state->streamOutput));
      // Starts out empty and only the graphics stages are looked up, so the compute entry of a
      // draw key stays NULL.
      const GLShaderZarnShader *shaders[GLPROGRAM_STAGES] = {};
      for (uint32 s = 0; s < GLPROGRAM_GRAPHICS_STAGES; s++) {
         shaders[s] = GLShaderLookup(state->shaders[s].shaderId);
      }
      // With a rasterized stream above 3 the pixel shader leaves the key, so such a draw uses a
      // program without a fragment stage, whichever pixel shader is bound.
      if (decl != nullptr && decl->rasterizedStream > 3) {
         shaders[ZARN_PROGRAM_PIXEL] = nullptr;
      }
      for (uint32 s = 0; s < GLPROGRAM_STAGES; s++) {
         changed |= head.shaders[s] != shaders[s];
         head.shaders[s] = shaders[s];
         glManager.boundShaders[s] = shaders[s];
      }
      changed |= head.streamOutput != decl;
      head.streamOutput = decl;
   }

   // Worked out on every draw, with no dirty test, because it depends on topology, render state,
   // blend state and targets together.
   uint16 flags = DrawFlags(state, head);
   changed |= flags != head.drawFlags;
   head.drawFlags = flags;

   // Only the two arrays copied here are ever read from this key; its other fields stay unset.
   GLProgramKey before;
   memcpy(before.codes, key.codes, sizeof key.codes);
   memcpy(before.head.targetCodes, head.targetCodes, sizeof head.targetCodes);
   if (shadersTaken || (dirty & SHIM_DIRTY_SHADER_RESOURCES) != 0) {
      glManager.usableTextureMask = 0;
      for (uint32 s = 0; s < GLPROGRAM_GRAPHICS_STAGES; s++) {
         RefreshStageCodes(state, s, head.shaders[s], key.codes[s],
                           s == ZARN_PROGRAM_PIXEL ? &glManager.usableTextureMask : nullptr);
      }
      memset(key.codes[GLPROGRAM_COMPUTE], 0, GLPROGRAM_SLOTS);
      changed |= memcmp(before.codes, key.codes, sizeof key.codes) != 0;
   }
   if (shadersTaken || (dirty & SHIM_DIRTY_RENDER_TARGETS) != 0) {
      for (uint32 t = 0; t < 8; t++) {
         head.targetCodes[t] = TargetCode(GLShaderViewOf(state->renderTargetViews[t]));
      }
      changed |= memcmp(before.head.targetCodes, head.targetCodes, sizeof head.targetCodes) != 0;
   }
   if (shadersTaken || (dirty & SHIM_DIRTY_UA_VIEWS) != 0) {
      uint64 mask = head.uavMask;
      uint32 formats[64];
      memcpy(formats, head.uavFormats, sizeof formats);
      RefreshUAViews(state->uaViews, state->uavSpliceIndex, head);
      changed |= mask != head.uavMask || memcmp(formats, head.uavFormats, sizeof formats) != 0;
   }
   if (shadersTaken || (dirty & (SHIM_DIRTY_ELEMENT_LAYOUT | SHIM_DIRTY_SHADERS)) != 0) {
      uint64 types = GLShaderVertexInputTypeMask(state->elementLayout);
      changed |= types != head.vertexInputTypes;
      head.vertexInputTypes = types;
   }
   changed |= head.baseVertexMode != baseVertexMode;
   head.baseVertexMode = uint8(baseVertexMode);
   const uint8 patchMode = PatchMode(state, head);
   changed |= head.patchMode != patchMode;
   head.patchMode = patchMode;

   // The usual way out: the same graphics program serves again without a search. Select is still
   // called so that out is filled in.
   if (!changed && current != nullptr && !current->isCompute) {
      return Select(current, out);
   }
   if (head.shaders[ZARN_PROGRAM_VERTEX] == nullptr) {
      Log_Warning("GLShader: No vertex shader bound.\n");
      return nullptr;
   }
   GLProgram *program = GLShaderFindProgram(key, 0, GLPROGRAM_GRAPHICS_STAGES);
   if (program == nullptr) {
      program = GLShaderCreateZarnProgram(key);
   }
   return Select(program, out);
}


// Gives the first pass of a routed patch draw: the vertex stage alone, in capture mode. Pixel and
// geometry shaders, draw flags and targets stay zero in the key, so routed programs that differ
// only in those share one capture program. It does not go through Select, so the current program
// and the dirty flags stay as they are.
GLProgram *
GLShader_GetPatchCaptureProgram(const GLProgram *routed)
{
   const GLProgramKeyHead &from = routed->key.head;
   GLProgramKey key = {};
   key.head.shaders[ZARN_PROGRAM_VERTEX] = from.shaders[ZARN_PROGRAM_VERTEX];
   key.head.baseVertexMode = from.baseVertexMode;
   key.head.patchMode = GLSHADER_PATCH_CAPTURE;
   key.head.vertexInputTypes = from.vertexInputTypes;
   key.head.uavMask = from.uavMask;
   memcpy(key.head.uavFormats, from.uavFormats, sizeof key.head.uavFormats);
   memcpy(key.codes[ZARN_PROGRAM_VERTEX], routed->key.codes[ZARN_PROGRAM_VERTEX],
          sizeof key.codes[ZARN_PROGRAM_VERTEX]);
   if (key.head.shaders[ZARN_PROGRAM_VERTEX] == nullptr) {
      return nullptr;
   }
   GLProgram *program = GLShaderFindProgram(key, 0, GLPROGRAM_GRAPHICS_STAGES);
   if (program == nullptr) {
      program = GLShaderCreateZarnProgram(key);
   }
   return program->glName != 0 ? program : nullptr;
}


// Uses a key of its own, so the draw key in glManager is left alone. Select makes the compute
// program current, and the next draw sees that and refreshes its key.
GLProgram *
GLShader_GetProgramForCompute(const ShimContextState *state, GLProgramSelection *out)
{
   GLProgramKey key = {};
   GLShaderZarnShader *cs = GLShaderLookup(state->shaders[GLPROGRAM_COMPUTE].shaderId);
   key.head.shaders[GLPROGRAM_COMPUTE] = cs;
   RefreshStageCodes(state, GLPROGRAM_COMPUTE, cs, key.codes[GLPROGRAM_COMPUTE], nullptr);
   RefreshUAViews(state->csUAViews, 0, key.head);
   GLProgram *program = GLShaderFindProgram(key, GLPROGRAM_COMPUTE, GLPROGRAM_STAGES);
   if (program == nullptr) {
      if (cs == nullptr) {
         Log_Warning("%s: No compute shader is bound.\n", "GLShader_GetProgramForCompute");
         return nullptr;
      }
      program = GLShaderCreateZarnComputeProgram(key);
   }
   return Select(program, out);
}


// Undoes what creation set up and accepts records that failed at any step. Captures are ended
// first, while the GL program and its stream output declaration still exist.
void
GLShader_DestroyProgram(GLProgram *program)
{
   if (program == nullptr) {
      return;
   }
   if (program->counters != nullptr && program->counters != program->countersInline) {
      KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, program->counters);
   }
   GLShaderEndProgramCaptures(program);
   GLStreamOutput_Release(const_cast<GLStreamOutputDecl *>(program->key.head.streamOutput));
   // The next draw then finds no current program, refreshes its whole key and searches again.
   if (glManager.currentProgram == program) {
      glManager.currentProgram = nullptr;
   }
   uint32 first = program->isCompute ? GLPROGRAM_COMPUTE : 0;
   uint32 end = program->isCompute ? GLPROGRAM_STAGES : GLPROGRAM_GRAPHICS_STAGES;
   for (uint32 s = first; s < end; s++) {
      auto *shader = const_cast<GLShaderZarnShader *>(program->key.head.shaders[s]);
      if (shader == nullptr) {
         continue;
      }
      // Walks the links rather than the records, so the first program of a list is removed in the
      // same way as a later one. The stage index has to be the one used for linking, as each stage
      // has its own chain.
      for (GLProgram **link = &shader->programs; *link != nullptr; link = &(*link)->stages[s].next) {
         if (*link == program) {
            *link = program->stages[s].next;
            shader->programCount--;
            break;
         }
      }
   }
   if (program->glName != 0) {
      // GL may hand a deleted name out again, so the tracked state has to drop it before a new
      // program can get the same name.
      GLState_ForgetProgram(program->glName);
      ulvo_glDeleteProgram(program->glName);
   }
   FreeOffsetList(program->typedBuffers);
   FreeOffsetList(program->uavOffsets);
   for (GLProgramStage &stage : program->stages) {
      KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, stage.samplers);
      KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, stage.overflow);
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, program);
}


void
GLShader_DestroyShaderPrograms(GLShaderZarnShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   // The loop ends because each destroyed program takes itself off this shader's list. It also
   // leaves the lists of the other shaders it used, so they keep no pointer to it.
   while (shader->programs != nullptr) {
      GLShader_DestroyProgram(shader->programs);
   }
   GLShaderZarnFreeTexts(shader);
}


// Clears only the record of bound shaders; the shader pointers in glManager.programKey are not
// touched.
void
GLShader_ResetBoundShaders(void)
{
   for (const GLShaderZarnShader *&shader : glManager.boundShaders) {
      shader = nullptr;
   }
}
