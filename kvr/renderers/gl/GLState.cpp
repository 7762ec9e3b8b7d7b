/*
 * GLState.cpp --
 *
 *    The GL state cache, the fixed state block and the enumeration maps.
 *    Every setter compares with the cache before it calls GL, so repeated
 *    draws with equal state cost no GL calls for it.
 */

#include <utility>

#include "GLContext.h"
#include "GLManager.h"
#include "GLStreamOutput.h"
#include "log.h"
#include "vm_assert.h"

// Mirrors the state of one GL context in two globals, glStateCache and glBufferBindingCache, so
// covered state changed behind them makes later comparisons wrong. GLState_Init comes first, with
// the context current: it zeroes the cache, reads the context, applies a default block and forces
// the remaining state. After that GLStateBlock_Apply sends the groups named in a block's
// changeMask, while blending, toggles, pixel storage and bindings have their own setters. The
// blend and logic-op setters also mark blending dirty in glManager. The GlMap functions at the end
// turn guest enumerations into the GL values that such calls take.
GLStateCache glStateCache;
// Indexed by GLBufferTarget, and the entry's position is also its bit in ContextTargetMask.
// Reordering or inserting an entry therefore means changing the enumeration and the version masks
// with it.
GLBufferBindingCache glBufferBindingCache = { {
   { 0, GL_ARRAY_BUFFER }, { 0, GL_ELEMENT_ARRAY_BUFFER }, { 0, GL_DRAW_INDIRECT_BUFFER },
   { 0, GL_DISPATCH_INDIRECT_BUFFER }, { 0, GL_UNIFORM_BUFFER }, { 0, GL_TEXTURE_BUFFER },
   { 0, GL_COPY_WRITE_BUFFER }, { 0, GL_COPY_READ_BUFFER }, { 0, GL_PIXEL_PACK_BUFFER },
   { 0, GL_PIXEL_UNPACK_BUFFER }, { 0, GL_SHADER_STORAGE_BUFFER },
   { 0, GL_ATOMIC_COUNTER_BUFFER }, { 0, GL_TRANSFORM_FEEDBACK_BUFFER }, { 0, GL_QUERY_BUFFER },
} };

