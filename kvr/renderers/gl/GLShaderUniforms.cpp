/*
 * GLShaderUniforms.cpp --
 *
 *    What a guest program is loaded with before each draw: the viewport,
 *    clip planes, the SM1-3 constant files over their dirty ranges, the
 *    rasterizer values of the generated stages, the render targets'
 *    sample facts and the offsets of buffer and unordered-access views.
 *    Values that cannot have changed are not loaded again. Also the
 *    primitive mode that transform feedback captures.
 */

#include <string.h>

#include "GLManager.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "GLShaderZarnInt.h"
#include "GLTextureView.h"
#include "log.h"
#include "stateRef.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"

namespace {

/* The constant files of the SM1-3 stages: vertex, pixel, geometry. */
constexpr uint32 kLegacyStages = 3;

/* The part of [0, count) inside range, or FALSE when nothing is; all of it with everything. */
bool
Clip(const ShimRange &range, int32 count, bool everything, int32 *first, int32 *last)
{
   *first = everything ? 0 : MAX(range.first, 0);
   *last = everything ? count - 1 : MIN(range.last, count - 1);
   // Both ends are inclusive. A range of 3 to 300 with a count of 10 gives 3 to 9. A count of 0
   // makes last -1, so the result is false even when everything is asked for, and callers must
   // then not use first and last.
   return *first <= *last;
}


// Loads one stage in two parts: the derived constants, which need no legacy state, and then the
// integer, Boolean and float files, which do. The stage's shader record must exist, as its highest
// used indices bound every upload. Without always, a draw that has no dirty constants costs a
// single flag test.
void
LoadStageConstants(const ShimContextState *state, GLProgram *program, uint32 stage, bool always)
{
   const GLShaderZarnShader *shader = program->key.head.shaders[stage];
   const GLProgramStage &ps = program->stages[stage];
   if (!always && (glManager.dirty.flags & SHIM_DIRTY_CONSTANTS) == 0) {
      return;
   }
   int32 first, last;
   // The record keeps the highest index, so adding one gives the count; -1 becomes 0 and Clip then
   // refuses the upload. The elements of a uniform array have consecutive locations, so the
   // location plus first addresses the first dirty element.
   if (ps.constants[GLPROGRAM_CONST_STATE] != -1 &&
       Clip(glManager.dirty.derivedRanges[stage], shader->maxScratchConst + 1, always, &first,
            &last)) {
      ulvo_glUniform4fv(ps.constants[GLPROGRAM_CONST_STATE] + first, last - first + 1,
                        state->derivedConstants[stage][first]);
   }
   const LegacyContextState *legacy = state->legacyState;
   if (legacy == nullptr) {
      return;
   }
   const LegacyShaderConstants &c = legacy->constants[stage];
   const ShimStageRanges &r = glManager.dirty.ranges[stage];
   const bool whole = always;
   if (ps.constants[GLPROGRAM_CONST_INT] != -1 &&
       Clip(r.ints, shader->maxIntConst + 1, whole, &first, &last)) {
      ulvo_glUniform4iv(ps.constants[GLPROGRAM_CONST_INT] + first, last - first + 1, c.ints[first]);
   }
   if (ps.constants[GLPROGRAM_CONST_BOOL] != -1 &&
       Clip(r.bools, shader->maxBoolConst + 1, whole, &first, &last)) {
      // Each Boolean travels as an ivec4 with only x set, to 0 or 1. The array is indexed by
      // register number, so maxBoolConst must not exceed 15; entries outside first to last stay
      // zero and are not uploaded.
      GLint values[16][4] = {};
      for (int32 i = first; i <= last; i++) {
         values[i][0] = c.bools[i] != 0;
      }
      ulvo_glUniform4iv(ps.constants[GLPROGRAM_CONST_BOOL] + first, last - first + 1,
                        values[first]);
   }
   // This call takes no always argument: it reads glManager.programUpdateAll itself, so that flag
   // must still be set when a full load is wanted here.
   GLShader_LoadFloatConstants(state, program, uint32(shader->maxFloatConst + 1), stage);
}

/* Whether the GL decodes the sRGB texels of a texture of this internal format itself. */
bool
DecodesSRGB(uint32 internalFormat)
{
   switch (internalFormat) {
   case GL_SRGB8:
   case GL_SRGB8_ALPHA8:
   case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
   case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
   case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
   case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
   case GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM:
      return true;
   // Any format not listed counts as not decoded, so a view that reads as sRGB through it gets its
   // bit in the gamma mask.
   default:
      return false;
   }
}


/*
 * Bit s for pixel-stage slot s whose view reads as sRGB (its format, or
 * the sRGB flag of its definition) through a texture whose texels the GL
 * does not decode: the program decodes them.
 */
uint32
GammaDecodeMask(const ShimContextState *state, const GLShaderZarnShader *shader)
{
   // The mask has 32 bits, so only slots 0 to 31 are examined, all within the first 64-bit word of
   // declaredResources. Without a pixel shader the loop does not run and the mask is 0.
   uint32 mask = 0;
   for (uint32 slot = 0; shader != nullptr && slot < 32; slot++) {
      if ((shader->info.declaredResources[0] >> slot & 1) == 0) {
         continue;
      }
      const GLTextureView *view = GLShaderViewOf(state->resources[ZARN_PROGRAM_PIXEL][slot].view);
      // The format has to be checked before it is used to look up the surface description on the
      // next step.
      if (view == nullptr || view->format >= SVGA3D_FORMAT_COUNT) {
         continue;
      }
      const uint32 flags = SVGA3dSurface_GetDesc(view->format)->blockFlags;
      const bool srgb = (flags & SVGA3D_BLOCK_SRGB) != 0 || view->descriptorByte != 0;
      if (srgb && !DecodesSRGB(view->glDesc.glInternalFormat)) {
         mask |= 1u << slot;
      }
   }
   return mask;
}


/*
 * Loads a uniform named by a pattern of stage and slot, when the program
 * has it: an unsigned one, else a signed or Boolean one.
 */
void
LoadSlotUniform(const GLProgram *program, const char *pattern, uint32 stage, uint32 slot,
                uint32 value, bool isUnsigned)
{
   // The buffer must hold the expanded pattern and its terminator. The longest pattern in use
   // gives, for stage 4 and slot 127, samplePattern4_127, which is 18 characters.
   char name[32];
   snprintf(name, sizeof name, pattern, stage, slot);
   GLint location = ulvo_glGetUniformLocation(program->glName, name);
   // GL returns -1 for a name that is not an active uniform of the program, which includes one the
   // GLSL compiler dropped as unused, so callers need not know which slots the text really uses.
   if (location == -1) {
      return;
   }
   // The call has to match the declared type: GL rejects glUniform1i on an unsigned uniform and
   // glUniform1ui on a signed one, while a Boolean accepts either.
   if (isUnsigned) {
      ulvo_glUniform1ui(location, value);
   } else {
      ulvo_glUniform1i(location, GLint(value));
   }
}


/*
 * The level counts (when the GL cannot query them) and the sample facts of
 * multisampled views that the stages' programs read, looked up by name.
 */
void
LoadSlotUniforms(const ShimContextState *state, const GLProgram *program)
{
   const bool levels = !ulvoExt_GL_ARB_texture_query_levels.supported;
   for (uint32 stage = 0; stage < GLPROGRAM_GRAPHICS_STAGES; stage++) {
      const GLShaderZarnShader *shader = program->key.head.shaders[stage];
      // When GL can query level counts, only shaders that use sample information have anything to
      // load, so the others skip the walk over their slots and its lookups by name.
      if (shader == nullptr || (!levels && !shader->info.usesSampleInfo)) {
         continue;
      }
      for (uint32 slot = 0; slot < GLPROGRAM_SLOTS; slot++) {
         const GLTextureView *view = GLShaderViewOf(state->resources[stage][slot].view);
         // The declared set spans two 64-bit words: slot 70 is bit 6 of word 1. A declared slot
         // with no view is passed over, leaving its uniforms at their former values.
         if ((shader->info.declaredResources[slot / 64] >> (slot % 64) & 1) == 0 ||
             view == nullptr) {
            continue;
         }
         if (levels) {
            LoadSlotUniform(program, "num%uLevels%u", stage, slot, view->mipCount, false);
         }
         const GLSurface *surface = view->surface;
         if (shader->info.usesSampleInfo && surface != nullptr &&
             GLSurface_IsMultisampled(surface)) {
            LoadSlotUniform(program, "num%uSamples%u", stage, slot, surface->u.tex.sampleCount,
                            true);
            // The value is 1 for every sample pattern but 2, which gives 0; the render target's
            // pattern uniform follows the same rule.
            LoadSlotUniform(program, "samplePattern%u_%u", stage, slot,
                            surface->u.tex.samplePattern != 2, false);
         }
      }
   }
}

} // namespace


