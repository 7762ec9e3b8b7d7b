/*
 * shimQuadBlit.cpp --
 *
 *    Work the host cannot do with one host operation, done by the shim
 *    with quads drawn in its own DX context: the shared blit resources
 *    (the blit vertex program and input layout, the 27 built-in pixel
 *    programs, the quad vertex buffer and an upload ring for vertices),
 *    the fixed blit state, the quad geometry, the textured quad blit and
 *    the video blit of the render operation videoBlt.
 *
 *    Every resource is made on first need and lives until the shim stops;
 *    one that cannot be made leaves its blit without effect.
 */

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "cityHash.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRendererCaps.h"
#include "log.h"
#include "sDraw.h"
#include "shimInt.h"
#include "vm_assert.h"
#include "zarnEmit.h"
#include "zarnShaders.h"

namespace {

// A blit fills in the state of the shim's own context, marks each change in its dirty record,
// looks up views and samplers in the shared caches, writes four vertices to the ring and issues
// one draw. State setup obtains everything that can fail before it changes the first field, and a
// false result makes the caller give up without drawing. Each draw stamps the ring surface, and
// the upload waits for that stamp before it overwrites old vertices. The video blit decodes its
// packed records first, then takes a plain copy or draws one pass per destination plane.
const uint32 NONE = SHIM_ID_NONE;
const uint32 VERTEX_STRIDE = sizeof(ShimQuadVertex);
const uint32 TOPOLOGY_TRIANGLESTRIP = 5;
const uint32 USAGE_DYNAMIC = 2;
const uint8 FILL_SOLID = 3;
const uint8 CULL_NONE = 1;
const uint8 FRONT_CCW = 2;
const uint8 STENCIL_KEEP = 1;
const uint8 STENCIL_REPLACE = 3;
const uint8 CMP_ALWAYS = 8;
const uint32 ADDRESS_CLAMP = 3;

// The stride follows the struct, but the input layout is built elsewhere. A struct of another size
// would no longer match the way the layout reads it.
static_assert(sizeof(ShimQuadVertex) == 48, "a blit vertex is 48 bytes");

const KVRRenderOps &
Shadow(void)
{
   return kvrRenderOpsState.dispatch.shadow;
}


ShimBlitResources &
Blit(void)
{
   return shim3D.blit;
}


// The mask bit names the state and the flag announces that the mask holds something, so the two
// are set together. The constant is 64 bits wide because slots may reach 63.
void
MarkRenderState(ShimDirtyState *dirty, uint32 slot)
{
   dirty->flags |= SHIM_DIRTY_RENDER_STATES;
   dirty->renderStateMask |= 1ull << slot;
}


/* Defines a finished built-in program under a new id and frees it. */
uint32
DefineBuiltIn(uint32 stage, uint32 *words)
{
   // The id is used unchecked, so callers first ask ShimShaderIdsExhausted. The words belong to
   // this function from here on and are gone when it returns.
   uint32 id = ShimAllocShaderId();
   ZarnCompiledProgram program = {};

   program.words = words;
   ShimHost().hostDefineShader(stage, id, &program, NULL);
   ZarnEmit_FreeProgram(words);
   return id;
}


/*
 * The blit input layout's record, made on first need. It is the shim's
 * own, outside the guest's element-layout table, so that no guest layout
 * id names it.
 */
const ShimElementLayout *
BlitLayout(void)
{
   ShimBlitResources &b = Blit();

   if (b.inputLayout == NULL) {
      b.inputLayout = ZarnShaders_CreateBlitInputLayout();
   }
   return b.inputLayout;
}


/* The blit vertex program, made on first need; ~0 when it cannot be. */
uint32
BlitVertexProgram(void)
{
   ShimBlitResources &b = Blit();

   // When the ids have run out the field stays NONE, so a later blit tries again once some are
   // free.
   if (b.vertexProgram == NONE && !ShimShaderIdsExhausted()) {
      b.vertexProgram = DefineBuiltIn(SHIM_STAGE_VS, ZarnShaders_BuildBlitVS());
   }
   return b.vertexProgram;
}


// Builds a built-in pixel program the first time its row is drawn. The row indexes two tables
// without a check of its own; ShimSetBlitState has verified it.
uint32
RowProgram(uint32 row)
{
   ShimBlitResources &b = Blit();

   if (b.pixelPrograms[row] == NONE && !ShimShaderIdsExhausted()) {
      b.pixelPrograms[row] =
         DefineBuiltIn(SHIM_STAGE_PS, ZarnShaders_ConstructorTable[row]());
   }
   return b.pixelPrograms[row];
}


// Both ends are included.
bool
InRows(uint32 row, uint32 first, uint32 last)
{
   return row >= first && row <= last;
}


bool
SetBlitStateWith(uint32 row, uint32 pixelProgram, ShimContextState *st,
                 ShimDirtyState *dirty)
{
   // Programs, layout and quad buffer are all obtained before st is written, and
   // ShimBindQuadBuffer changes st only when it succeeds. A false result therefore leaves the
   // context state as it was.
   uint32 vertexProgram = BlitVertexProgram();
   const ShimElementLayout *layout =
      vertexProgram == NONE ? NULL : BlitLayout();

   if (layout == NULL || pixelProgram == NONE) {
      return false;
   }
   bool stencil = row == 15 || row == 16 || row == 25 || row == 26;
   bool depth = row == 13 || row == 14 || row == 23 || row == 24;
   // Taken together the tests cover rows 7 to 26 without a gap. For the other rows the caller
   // supplies vertices of its own, as DrawQuad does.
   bool quad = stencil || depth || InRows(row, 7, 12) || InRows(row, 17, 22);
   if (quad && !ShimBindQuadBuffer(st, dirty)) {
      return false;
   }

   st->shaders[SHIM_STAGE_VS].shaderId = vertexProgram;
   st->shaders[SHIM_STAGE_PS].shaderId = pixelProgram;
   dirty->flags |= SHIM_DIRTY_SHADERS;
   // Vertex is stage 0 and pixel is stage 1, so the mask gains the value 3.
   dirty->stageMask |= 1u << SHIM_STAGE_VS | 1u << SHIM_STAGE_PS;
   st->elementLayout = layout;
   st->vertexBuffers[0].stride = VERTEX_STRIDE;
   dirty->flags |= SHIM_DIRTY_ELEMENT_LAYOUT;
   // The larger count wins, since an earlier change that has not reached the host yet may cover
   // more slots. If 3 buffers are already pending, the count stays 3.
   dirty->vertexBufferCount = std::max<uint8>(dirty->vertexBufferCount, 1);
   // Row 0 marks all eight targets as changed, the other rows just the first.
   dirty->renderTargetCount =
      std::max<uint8>(dirty->renderTargetCount, row == 0 ? 8 : 1);
   st->topology = TOPOLOGY_TRIANGLESTRIP;
   dirty->flags |= SHIM_DIRTY_TOPOLOGY;

   ShimRenderState *rs = &st->renderState;
   rs->pixelAtHalfInteger = 1;
   MarkRenderState(dirty, SHIM_RS_PIXELATHALFINTEGER);
   rs->fillMode = FILL_SOLID;
   MarkRenderState(dirty, SHIM_RS_FILLMODE);
   // With culling off, the winding of the quad does not matter.
   rs->cullMode = CULL_NONE;
   MarkRenderState(dirty, SHIM_RS_CULLMODE);
   rs->frontWinding = FRONT_CCW;
   MarkRenderState(dirty, SHIM_RS_FRONTWINDING);
   rs->multiSampleMask = 0xFFFFFFFF;
   MarkRenderState(dirty, SHIM_RS_MULTISAMPLEMASK);
   rs->multiSampleAA = 1;
   MarkRenderState(dirty, SHIM_RS_MULTISAMPLEAA);

   if (stencil) {
      // The comparison always passes and a pass stores the reference value, so each pixel that
      // survives the program and the depth test receives 255. Both masks let all eight bits
      // through.
      rs->stencilEnable = 1;
      rs->stencilMask = 255;
      rs->stencilWriteMask = 255;
      rs->stencilRef = 255;
      // Front and back faces get the same operations, so the result does not depend on which way
      // the quad faces.
      rs->stencilFail = rs->ccwStencilFail = STENCIL_KEEP;
      rs->stencilZFail = rs->ccwStencilZFail = STENCIL_KEEP;
      rs->stencilPass = rs->ccwStencilPass = STENCIL_REPLACE;
      rs->stencilFunc = rs->ccwStencilFunc = CMP_ALWAYS;
      for (uint32 slot : { SHIM_RS_STENCILENABLE, SHIM_RS_STENCILMASK,
                           SHIM_RS_STENCILWRITEMASK, SHIM_RS_STENCILREF,
                           SHIM_RS_STENCILFAIL, SHIM_RS_STENCILZFAIL,
                           SHIM_RS_STENCILPASS, SHIM_RS_STENCILFUNC,
                           SHIM_RS_CCWSTENCILFAIL, SHIM_RS_CCWSTENCILZFAIL,
                           SHIM_RS_CCWSTENCILPASS, SHIM_RS_CCWSTENCILFUNC }) {
         MarkRenderState(dirty, slot);
      }
   }
   if (depth) {
      // Depth is written only while the depth test is on, so the test is enabled and set to pass
      // always. The new depth then replaces whatever was there.
      rs->zEnable = 1;
      rs->zWriteEnable = 1;
      rs->zFunc = CMP_ALWAYS;
      for (uint32 slot : { SHIM_RS_ZENABLE, SHIM_RS_ZWRITEENABLE,
                           SHIM_RS_ZFUNC }) {
         MarkRenderState(dirty, slot);
      }
   }
   return true;
}


/* Keyed programs: the 8 key bytes are the cache key. */

uint64
HashKeyedKey(uint64 key)
{
   // The integer is the key itself here and not an address as in the other caches, so the hash
   // covers the eight bytes of the parameter.
   return CityHash64(&key, sizeof key);
}


Bool
EqualKeyedKey(uint64 key, uint64 stored)
{
   return key == stored;
}


void
EvictKeyedProgram(uint64 key, uint64 value)
{
   (void)key;
   // Undoes the offset under which KeyedProgram stores ids: value 6 is shader 5.
   ShimDestroyHostShader((uint32)(value - 1));
}


/* The keyed program of a key, built on a miss; ~0 when it cannot be. */
uint32
KeyedProgram(const uint8 bytes[8])
{
   ShimBlitResources &b = Blit();
   uint64 key;

   // Copied because the bytes need not be aligned for a 64-bit read.
   memcpy(&key, bytes, sizeof key);
   // The cache exists only when the configuration and the host both allow the video blitter.
   if (b.keyedPrograms == NULL) {
      return NONE;
   }
   uint64 id = LRUCache_LookupHashed(b.keyedPrograms, key, HashKeyedKey(key));
   // Shader 0 is stored as 1, so a result of 0 can only mean a miss.
   if (id != 0) {
      return (uint32)(id - 1);
   }
   // Without the vertex program no blit can be drawn, so no keyed program is built or cached for
   // it.
   if (BlitVertexProgram() == NONE || ShimShaderIdsExhausted()) {
      return NONE;
   }
   ZarnVideoBlitKey programKey;
   static_assert(sizeof programKey == 8, "the keyed-blit key is 8 bytes");
   memcpy(&programKey, bytes, sizeof programKey);
   uint32 *words = ZarnShaders_BuildKeyedBlitPS(programKey);
   // Nothing is cached for a key that yields no program, so the next call with that key tries
   // again.
   if (words == NULL) {
      return NONE;
   }
   uint32 shaderId = DefineBuiltIn(SHIM_STAGE_PS, words);
   /* Stored plus one: the cache answers 0 for a miss. */
   LRUCache_Insert(b.keyedPrograms, key, (uint64)shaderId + 1);
   return shaderId;
}

} // namespace