namespace {

/* Stores value and makes the GL call only when it differs from the cached one. */
template <typename T, typename F>
void
SetCached(T &cached, T value, F call)
{
   // The cache is written before the call runs, so code inside the call already sees the new value
   // and can no longer read the old one from the cache.
   if (cached != value) {
      cached = value;
      call();
   }
}


/* The cached switches, each with its GL capabilities and its cache byte. */
struct Toggle {
   // Unused places are zero and are skipped by GLState_SetToggle. Polygon offset fills all three,
   // because GL has a separate switch for fill, line and point mode.
   GLenum caps[3];
   // A pointer to member, so one table can serve whichever cache a caller names and the toggle
   // needs no switch statement.
   uint8 GLStateCache::*field;
};

// Indexed by GLStateToggle, so the rows must follow the order of that enumeration. Depth writes
// have no capability: GLState_SetToggle sends them through glDepthMask instead.
constexpr Toggle toggles[GLSTATE_NUM_TOGGLES] = {
   { { GL_RASTERIZER_DISCARD }, &GLStateCache::rasterization },
   { { GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT },
     &GLStateCache::polygonOffset },
   { { GL_STENCIL_TEST }, &GLStateCache::stencilTest },
   { { GL_MULTISAMPLE }, &GLStateCache::multisample },
   { { GL_DEPTH_CLAMP }, &GLStateCache::depthClamp },
   { { GL_DEPTH_TEST }, &GLStateCache::depthTest },
   { { 0 }, &GLStateCache::depthWrites },
   { { GL_FRAMEBUFFER_SRGB }, &GLStateCache::framebufferSRGB },
   { { GL_SAMPLE_ALPHA_TO_COVERAGE }, &GLStateCache::sampleAlphaToCoverage },
   { { GL_SCISSOR_TEST }, &GLStateCache::scissorTest },
   { { GL_COLOR_LOGIC_OP }, &GLStateCache::logicOpEnabled },
};


// Goes to GL without looking at the cache, so the caller has to compare first and record the new
// value itself.
void
EnableCap(GLenum cap, bool on)
{
   if (on) {
      ulvo_glEnable(cap);
   } else {
      ulvo_glDisable(cap);
   }
}


bool
GetEnabled(GLenum cap)
{
   return ulvo_glIsEnabled(cap) != GL_FALSE;
}


// Room for a single integer: a name that returns several values would write past it. The initial 0
// is what comes back if GL rejects the query.
GLint
GetInteger(GLenum name)
{
   GLint value = 0;
   ulvo_glGetIntegerv(name, &value);
   return value;
}


/* The buffer targets the context has, by its version. */
uint32
ContextTargetMask(void)
{
   // Query buffers, bit 13, arrive with 4.4, so the full mask applies from there on.
   if (Ulvo_GLVersionAtLeast(4, 4)) {
      return (1u << GLSTATE_NUM_BUFFER_TARGETS) - 1;
   }
   // 0x1FFF is bits 0 to 12, which is everything in the table except the query buffer.
   if (Ulvo_GLVersionAtLeast(4, 3)) {
      return 0x1FFF;
   }
   // 0x1BF7 also lacks bit 3 (dispatch indirect) and bit 10 (shader storage), which come with 4.3.
   if (Ulvo_GLVersionAtLeast(4, 2)) {
      return 0x1BF7;
   }
   // 0x13F7 lacks bit 11 (atomic counters) as well, which come with 4.2.
   return 0x13F7;
}


// Bit i stands for GL_CLIP_DISTANCE0 + i, and the exclusive or picks the distances that change.
// From a cached 0x03 to a mask of 0x01 the difference is 0x02, so one call disables distance 1.
void
ApplyClipDistances(uint8 mask)
{
   uint8 diff = mask ^ glStateCache.clipDistanceMask;
   for (uint32 i = 0; i < GLSTATE_MAX_CLIP_DISTANCES; i++) {
      if ((diff & (1u << i)) != 0) {
         EnableCap(GL_CLIP_DISTANCE0 + i, (mask & (1u << i)) != 0);
      }
   }
   glStateCache.clipDistanceMask = mask;
}


/* Sets one of the block's switches when it differs from the cache. */
void
ApplySwitch(uint8 GLStateCache::*field, GLenum cap, uint8 on)
{
   // The raw bytes are compared, so block switches should hold 0 or 1: a 2 would enable the
   // capability too, but would count as different from a cached 1.
   SetCached(glStateCache.*field, on, [=] { EnableCap(cap, on != 0); });
}


void
ApplyCullFace(const GLStateBlock *block)
{
   ApplySwitch(&GLStateCache::cullFace, GL_CULL_FACE, block->cullFace);
   // The mode is sent only while culling is on. While it is off the cache keeps the mode last
   // sent, so a mode that changed meanwhile still differs and goes out when culling returns.
   if (glStateCache.cullFace) {
      SetCached(glStateCache.cullFaceMode, block->cullFaceMode,
                [=] { ulvo_glCullFace(block->cullFaceMode); });
   }
}


void
ApplyClipControl(const GLStateBlock *block)
{
   // Without the extension the cached origin and depth mode stay as they are, and the block's
   // values have no effect.
   if (!ulvoExt_GL_ARB_clip_control.supported) {
      return;
   }
   // One GL call carries both values, so a change of either sends the pair.
   if (glStateCache.clipOrigin != block->clipOrigin ||
       glStateCache.clipDepthMode != block->clipDepthMode) {
      glStateCache.clipOrigin = block->clipOrigin;
      glStateCache.clipDepthMode = block->clipDepthMode;
      ulvo_glClipControl(block->clipOrigin, block->clipDepthMode);
   }
}


void
ApplyProvokingVertex(const GLStateBlock *block)
{
   SetCached(glStateCache.provokingVertexLast, block->provokingVertexLast, [=] {
      ulvo_glProvokingVertex(block->provokingVertexLast ? GL_LAST_VERTEX_CONVENTION
                                                        : GL_FIRST_VERTEX_CONVENTION);
   });
}


/* Wide lines and stipple exist only in a compatibility profile. */
void
ApplyLines(const GLStateBlock *block)
{
   // Returns before touching the cache, so in a core profile the cached line fields keep the zeros
   // from GLState_Init. Line smoothing is applied separately and does not depend on the profile.
   if (!glManager.compatProfile) {
      return;
   }
   SetCached(glStateCache.lineWidth, block->lineWidth,
             [=] { ulvo_glLineWidth(block->lineWidth); });
   // Factor, pattern and switch are treated as one group: a change in one of them sends the
   // pattern and the switch again.
   if (glStateCache.lineStippleFactor != block->lineStippleFactor ||
       glStateCache.lineStipplePattern != block->lineStipplePattern ||
       glStateCache.lineStipple != block->lineStipple) {
      glStateCache.lineStippleFactor = block->lineStippleFactor;
      glStateCache.lineStipplePattern = block->lineStipplePattern;
      glStateCache.lineStipple = block->lineStipple;
      ulvo_glLineStipple(block->lineStippleFactor, block->lineStipplePattern);
      EnableCap(GL_LINE_STIPPLE, block->lineStipple != 0);
   }
}


/* Reads the state that the block covers from the context. */
void
ReadBlockState(void)
{
   // Expects a zeroed cache, since the clip distance and colour mask bits below are only ever
   // added with an or.
   GLStateCache &c = glStateCache;
   c.program = GetInteger(GL_CURRENT_PROGRAM);
   c.programPointSize = GetEnabled(GL_PROGRAM_POINT_SIZE);
   for (uint32 i = 0; i < GLSTATE_MAX_CLIP_DISTANCES; i++) {
      if (GetEnabled(GL_CLIP_DISTANCE0 + i)) {
         c.clipDistanceMask |= 1u << i;
      }
   }
   for (uint32 i = 0; i < GLSTATE_MAX_DRAW_BUFFERS; i++) {
      GLboolean mask[4] = {};
      ulvo_glGetBooleani_v(GL_COLOR_WRITEMASK, i, mask);
      for (uint32 bit = 0; bit < 4; bit++) {
         if (mask[bit]) {
            // Four bits per draw buffer, red lowest: alpha of buffer 1 lands in bit 4 * 1 + 3 = 7.
            // GLState_SetColorMasks unpacks the same layout.
            c.colorMasks |= 1u << (4 * i + bit);
         }
      }
   }
   c.cullFace = GetEnabled(GL_CULL_FACE);
   // With culling off the mode stays 0, which is no GL face, so the first block that enables
   // culling sends its mode.
   if (c.cullFace) {
      c.cullFaceMode = GetInteger(GL_CULL_FACE_MODE);
   }
   c.seamlessCubeMap = GetEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS);
   if (ulvoExt_GL_ARB_clip_control.supported) {
      c.clipOrigin = GetInteger(GL_CLIP_ORIGIN);
      c.clipDepthMode = GetInteger(GL_CLIP_DEPTH_MODE);
   }
   c.primitiveRestartFixedIndex = GetEnabled(GL_PRIMITIVE_RESTART_FIXED_INDEX);
   c.provokingVertexLast = GetInteger(GL_PROVOKING_VERTEX) == GL_LAST_VERTEX_CONVENTION;
   if (glManager.compatProfile) {
      c.lineStipplePattern = (uint16)GetInteger(GL_LINE_STIPPLE_PATTERN);
      c.lineStippleFactor = GetInteger(GL_LINE_STIPPLE_REPEAT);
      c.lineStipple = GetEnabled(GL_LINE_STIPPLE);
      ulvo_glGetFloatv(GL_LINE_WIDTH, &c.lineWidth);
   }
   c.lineSmooth = GetEnabled(GL_LINE_SMOOTH);
}


