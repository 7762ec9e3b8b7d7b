/*
 * GLChangeMap.cpp --
 *
 *    The GPU change map. Two passes reduce the difference of two screen
 *    surfaces to one bit per 8 x 8 block: the first compares 2 x 2 pixel
 *    squares at half resolution, the second gathers eight blocks into one
 *    byte of an 8-bit target, so that only the bitmap and the pixels of
 *    dirty tiles cross the bus.
 */

#include <algorithm>
#include <cstring>
#include <iterator>

#include "GLChangeMap.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInternal.h"
#include "GLTextureView.h"
#include "log.h"
#include "vm_assert.h"

GLChangeMapState glChangeMap;

namespace {

constexpr uint32 kWorkBindFlags = 0x28;
// Shared by the refusals of GLChangeMap_GetChangeMap and GLChangeMap_ChangeMapBltToBGRX, so both
// messages draw on one throttle count.
uint32 refusedCount;

GLSurface *
CreateWorkSurface(uint32 width, uint32 height)
{
   return GLSurface_CreateSurface(GLSURFACE_INTERNAL_SID, SVGA3D_LUMINANCE8, GLSURFACE_KIND_2D,
                                  0, kWorkBindFlags, 0, 1, 0, 0, width, height, 1, 1, 0);
}


// Works on a partly built entry too, since absent surfaces are skipped; CreateEntry relies on this
// when it fails. The framebuffer attachments and views of a surface go before the surface itself.
// The height and width stay in the entry, so its slot can still match a lookup.
void
DestroyEntry(GLChangeMapEntry *e)
{
   GLState_DeleteBuffer(&e->pixelBuffer);
   for (GLSurface **s : { &e->stage1, &e->stage2 }) {
      if (*s != nullptr) {
         GLFBO_DetachSurface(*s, TRUE, TRUE);
         GLTextureView_RemoveSurface(*s);
         GLSurface_Destroy(*s);
         *s = nullptr;
      }
   }
   e->lastUse = 0;
   e->valid = 0;
}


// Height comes before width here and in GLChangeMap_FindEntry; swapped arguments would compile and
// build a map of the wrong shape.
bool
CreateEntry(GLChangeMapEntry *e, uint32 height, uint32 width)
{
   if (e->valid) {
      return true;
   }
   e->height = height;
   e->width = width;
   e->halfWidth = (width + 1) / 2;
   e->halfHeight = (height + 1) / 2;
   e->stage1 = CreateWorkSurface(e->halfWidth, e->halfHeight);
   VERIFY(e->stage1 != nullptr);
   // All sizes round up so that partial blocks count. A 100 x 50 surface gives 50 x 25 half-size
   // texels, 13 blocks across, 7 block rows, 2 bytes a row and a 14-byte bitmap.
   e->blocksAcross = (width + 7) / 8;
   e->blockRows = (height + 7) / 8;
   e->bytesPerRow = (e->blocksAcross + 7) / 8;
   e->bitmapSize = e->blockRows * e->bytesPerRow;
   e->stage2 = CreateWorkSurface(e->bytesPerRow, e->blockRows);
   VERIFY(e->stage2 != nullptr);
   ulvo_glGenBuffers(1, &e->pixelBuffer);
   if (e->pixelBuffer != 0) {
      // Errors left by earlier calls are cleared first, so that the check after the allocation
      // reports on this buffer alone.
      GLDraw_DrainErrors("GLChangeMapCreateEntry");
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, e->pixelBuffer);
      // Room for every pixel at four bytes. The changed rectangles are clipped to the surface and
      // don't overlap, so their packed pixels fit however much has changed.
      ulvo_glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)width * height * 4, nullptr,
                        GL_DYNAMIC_READ);
      if (ulvo_glGetError() == GL_NO_ERROR) {
         e->valid = 1;
         e->lastUse = ++glChangeMap.useCounter;
         return true;
      }
   }
   DestroyEntry(e);
   return false;
}


bool
Is2DTexture(const GLSurface *s)
{
   // The passes bind their inputs to GL_TEXTURE_2D, so surfaces with another target or without a
   // texture behind them are turned away, as is a failed lookup.
   return s != nullptr && (s->glFlags & GLSURFACE_TEXTURE_BACKED) &&
          GLSurface_Target(s) == GL_TEXTURE_2D;
}


void
BindTexture(uint32 unit, const GLSurface *s)
{
   ulvo_glActiveTexture(GL_TEXTURE0 + unit);
   ulvo_glBindTexture(GL_TEXTURE_2D, s->glName);
   GLSampler *linear = glInternalSamplers[GLSAMPLER_LINEAR_RAW];
   // Sampler 0 leaves the filtering to the texture's own parameters when the internal linear
   // sampler is absent.
   ulvo_glBindSampler(unit, linear != nullptr ? linear->glName : 0);
   ulvo_glActiveTexture(GL_TEXTURE0);
}