// Loads the float registers of one SM1-3 stage, either the dirty part or, when programUpdateAll is
// set, all of the first count registers. A count of 0 means the shader uses none. The program must
// be current, because glUniform calls act on the program in use.
void
GLShader_LoadFloatConstants(const ShimContextState *state, GLProgram *program, uint32 count,
                            uint32 stage)
{
   int32 location = program->stages[stage].constants[GLPROGRAM_CONST_FLOAT];
   if (location == -1 || stage >= kLegacyStages || state->legacyState == nullptr || count == 0) {
      return;
   }
   bool whole = glManager.programUpdateAll;
   if (!whole && (glManager.dirty.flags & SHIM_DIRTY_CONSTANTS) == 0) {
      return;
   }
   int32 first, last;
   // The cap of 256 matches the size of merged below, so an accepted range can always be copied
   // there.
   if (!Clip(glManager.dirty.ranges[stage].floats, int32(MIN(count, 256u)), whole, &first,
             &last)) {
      return;
   }
   const float (*floats)[4] = state->legacyState->constants[stage].floats;
   const GLShaderZarnShader *shader = program->key.head.shaders[stage];
   float merged[256][4];
   if (stage == ZARN_PROGRAM_VERTEX && shader != nullptr && shader->definedConstCount != 0) {
      /* The vertex program's own definitions win over the guest's values. */
      memcpy(merged[first], floats[first], size_t(last - first + 1) * sizeof merged[0]);
      // Only first to last of merged has been filled, so definitions outside that range are
      // skipped. With a range of 4 to 9, a definition of register 7 replaces the guest's value and
      // one of register 12 is ignored. If a register is defined twice, the later entry wins.
      for (uint32 i = 0; i < shader->definedConstCount; i++) {
         const StateRefDefinedConst &c = shader->definedConsts[i];
         if (int32(c.reg) >= first && int32(c.reg) <= last) {
            memcpy(merged[c.reg], c.value, sizeof merged[0]);
         }
      }
      floats = merged;
   }
   ulvo_glUniform4fv(location + first, last - first + 1, floats[first]);
}