/* Buffers of the shim's own. */

uint32
ShimDefineBuffer(uint32 size, uint16 bindFlags, uint16 miscFlags)
{
   // Goes through the shadow table like the rest of the shim's own work. A buffer is a surface as
   // wide as its size in bytes, with height and depth 1.
   return KVRRenderOps_DefineSurface(&Shadow(), bindFlags, USAGE_DYNAMIC,
                                     KVR_DIMENSION_BUFFER, miscFlags,
                                     KVR_SURFACE_KIND_SHIM, SVGA3D_BUFFER, 1,
                                     1, 0, 0, SurfaceExtent{ size, 1, 1 }, 1,
                                     0, NULL);
}


void
ShimDestroyOwnSurface(uint32 *sid)
{
   // Takes the id by address so that it can be reset, which makes a second call do nothing. A
   // buffer that was never made is passed over in the same way.
   if (*sid != NONE) {
      KVRRenderOps_DestroySurface(&Shadow(), *sid);
      *sid = NONE;
   }
}


namespace {

bool
MapAndWrite(uint32 sid, uint32 offset, const void *data, uint32 n,
            uint32 flags)
{
   SurfaceImageRef ref = { sid, 0, 0 };
   // The box starts at the byte offset, and the mapped pointer is taken as the start of the box.
   // That is why the copy below does not add the offset again.
   SurfaceBox box = { offset, 0, 0, n, 1, 1 };
   KVRSurfaceMapping mapping = {};

   if (!Shadow().mapSurface(&ref, &box, flags, &mapping) ||
       mapping.image.data == NULL) {
      return false;
   }
   memcpy(mapping.image.data, data, n);
   Shadow().unmapSurface(&mapping);
   return true;
}

} // namespace