bool
BindTarget(GLSurface *s, uint32 target, const char *stage)
{
   GLTextureView *view = GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, s, 0, 0, FALSE, FALSE);
   if (view == nullptr || GLFBO_BindView(view, target) == nullptr) {
      Log_Warning("%s: Couldn't bind FBO for %s.\n", "ComputeChangeMap8x8", stage);
      return false;
   }
   return true;
}


/* Draws program over the whole of a work surface. */
void
DrawOver(const GLProgram *program, const GLSurface *target)
{
   GLDraw_DrawQuad(program, target->width, target->height, 1, nullptr, 0, 0, 0, 1, 1, -1, -1,
                   2, 2);
}


// The steps depend on each other: stage 1 is drawn from the two surfaces, stage 2 from stage 1,
// and only then is stage 2 read back. The bitmap is written after the last point of failure, so a
// false return leaves it untouched.
bool
ComputeChangeMap8x8(GLSurface *reference, GLSurface *current, GLChangeMapEntry *e,
                    uint8 *bitmap)
{
   const GLProgram *pass1 = glInternalPrograms[GLPROGRAM_CHANGE_MAP_1X1];
   const GLProgram *pass2 = glInternalPrograms[GLPROGRAM_CHANGE_MAP_8X8];

   if (!BindTarget(e->stage1, GL_DRAW_FRAMEBUFFER, "stage 1")) {
      return false;
   }
   BindTexture(0, reference);
   BindTexture(1, current);
   GLState_UseProgram(pass1->glName);
   // The scale is twice the rounded-up half size, not the surface size: a width of 101 gives 51
   // half-size texels and a scale of 102, while the texel step stays 1/101.
   ulvo_glUniform4f(pass1->uniforms[GLPROGRAM_U_TEX_SCALE], 2.0f * e->halfWidth,
                    2.0f * e->halfHeight, 1.0f / e->width, 1.0f / e->height);
   ulvo_glUniform2f(pass1->uniforms[GLPROGRAM_U_TEX_OFFSET], -0.5f, -0.5f);
   DrawOver(pass1, e->stage1);

   // Stage 1 becomes an input now, and sampling a texture that is still attached to the
   // framebuffer being drawn gives undefined results in the GL.
   GLFBO_DetachSurface(e->stage1, TRUE, TRUE);
   if (!BindTarget(e->stage2, GL_DRAW_FRAMEBUFFER, "stage 2")) {
      return false;
   }
   BindTexture(0, e->stage1);
   GLState_UseProgram(pass2->glName);
   // One output byte spans 8 blocks of 4 half-size texels, hence 32 across, and one output row
   // spans a single block, hence 4 down.
   ulvo_glUniform4f(pass2->uniforms[GLPROGRAM_U_TEX_SCALE], 32.0f * e->bytesPerRow,
                    4.0f * e->blockRows, 1.0f / e->halfWidth, 1.0f / e->halfHeight);
   ulvo_glUniform2f(pass2->uniforms[GLPROGRAM_U_TEX_OFFSET], -15.0f, -1.0f);
   DrawOver(pass2, e->stage2);

   if (!BindTarget(e->stage2, GL_READ_FRAMEBUFFER, "readback")) {
      return false;
   }
   ulvo_glReadBuffer(GL_COLOR_ATTACHMENT0);
   GLState_SetPackRowLength(0);
   // With a pack buffer bound, the GL would take the bitmap pointer as an offset into that buffer.
   // CreateEntry leaves one bound after building an entry, so it has to be unbound here.
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
   ulvo_glReadPixels(0, 0, (GLsizei)e->bytesPerRow, (GLsizei)e->blockRows, GL_RED,
                     GL_UNSIGNED_BYTE, bitmap);
   /*
    * The last byte of a row also samples past the surface's right edge,
    * where the clamped texels repeat the last block: no such blocks exist.
    */
   uint32 spare = e->blocksAcross % 8;
   if (spare != 0) {
      for (uint32 r = 0; r < e->blockRows; r++) {
         // The leftmost block is the lowest bit. With 13 blocks across, spare is 5 and the mask
         // 0x1F keeps blocks 8 to 12 in the second byte.
         bitmap[r * e->bytesPerRow + e->bytesPerRow - 1] &= (uint8)((1u << spare) - 1);
      }
   }
   return true;
}


// What the copying callback needs: the mapped pixels, valid until the buffer is unmapped, and the
// caller's image with its pitch in bytes.
struct ReadBack {
   const uint8 *mapped;
   uint8 *dst;
   uint32 pitch;
};

} // namespace


void
GLChangeMap_Init(void)
{
   for (GLChangeMapEntry &e : glChangeMap.entries) {
      e.lastUse = 0;
   }
   glChangeMap.useCounter = 0;
}


