/*
 * GLManager.cpp --
 *
 *    The check of the host's capabilities: the GL and GLSL versions, the
 *    limits the renderer reads later, and the DirectX levels that the
 *    host's extensions allow. The record itself is in GLManagerRecord.cpp.
 */

#include <algorithm>
#include <bit>
#include <vector>

#include "GLHost.h"
#include "GLManagerUtil.h"
#include "kvrConfig.h"
#include "log.h"

namespace {

/* The rows of a required-extension list, ending with the row without a name. */
std::vector<GLManagerExtensionRequirement>
Requirements(std::initializer_list<const UlvoExtension *> exts)
{
   // Each row pairs an extension's supported flag with its name, in the order of the caller's
   // list. An empty list yields just the closing row.
   std::vector<GLManagerExtensionRequirement> rows;
   for (const UlvoExtension *ext : exts) {
      rows.push_back({ ext->supported, ext->name });
   }
   // The check is handed a bare pointer with no count, so this row is its only sign of where the
   // list ends.
   rows.push_back({ 0, NULL });
   return rows;
}


// The vector made by Requirements is a temporary that lives until the end of the full call
// expression. The pointer from data() is therefore valid during the check but dangles afterwards,
// so nothing may keep it.
bool
Check(const char *prefix, std::initializer_list<const UlvoExtension *> exts)
{
   return GLManagerUtil_CheckRequiredExtensions(prefix, Requirements(exts).data());
}


// Reads one integer limit. GL leaves the output untouched when it rejects a query, so an unknown
// limit comes back as 0 and fails the minimum tests below. Negative answers also become 0, because
// the cast alone would turn -1 into 4294967295 and pass those tests.
uint32
GetLimit(GLenum name)
{
   GLint value = 0;
   ulvo_glGetIntegerv(name, &value);
   return value < 0 ? 0 : (uint32)value;
}


bool
CheckGLSL(void)
{
   // The higher level has to be tested first, since a host with GLSL 4.00 also satisfies the 1.50
   // test. A host with 3.30 ends up at GLMANAGER_GLSL_150. On failure glslLevel is not written.
   if (Ulvo_GLSLVersionAtLeast(400)) {
      Log_Info("GLManager: Shader Version 4.00 supported\n");
      glManager.glslLevel = GLMANAGER_GLSL_400;
   } else if (Ulvo_GLSLVersionAtLeast(150)) {
      Log_Info("GLManager: Shader Version 1.50 supported\n");
      glManager.glslLevel = GLMANAGER_GLSL_150;
   } else {
      Log_Info("GLManager: Shader Version 1.50 not supported\n");
      return false;
   }
   return true;
}


bool
ReadTextureUnits(void)
{
   uint32 *units = glManager.textureUnits;
   // The combined count is a hard requirement and is tested before the per-stage counts are read.
   // With 19 units the function returns false and the other entries stay unwritten.
   units[GLMANAGER_UNITS_COMBINED] = GetLimit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
   if (units[GLMANAGER_UNITS_COMBINED] < 20) {
      Log_Info("GLManager: Not enough texture images supported (need %d).\n", 20);
      return false;
   }
   units[GLMANAGER_UNITS_VERTEX] = GetLimit(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
   units[GLMANAGER_UNITS_FRAGMENT] = GetLimit(GL_MAX_TEXTURE_IMAGE_UNITS);
   units[GLMANAGER_UNITS_GEOMETRY] = GetLimit(GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS);
   Log_Info("GLManager: Host supports %d vertex texture units, %d fragment texture units, "
            "%d geometry texture units and %d combined texture units.\n",
            units[GLMANAGER_UNITS_VERTEX], units[GLMANAGER_UNITS_FRAGMENT],
            units[GLMANAGER_UNITS_GEOMETRY], units[GLMANAGER_UNITS_COMBINED]);
   // Tessellation stages are core from GL 4.0 and compute from 4.3, so their limits are queried
   // just from those versions on. On an older host these entries keep the value they had before.
   if (Ulvo_GLVersionAtLeast(4, 0)) {
      units[GLMANAGER_UNITS_TESS_CONTROL] = GetLimit(GL_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS);
      units[GLMANAGER_UNITS_TESS_EVAL] = GetLimit(GL_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS);
      Log_Info("GLManager: Host supports %d tess control texture units, and %d tess eval "
               "texture units\n",
               units[GLMANAGER_UNITS_TESS_CONTROL], units[GLMANAGER_UNITS_TESS_EVAL]);
   }
   if (Ulvo_GLVersionAtLeast(4, 3)) {
      units[GLMANAGER_UNITS_COMPUTE] = GetLimit(GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS);
      Log_Info("GLManager: Host supports %d compute texture units\n",
               units[GLMANAGER_UNITS_COMPUTE]);
   }
   return true;
}


void
ReadSamplesAndViewports(void)
{
   glManager.maxTextureSize = GetLimit(GL_MAX_TEXTURE_SIZE);
   glManager.maxSamples = 1;
   if (kvrConfig.kvr_gl_useMultisample) {
      // Rounds down to a power of two and caps at 16: a host limit of 6 gives 4, 8 stays 8, and 32
      // gives 16. The inner max turns a limit of 0 into 1, as bit_floor(0) would be 0. With
      // multisampling switched off in the configuration, the value stays 1.
      glManager.maxSamples = std::min(16u, std::bit_floor(std::max(1u, GetLimit(GL_MAX_SAMPLES))));
      Log_Info("GLManager: Host supports %dx multisampling.\n", glManager.maxSamples);
   }
   if (ulvoExt_GL_ARB_blend_func_extended.supported) {
      Log_Info("GLManager: Host supports %d dual-source blend draw buffers.\n",
               GetLimit(GL_MAX_DUAL_SOURCE_DRAW_BUFFERS));
   }
   // maxViewports is written just when the extension is there. CheckDirectXLevels compares it with
   // 16 later, so this function has to run first.
   if (ulvoExt_GL_ARB_viewport_array.supported) {
      glManager.maxViewports = GetLimit(GL_MAX_VIEWPORTS);
      Log_Info("GLManager: Host supports %d viewports.\n", glManager.maxViewports);
   }
   if (ulvoExt_GL_ARB_sampler_objects.supported) {
      Log_Info("GLManager: Using sampler objects.\n");
   }
   if (ulvoExt_GL_ARB_texture_view.supported) {
      Log_Info("GLManager: Using texture views.\n");
   }
}


/*
 * The buffer views whose start offset the generated shader adds: plain
 * buffers always; structured ones unless any offset may be bound (an
 * alignment that is a power of two up to 4); raw ones too when the
 * alignment is above 16 or odd, or ranges cannot be bound at all.
 */
uint32
ShaderOffsetBufferKinds(uint32 alignment, bool bufferRange)
{
   // Zero is not a power of two for has_single_bit, so an alignment of 0 selects all three kinds.
   // With ranges available, 4 gives plain buffers alone, 16 adds structured ones, and 256 adds raw
   // ones as well.
   bool pow2 = std::has_single_bit(alignment);
   uint32 kinds = GLMANAGER_OFFSET_BUFFER;
   if (!pow2 || alignment > 4) {
      kinds |= GLMANAGER_OFFSET_STRUCTURED_BUFFER;
   }
   if (alignment > 16 || !pow2 || !bufferRange) {
      kinds |= GLMANAGER_OFFSET_RAW_BUFFER;
   }
   return kinds;
}


void
ReadBufferLimits(void)
{
   glManager.maxVertexUniformBlocks = GetLimit(GL_MAX_VERTEX_UNIFORM_BLOCKS);
   glManager.maxUniformBufferBindings = GetLimit(GL_MAX_UNIFORM_BUFFER_BINDINGS);
   Log_Info("GLManager: Host supports %d uniform buffers %d vertex blocks %d fragment blocks "
            "and %d geometry blocks\n",
            glManager.maxUniformBufferBindings, glManager.maxVertexUniformBlocks,
            GetLimit(GL_MAX_FRAGMENT_UNIFORM_BLOCKS), GetLimit(GL_MAX_GEOMETRY_UNIFORM_BLOCKS));
   glManager.maxUniformBlockSize = GetLimit(GL_MAX_UNIFORM_BLOCK_SIZE);
   Log_Info("GLManager: Host supports %d byte uniform blocks.\n", glManager.maxUniformBlockSize);
   Log_Info("GLManager: Uniform buffer offset alignment is %d bytes.\n",
            GetLimit(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT));

   if (ulvoExt_GL_ARB_shader_storage_buffer_object.supported) {
      glManager.ssboOffsetAlignment = GetLimit(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT);
      Log_Info("GLManager: SSBO offset alignment is %d bytes.\n", glManager.ssboOffsetAlignment);
   }
   // Without range support the alignment is not queried, but the missing range alone is enough to
   // put raw buffers in the mask.
   bool bufferRange = ulvoExt_GL_ARB_texture_buffer_range.supported;
   if (bufferRange) {
      glManager.textureBufferOffsetAlignment = GetLimit(GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT);
      Log_Info("GLManager: Texture buffer offset alignment is %d bytes.\n",
               glManager.textureBufferOffsetAlignment);
   }
   // Must follow the alignment query above, because the mask is derived from the stored value.
   glManager.shaderOffsetBufferKinds =
      ShaderOffsetBufferKinds(glManager.textureBufferOffsetAlignment, bufferRange);
}


void
ReadGeometryLimits(void)
{
   glManager.maxGeometryTotalOutputComponents = GetLimit(GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS);
   Log_Info("GLManager: Host supports %d total geometry output components.\n",
            glManager.maxGeometryTotalOutputComponents);
   glManager.maxGeometryOutputVertices = GetLimit(GL_MAX_GEOMETRY_OUTPUT_VERTICES);
   Log_Info("GLManager: Host supports %d geometry output vertices.\n",
            glManager.maxGeometryOutputVertices);
   glManager.maxTransformFeedbackInterleavedComponents =
      GetLimit(GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS);
   Log_Info("GLManager: Host supports %d total interleaved transform feedback output "
            "components.\n", glManager.maxTransformFeedbackInterleavedComponents);
   glManager.maxGeometryUniformComponents = GetLimit(GL_MAX_GEOMETRY_UNIFORM_COMPONENTS);
   Log_Info("GLManager: Host supports %d geometry uniform components.\n",
            glManager.maxGeometryUniformComponents);

   /*
    * The stipple emulation's geometry program keeps 128 uniform components
    * for itself and four per vertex, and writes five components per vertex.
    */
   uint32 uniforms = glManager.maxGeometryUniformComponents;
   // The guard keeps the unsigned subtraction from wrapping when the host reports fewer than 128
   // components. Values from 128 to 131 leave no room for a whole vertex and also give 0.
   uint32 u = uniforms >= 128 + 4 ? (uniforms - 128) / 4 : 0;
   // The tightest of three budgets wins. With 1024 uniform components, 1024 output components and
   // 256 output vertices, the candidates are 224, 204 and 256, so the result is 204. If one limit
   // reads as 0, the result is 0.
   glManager.lineStippleVertices =
      std::min(u, std::min(glManager.maxGeometryTotalOutputComponents / 5,
                           glManager.maxGeometryOutputVertices));
   Log_Info("GLManager: Host is capable of HQ line stipple emulation with %d vertices per "
            "draw.\n", glManager.lineStippleVertices);
}


// The levels build on each other: a missing required extension returns at once, so DX11 implies
// DX10.1, which implies DX10. A failed level lowers what is offered but does not fail
// GLManagerCheckCaps. The DX10.1 and DX11 flags are just raised here, never cleared, so they must
// be 0 on entry.
void
CheckDirectXLevels(void)
{
   glManager.supportDX10 = 1;
   if (!Check("GLManagerDX10: ",
              { &ulvoExt_GL_ARB_blend_func_extended, &ulvoExt_GL_ARB_shader_bit_encoding,
                &ulvoExt_GL_ARB_timer_query, &ulvoExt_GL_ARB_transform_feedback2,
                &ulvoExt_GL_ARB_transform_feedback3 })) {
      Log_Info("Required DX10 extensions missing, DX10 support disabled.\n");
      glManager.supportDX10 = 0;
      return;
   }
   // The tests from here to the DX10.1 list just write to the log; supportDX10 stays 1 whatever
   // they find.
   if (!ulvoExt_GL_ARB_texture_view.supported) {
      Log_Info("GLManager: Missing accelerated texture views, performance may be poor in some "
               "cases.\n");
   }
   if (!ulvoExt_GL_ARB_viewport_array.supported) {
      Log_Info("GLManager: Missing multiple viewport extension.\n");
   }
   if (glManager.maxViewports < 16) {
      Log_Info("GLManager: Not enough viewports supported (need %d). DX10 will not be fully "
               "supported.\n", 16);
   }
   if (!Check("GLManagerDX10.1: ",
              { &ulvoExt_GL_ARB_texture_gather, &ulvoExt_GL_ARB_draw_buffers_blend,
                &ulvoExt_GL_ARB_texture_cube_map_array, &ulvoExt_GL_ARB_sample_shading,
                &ulvoExt_GL_ARB_texture_query_lod, &ulvoExt_GL_ARB_stencil_texturing })) {
      Log_Info("Required DX10.1 extensions missing, DX10.1 support disabled.\n");
      return;
   }
   glManager.supportDX10_1 = 1;

   if (!Check("GLManagerDX11: ",
              { &ulvoExt_GL_ARB_shader_storage_buffer_object, &ulvoExt_GL_ARB_robustness,
                &ulvoExt_GL_ARB_separate_shader_objects, &ulvoExt_GL_ARB_conservative_depth,
                &ulvoExt_GL_ARB_texture_compression_bptc, &ulvoExt_GL_ARB_arrays_of_arrays,
                &ulvoExt_GL_ARB_draw_indirect, &ulvoExt_GL_ARB_compute_shader,
                &ulvoExt_GL_ARB_texture_buffer_range, &ulvoExt_GL_ARB_shader_image_size,
                &ulvoExt_GL_ARB_shader_atomic_counters,
                &ulvoExt_GL_ARB_shading_language_packing, &ulvoExt_GL_ARB_gpu_shader5,
                &ulvoExt_GL_ARB_clear_buffer_object, &ulvoExt_GL_ARB_shader_image_load_store,
                &ulvoExt_GL_ARB_shading_language_420pack })) {
      Log_Info("Required DX11 extensions missing, DX11 support disabled.\n");
      return;
   }
   glManager.supportDX11 = 1;
   // Bindless textures and enhanced layouts are optional: without them supportDX11 stays set and
   // the log tells of the limitation.
   if (!ulvoExt_GL_ARB_bindless_texture.supported) {
      Log_Info("GLManager: Missing bindless textures, can only use %d textureunits per "
               "stage.\n", glManager.textureUnits[GLMANAGER_UNITS_VERTEX]);
   }
   if (!ulvoExt_GL_ARB_enhanced_layouts.supported) {
      Log_Info("GLManager: Missing enhanced layouts, some streamout draws will notrender "
               "correctly.\n");
   }
}


void
ReadVertexLimits(void)
{
   // GL_MAX_VERTEX_ATTRIB_STRIDE exists from GL 4.4 on. On older hosts the query would be rejected
   // and read as 0, so a fixed 2048 is used.
   glManager.maxVertexAttribStride =
      Ulvo_GLVersionAtLeast(4, 4) ? GetLimit(GL_MAX_VERTEX_ATTRIB_STRIDE) : 2048;
   Log_Info("GLManager: maxVertAttrStride = %d\n", glManager.maxVertexAttribStride);
   glManager.maxVertexAttribs = GetLimit(GL_MAX_VERTEX_ATTRIBS);
   Log_Info("GLManager: max vertex attributes = %d.\n", glManager.maxVertexAttribs);
   // A setting of -1 becomes 0xFFFFFFFF through the cast and means no override. Any other value, 0
   // included, replaces the host's number as given.
   if ((uint32)kvrConfig.kvr_gl_maxVertexAttrs != 0xFFFFFFFFu) {
      glManager.maxVertexAttribs = (uint32)kvrConfig.kvr_gl_maxVertexAttrs;
      Log_Info("GLManager: override max vertex attribute = %d.\n", glManager.maxVertexAttribs);
   }
}

} // namespace


void
GLManagerSetVendorFlags(void)
{
   // The flags come from substring matches on the vendor and renderer strings. GLManagerCheckCaps
   // reads isNVIDIA, so this function has to run before it. isIntel must be set before the HD 3000
   // test, which depends on it.
   glManager.isNVIDIA = Ulvo_VendorContains("NVIDIA");
   glManager.isIntel = Ulvo_VendorContains("Intel");
   glManager.isAMD = Ulvo_VendorContains("ATI Tech") || Ulvo_VendorContains("AMD");
   glManager.isIntelHD3000 = glManager.isIntel && Ulvo_RendererContains("HD Graphics 3000");
}


// Fills glManager step by step and returns FALSE at the first hard requirement that is not met.
// Fields written before that point keep their new values, so after FALSE the record is partly
// filled.
Bool
GLManagerCheckCaps(void)
{
   if (!Ulvo_GLVersionAtLeast(3, 2)) {
      Log_Info("GLManager: Your host does not have OpenGL %d.%d support. 3D will be "
               "disabled.\n", 3, 2);
      return FALSE;
   }
   // The order matters, as || stops at the first failure: without the two extensions, neither the
   // GLSL level nor the texture units are read.
   if (!Check("GLManager: ", { &ulvoExt_GL_ARB_instanced_arrays,
                               &ulvoExt_GL_ARB_sampler_objects }) ||
       !CheckGLSL() || !ReadTextureUnits()) {
      return FALSE;
   }
   ReadSamplesAndViewports();

   glManager.extraConstantBufferBoundsChecks =
      glManager.isNVIDIA && kvrConfig.kvr_gl_extraConstantBufferBoundsChecks;
   glManager.isNVIDIAShaders = glManager.isNVIDIA;
   glManager.canMapBufferRange = 1;

   ReadBufferLimits();
   ReadGeometryLimits();
   if (kvrConfig.kvr_gl_emulatePointSprite) {
      Log_Info("GLManager: Emulating point sprites with quads.\n");
   }
   CheckDirectXLevels();
   // Depends on the supportDX11 value that CheckDirectXLevels has just settled. The count of 5
   // covers vertex, geometry and fragment plus the two tessellation stages; compute is not a
   // graphics stage.
   glManager.graphicsStageCount = glManager.supportDX11 ? 5 : 3;

   if (GetLimit(GL_MAX_CLIP_DISTANCES) < 8) {
      Log_Info("GLManager: Too few clip distances supported\n");
      return FALSE;
   }
   if (GetLimit(GL_MAX_DRAW_BUFFERS) < 8) {
      Log_Info("GLManager: Too few draw buffers supported\n");
      return FALSE;
   }
   // The profile mask can be queried from GL 3.2 on, which the first test of this function
   // ensures. A mask without the compatibility bit, or one that reads as 0, is treated as core.
   glManager.compatProfile =
      (GetLimit(GL_CONTEXT_PROFILE_MASK) & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
   Log_Info("GLManager: using %s profile\n",
            glManager.compatProfile ? "compatibility" : "core");
   ReadVertexLimits();
   glManager.gl44 = Ulvo_GLVersionAtLeast(4, 4);
   // This follows from the GL version alone; no format is queried.
   glManager.snormRenderable = glManager.gl44;
   // The host layer has the last word: it runs once all the tests above have passed and the record
   // is filled, and its result is returned unchanged.
   return GLHost_CheckCaps();
}