// The ordinary way to fill a buffer: the surface is first synchronised for the access, and the
// flags that returns are used for the mapping. ShimRingUpload skips this step because it keeps
// clear of pending draws by itself.
bool
ShimWriteBuffer(uint32 sid, uint32 offset, const void *data, uint32 n,
                uint32 flags)
{
   return MapAndWrite(sid, offset, data, n,
                      KVRRenderOps_SyncForAccess(sid, flags));
}


/* Start and stop. */

void
ShimBlitStart(void)
{
   ShimBlitResources &b = Blit();
   bool videoBlitter =
      kvrConfig.kvr_shim_enableVideoBlitter && shim3D.caps.hostVideoBlitter;

   // The area was cleared to zero, and 0 could be a real id, so each id field is set to NONE
   // explicitly.
   b.vertexProgram = NONE;
   b.inputLayout = NULL;
   std::fill(std::begin(b.pixelPrograms), std::end(b.pixelPrograms), NONE);
   b.quadBuffer = NONE;
   b.ring = { NONE, 0, 0 };
   b.msConstants = NONE;
   b.keyedPrograms = NULL;
   if (videoBlitter) {
      b.keyedPrograms = LRUCache_Create(SHIM_KEYED_CACHE_SIZE, HashKeyedKey,
                                        EqualKeyedKey, EvictKeyedProgram);
   }
   // The ring exists only for these two features. Without it ShimRingUpload returns NONE and
   // DrawQuad draws nothing.
   if (shim3D.caps.msSampleCopy || videoBlitter) {
      b.ring = { ShimDefineBuffer(SHIM_RING_SIZE, KVR_BIND_VERTEX_BUFFER, 0),
                 SHIM_RING_SIZE, 0 };
      b.msConstants = ShimDefineBuffer(SHIM_MS_CONSTANTS_SIZE,
                                       KVR_BIND_CONSTANT_BUFFER,
                                       KVR_MISC_SHIM_MS);
   }
}


void
ShimBlitStop(void)
{
   ShimBlitResources &b = Blit();

   ShimDestroyOwnSurface(&b.ring.sid);
   ShimDestroyOwnSurface(&b.msConstants);
   ShimDestroyOwnSurface(&b.quadBuffer);
   // Destroying keyed programs needs the host table and the shader id pool, which Shim3D_Stop
   // keeps until after this function.
   if (b.keyedPrograms != NULL) {
      LRUCache_Destroy(b.keyedPrograms);
      b.keyedPrograms = NULL;
   }
   // ShimSetBlitState asks for the vertex program before any row program, and the id then stays
   // set until here. If it is NONE, there are no row programs to destroy either.
   if (b.vertexProgram != NONE) {
      for (uint32 &id : b.pixelPrograms) {
         if (id != NONE) {
            ShimDestroyHostShader(id);
            id = NONE;
         }
      }
      ShimDestroyHostShader(b.vertexProgram);
      b.vertexProgram = NONE;
   }
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT, b.inputLayout);
   b.inputLayout = NULL;
}


/* Blit state. */

bool
ShimBindQuadBuffer(ShimContextState *st, ShimDirtyState *dirty)
{
   ShimBlitResources &b = Blit();

   if (b.quadBuffer == NONE) {
      ShimQuadVertex quad[4] = {};
      // Top left, top right, bottom left and bottom right, the order in which a four-vertex strip
      // forms two triangles. The corners span all of clip space, so the quad fills the viewport.
      const float corners[4][2] = { { -1, 1 }, { 1, 1 }, { -1, -1 }, { 1, -1 } };
      for (int i = 0; i < 4; i++) {
         quad[i].position[0] = corners[i][0];
         quad[i].position[1] = corners[i][1];
         // A w of 1 leaves the position unchanged by the perspective division.
         quad[i].position[3] = 1.0f;
      }
      static_assert(sizeof quad == SHIM_QUAD_BUFFER_SIZE, "four vertices");
      b.quadBuffer = ShimDefineBuffer(SHIM_QUAD_BUFFER_SIZE,
                                      KVR_BIND_VERTEX_BUFFER, 0);
      if (!ShimWriteBuffer(b.quadBuffer, 0, quad, sizeof quad,
                           KVR_MAP_WRITE | KVR_MAP_DISCARD)) {
         Log_Warning("Unable to create quad blit vertex buffer!\n");
         // Resets the id to NONE as well, so the next blit makes a new buffer and does not bind
         // one without vertices.
         ShimDestroyOwnSurface(&b.quadBuffer);
         return false;
      }
   }
   st->vertexBuffers[0] = { b.quadBuffer, VERTEX_STRIDE, 0, 0 };
   // The quad is drawn without indices, so an index buffer from earlier state is taken out.
   st->indexBuffer.sid = NONE;
   dirty->flags |= SHIM_DIRTY_BUFFERS;
   dirty->vertexBufferCount = std::max<uint8>(dirty->vertexBufferCount, 1);
   return true;
}


bool
ShimSetBlitState(uint32 row, ShimContextState *st, ShimDirtyState *dirty)
{
   VERIFY(row < SHIM_BLIT_ROWS);
   // No row program is built when the vertex program is missing. ShimBlitStop depends on this
   // order.
   uint32 program = BlitVertexProgram() == NONE ? NONE : RowProgram(row);
   return SetBlitStateWith(row, program, st, dirty);
}