void
GLChangeMap_Exit(void)
{
   for (uint32 i = 0; i < glChangeMap.count; i++) {
      DestroyEntry(&glChangeMap.entries[i]);
   }
   glChangeMap = GLChangeMapState{};
}


// On success the entry stays owned by the cache, and a later lookup of another size may reuse its
// slot, so callers should not hold the pointer across lookups.
Bool
GLChangeMap_FindEntry(uint32 height, uint32 width, GLChangeMapEntry **out)
{
   for (uint32 i = 0; i < glChangeMap.count; i++) {
      GLChangeMapEntry *e = &glChangeMap.entries[i];
      if (e->height == height && e->width == width) {
         e->lastUse = ++glChangeMap.useCounter;
         *out = e;
         return TRUE;
      }
   }
   GLChangeMapEntry *e;
   if (glChangeMap.count < GLCHANGEMAP_NUM_ENTRIES) {
      e = &glChangeMap.entries[glChangeMap.count++];
   } else {
      e = std::max_element(std::begin(glChangeMap.entries), std::end(glChangeMap.entries),
                           [](const GLChangeMapEntry &a, const GLChangeMapEntry &b) {
                              return a.lastUse < b.lastUse;
                           });
      DestroyEntry(e);
   }
   if (!CreateEntry(e, height, width)) {
      return FALSE;
   }
   *out = e;
   return TRUE;
}


// FALSE means that no map was made, and neither bitmapSize nor bitmap has been written. The
// unnamed parameters have no effect.
Bool
GLChangeMap_GetChangeMap(const SurfaceImageRef *referenceRef, const SurfaceImageRef *currentRef,
                         int32, uint32, uint32, uint32 capacity, uint32 *bitmapSize,
                         uint8 *bitmap)
{
   GLSurface *reference = GLSurface_Lookup(referenceRef->sid);
   GLSurface *current = GLSurface_Lookup(currentRef->sid);
   if (!Is2DTexture(reference) || !Is2DTexture(current)) {
      return FALSE;
   }
   /* The map is walked over the current surface with the reference's layout. */
   if (reference->width != current->width || reference->height != current->height) {
      Log_InfoThrottled(&refusedCount, "GLChangeMap: surfaces %u (%ux%u) and %u (%ux%u) are "
                        "not of one size; no change map.\n", referenceRef->sid,
                        reference->width, reference->height, currentRef->sid, current->width,
                        current->height);
      return FALSE;
   }
   GLChangeMapEntry *e = nullptr;
   // A size whose entry could not be built keeps its slot with valid at 0, and the next lookup
   // finds it and returns TRUE, so the flag has to be tested as well.
   if (!GLChangeMap_FindEntry(reference->height, reference->width, &e) || !e->valid) {
      return FALSE;
   }
   /* The caller's bitmap must hold the whole map, else the software map runs. */
   if (e->bitmapSize > capacity) {
      return FALSE;
   }
   GLDraw_DrainErrors("GLChangeMap_GetChangeMap");
   // Both surfaces are about to be sampled, so neither may remain attached to a framebuffer that
   // the passes draw into.
   GLFBO_DetachSurface(reference, TRUE, TRUE);
   GLFBO_DetachSurface(current, TRUE, TRUE);
   if (!ComputeChangeMap8x8(reference, current, e, bitmap)) {
      return FALSE;
   }
   *bitmapSize = e->bitmapSize;
   return TRUE;
}