// Loads the element offsets of typed buffers and unordered-access views for graphics and compute
// programs alike. Each entry remembers the last value sent, so an unchanged offset costs no GL
// call unless programUpdateAll is set. The program must already be current.
void
GLShader_UpdateResourceUniforms(const ShimContextState *state, GLProgram *program)
{
   for (uint32 i = 0; i < program->typedBuffers.count; i++) {
      GLProgramOffsetUniform &u = program->typedBuffers.entries[i];
      const GLTextureView *view = GLShaderViewOf(state->resources[u.stage][u.slot].view);
      // A slot without a view gets offset 0, so an offset from an earlier binding does not linger.
      uint32 value = view != nullptr ? view->elementOffset : 0;
      if (value != u.last || glManager.programUpdateAll) {
         ulvo_glUniform1i(u.location, GLint(value));
         u.last = value;
      }
   }
   // Compute programs have their own view array, indexed from 0; graphics programs share one whose
   // start is the splice index.
   const uint64 *views = program->isCompute ? state->csUAViews : state->uaViews;
   const uint32 start = program->isCompute ? 0 : state->uavSpliceIndex;
   for (uint32 i = 0; i < program->uavOffsets.count; i++) {
      GLProgramOffsetUniform &u = program->uavOffsets.entries[i];
      const GLTextureView *view = GLShaderUAViewAt(views, start, u.slot);
      uint32 value = view != nullptr ? view->elementOffset : 0;
      if (value != u.last || glManager.programUpdateAll) {
         ulvo_glUniform1i(u.location, GLint(value));
         u.last = value;
      }
   }
}