bool
ShimSetKeyedBlitState(const uint8 key[8], ShimContextState *st,
                      ShimDirtyState *dirty)
{
   // A key that yields no program arrives as NONE, which SetBlitStateWith answers with false.
   return SetBlitStateWith(SHIM_BLIT_ROW_KEYED, KeyedProgram(key), st, dirty);
}


/* The upload ring. */

uint32
ShimRingUpload(const void *data, uint32 n)
{
   ShimBlitResources &b = Blit();
   uint32 offset = b.ring.offset;
   uint32 flags = KVR_MAP_WRITE | KVR_MAP_SECONDARY; /* no overwrite */

   // Rejecting data larger than the ring first also keeps the subtraction below from wrapping
   // around.
   if (b.ring.sid == NONE || n > b.ring.size) {
      return NONE;
   }
   // In a ring of 1000 bytes, 192 bytes still fit at offset 808, which ends exactly at 1000. From
   // offset 812 the write would run over the end, so it starts again at 0.
   if (offset > b.ring.size - n) {
      /* Starting over: the draws that read the ring must be done. */
      offset = 0;
      flags = KVR_MAP_WRITE;                          /* discard */
      // DrawQuad sets this stamp after each draw, and 0 means that no draw has read the ring yet.
      // Polling first spares the wait when the last draw has already finished.
      uint64 read = KVRRenderOps_GetSurface(b.ring.sid)->gpuReadSeq;
      if (read != 0 && !KVRRenderOps_PollForSeq(read)) {
         KVRRenderOps_WaitForSeq(read);
      }
   }
   /*
    * Written bytes are never where a pending draw reads, so the mapping
    * waits for nothing and takes the flags as they are.
    */
   if (!MapAndWrite(b.ring.sid, offset, data, n, flags)) {
      return NONE;
   }
   // Advances only after a successful write, rounded up to four bytes: 13 bytes take 16, while the
   // 192 bytes of a quad stay 192. The rounded offset may reach the end of the ring, and the next
   // upload then starts over.
   b.ring.offset = offset + ((n + 3) & ~3u);
   return offset;
}


/* Geometry. */

void
ShimQuadGeometry(const ShimBlitRect *dst, const ShimBlitRect *src,
                 const ShimBlitRect *src2, float z, uint32 rotation,
                 ShimQuadVertex out[4])
{
   /* Vertex i takes the texture coordinates of vertex order[rotation][i]. */
   static const uint8 order[4][4] = {
      { 0, 1, 2, 3 }, { 2, 0, 3, 1 }, { 3, 2, 1, 0 }, { 1, 3, 0, 2 },
   };
   // Converts pixels to clip space. For x = 100 and w = 200 in a width of 400, x0 is 2 * 100 / 400
   // - 1 = -0.5 and x1 is -0.5 + 1 = 0.5. Width and height must not be zero.
   float x0 = 2.0f * dst->x / dst->width - 1.0f;
   float x1 = x0 + 2.0f * dst->w / dst->width;
   // Clip space grows upward while pixel rows count downward, so row 0 maps to 1 and the last edge
   // to -1.
   float y0 = 1.0f - 2.0f * dst->y / dst->height;
   float y1 = y0 - 2.0f * dst->h / dst->height;
   const float px[4] = { x0, x1, x0, x1 };
   const float py[4] = { y0, y0, y1, y1 };
   // Texture coordinates run from 0 to 1 with no flip: x = 64 and w = 64 in a width of 256 give u
   // from 0.25 to 0.5. The corners come in the same order as the positions.
   auto corners = [](const ShimBlitRect *r, float uv[4][2]) {
      float u0 = r->x / r->width;
      float u1 = u0 + r->w / r->width;
      float v0 = r->y / r->height;
      float v1 = v0 + r->h / r->height;
      const float c[4][2] = { { u0, v0 }, { u1, v0 }, { u0, v1 }, { u1, v1 } };
      memcpy(uv, c, sizeof c);
   };
   float uv0[4][2];
   // Stays zero when there is no second source.
   float uv1[4][2] = {};
   corners(src, uv0);
   if (src2 != NULL) {
      corners(src2, uv1);
   }
   // With rotation 1 the top left vertex takes the coordinates of vertex 2, the source's bottom
   // left, which turns the picture a quarter clockwise. A value above 3 counts as no rotation.
   const uint8 *turn = order[rotation <= 3 ? rotation : 0];

   // Clears the components of each vertex that the loop does not write.
   memset(out, 0, 4 * sizeof *out);
   for (int i = 0; i < 4; i++) {
      ShimQuadVertex &v = out[i];
      v.position[0] = px[i];
      v.position[1] = py[i];
      v.position[2] = z;
      v.position[3] = 1.0f;
      v.tex0[0] = uv0[turn[i]][0];
      v.tex0[1] = uv0[turn[i]][1];
      v.tex1[0] = uv1[turn[i]][0];
      v.tex1[1] = uv1[turn[i]][1];
   }
}


// Turns a position on a cube face into the direction that samples it. Both coordinates go from
// 0..1 to -1..1, so s = t = 0.5 gives the middle of the face, for face 0 the direction along
// positive x. Face 0 and any number above 5 use the default case.
void
ShimCubeDirection(uint32 face, float s, float t, float out[3])
{
   float sc = 2.0f * s - 1.0f;
   float tc = 2.0f * t - 1.0f;
   float d[3];

   switch (face) {
   case 1: d[0] = -1.0f; d[1] = -tc; d[2] = sc; break;
   case 2: d[0] = sc; d[1] = 1.0f; d[2] = tc; break;
   case 3: d[0] = sc; d[1] = -1.0f; d[2] = -tc; break;
   case 4: d[0] = sc; d[1] = -tc; d[2] = 1.0f; break;
   case 5: d[0] = -sc; d[1] = -tc; d[2] = -1.0f; break;
   default: d[0] = 1.0f; d[1] = -tc; d[2] = -sc; break;
   }
   // The coordinates came in by value and the result is built in a local array, so out may be the
   // very array they were read from. ShimQuadBlit calls it that way.
   memcpy(out, d, sizeof d);
}