/*
 * Sets value through setter so that the last call reaches GL even when
 * the cache already holds it: the opposite goes first in that case.
 */
template <typename T, typename F>
void
Force(T cached, T value, T opposite, F setter)
{
   // A cached value that already equals the opposite needs no first step, because the setter will
   // see a difference anyway. With depth writes cached as 0 and wanted as 1, one call is enough;
   // polygon offset cached as 0 and wanted as 0 is enabled and then disabled.
   if (cached != opposite) {
      setter(opposite);
   }
   setter(value);
}


// Brings cache and context together for state that ReadBlockState does not read. The zeroed cache
// says nothing about what the context really holds here, so each value goes through Force rather
// than a plain setter.
void
ForceDefaults(void)
{
   GLStateCache &c = glStateCache;
   auto toggle = [](GLStateToggle t) {
      return [t](uint8 on) { GLState_SetToggle(t, on); };
   };
   // Multisampling is on in a fresh GL context and is turned off here. Scissor test and alpha to
   // coverage are not listed: their zero in the cache equals GL's initial disabled state.
   const std::pair<GLStateToggle, uint8> wanted[] = {
      { GLSTATE_RASTERIZATION, 1 }, { GLSTATE_POLYGON_OFFSET, 0 },
      { GLSTATE_STENCIL_TEST, 0 }, { GLSTATE_MULTISAMPLE, 0 },
      { GLSTATE_DEPTH_CLAMP, 0 }, { GLSTATE_DEPTH_TEST, 0 },
      { GLSTATE_DEPTH_WRITES, 1 }, { GLSTATE_FRAMEBUFFER_SRGB, 0 },
   };
   for (const auto &w : wanted) {
      Force<uint8>(c.*toggles[w.first].field, w.second, !w.second, toggle(w.first));
   }
   // Both 0xFF and 0 take the path in GLState_SetBlendMask that switches every draw buffer with
   // one call, so no buffer keeps an older setting.
   Force<uint8>(c.blendMask, 0, 0xFF, GLState_SetBlendMask);
   Force<uint32>(c.logicOp, GL_COPY, GL_CLEAR, GLState_SetLogicOp);
   Force<uint8>(c.logicOpEnabled, 0, 1, toggle(GLSTATE_LOGIC_OP));
   Force<uint32>(c.polygonMode, GL_FILL, GL_LINE, GLState_SetPolygonMode);
   Force<uint32>(c.sampleMask, 0xFFFFFFFF, 0, GLState_SetSampleMask);
   Force<uint32>(c.clampReadColor, GL_FIXED_ONLY, GL_FALSE,
                 [](uint32 v) { GLState_SetClampColor(GL_CLAMP_READ_COLOR, v); });
   if (glManager.compatProfile) {
      Force<uint32>(c.clampFragmentColor, GL_FIXED_ONLY, GL_FALSE,
                    [](uint32 v) { GLState_SetClampColor(GL_CLAMP_FRAGMENT_COLOR, v); });
   }
}

} // namespace