// Calls back once for each merged rectangle, with the byte offset of its pixels in a tightly
// packed buffer, and returns the total bytes, 0 when nothing changed. The same bitmap and sizes
// give the same rectangles and offsets each time, which lets one walk fill a buffer and a second
// one read it.
uint32
GLChangeMap_ForEachChangedRect(uint32 height, uint32 width, const GLChangeMapEntry *entry,
                               const uint8 *bitmap, GLChangeMapRectFn callback, void *context)
{
   const uint32 tilesAcross = (width + GLCHANGEMAP_TILE - 1) / GLCHANGEMAP_TILE;
   const uint32 blocksPerTile = GLCHANGEMAP_TILE / 8;
   auto dirty = [&](uint32 band, uint32 tile) {
      for (uint32 r = band * blocksPerTile;
           r < (band + 1) * blocksPerTile && r < entry->blockRows; r++) {
         // The tile number serves as the byte column, which holds only while a tile is 64 pixels
         // wide, the span of one byte's eight blocks. The bound on blockRows covers a last band
         // that is cut short.
         if (bitmap[r * entry->bytesPerRow + tile] != 0) {
            return true;
         }
      }
      return false;
   };
   struct Rect {
      uint32 x, y, w, h;
   } pending = {};
   bool havePending = false;
   uint32 offset = 0;
   auto flush = [&]() {
      callback(pending.x, pending.y, pending.w, pending.h, offset, context);
      offset += pending.w * pending.h * 4;
   };
   for (uint32 y = 0, band = 0; y < height; y += GLCHANGEMAP_TILE, band++) {
      uint32 bandHeight = std::min(GLCHANGEMAP_TILE, height - y);
      for (uint32 t = 0; t < tilesAcross;) {
         if (!dirty(band, t)) {
            t++;
            continue;
         }
         uint32 start = t;
         while (t < tilesAcross && dirty(band, t)) {
            t++;
         }
         // The right edge is clipped to the surface: with 64-pixel tiles and a width of 150, dirty
         // tiles 1 and 2 give x 64 and w 150 - 64 = 86.
         Rect run = { start * GLCHANGEMAP_TILE, y,
                      std::min(t * GLCHANGEMAP_TILE, width) - start * GLCHANGEMAP_TILE,
                      bandHeight };
         // A run directly below the pending rectangle, with the same left edge and width, extends
         // it. Only the latest rectangle is kept open, so in a band with two separate runs the
         // second closes the first, and the first can't grow into the next band.
         if (havePending && run.x == pending.x && run.w == pending.w &&
             run.y == pending.y + pending.h) {
            pending.h += run.h;
            continue;
         }
         if (havePending) {
            flush();
         }
         pending = run;
         havePending = true;
      }
   }
   // The last rectangle is still open when the loops end and would otherwise be lost.
   if (havePending) {
      flush();
   }
   return offset;
}


// Copies only the pixels of dirty tiles into dst and leaves the rest as it was. The bitmap must
// describe a surface of the current one's size. Nothing is returned, and each early exit leaves
// dst unchanged.
void
GLChangeMap_ChangeMapBltToBGRX(const SurfaceImageRef *currentRef, const uint8 *bitmap,
                               uint32 bitmapSize, int32, uint8 *dst, uint32 pitch)
{
   GLSurface *current = GLSurface_Lookup(currentRef->sid);
   GLChangeMapEntry *e = nullptr;
   if (current == nullptr || !GLChangeMap_FindEntry(current->height, current->width, &e)) {
      return;
   }
   if (bitmapSize < e->bitmapSize) {
      Log_InfoThrottled(&refusedCount, "GLChangeMap: a map of %u bytes does not cover surface "
                        "%u (%ux%u).\n", bitmapSize, currentRef->sid, current->width,
                        current->height);
      return;
   }
   GLTextureView *view =
      GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, current, 0, 0, FALSE, FALSE);
   if (view == nullptr || GLFBO_BindView(view, GL_READ_FRAMEBUFFER) == nullptr) {
      return;
   }
   GLState_SetPackRowLength(0);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, e->pixelBuffer);
   // The first walk issues all the reads into the pixel buffer, where the pointer argument acts as
   // an offset; mapping waits until after the last one, so the transfers needn't be waited for one
   // by one.
   uint32 total = GLChangeMap_ForEachChangedRect(
      current->height, current->width, e, bitmap,
      [](uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset, void *) {
         ulvo_glReadPixels((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_BGRA,
                           GL_UNSIGNED_INT_8_8_8_8_REV,
                           reinterpret_cast<void *>((uintptr_t)offset));
      },
      nullptr);
   // Nothing changed, so there is nothing to map; a zero-length range would be a GL error.
   if (total == 0) {
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
      return;
   }
   const void *mapped;
   if (glManager.canMapBufferRange) {
      mapped = ulvo_glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, total, GL_MAP_READ_BIT);
   } else {
      static bool logged = false;
      if (!logged) {
         logged = true;
         Log_Info("ARB_map_buffer_range not supported, there will be slow read-back "
                  "performance.");
      }
      mapped = ulvo_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
   }
   if (mapped == nullptr) {
      Log_Warning("%s: Failed to bind unpack buffer.\n", "GLChangeMap_ChangeMapBltToBGRX");
      // The pack buffer is unbound on each way out from here, or a later read into client memory
      // would go to this buffer instead.
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
      return;
   }
   ReadBack rb = { static_cast<const uint8 *>(mapped), dst, pitch };
   GLChangeMap_ForEachChangedRect(
      current->height, current->width, e, bitmap,
      [](uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset, void *context) {
         ReadBack *r = static_cast<ReadBack *>(context);
         for (uint32 row = 0; row < h; row++) {
            // Source rows are packed w * 4 bytes apart from the rectangle's offset, while
            // destination rows follow the caller's pitch at the rectangle's place in the full
            // image.
            memcpy(r->dst + (size_t)(y + row) * r->pitch + (size_t)x * 4,
                   r->mapped + offset + (size_t)row * w * 4, (size_t)w * 4);
         }
      },
      &rb);
   ulvo_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
}