void
ShimColourToFloats(uint32 format, uint32 value, float out[4])
{
   // A palette index has no colour of its own, so it travels in red: index 51 becomes 51 / 255 =
   // 0.2.
   if (format == SVGA3D_P8) {
      out[0] = (float)(value & 0xFF) / 255.0f;
      out[1] = out[2] = 0.0f;
      out[3] = 1.0f;
      return;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   out[0] = out[1] = out[2] = out[3] = 0.0f;
   // The value holds four bytes, and a format with larger blocks would be read past its end. Such
   // formats, and those that are not plain pixel formats, give four zeros.
   if (SDraw_IsPixelFormat(format) && desc->bytesPerBlock <= sizeof value) {
      SDraw_GetRaw(&value, desc, out);
   }
}


// Finds the sRGB form of a format. One that is not in the table comes back unchanged, and that
// includes formats that are already sRGB, so callers need not test first.
uint32
ShimSrgbTwin(uint32 format)
{
   static const uint32 twins[][2] = {
      { SVGA3D_BC2_UNORM, SVGA3D_BC2_UNORM_SRGB },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB },
      { SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM_SRGB },
      { SVGA3D_BC3_UNORM, SVGA3D_BC3_UNORM_SRGB },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8X8_UNORM_SRGB },
   };
   for (const auto &t : twins) {
      if (t[0] == format) {
         return t[1];
      }
   }
   return format;
}


uint32
ShimFormatClass(uint32 format)
{
   uint32 flags = SVGA3dSurface_GetDesc(format)->blockFlags;

   // Tested before the integer flags, so a format that carries both counts as normalised and is
   // read as floating point. Signed integers are class 0, unsigned integers 1 and everything else
   // 2.
   if (flags & SVGA3D_BLOCK_NORM) {
      return 2;
   }
   if (flags & SVGA3D_BLOCK_SINT) {
      return 0;
   }
   if (flags & SVGA3D_BLOCK_UINT) {
      return 1;
   }
   return 2;
}


namespace {

/* How a blit reads or writes a format: a class of ShimFormatClass, or 3 for depth. */
int
ConversionClass(uint32 format)
{
   uint32 flags = SVGA3dSurface_GetDesc(format)->blockFlags;

   // Depth comes first, since a depth format may also carry flags that would place it in one of
   // the colour classes.
   if (flags & (SVGA3D_BLOCK_DEPTH | SVGA3D_BLOCK_STENCIL)) {
      return 3;
   }
   return (int)ShimFormatClass(format);
}


uint64
BlitSampler(ShimContext *ctx, bool linear, uint32 sourceFormat)
{
   // 1 selects the nearest texel and 2 filters linearly.
   uint8 filter = linear ? 2 : 1;
   bool decode = (SVGA3dSurface_GetDesc(sourceFormat)->blockFlags &
                  SVGA3D_BLOCK_SRGB) != 0;
   // Starts from zeros so that the bytes not set below are equal in every key built here.
   uint8 key[SHIM_SAMPLER_KEY_SIZE] = {};
   // Three bits per address mode, then the two filters. With clamping the modes give 3 + 24 + 192
   // = 219; linear filtering adds 4096 and 16384, which makes 20699, and point filtering makes
   // 10459.
   uint16 word = (uint16)(ADDRESS_CLAMP | ADDRESS_CLAMP << 3 |
                          ADDRESS_CLAMP << 6 | filter << 11 | filter << 13);
   uint32 anisotropy = 1;

   memcpy(key, &word, 2);
   key[2] = decode;
   memcpy(key + 16, &anisotropy, 4);

   // Repeats in open form what the key encodes. A change to one of these settings has to be made
   // in both, because the cache compares the key alone.
   ShimSamplerDesc desc = {};
   desc.addressU = desc.addressV = desc.addressW = ADDRESS_CLAMP;
   desc.magFilter = desc.minFilter = filter;
   desc.srgbDecode = decode;
   desc.maxLOD = 1000.0f;
   desc.maxAnisotropy = anisotropy;
   return ShimLookupSampler(ctx, key, &desc);
}


// Sets the view and sampler of a pixel slot together and marks both masks, so the slot does not
// keep a sampler from an earlier blit.
void
BindResource(ShimContext *ctx, uint32 slot, uint64 view, uint64 sampler)
{
   ShimContextState *st = &ctx->state;
   ShimDirtyState *dirty = &ctx->dirty;

   st->resources[SHIM_STAGE_PS][slot] = { view, sampler };
   dirty->flags |= SHIM_DIRTY_SHADER_RESOURCES | SHIM_DIRTY_SAMPLERS;
   dirty->stages[SHIM_STAGE_PS].shaderResourceMask[0] |= 1ull << slot;
   dirty->stages[SHIM_STAGE_PS].samplerMask |= (uint16)(1u << slot);
}


void
BindTarget(ShimContext *ctx, uint64 view)
{
   ctx->state.renderTargetViews[0] = view;
   // A depth view left from an earlier use need not match the size of the new target, and this
   // path draws to colour alone.
   ctx->state.depthStencilView = 0;
   ctx->dirty.flags |= SHIM_DIRTY_RENDER_TARGETS;
   ctx->dirty.renderTargetCount =
      std::max<uint8>(ctx->dirty.renderTargetCount, 1);
}


void
SetViewport(ShimContext *ctx, float width, float height)
{
   ctx->state.viewports[0] = { 0.0f, 0.0f, width, height, 0.0f, 1.0f };
   ctx->dirty.flags |= SHIM_DIRTY_VIEWPORTS;
   ctx->dirty.viewportCount = std::max<uint8>(ctx->dirty.viewportCount, 1);
}


void
SetScissor(ShimContext *ctx, const ShimScissorRect *clip)
{
   ShimRenderState *rs = &ctx->state.renderState;

   // The state is written and marked for a null clip as well, otherwise the rectangle of an
   // earlier blit would go on cutting this one.
   rs->scissorTestEnable = clip != NULL;
   MarkRenderState(&ctx->dirty, SHIM_RS_SCISSORTESTENABLE);
   if (clip != NULL) {
      ctx->state.scissorRects[0] = *clip;
      ctx->dirty.flags |= SHIM_DIRTY_SCISSOR_RECTS;
      ctx->dirty.scissorRectCount =
         std::max<uint8>(ctx->dirty.scissorRectCount, 1);
   }
}


/* The vertices into the ring and bound; then the draw of 4 vertices. */
void
DrawQuad(ShimContext *ctx, const ShimQuadVertex vertices[4])
{
   ShimBlitResources &b = Blit();
   // Four vertices of 48 bytes, 192 bytes in all.
   uint32 offset = ShimRingUpload(vertices, 4 * sizeof vertices[0]);

   // Without a ring, or when it cannot be mapped, the blit ends here and nothing is drawn.
   if (offset == NONE) {
      return;
   }
   // The vertices start at the offset the ring returned, so the draw itself begins with vertex 0.
   ctx->state.vertexBuffers[0] = { b.ring.sid, VERTEX_STRIDE, offset, 0 };
   ctx->state.indexBuffer.sid = NONE;
   ctx->dirty.flags |= SHIM_DIRTY_BUFFERS;
   ctx->dirty.vertexBufferCount =
      std::max<uint8>(ctx->dirty.vertexBufferCount, 1);
   ShimHost().hostDraw(ctx->id, &ctx->state, &ctx->dirty, 4, 0);
   // Records when the ring was last read. ShimRingUpload waits for this stamp before it writes
   // from the start again, so leaving it out would let new vertices overwrite those of a pending
   // draw.
   KVRRenderOps_GetSurface(b.ring.sid)->gpuReadSeq =
      KVRRenderOps_CurrentStamp();
}


// Fetches the context without selecting it, so the current context and its programs stay as they
// are.
ShimContext *
OwnContext(void)
{
   return ShimGetContext(shim3D.ownContext);
}

} // namespace