// Needs a current context, with the extension flags and glManager.compatProfile already filled in,
// since they decide which state is read and applied.
void
GLState_Init(void)
{
   glStateCache = {};
   ASSERT(GetInteger(GL_MAX_CLIP_DISTANCES) >= GLSTATE_MAX_CLIP_DISTANCES);
   ASSERT(GetInteger(GL_MAX_DRAW_BUFFERS) >= GLSTATE_MAX_DRAW_BUFFERS);

   // Rows are packed without padding in both directions. GL's default of 4 would round a row of 3
   // one-byte pixels up to 4 bytes.
   ulvo_glPixelStorei(GL_PACK_ALIGNMENT, 1);
   ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   if (ulvoExt_GL_ARB_compressed_texture_pixel_storage.supported) {
      for (GLenum name : { GL_PACK_COMPRESSED_BLOCK_WIDTH, GL_PACK_COMPRESSED_BLOCK_HEIGHT,
                           GL_UNPACK_COMPRESSED_BLOCK_WIDTH,
                           GL_UNPACK_COMPRESSED_BLOCK_HEIGHT }) {
         ulvo_glPixelStorei(name, 4);
      }
   }

   // Has to precede the block: GLStateBlock_Apply skips values that match the cache, which is
   // right only once the cache shows the context's real state.
   ReadBlockState();
   GLStateBlock block;
   GLStateBlock_Init(&block);
   GLStateBlock_Apply(&block);
   ForceDefaults();

   // Called directly, because the cache probably holds 0 by now and GLState_UseProgram would then
   // skip the call.
   ulvo_glUseProgram(0);
   glStateCache.program = 0;
   // After the default block the cache holds all ones. Clearing first makes every buffer differ in
   // the second call, so each mask really reaches GL.
   GLState_SetColorMasks(0);
   GLState_SetColorMasks(0xFFFFFFFF);
   GLState_ResetBufferBindings();
}


// Fields not set below stay zero: no program, culling and line smoothing off, and the first-vertex
// convention, which differs from GL's own default of the last vertex.
void
GLStateBlock_Init(GLStateBlock *block)
{
   *block = {};
   // With all bits set, a first apply covers every group, not just those a caller changed.
   block->changeMask = GLSTATE_CHANGE_ALL;
   block->colorMasks = 0xFFFFFFFF;
   block->cullFaceMode = GL_BACK;
   block->clipOrigin = GL_LOWER_LEFT;
   block->clipDepthMode = GL_NEGATIVE_ONE_TO_ONE;
   block->lineWidth = 1.0f;
   block->lineStippleFactor = 1;
}