// Brings a graphics program's uniforms up to date for a draw. Some values are compared with copies
// kept in the program, some follow the dirty flags, and a few are sent on every draw. The program
// is made current first because every later glUniform call writes to it.
void
GLShader_UpdateDrawUniforms(const ShimContextState *state, GLProgram *program, int32 baseVertex)
{
   const bool always = glManager.programUpdateAll;
   const uint32 dirty = glManager.dirty.flags;
   const ShimRenderState &rs = state->renderState;
   const int32 *u = program->drawUniforms;
   GLState_UseProgram(program->glName);

   const ShimViewport &vp = state->viewports[0];
   // The copy belongs to the program, not the context, so a program that was idle while the
   // viewport changed still notices the difference when it is next used.
   if (always || memcmp(&vp, &program->lastViewport, sizeof vp) != 0) {
      program->lastViewport = vp;
      if (u[GLPROGRAM_DU_VIEWPORT] != -1) {
         ulvo_glUniform4f(u[GLPROGRAM_DU_VIEWPORT], vp.x, vp.y, vp.width, vp.height);
      }
      if (u[GLPROGRAM_DU_PIXEL_CENTER] != -1) {
         float p = glManager.pixelCenterOffset;
         // The offset is scaled by the viewport size, with y negated: an offset of 1 in an 800 by
         // 600 viewport gives 1/800 and -1/600. An empty dimension gives 0 instead of a division
         // by zero.
         ulvo_glUniform2f(u[GLPROGRAM_DU_PIXEL_CENTER], vp.width != 0.0f ? p / vp.width : 0.0f,
                          vp.height != 0.0f ? -p / vp.height : 0.0f);
      }
   }
   if (u[GLPROGRAM_DU_PLANES] != -1 && (always || (dirty & SHIM_DIRTY_CLIP_PLANES) != 0)) {
      ulvo_glUniform4fv(u[GLPROGRAM_DU_PLANES], 6, state->clipPlanes[0]);
   }
   for (uint32 stage = 0; stage < kLegacyStages; stage++) {
      if (program->key.head.shaders[stage] != nullptr) {
         LoadStageConstants(state, program, stage, always);
      }
   }
   if (u[GLPROGRAM_DU_GAMMA] != -1) {
      // The mask depends on the views bound now, so it is worked out on each draw, but sent only
      // when it differs from the last one.
      uint32 mask = GammaDecodeMask(state, program->key.head.shaders[ZARN_PROGRAM_PIXEL]);
      if (mask != program->lastGammaMask) {
         ulvo_glUniform1ui(u[GLPROGRAM_DU_GAMMA], mask);
         program->lastGammaMask = mask;
      }
   }
   LoadSlotUniforms(state, program);
   const bool rasterizer = (dirty & SHIM_DIRTY_RENDER_STATES) != 0;
   if ((always || (rasterizer && rs.linePattern.enabled))) {
      if (u[GLPROGRAM_DU_STIPPLE_FACTOR] != -1) {
         // The state stores the factor less one, so a stored 0 means a factor of 1.
         ulvo_glUniform1f(u[GLPROGRAM_DU_STIPPLE_FACTOR], rs.linePattern.factorMinusOne + 1.0f);
      }
      if (u[GLPROGRAM_DU_STIPPLE_PATTERN] != -1) {
         ulvo_glUniform1i(u[GLPROGRAM_DU_STIPPLE_PATTERN], rs.linePattern.pattern);
      }
   }
   if (u[GLPROGRAM_DU_LINE_WIDTH] != -1 &&
       (always || (rasterizer && (program->key.head.drawFlags & GLDRAW_FLAG_WIDE_LINES)))) {
      ulvo_glUniform1f(u[GLPROGRAM_DU_LINE_WIDTH], rs.lineWidth);
   }
   if (u[GLPROGRAM_DU_VERTEX_BIAS] != -1 && (always || baseVertex != program->lastBaseVertex)) {
      ulvo_glUniform1i(u[GLPROGRAM_DU_VERTEX_BIAS], baseVertex);
   }
   // Recorded even when the program has no bias uniform or nothing was sent, so the next draw
   // compares against this one.
   program->lastBaseVertex = baseVertex;
   if (u[GLPROGRAM_DU_POINT_SIZE] != -1) {
      ulvo_glUniform1f(u[GLPROGRAM_DU_POINT_SIZE], rs.pointSize);
   }
   if (u[GLPROGRAM_DU_WINDING] != -1) {
      ulvo_glUniform1i(u[GLPROGRAM_DU_WINDING], rs.frontWinding);
   }
   if (u[GLPROGRAM_DU_CULL_FACE] != -1) {
      ulvo_glUniform1i(u[GLPROGRAM_DU_CULL_FACE], rs.cullMode);
   }
   if (always || (dirty & SHIM_DIRTY_RENDER_TARGETS) != 0) {
      // Target 0 alone supplies the sample facts. With no target, or a buffer as target, the
      // texture fields are not read and the count is 1; a texture's count of 0 is also raised to
      // 1.
      const GLTextureView *target = GLShaderViewOf(state->renderTargetViews[0]);
      const GLSurface *surface = target != nullptr ? target->surface : nullptr;
      bool texture = surface != nullptr && surface->kind != GLSURFACE_KIND_BUFFER;
      uint32 samples = texture ? MAX(surface->u.tex.sampleCount, 1u) : 1u;
      if (u[GLPROGRAM_DU_RT_SAMPLES] != -1) {
         ulvo_glUniform1ui(u[GLPROGRAM_DU_RT_SAMPLES], samples);
      }
      if (u[GLPROGRAM_DU_RT_PATTERN] != -1) {
         ulvo_glUniform1i(u[GLPROGRAM_DU_RT_PATTERN],
                          !(texture && surface->u.tex.samplePattern == 2));
      }
   }
   GLShader_UpdateResourceUniforms(state, program);
   // Cleared last, because the float constant and resource offset loaders above read the flag
   // themselves.
   glManager.programUpdateAll = 0;
}