/* The quad blit. */

void
ShimQuadBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst,
             const SurfaceBox *srcBox, const SurfaceBox *dstBox,
             const ShimScissorRect *clip, uint32 flags)
{
   const KVRSurfaceRecord *s = ShimFindImage(src);
   const KVRSurfaceRecord *d = ShimFindImage(dst);

   if (s == NULL || d == NULL) {
      return;
   }
   // Formats may differ within one class, since the program reads and writes the same kind of
   // number. Equal formats pass without a look at their class.
   if (s->format != d->format &&
       ConversionClass(s->format) != ConversionClass(d->format)) {
      NOT_IMPLEMENTED();
   }
   ShimContext *ctx = OwnContext();
   if (ctx == NULL) {
      return;
   }
   // Boxes are given in texels of the chosen mip level, so the coordinates are divided by the size
   // of that level and not by that of the whole surface.
   SurfaceExtent se = KVRRenderOps_MipExtent(s, src->mipmap);
   SurfaceExtent de = KVRRenderOps_MipExtent(d, dst->mipmap);
   bool cube = ShimHost().hostGetSurfaceKind(src->sid) == SHIM_SURFACE_CUBE;
   // The scale and bias flag is tested first and takes row 2 even when the source is a cube.
   uint32 row = (flags & SHIM_QUAD_SCALE_BIAS) ? 2 : cube ? 3 : 1;
   bool srgb = (flags & SHIM_QUAD_SRGB) ||
               (SVGA3dSurface_GetDesc(d->format)->blockFlags &
                SVGA3D_BLOCK_SRGB) != 0;
   // The target view takes the sRGB form, so that the host encodes colours as it writes them. A
   // destination that is already sRGB keeps its format.
   uint32 targetFormat = srgb ? ShimSrgbTwin(d->format) : d->format;

   ShimBlitRect dr = { (float)dstBox->x, (float)dstBox->y, (float)dstBox->w,
                       (float)dstBox->h, (float)de.width, (float)de.height };
   ShimBlitRect sr = { (float)srcBox->x, (float)srcBox->y, (float)srcBox->w,
                       (float)srcBox->h, (float)se.width, (float)se.height };
   ShimQuadVertex v[4];
   ShimQuadGeometry(&dr, &sr, NULL, 0.5f, 0, v);
   auto swap = [&v](int a, int b, int c) { std::swap(v[a].tex0[c], v[b].tex0[c]); };
   // Swaps u between the left and right vertex of each row; the second flag swaps v between top
   // and bottom. With both set the picture is turned by 180 degrees.
   if (flags & SHIM_QUAD_MIRROR_X) {
      swap(0, 1, 0);
      swap(2, 3, 0);
   }
   if (flags & SHIM_QUAD_MIRROR_Y) {
      swap(0, 2, 1);
      swap(1, 3, 1);
   }
   // Comes after the mirroring, because the directions overwrite the flat coordinates that the
   // swaps work on.
   if (cube) {
      for (ShimQuadVertex &q : v) {
         ShimCubeDirection(src->face, q.tex0[0], q.tex0[1], q.tex0);
      }
   }

   if (!ShimSetBlitState(row, &ctx->state, &ctx->dirty)) {
      return;
   }
   SetViewport(ctx, (float)de.width, (float)de.height);
   ShimViewKey target = { SHIM_VIEW_RENDER_TARGET, dst->sid, targetFormat, 0,
                          dst->mipmap, 1, dst->face, 1 };
   // A cube is viewed with all six faces from layer 0, since the direction in the vertices picks
   // the face. Any other source is viewed as the single layer it names.
   ShimViewKey source = { SHIM_VIEW_SHADER_RESOURCE, src->sid, s->format, 0,
                          src->mipmap, 1, cube ? 0 : src->face, cube ? 6u : 1u };
   uint64 targetView = ShimLookupView(&target);
   uint64 sourceView = ShimLookupView(&source);
   // A handle of 0 means there is no view to draw with. Both are checked before either is bound.
   if (targetView == 0 || sourceView == 0) {
      return;
   }
   BindTarget(ctx, targetView);
   BindResource(ctx, 0, sourceView,
                BlitSampler(ctx, (flags & SHIM_QUAD_LINEAR) != 0, s->format));
   SetScissor(ctx, clip);
   DrawQuad(ctx, v);
}


/* The video blit. */