// A group whose bit is clear keeps its GL state, whatever the block's fields hold. The block is
// not modified, so its owner has to clear changeMask.
void
GLStateBlock_Apply(const GLStateBlock *block)
{
   uint32 mask = block->changeMask;
   if (mask & GLSTATE_CHANGE_PROGRAM) {
      GLState_UseProgram(block->program);
   }
   if (mask & GLSTATE_CHANGE_POINT_SIZE) {
      ApplySwitch(&GLStateCache::programPointSize, GL_PROGRAM_POINT_SIZE,
                  block->programPointSize);
   }
   if (mask & GLSTATE_CHANGE_CLIP_DISTANCES) {
      ApplyClipDistances(block->clipDistanceMask);
   }
   if (mask & GLSTATE_CHANGE_COLOR_MASKS) {
      GLState_SetColorMasks(block->colorMasks);
   }
   if (mask & GLSTATE_CHANGE_CULL_FACE) {
      ApplyCullFace(block);
   }
   if (mask & GLSTATE_CHANGE_SEAMLESS_CUBE_MAP) {
      ApplySwitch(&GLStateCache::seamlessCubeMap, GL_TEXTURE_CUBE_MAP_SEAMLESS,
                  block->seamlessCubeMap);
   }
   if (mask & GLSTATE_CHANGE_CLIP_CONTROL) {
      ApplyClipControl(block);
   }
   if (mask & GLSTATE_CHANGE_PRIMITIVE_RESTART) {
      ApplySwitch(&GLStateCache::primitiveRestartFixedIndex, GL_PRIMITIVE_RESTART_FIXED_INDEX,
                  block->primitiveRestartFixedIndex);
   }
   if (mask & GLSTATE_CHANGE_PROVOKING_VERTEX) {
      ApplyProvokingVertex(block);
   }
   if (mask & GLSTATE_CHANGE_LINE_WIDTH_STIPPLE) {
      ApplyLines(block);
   }
   if (mask & GLSTATE_CHANGE_LINE_SMOOTH) {
      ApplySwitch(&GLStateCache::lineSmooth, GL_LINE_SMOOTH, block->lineSmooth);
   }
}


void
GLState_UseProgram(uint32 program)
{
   SetCached(glStateCache.program, program, [=] {
      /*
       * The GL refuses a program change while transform feedback is
       * active, unless it is paused: a paused capture goes on once its
       * program is current again.
       */
      GLContext *context = GLContext_Current();
      // Only an unpaused capture is ended here; a paused one survives the switch and can be
      // resumed later.
      if (context != nullptr && !context->streamOutput.paused) {
         GLStreamOutput_End(context);
      }
      ulvo_glUseProgram(program);
   });
}


// For a program about to go away. GL may hand its name out again, and a cache still holding that
// name would make GLState_UseProgram skip the new program.
void
GLState_ForgetProgram(uint32 program)
{
   if (program != 0 && glStateCache.program == program) {
      glStateCache.program = 0;
      ulvo_glUseProgram(0);
   }
}


void
GLState_SetColorMasks(uint32 masks)
{
   uint32 diff = masks ^ glStateCache.colorMasks;
   if (diff == 0) {
      return;
   }
   glStateCache.colorMasks = masks;
   for (uint32 i = 0; i < GLSTATE_MAX_DRAW_BUFFERS; i++) {
      if (((diff >> (4 * i)) & 0xF) != 0) {
         // The buffer's four bits move to the bottom. Going from 0xFFFFFFFF to 0xFFFFFF7F gives a
         // difference of 0x80, so only buffer 1 is called, with red, green and blue on and alpha
         // off.
         uint32 m = masks >> (4 * i);
         ulvo_glColorMaski(i, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
      }
   }
}


void
GLState_SetPackRowLength(uint32 rowLength)
{
   SetCached(glStateCache.packRowLength, rowLength,
             [=] { ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, rowLength); });
}


// Row length is in pixels and image height in rows. Zero makes GL take them from the width and
// height of the upload itself.
void
GLState_SetUnpackLayout(uint32 rowLength, uint32 imageHeight)
{
   SetCached(glStateCache.unpackRowLength, rowLength,
             [=] { ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength); });
   SetCached(glStateCache.unpackImageHeight, imageHeight,
             [=] { ulvo_glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, imageHeight); });
}