// The last stage present that produces primitives decides: geometry, then domain, then the draw's
// topology. Transform feedback writes strips and fans as separate primitives and accepts only
// points, lines or triangles, so a line strip becomes GL_LINES.
uint32
GLShader_StreamOutPrimitiveMode(const ShimContextState *state, uint32 topology)
{
   auto shaderOf = [state](uint32 stage) { return GLShaderLookup(state->shaders[stage].shaderId); };
   if (const GLShaderZarnShader *gs = shaderOf(ZARN_PROGRAM_GEOMETRY)) {
      switch (gs->info.gsOutputPrimitive) {
      case ZARN_GS_OUTPUT_POINTS: return GL_POINTS;
      case ZARN_GS_OUTPUT_LINE_STRIP: return GL_LINES;
      default: return GL_TRIANGLES;
      }
   }
   if (const GLShaderZarnShader *ds = shaderOf(ZARN_PROGRAM_DOMAIN)) {
      /* The tessellator's output is the hull program's, as the domain program's layout takes it. */
      const GLShaderZarnShader *hs = shaderOf(ZARN_PROGRAM_HULL);
      // When no hull shader is found, the domain shader's own record supplies the output
      // primitive.
      switch ((hs != nullptr ? hs : ds)->info.tessOutputPrimitive) {
      case ZARN_TESS_OUTPUT_POINT: return GL_POINTS;
      case ZARN_TESS_OUTPUT_LINE: return GL_LINES;
      default: return GL_TRIANGLES;
      }
   }
   switch (topology) {
   case SVGA3D_PRIMITIVE_TRIANGLELIST:
   case SVGA3D_PRIMITIVE_TRIANGLESTRIP:
   case SVGA3D_PRIMITIVE_TRIANGLEFAN:
   case 9:
   case 10:
      return GL_TRIANGLES;
   case SVGA3D_PRIMITIVE_LINELIST:
   case SVGA3D_PRIMITIVE_LINESTRIP:
   case 7:
   case 8:
      return GL_LINES;
   default:
      if (topology >= 11 && topology <= 42) {
         // The flag is static, so the warning appears once for the whole process and not on every
         // draw.
         static bool logged;
         if (!logged) {
            logged = true;
            Log_Warning("GL_PATCH streamout without tessellation, mapping to a point.\n");
         }
      }
      return GL_POINTS;
   }
}