namespace {

// Record fields can lie at odd offsets, such as the integer at byte 25 of a region, so they are
// copied out and not read through a cast pointer.
template <typename T>
T
Read(const uint8 *record, uint32 offset)
{
   T value;
   memcpy(&value, record + offset, sizeof value);
   return value;
}


// An optional rectangle. When it is not given the numbers are zero and mean nothing, so users must
// test given first.
struct VideoRect {
   bool given;
   int32 x, y, w, h;
};


// Reads a flag byte followed by four 32-bit integers, 17 bytes in all. In a region this puts the
// source rectangle at 24, the destination rectangle at 24 + 17 = 41 and the rotation at 41 + 17 =
// 58.
VideoRect
ReadRect(const uint8 *record, uint32 flag)
{
   VideoRect r = { record[flag] != 0, 0, 0, 0, 0 };
   if (r.given) {
      r.x = Read<int32>(record, flag + 1);
      r.y = Read<int32>(record, flag + 5);
      r.w = Read<int32>(record, flag + 9);
      r.h = Read<int32>(record, flag + 13);
   }
   return r;
}


// The packed records in readable form. Plane count, rectangles, rotation and the last two options
// come from the first region; of a second region just the image is kept.
struct VideoBlit {
   SurfaceImageRef dst;
   uint32 layerCount;
   bool texelCoordinates;
   float background[4];
   uint8 option1, option2, option3;
   VideoRect clip;
   SurfaceImageRef src[2];
   uint32 planeCount;
   uint32 regionCount;
   VideoRect srcRect;
   VideoRect dstRect;
   uint8 rotation;
};


VideoBlit
ReadVideoBlit(const uint32 dst[4], const uint8 *source, uint32 regionCount,
              const uint8 *regions)
{
   VideoBlit v = {};
   const uint32 SOURCE_IMAGE = 8;
   const uint32 REGION_SIZE = 84;

   v.dst = { dst[0], dst[1], dst[2] };
   v.layerCount = dst[3];
   v.texelCoordinates = source[0] != 0;
   // The four floats fill bytes 2 to 17, which puts the first option at byte 18.
   memcpy(v.background, source + 2, sizeof v.background);
   v.option1 = source[18];
   v.clip = ReadRect(source, 22);
   /* The working storage holds two entries; any more are ignored. */
   v.regionCount = std::min(regionCount, 2u);
   for (uint32 i = 0; i < v.regionCount; i++) {
      // Regions follow one another at 84 bytes each, so the second starts at byte 84.
      const uint8 *r = regions + i * REGION_SIZE;
      v.src[i] = { Read<uint32>(r, SOURCE_IMAGE), Read<uint32>(r, SOURCE_IMAGE + 4),
                   Read<uint32>(r, SOURCE_IMAGE + 8) };
   }
   // The first region is read from here on without a look at the count, so callers must pass at
   // least one. Shim3D_VideoBlt returns early on zero.
   v.planeCount = Read<uint32>(regions, 20);
   v.srcRect = ReadRect(regions, 24);
   v.dstRect = ReadRect(regions, 41);
   v.rotation = regions[58];
   v.option2 = regions[59];
   v.option3 = regions[60];
   return v;
}


/* The end of a guest's span, kept within 32 bits. */
int32
End(int32 origin, int32 size)
{
   // Added in 64 bits and then clamped: 2147483000 + 1000 would overflow 32 bits and gives
   // 2147483647 instead.
   int64 end = (int64)origin + size;
   return (int32)std::clamp<int64>(end, INT32_MIN, INT32_MAX);
}


bool
SameExtent(SurfaceExtent a, SurfaceExtent b)
{
   return a.width == b.width && a.height == b.height && a.depth == b.depth;
}


/* A single plain region of equal sizes and compatible formats. */
bool
PlainCopy(const VideoBlit &v, const KVRSurfaceRecord *s,
          const KVRSurfaceRecord *d)
{
   // Formats must be equal, or the destination one of two common 32-bit formats to which the
   // source can be copied. The conditions below rule out whatever a copy of whole images cannot
   // express, such as a rotation, a clip or a rectangle.
   bool formats = s->format == d->format ||
                  ((d->format == SVGA3D_R8G8B8A8_UNORM ||
                    d->format == SVGA3D_B8G8R8A8_UNORM) &&
                   SVGA3dSurface_IsCopyCompatible(s->format, d->format));
   return v.regionCount == 1 && v.planeCount == 1 && v.layerCount == 1 &&
          !v.srcRect.given && !v.dstRect.given && !v.clip.given &&
          !v.texelCoordinates && v.rotation == 0 && formats &&
          SameExtent(KVRRenderOps_MipExtent(s, v.src[0].mipmap),
                     KVRRenderOps_MipExtent(d, v.dst.mipmap));
}


/* One pass of the video blit into a destination view format. */
struct VideoPass {
   // The format through which this pass sees the destination. For NV12 it differs from the
   // surface's own format, since each plane is written through its own view.
   uint32 targetFormat;
   uint32 divisor;           /* 1, or 2 for the chroma plane of NV12 */
};


void
DrawVideoPass(ShimContext *ctx, const VideoBlit &v, const KVRSurfaceRecord *s,
              const KVRSurfaceRecord *d, const VideoPass &pass)
{
   SurfaceExtent se = KVRRenderOps_MipExtent(s, v.src[0].mipmap);
   SurfaceExtent de = KVRRenderOps_MipExtent(d, v.dst.mipmap);
   uint32 n = pass.divisor;
   // Divided as integers, so an odd width loses its last column in the half-size pass: 5 becomes
   // 2.
   float dw = (float)(de.width / n);
   float dh = (float)(de.height / n);

   /* Source views: the planes of NV12, the packed or half-width YUY2. */
   uint32 sourceFormat = s->format;
   float texelWidth = (float)se.width;
   // The first NONE ends the binding loop below, so formats with a single view leave the second
   // entry alone.
   uint32 views[2] = { s->format, NONE };
   // Plane 0 holds luma, one byte per texel, and plane 1 holds chroma as pairs of bytes.
   if (s->format == SVGA3D_NV12) {
      sourceFormat = views[0] = SVGA3D_R8_UNORM;
      views[1] = SVGA3D_R8G8_UNORM;
   } else if (s->format == SVGA3D_YUY2) {
      if (shim3D.caps.noPackedYUY2) {
         sourceFormat = views[0] = SVGA3D_R8G8B8A8_UNORM;
         // YUY2 packs two pixels into four bytes, so one RGBA texel covers two of them: a surface
         // 1920 pixels wide is 960 texels wide in this view.
         texelWidth /= 2.0f;
      } else {
         sourceFormat = views[0] = SVGA3D_G8R8_G8B8_UNORM;
      }
   }

   // Whatever the generated program depends on has to be in these bytes, because equal keys share
   // one program. The two passes for NV12 differ in the target format and so get separate
   // programs.
   const uint8 key[8] = { (uint8)sourceFormat, (uint8)pass.targetFormat, 0,
                          v.option2, v.texelCoordinates, v.option3, v.option1,
                          0 };
   if (!ShimSetKeyedBlitState(key, &ctx->state, &ctx->dirty)) {
      return;
   }
   SetViewport(ctx, dw, dh);
   ShimScissorRect clip = {};
   if (v.clip.given) {
      // The right and bottom edges are formed before the division. With x = 10, w = 21 and a
      // divisor of 2, the clip runs from 5 to 31 / 2 = 15.
      clip = { v.clip.x / (int32)n, v.clip.y / (int32)n,
               End(v.clip.x, v.clip.w) / (int32)n,
               End(v.clip.y, v.clip.h) / (int32)n };
   }
   SetScissor(ctx, v.clip.given ? &clip : NULL);

   for (uint32 i = 0; i < 2 && views[i] != NONE; i++) {
      const SurfaceImageRef &image = v.src[0];
      // Both planes are views of the same image and differ in the view format alone.
      ShimViewKey key = { SHIM_VIEW_SHADER_RESOURCE, image.sid, views[i], 0,
                          image.mipmap, 1, image.face, 1 };
      uint64 view = ShimLookupView(&key);
      if (view == 0) {
         return;
      }
      BindResource(ctx, i, view, BlitSampler(ctx, true, views[i]));
   }
   ShimViewKey targetKey = { SHIM_VIEW_RENDER_TARGET, v.dst.sid,
                             pass.targetFormat, 0, v.dst.mipmap, 1,
                             v.dst.face, 1 };
   uint64 target = ShimLookupView(&targetKey);
   if (target == 0) {
      return;
   }
   BindTarget(ctx, target);

   // Without a destination rectangle the quad covers the whole target of this pass.
   ShimBlitRect dr = { 0, 0, dw, dh, dw, dh };
   if (v.dstRect.given) {
      dr = { (float)(v.dstRect.x / (int32)n), (float)(v.dstRect.y / (int32)n),
             (float)(v.dstRect.w / (int32)n), (float)(v.dstRect.h / (int32)n),
             dw, dh };
   }
   // The source is not divided by n. Its coordinates are normalised by the full size, so the same
   // values address the half-size chroma plane correctly.
   ShimBlitRect sr = { 0, 0, (float)se.width, (float)se.height,
                       (float)se.width, (float)se.height };
   if (v.srcRect.given) {
      sr = { (float)v.srcRect.x, (float)v.srcRect.y, (float)v.srcRect.w,
             (float)v.srcRect.h, (float)se.width, (float)se.height };
   }
   ShimQuadVertex quad[4];
   // The same rectangle feeds both coordinate sets, so they agree, also after a rotation.
   ShimQuadGeometry(&dr, &sr, &sr, 0.5f, v.rotation, quad);
   // A u of 0.5 on a source 1920 pixels wide becomes 960, or 480 when YUY2 is viewed at half
   // width.
   if (v.texelCoordinates) {
      /* The program reads source texels: both sets are scaled to them. */
      for (ShimQuadVertex &q : quad) {
         q.tex0[0] *= texelWidth;
         q.tex0[1] *= (float)se.height;
         q.tex1[0] *= texelWidth;
         q.tex1[1] *= (float)se.height;
      }
   }

   // The background is needed only where the quad leaves the target uncovered. A quad 800 rows
   // high on a target of 1080 rows fails the last test, so the target is cleared before the draw.
   bool whole = dr.x <= 0 && dr.y <= 0 && dr.x + dr.w >= dw && dr.y + dr.h >= dh;
   if (!whole) {
      const KVRHostOps &host = ShimHost();
      if (v.clip.given) {
         // A clip may start left of or above the target, and a negative number must not reach the
         // unsigned box. A left edge of -8 with a right edge of 100 gives a box from 0 with width
         // 100; an empty or reversed clip gives width 0.
         int32 left = std::max(clip.left, 0);
         int32 top = std::max(clip.top, 0);
         SurfaceBox box = { (uint32)left, (uint32)top, 0,
                            (uint32)std::max(clip.right - left, 0),
                            (uint32)std::max(clip.bottom - top, 0), 1 };
         // Given as a box, so that the background stays inside the clip as the picture does.
         host.hostClearRenderTargetViewBox(ctx->id, &ctx->state, &ctx->dirty,
                                           target, &box, v.background);
      } else {
         host.hostClearRenderTargetView(ctx->id, &ctx->state, &ctx->dirty,
                                        target, v.background);
      }
   }
   DrawQuad(ctx, quad);
}

} // namespace