void
GLState_SetToggle(GLStateToggle toggle, Bool on)
{
   const Toggle &t = toggles[toggle];
   // A nonzero Bool other than 1 becomes 1, so equal settings compare equal in the cache.
   uint8 value = on ? 1 : 0;
   if (glStateCache.*t.field == value) {
      return;
   }
   glStateCache.*t.field = value;
   if (toggle == GLSTATE_DEPTH_WRITES) {
      ulvo_glDepthMask(value);
      return;
   }
   // Reached only on a real change, so a repeated setting does not mark blending dirty.
   if (toggle == GLSTATE_LOGIC_OP) {
      glManager.dirty.flags |= GLMANAGER_DIRTY_BLEND;
   }
   /* The cache keeps rasterization on; GL keeps the discard switch. */
   bool enable = toggle == GLSTATE_RASTERIZATION ? !on : on;
   for (GLenum cap : t.caps) {
      if (cap != 0) {
         EnableCap(cap, enable);
      }
   }
}


void
GLState_SetBlendMask(uint8 mask)
{
   uint8 diff = mask ^ glStateCache.blendMask;
   if (diff == 0) {
      return;
   }
   glStateCache.blendMask = mask;
   glManager.dirty.flags |= GLMANAGER_DIRTY_BLEND;
   // A uniform mask needs one call, as the unindexed GL_BLEND switch covers all draw buffers. A
   // mixed mask touches only the buffers that change: from 0xFF to 0xFD the difference is 0x02,
   // and blending is disabled for buffer 1.
   if (mask == 0 || mask == 0xFF) {
      EnableCap(GL_BLEND, mask != 0);
      return;
   }
   for (uint32 i = 0; i < GLSTATE_MAX_DRAW_BUFFERS; i++) {
      if ((diff & (1u << i)) != 0) {
         if ((mask & (1u << i)) != 0) {
            ulvo_glEnablei(GL_BLEND, i);
         } else {
            ulvo_glDisablei(GL_BLEND, i);
         }
      }
   }
}


void
GLState_SetLogicOp(uint32 op)
{
   SetCached(glStateCache.logicOp, op, [=] {
      // Set inside the call, so it is raised only when the operation changes.
      glManager.dirty.flags |= GLMANAGER_DIRTY_BLEND;
      ulvo_glLogicOp(op);
   });
}


void
GLState_SetPolygonMode(uint32 mode)
{
   SetCached(glStateCache.polygonMode, mode,
             [=] { ulvo_glPolygonMode(GL_FRONT_AND_BACK, mode); });
}


void
GLState_SetSampleMask(uint32 mask)
{
   if (glStateCache.sampleMask == mask) {
      return;
   }
   glStateCache.sampleMask = mask;
   // All ones drops no sample, so the test can be off. The mask is still sent below, which keeps
   // GL's stored value equal to the cached one.
   if (mask == 0xFFFFFFFF) {
      ulvo_glDisable(GL_SAMPLE_MASK);
   } else {
      ulvo_glEnable(GL_SAMPLE_MASK);
   }
   ulvo_glSampleMaski(0, mask);
}


void
GLState_SetClampColor(uint32 target, uint32 clamp)
{
   // Every target other than the read colour shares the fragment colour's cache slot.
   uint32 &cached = target == GL_CLAMP_READ_COLOR ? glStateCache.clampReadColor
                                                  : glStateCache.clampFragmentColor;
   SetCached(cached, clamp, [=] { ulvo_glClampColor(target, clamp); });
}


void
GLState_BindVertexArray(uint32 vertexArray)
{
   if (glStateCache.vertexArray == vertexArray) {
      return;
   }
   glStateCache.vertexArray = vertexArray;
   // The element array binding belongs to the vertex array object, so the new one brings its own.
   // Marking it unknown makes the next GLState_BindBuffer for that target reach GL; otherwise an
   // equal name could be skipped with the wrong index buffer bound.
   glBufferBindingCache.entries[GLSTATE_BUFFER_ELEMENT_ARRAY].buffer = GLSTATE_BUFFER_UNKNOWN;
   ulvo_glBindVertexArray(vertexArray);
}


void
GLState_BindBuffer(GLBufferTarget target, uint32 buffer)
{
   GLBufferBinding &entry = glBufferBindingCache.entries[target];
   SetCached(entry.buffer, buffer, [&] { ulvo_glBindBuffer(entry.target, buffer); });
}