void
Shim3D_VideoBlt(const uint32 dst[4], uint32 unused, const uint8 *source,
                uint32 regionCount, const uint8 *regions)
{
   (void)unused;
   // An empty region list has to end here, because the decoder reads the first region
   // unconditionally.
   if (!kvrConfig.kvr_shim_enableVideoBlitter || regionCount == 0) {
      return;
   }
   VideoBlit v = ReadVideoBlit(dst, source, regionCount, regions);
   // Only the image of the first region is drawn from.
   const KVRSurfaceRecord *s = ShimFindImage(&v.src[0]);
   const KVRSurfaceRecord *d = ShimFindImage(&v.dst);
   if (s == NULL || d == NULL) {
      return;
   }
   if (PlainCopy(v, s, d)) {
      SurfaceExtent e = KVRRenderOps_MipExtent(s, v.src[0].mipmap);
      // PlainCopy has checked that both levels have the same size, so one box serves for source
      // and destination.
      SurfaceBox box = { 0, 0, 0, e.width, e.height, e.depth };
      Shadow().surfaceStretchBlt(&v.src[0], &v.dst, &box, &box, 1);
      return;
   }
   ShimContext *ctx = OwnContext();
   if (ctx == NULL) {
      return;
   }
   // An NV12 target is drawn twice: luma at full size, then chroma at half the width and height.
   // Any other format needs a single pass through its own format.
   if (d->format == SVGA3D_NV12) {
      DrawVideoPass(ctx, v, s, d, { SVGA3D_R8_UNORM, 1 });
      DrawVideoPass(ctx, v, s, d, { SVGA3D_R8G8_UNORM, 2 });
   } else {
      DrawVideoPass(ctx, v, s, d, { d->format, 1 });
   }
}