void
GLState_DeleteBuffer(uint32 *buffer)
{
   if (*buffer == 0) {
      return;
   }
   ulvo_glDeleteBuffers(1, buffer);
   // GL itself drops a deleted buffer from the current bindings, so the cache follows without
   // calls. A stale name here would suppress a bind once GL reuses it for a new buffer.
   for (GLBufferBinding &entry : glBufferBindingCache.entries) {
      if (entry.buffer == *buffer) {
         entry.buffer = 0;
      }
   }
   *buffer = 0;
}


void
GLState_ResetBufferBindings(void)
{
   glStateCache.vertexArray = 0;
   // Must come before the loop: clearing the element array target would otherwise detach the index
   // buffer of whichever vertex array was bound.
   ulvo_glBindVertexArray(0);
   uint32 mask = ContextTargetMask();
   for (uint32 i = 0; i < GLSTATE_NUM_BUFFER_TARGETS; i++) {
      GLBufferBinding &entry = glBufferBindingCache.entries[i];
      entry.buffer = 0;
      // Binding a target that the context's version lacks is a GL error, so such entries are only
      // cleared in the cache.
      if ((mask & (1u << i)) != 0) {
         ulvo_glBindBuffer(entry.target, 0);
      }
   }
}


/*
 * The enumeration maps. SVGA3D numbers its enumerations from 1; each table
 * holds the GL values in that order.
 */

namespace {

template <size_t N>
uint32
MapFromOne(const GLenum (&table)[N], uint32 value, uint32 outOfRange)
{
   // Zero and values above N give the fallback. For GlMapCmpFunc, 2 reads table[1], GL_LESS, while
   // 0 and 9 give GL_NEVER.
   return value >= 1 && value <= N ? table[value - 1] : outOfRange;
}


/* Pairs of GL factors; values not listed come back unchanged. */
template <size_t N>
uint32
Substitute(const std::pair<GLenum, GLenum> (&pairs)[N], uint32 factor)
{
   for (const auto &p : pairs) {
      if (p.first == factor) {
         return p.second;
      }
   }
   return factor;
}

} // namespace


uint32
GlMapCmpFunc(uint32 func)
{
   static constexpr GLenum table[] = {
      GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS,
   };
   return MapFromOne(table, func, GL_NEVER);
}


uint32
GlMapFillMode(uint32 mode)
{
   static constexpr GLenum table[] = { GL_POINT, GL_LINE, GL_FILL };
   return MapFromOne(table, mode, GL_POINT);
}


uint32
GlMapCullMode(uint32 mode)
{
   // The first entry is not a GL face but a marker, so callers have to test for it before passing
   // the result to glCullFace.
   static constexpr GLenum table[] = { 0xFFFFFFFF, GL_FRONT, GL_BACK, GL_FRONT_AND_BACK };
   return MapFromOne(table, mode, GL_FRONT);
}


/* Without clip control the image is rendered upside down, which turns the winding. */
uint32
GlMapFrontFace(uint32 winding)
{
   bool clipControl = ulvoExt_GL_ARB_clip_control.supported;
   switch (winding) {
   case 1: return clipControl ? GL_CW : GL_CCW;
   case 2: return clipControl ? GL_CCW : GL_CW;
   // Unknown windings give clockwise regardless of clip control; the swap applies to 1 and 2
   // alone.
   default: return GL_CW;
   }
}


uint32
GlMapBlendFactor(uint32 factor)
{
   static constexpr GLenum table[] = {
      GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
      GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
      GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
      GL_ONE_MINUS_CONSTANT_COLOR, GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_SRC1_ALPHA,
      GL_ONE_MINUS_SRC1_ALPHA, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA,
   };
   return MapFromOne(table, factor, GL_ZERO);
}


// Works on GL factors, so it follows GlMapBlendFactor. It treats destination alpha as 1: one minus
// it is 0, and saturate, the minimum of source alpha and 1 - 1, is 0 too.
uint32
GlMapBlendFactorNoDstAlpha(uint32 glFactor)
{
   static constexpr std::pair<GLenum, GLenum> pairs[] = {
      { GL_DST_ALPHA, GL_ONE },
      { GL_ONE_MINUS_DST_ALPHA, GL_ZERO },
      { GL_SRC_ALPHA_SATURATE, GL_ZERO },
   };
   return Substitute(pairs, glFactor);
}


// Also takes GL factors. Source and destination alpha are read from the colour channels instead,
// while constant colour becomes constant alpha. Saturate becomes one, the value GL gives that
// factor for the alpha channel.
uint32
GlMapBlendFactorAlphaOnly(uint32 glFactor)
{
   static constexpr std::pair<GLenum, GLenum> pairs[] = {
      { GL_SRC_ALPHA, GL_SRC_COLOR },
      { GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR },
      { GL_DST_ALPHA, GL_DST_COLOR },
      { GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_COLOR },
      { GL_CONSTANT_COLOR, GL_CONSTANT_ALPHA },
      { GL_ONE_MINUS_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_ALPHA },
      { GL_SRC_ALPHA_SATURATE, GL_ONE },
   };
   return Substitute(pairs, glFactor);
}


uint32
GlMapBlendEquation(uint32 equation)
{
   static constexpr GLenum table[] = {
      GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX,
   };
   return MapFromOne(table, equation, GL_FUNC_ADD);
}


uint32
GlMapLogicOp(uint32 op)
{
   static constexpr GLenum table[] = {
      GL_CLEAR, GL_SET, GL_COPY, GL_COPY_INVERTED, GL_NOOP, GL_INVERT, GL_AND, GL_NAND,
      GL_OR, GL_NOR, GL_XOR, GL_EQUIV, GL_AND_REVERSE, GL_AND_INVERTED, GL_OR_REVERSE,
      GL_OR_INVERTED,
   };
   // Numbered from 0, unlike the other tables, so the value indexes directly: 0 is GL_CLEAR, and
   // 16 or more falls back to GL_COPY.
   return op < ARRAYSIZE(table) ? table[op] : GL_COPY;
}


// Expects a factor already mapped by GlMapBlendFactor, not the guest's number.
Bool
GlIsDualSourceBlendFactor(uint32 glFactor)
{
   return glFactor == GL_SRC1_ALPHA || glFactor == GL_SRC1_COLOR ||
          glFactor == GL_ONE_MINUS_SRC1_COLOR || glFactor == GL_ONE_MINUS_SRC1_ALPHA;
}


uint32
GlMapTexAddress(uint32 mode)
{
   /* Mirror once needs one of the mirror-clamp extensions; asked once per process. */
   static const bool mirrorClamp = [] {
      // Either extension will do, as both use the same value for GL_MIRROR_CLAMP_TO_EDGE. The
      // flags must be loaded before the first call, since the answer is kept.
      bool supported = ulvoExt_GL_EXT_texture_mirror_clamp.supported ||
                       ulvoExt_GL_ARB_texture_mirror_clamp_to_edge.supported;
      if (!supported) {
         Log_Info("GlMapTexAddress: GL_EXT_texture_mirror_clamp or "
                  "GL_ARB_texture_mirror_clamp_to_edge is not supported. \n");
      }
      return supported;
   }();
   static constexpr GLenum table[] = {
      GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
      GL_MIRROR_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
   };
   // Mode 5 is the table's mirror-clamp entry. Mirrored repeat matches it for coordinates from -1
   // to 1 and differs beyond, where it goes on repeating.
   if (mode == 5 && !mirrorClamp) {
      return GL_MIRRORED_REPEAT;
   }
   return MapFromOne(table, mode, GL_CLAMP_TO_EDGE);
}


uint32
GlMapStencilOp(uint32 op)
{
   static constexpr GLenum table[] = {
      GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP,
   };
   return MapFromOne(table, op, GL_KEEP);
}


uint32
GlMapTextureTarget(uint32 kind, uint32 arraySize, Bool multisampled)
{
   // Sizes 0 and 1 both mean a plain texture, so a one-layer array gets the non-array target.
   bool array = arraySize >= 2;
   switch (kind) {
   case SHIM_SURFACE_BUFFER:
   case GLSTATE_SURFACE_BUFFER_EX:
      return GL_TEXTURE_BUFFER;
   case SHIM_SURFACE_1D:
      return array ? GL_TEXTURE_1D_ARRAY : GL_TEXTURE_1D;
   case SHIM_SURFACE_2D:
      if (multisampled) {
         return array ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_MULTISAMPLE;
      }
      return array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
   case SHIM_SURFACE_VOLUME:
      return GL_TEXTURE_3D;
   case SHIM_SURFACE_CUBE:
      // The size counts faces here: 6 is a single cube, and 12, two cubes, selects the array
      // target.
      return arraySize >= 7 ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP;
   default:
      return GL_TEXTURE_2D;
   }
}
