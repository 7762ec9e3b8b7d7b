/*
 * kvncDecodeCursor.cpp --
 *
 *    The cursor rectangles of a FramebufferUpdate (the standard Cursor,
 *    XCursor and CursorWithAlpha, the product's DefineCursor,
 *    CursorState, CursorPosition and PNGCursor), the decoder's current
 *    cursor, and the product's cursor cache, in which the server stores
 *    cursors under 8-byte ids and later recalls them. In every cursor
 *    rectangle x and y are the hot spot, width and height the size
 *    (PNGCursor takes its sizes from the images).
 *
 *    Every size comes from the server: products are computed in 64 bits
 *    and checked against the cursor limits before any byte is read or
 *    any memory allocated, and a PNG image's own header is checked
 *    against the largest cursor the client takes before it is decoded.
 *
 *    Alpha cursors are premultiplied ARGB (0xAARRGGBB), as the cursor
 *    module draws them: a transparent pixel is 0 in all four bytes.
 */

#include <string.h>

#include <algorithm>

#include "imageUtil.h"
#include "kvncDecodeInt.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "random.h"
#include "raster.h"
#include "rasterCursor.h"

namespace {

// Decodes cursors in two stages. An entry point sees a rectangle's fixed bytes, checks the
// announced size and uses KVNCDecodeReadAgain to name a body reader, which gets the same bytes
// again with the payload behind them. The body reader builds a RasterCursorImage and hands it to
// KVNCDecodePublishCursor, which owns it from then on as d->cursor, then ends with
// KVNCDecodeRectDone. State and position rectangles have no second stage and go straight to the
// user's callbacks. Cache operations are messages of their own: they store and recall copies of
// d->cursor, then return to the message loop.
constexpr uint64 CURSOR_LARGEST = 0x20000;
// Counted in every size given to KVNCDecodeReadAgain, because that call counts from the reader's
// own first byte; payload offsets in the body readers therefore start at 12.
constexpr uint32 RECT_HEADER = 12;

// The server sends operations 0 to 3. The client sends CACHE_REMOVE when it evicts an entry and
// CACHE_MISS when a recall finds nothing; a CACHE_MISS that arrives is a protocol error.
constexpr uint8 CACHE_FREE_ALL = 0;
constexpr uint8 CACHE_REMOVE = 1;
constexpr uint8 CACHE_STORE = 2;
constexpr uint8 CACHE_RECALL = 3;
constexpr uint8 CACHE_MISS = 4;

/* CursorState flags. */
constexpr uint16 STATE_VISIBLE = 0x1;
constexpr uint16 STATE_ABSOLUTE = 0x2;
constexpr uint16 STATE_RESYNC = 0x4;

// Fills the id field of a CACHE_MISS message, which does not repeat the id that was asked for.
const uint8 noId[8] = {};


uint32 Width(const KVNCDecode *d) { return d->rect.width; }
uint32 Height(const KVNCDecode *d) { return d->rect.height; }
// Mask rows are padded to whole bytes: a width of 8 takes 1 byte, a width of 9 takes 2, a width of
// 0 none.
uint64 MaskRowBytes(uint32 width) { return ((uint64)width + 7) / 8; }


uint8 *
CursorBytes(uint64 size)
{
   // A size of 0 is raised to 1, so that an empty image still asks the allocator for a real block.
   return (uint8 *)KVRMemMgr_SafeCalloc(KVRMEMPOOL_VNCCOMMON, 1, std::max<uint64>(size, 1));
}


/* A new definition of the rectangle's hot spot and size. */
RasterCursorImage *
NewCursor(uint32 type, uint32 hotX, uint32 hotY, uint32 width, uint32 height)
{
   // Leaves the pixel pointers, and for a mask cursor its depth and bits per pixel, to the caller.
   // The type decides whether the alpha or the mask member is the one in use.
   auto *c = (RasterCursorImage *)CursorBytes(sizeof(RasterCursorImage));
   c->type = type;
   c->hotX = hotX;
   c->hotY = hotY;
   c->width = width;
   c->height = height;
   return c;
}


RasterCursorImage *
NewAlphaCursor(const KVNCDecode *d)
{
   RasterCursorImage *c = NewCursor(RASTER_CURSOR_ALPHA, d->rect.x, d->rect.y, Width(d),
                                    Height(d));
   // The readers that call this have had width x height x 4 or more checked against CURSOR_LARGEST
   // by their first stage, and have already returned for an empty rectangle.
   c->alpha.pixels = CursorBytes((uint64)Width(d) * Height(d) * 4);
   return c;
}


uint64
PlaneSize(const RasterCursorImage *c)
{
   // Depends on mask.bitsPerPixel, so that field must be set before the planes are allocated or
   // copied.
   return RasterCursor_ImageSize(c->width, c->height, c->mask.bitsPerPixel);
}


/* A copy of any definition the decoder makes; NULL stays NULL. */
RasterCursorImage *
CopyCursor(const RasterCursorImage *def)
{
   if (def == NULL) {
      return NULL;
   }
   RasterCursorImage *c = NewCursor(def->type, def->hotX, def->hotY, def->width,
                                    def->height);
   if (def->type == RASTER_CURSOR_MASK) {
      // Measured on the source, since the copy has no bits per pixel until two lines further down.
      uint64 size = PlaneSize(def);
      c->mask.depth = def->mask.depth;
      c->mask.bitsPerPixel = def->mask.bitsPerPixel;
      c->mask.andPlane = CursorBytes(size);
      c->mask.xorPlane = CursorBytes(size);
      memcpy(c->mask.andPlane, def->mask.andPlane, size);
      memcpy(c->mask.xorPlane, def->mask.xorPlane, size);
   } else {
      // Alpha images are held without padding between rows, so one copy of width x height x 4
      // bytes takes the whole image.
      uint64 size = (uint64)def->width * def->height * 4;
      c->alpha.pixels = CursorBytes(size);
      memcpy(c->alpha.pixels, def->alpha.pixels, size);
   }
   return c;
}


bool
BitSet(const uint8 *row, uint32 x)
{
   // The leftmost pixel is the highest bit: x = 10 looks at row[1] with the mask 0x80 >> 2 = 0x20.
   return (row[x / 8] & (0x80 >> (x % 8))) != 0;
}


void
Store32(uint8 *p, uint32 v)
{
   // Copying the bytes puts no alignment demand on p and stores the value in the host's byte
   // order, the order Load32 reads back.
   memcpy(p, &v, 4);
}


uint32
Load32(const uint8 *p)
{
   uint32 v;
   memcpy(&v, p, 4);
   return v;
}


/* Premultiplies straight ARGB pixels in place. */
void
Premultiply(uint8 *pixels, uint64 count)
{
   for (uint64 i = 0; i < count; i++) {
      uint32 p = Load32(pixels + 4 * i);
      uint32 a = p >> 24;
      // An opaque pixel is unchanged by the multiplication, so it is skipped.
      if (a == 0xFF) {
         continue;
      }
      // Division truncates, so no colour exceeds its alpha. For 0x80FF4000, a is 128, r = 255 *
      // 128 / 255 = 128 and g = 64 * 128 / 255 = 32, giving 0x80802000. An alpha of 0 gives 0 in
      // all four bytes.
      uint32 r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255,
             b = (p & 0xFF) * a / 255;
      Store32(pixels + 4 * i, a << 24 | r << 16 | g << 8 | b);
   }
}


KVNCStatus
Refuse(KVNCDecode *d, const char *warning)
{
   // The text goes through "%s" so that it is not itself read as a format. Readers return the
   // answer at once, without naming a next reader.
   Log_Warning("%s", warning);
   return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
}


// This wording is logged for Cursor, XCursor and CursorWithAlpha, the next for DefineCursor and
// PNGCursor, so the log tells the two groups apart.
const char WAS_TOO_LARGE[] = "KVNCDecodeCursor: Server sent a cursor that was too large.\n";
const char IS_TOO_LARGE[] = "KVNCDecodeCursor: Server sent a cursor that is too large.\n";


/* Cursor: pixels in the framebuffer's format, then a mask of one bit a pixel. */

KVNCStatus
ReadCursorBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 w = Width(d), h = Height(d);
   if (w == 0 || h == 0) {
      // A rectangle without area means no cursor: the current one is dropped and NULL is
      // published.
      KVNCDecodePublishCursor(d, NULL);
      return KVNCDecodeRectDone(d);
   }
   uint32 bpp = d->mode.bitsPerPixel;
   // Colour depth 24 in 32-bit pixels is passed on as 32, while 24 in 24-bit pixels stays 24, so
   // that the depth alone tells the converter which of the two it has.
   uint32 depth = d->mode.depth == 24 && bpp == 32 ? 32 : d->mode.depth;
   const uint8 *pixels = data + RECT_HEADER;
   // For 32 x 32 at 32 bits a pixel the pixels take 4096 bytes, so the mask starts at data + 4108
   // and its 4-byte rows add 128 more.
   const uint8 *mask = pixels + (uint64)w * h * (bpp / 8);
   RasterCursorImage *c = NewAlphaCursor(d);

   if (KVNCUtil_ModeHasStandardLayout(&d->mode)) {
      Raster_ConvertPixelsTo32(c->alpha.pixels, 4 * w, pixels, w * (bpp / 8), depth, FALSE,
                               NULL, 0, 0, 0, 0, w, h);
   } else {
      /* The server's own channel layout, as the screens read it. */
      KVNCUtil_ConvertByMasks(c->alpha.pixels, 4 * w, pixels, w * (bpp / 8), &d->mode, w, h);
   }
   // Runs after the conversion because it edits the converted pixels. The mask alone decides
   // alpha: a set bit forces 0xFF whatever the conversion left there, a clear bit wipes the colour
   // too, as premultiplied pixels require.
   for (uint32 y = 0; y < h; y++) {
      const uint8 *row = mask + y * MaskRowBytes(w);
      for (uint32 x = 0; x < w; x++) {
         uint8 *p = c->alpha.pixels + 4 * ((uint64)y * w + x);
         Store32(p, BitSet(row, x) ? Load32(p) | 0xFF000000u : 0);
      }
   }
   KVNCDecodePublishCursor(d, c);
   return KVNCDecodeRectDone(d);
}


/* A Cursor rectangle that cannot be shown, read past whole. */
KVNCStatus
SkipCursorBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   (void)n;
   // Nothing is published, so the current cursor stays; consuming the bytes keeps the next
   // rectangle header in its place in the stream.
   return KVNCDecodeRectDone(d);
}


/* XCursor: two colours, then a bitmap choosing between them and a mask. */

KVNCStatus
ReadXCursorBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 w = Width(d), h = Height(d);
   if (w == 0 || h == 0) {
      KVNCDecodePublishCursor(d, NULL);
      return KVNCDecodeRectDone(d);
   }
   // The colours are three bytes each, at 12 to 14 and 15 to 17. Being fully opaque, they need no
   // premultiplying.
   uint32 primary = 0xFF000000u | (uint32)data[12] << 16 | (uint32)data[13] << 8 | data[14];
   uint32 secondary = 0xFF000000u | (uint32)data[15] << 16 | (uint32)data[16] << 8 | data[17];
   uint64 rowBytes = MaskRowBytes(w);
   const uint8 *bitmap = data + 18;
   // Bitmap and mask have the same size. For 10 x 16 a row takes 2 bytes, so the bitmap fills
   // bytes 18 to 49 and the mask starts at byte 50.
   const uint8 *mask = bitmap + rowBytes * h;
   RasterCursorImage *c = NewAlphaCursor(d);

   for (uint32 y = 0; y < h; y++) {
      for (uint32 x = 0; x < w; x++) {
         uint32 p = 0;
         if (BitSet(mask + y * rowBytes, x)) {
            p = BitSet(bitmap + y * rowBytes, x) ? primary : secondary;
         }
         Store32(c->alpha.pixels + 4 * ((uint64)y * w + x), p);
      }
   }
   KVNCDecodePublishCursor(d, c);
   return KVNCDecodeRectDone(d);
}


/*
 * CursorWithAlpha: raw 32-bit premultiplied pixels, each sent as its red,
 * green, blue and alpha bytes in that order whatever pixel format the
 * framebuffer has. Copied as they stand they would swap red and blue.
 */

KVNCStatus
ReadCursorWithAlphaBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 w = Width(d), h = Height(d);
   if (w == 0 || h == 0) {
      KVNCDecodePublishCursor(d, NULL);
      return KVNCDecodeRectDone(d);
   }
   RasterCursorImage *c = NewAlphaCursor(d);
   // The pixels follow the 12-byte header and the 4-byte encoding that the first stage has
   // checked.
   const uint8 *src = data + 16;
   for (uint64 i = 0; i < (uint64)w * h; i++, src += 4) {
      // The bytes 10 20 30 80 (hex) become 0x80102030. The colours arrive already multiplied by
      // alpha and are not scaled again.
      Store32(c->alpha.pixels + 4 * i,
              (uint32)src[3] << 24 | (uint32)src[0] << 16 | (uint32)src[1] << 8 | src[2]);
   }
   KVNCDecodePublishCursor(d, c);
   return KVNCDecodeRectDone(d);
}


/* DefineCursor: an alpha image, or an AND and an XOR plane at the framebuffer's format. */

uint64
DefineCursorSize(const KVNCDecode *d, uint8 type)
{
   // Type 1 is a single 32-bit image whatever the framebuffer's format; type 0 is two planes of
   // equal size.
   if (type == 1) {
      return RasterCursor_ImageSize(Width(d), Height(d), 32);
   }
   return 2 * (uint64)RasterCursor_ImageSize(Width(d), Height(d), d->mode.bitsPerPixel);
}


KVNCStatus
ReadDefineCursorBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   // The type decides the layout here just as it decided the size in the first stage, so the two
   // must agree on its meaning. The image starts at byte 14; byte 13 is not looked at.
   uint8 type = data[12];
   uint32 w = Width(d), h = Height(d);
   RasterCursorImage *c = NULL;

   if (w != 0 && h != 0) {
      const uint8 *image = data + 14;
      if (type == 1) {
         c = NewCursor(RASTER_CURSOR_ALPHA, d->rect.x, d->rect.y, w, h);
         uint64 size = (uint64)w * h * 4;
         c->alpha.pixels = CursorBytes(size);
         memcpy(c->alpha.pixels, image, size);
      } else {
         c = NewCursor(RASTER_CURSOR_MASK, d->rect.x, d->rect.y, w, h);
         // Depth and bits per pixel come first because PlaneSize reads them. They are kept with
         // the cursor, so a copy made after a mode change still measures its planes correctly.
         c->mask.depth = d->mode.depth;
         c->mask.bitsPerPixel = d->mode.bitsPerPixel;
         uint64 plane = PlaneSize(c);
         c->mask.andPlane = CursorBytes(plane);
         c->mask.xorPlane = CursorBytes(plane);
         // The AND plane comes first on the wire with the XOR plane directly behind it, the
         // reverse of the order in PNGCursor.
         memcpy(c->mask.andPlane, image, plane);
         memcpy(c->mask.xorPlane, image + plane, plane);
      }
   }
   // c is still NULL when either side is 0, which removes the current cursor.
   KVNCDecodePublishCursor(d, c);
   KVNCDecode_InputActivity(d, 0);
   return KVNCDecodeRectDone(d);
}


/* PNGCursor: one alpha image, or the XOR and the AND plane as two images. */

/* An image's size from its header, before anything is decompressed. */
bool
PngSize(const uint8 *png, uint32 length, uint32 *width, uint32 *height)
{
   static const uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
   // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
   // type, 4 each of width and height. IHDR must be the first chunk of a PNG.
   if (length < 24 || memcmp(png, signature, sizeof signature) != 0 ||
       memcmp(png + 12, "IHDR", 4) != 0) {
      return false;
   }
   *width = KVNCGet32(png + 16);
   *height = KVNCGet32(png + 20);
   return true;
}


// Kept apart from a plain bool so that PngFailure can choose the log line.
enum class Png { DECODED, INVALID, TOO_LARGE };


/* Decodes an image into rows of 32 bits (ARGB with its alpha, or opaque RGB). */
Png
ReadPng(const KVNCDecode *d, const uint8 *png, uint32 length, ImageRecord *image)
{
   uint32 w, h;
   if (!PngSize(png, length, &w, &h)) {
      return Png::INVALID;
   }
   uint32 largest = d->config.maxCursorSize;
   // A few compressed bytes can announce a huge image, so the header is held to the configured
   // limits here; CURSOR_LARGEST has bounded only the compressed length. A zero side passes this
   // test and is refused after decoding.
   if (w > largest || h > largest || (uint64)w * h * 4 > d->config.maxCursorBytes) {
      return Png::TOO_LARGE;
   }
   // The decoded size must match the header's, since that is the size the limits were applied to.
   // PackRows relies on the 32 bits a pixel established here. The image record is left for the
   // caller to free, also on failure.
   if (!ImageUtil_ReadPngBuffer(image, png, length,
                                IMAGE_PNG_READ_KEEP_ALPHA | IMAGE_PNG_READ_ADD_ALPHA) ||
       image->bpp != 32 || image->width != w || image->height != h || w == 0 || h == 0) {
      return Png::INVALID;
   }
   return Png::DECODED;
}


/* The image's rows packed at 4 bytes a pixel. */
uint8 *
PackRows(const ImageRecord &image)
{
   uint8 *rows = CursorBytes((uint64)image.width * image.height * 4);
   // Copied row by row because bytesPerLine may be larger than the pixels of a row; the packed
   // result has no padding.
   for (uint32 y = 0; y < image.height; y++) {
      memcpy(rows + (uint64)y * image.width * 4, image.data + (uint64)y * image.bytesPerLine,
             (size_t)image.width * 4);
   }
   return rows;
}


KVNCStatus
PngFailure(KVNCDecode *d, Png result, const char *invalid)
{
   return Refuse(d, result == Png::TOO_LARGE ? IS_TOO_LARGE : invalid);
}


const char INVALID_PNG_KIND[] = "KVNCDecodeCursor: Invalid PNG cursor received.\n";
const char INVALID_PNG_PLANES[] = "KVNCDecodeCursor: Invalid PNG Cursor received.\n";


KVNCStatus
ReadPngCursorBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   // Two compressed lengths, little-endian unlike the rectangle header. The second image starts
   // right after the first.
   uint32 a = KVNCGet32LE(data + 12), b = KVNCGet32LE(data + 16);
   const uint8 *first = data + 20, *second = first + a;
   ImageRecord image = {}, andImage = {};
   RasterCursorImage *c = NULL;
   Png result = Png::DECODED;

   // The first stage summed the lengths in 64 bits and held them to CURSOR_LARGEST, so this 32-bit
   // sum cannot wrap. When both are 0, c stays NULL and the cursor is removed, whatever the width
   // says.
   if (a + b != 0) {
      // The rectangle's width is not a size here but the kind: 1 for one alpha image, 0 for two
      // planes. Any other value is refused.
      if (Width(d) == 1) {
         result = ReadPng(d, first, a, &image);
         if (result == Png::DECODED) {
            c = NewCursor(RASTER_CURSOR_ALPHA, d->rect.x, d->rect.y, image.width,
                          image.height);
            c->alpha.pixels = PackRows(image);
            // PNG stores straight alpha, while the cursor module draws premultiplied pixels.
            Premultiply(c->alpha.pixels, (uint64)image.width * image.height);
         }
      } else if (Width(d) == 0) {
         if (a == 0 || b == 0) {
            // Returning directly is possible because neither image record holds anything yet; once
            // ReadPng has run, control must reach the frees below.
            return Refuse(d, INVALID_PNG_PLANES);
         }
         result = ReadPng(d, first, a, &image);
         if (result == Png::DECODED) {
            result = ReadPng(d, second, b, &andImage);
         }
         // One width and height describe both planes, so images of different sizes cannot form a
         // cursor.
         if (result == Png::DECODED && (andImage.width != image.width ||
                                        andImage.height != image.height)) {
            result = Png::INVALID;
         }
         if (result == Png::DECODED) {
            c = NewCursor(RASTER_CURSOR_MASK, d->rect.x, d->rect.y, image.width,
                          image.height);
            // Fixed values rather than the framebuffer's format, because ReadPng delivers 32-bit
            // rows in every mode.
            c->mask.depth = 24;
            c->mask.bitsPerPixel = 32;
            c->mask.xorPlane = PackRows(image);
            c->mask.andPlane = PackRows(andImage);
         }
      } else {
         return Refuse(d, INVALID_PNG_KIND);
      }
   }
   // Both records began zeroed and are released on success and failure alike. The cursor holds its
   // own packed copies, and c is created only after the last check, so a failure leaves no cursor
   // to free.
   ImageUtil_FreeData(&image);
   ImageUtil_FreeData(&andImage);
   if (result != Png::DECODED) {
      return PngFailure(d, result, Width(d) == 0 ? INVALID_PNG_PLANES : INVALID_PNG_KIND);
   }
   KVNCDecodePublishCursor(d, c);
   return KVNCDecodeRectDone(d);
}


/* The cursor cache. */

int32
FindEntry(const KVNCDecode *d, uint64 id)
{
   // Ids are unique in the table because StoreEntry removes an old entry of the same id first, so
   // the first match is the only one.
   for (uint32 i = 0; i < d->cursorCacheCount; i++) {
      if (d->cursorCache[i].id == id) {
         return (int32)i;
      }
   }
   return -1;
}


void
RemoveEntry(KVNCDecode *d, uint32 i)
{
   KVNCUtil_FreeCursorDef(d->cursorCache[i].cursor);
   // The last entry fills the gap, so order is not kept and an index found earlier may now name
   // another entry. With 5 entries, removing 1 moves entry 4 into slot 1 and leaves 4.
   d->cursorCache[i] = d->cursorCache[--d->cursorCacheCount];
   // Without this the vacated slot would still point to a cursor that now belongs to the slot it
   // was moved to.
   d->cursorCache[d->cursorCacheCount] = {};
}


KVNCStatus
StoreEntry(KVNCDecode *d, uint64 id)
{
   // Replacing an id frees its slot before the table is tested for being full, so storing a known
   // id never evicts another cursor.
   int32 old = FindEntry(d, id);
   if (old >= 0) {
      RemoveEntry(d, (uint32)old);
   }
   if (d->cursorCacheCount == KVNC_CURSOR_CACHE_ENTRIES) {
      // The generator's state lives in the decoder, so each eviction continues the sequence from
      // the last one.
      d->cursorCacheRandom = Random_MinStdNext(d->cursorCacheRandom);
      uint32 victim = d->cursorCacheRandom % KVNC_CURSOR_CACHE_ENTRIES;
      uint8 victimId[8];
      memcpy(victimId, &d->cursorCache[victim].id, sizeof victimId);
      // The server is told which id goes before the entry is removed, so that it can stop counting
      // on it. If the message fails, the entry stays and the decoder fails.
      KVNCStatus status = KVNCDecodeCursor_SendCacheMessage(d, CACHE_REMOVE, victimId);
      if (status != KVNC_STATUS_SUCCESS) {
         return KVNCDecodeFail(d, status);
      }
      RemoveEntry(d, victim);
   }
   // The message carries only an id; what is stored is the cursor current at this moment. It must
   // be a copy, because publishing the next cursor frees d->cursor. A NULL cursor is stored as
   // NULL.
   d->cursorCache[d->cursorCacheCount++] = { id, CopyCursor(d->cursor) };
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
RecallEntry(KVNCDecode *d, uint64 id)
{
   int32 i = FindEntry(d, id);
   if (i < 0) {
      // A miss is not an error: the server is told, the current cursor stays and the message loop
      // goes on.
      KVNCStatus status = KVNCDecodeCursor_SendCacheMessage(d, CACHE_MISS, noId);
      return status == KVNC_STATUS_SUCCESS ? status : KVNCDecodeFail(d, status);
   }
   // Publishing takes ownership, so the cache hands out a copy and can serve the same id again.
   KVNCDecodePublishCursor(d, CopyCursor(d->cursorCache[i].cursor));
   return KVNC_STATUS_SUCCESS;
}

} // namespace


void
KVNCDecodePublishCursor(KVNCDecode *d, RasterCursorImage *cursor)
{
   // The old cursor is freed only after the callbacks, so a user still holding it from the last
   // defineCursor call can let go of it there. Publishing the current cursor again frees nothing.
   RasterCursorImage *old = d->cursor;
   d->cursor = cursor;
   if (d->cb.defineCursor != NULL) {
      d->cb.defineCursor(d->ctx, cursor);
   }
   if (!d->serverControlsCursor && d->cb.cursorVisible != NULL) {
      d->cb.cursorVisible(d->ctx, 1);
   }
   if (old != cursor) {
      KVNCUtil_FreeCursorDef(old);
   }
}


KVNCStatus
KVNCDecodeReadCursor(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   (void)n;
   uint32 bpp = d->mode.bitsPerPixel;
   // Pixels plus padded mask rows. At 32 bits a pixel, 180 x 180 gives 129600 + 23 * 180 = 133740
   // bytes, over the limit of 131072 because of the mask.
   uint64 size = (uint64)Width(d) * Height(d) * (bpp / 8) + MaskRowBytes(Width(d)) * Height(d);
   if (size > CURSOR_LARGEST) {
      return Refuse(d, WAS_TOO_LARGE);
   }
   // An empty rectangle goes on to ReadCursorBody even in 8-bit modes, since removing the cursor
   // needs no palette.
   if (bpp == 8 && size > 0) {
      /*
       * Palette indexes mean nothing without the client's colour map: the
       * rectangle is read past and the cursor stays as it was, so that a
       * server that sends its cursor in a palette mode can still be shown.
       */
      Log_Info("KVNCDecodeCursor: Cursor rectangles are skipped in 8-bit modes.\n");
      KVNCDecodeReadAgain(d, RECT_HEADER + (uint32)size, SkipCursorBody);
      return KVNC_STATUS_SUCCESS;
   }
   KVNCDecodeReadAgain(d, RECT_HEADER + (uint32)size, ReadCursorBody);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeReadXCursor(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   (void)n;
   // The limit applies to the decoded 32-bit image, not to the bytes sent: 256 x 256 is only 16384
   // bytes of planes but 262144 bytes of pixels, and is refused.
   if ((uint64)Width(d) * Height(d) * 4 > CURSOR_LARGEST) {
      return Refuse(d, WAS_TOO_LARGE);
   }
   uint64 planes = 2 * MaskRowBytes(Width(d)) * Height(d);
   KVNCDecodeReadAgain(d, 18 + (uint32)planes, ReadXCursorBody);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeReadCursorWithAlpha(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 encoding = KVNCGet32(data + 12);
   if (encoding != 0) {
      Log_Warning("KVNCDecodeCursor: Unknown CursorWithAlpha encoding: 0x%X\n", encoding);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   uint64 size = (uint64)Width(d) * Height(d) * 4;
   if (size > CURSOR_LARGEST) {
      return Refuse(d, WAS_TOO_LARGE);
   }
   KVNCDecodeReadAgain(d, 16 + (uint32)size, ReadCursorWithAlphaBody);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeReadDefineCursor(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint8 type = data[12];
   // Tested first because the type selects the size formula; only 0 and 1 exist.
   if (type > 1) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   uint64 size = DefineCursorSize(d, type);
   if (size > CURSOR_LARGEST) {
      Log_Warning("%s", IS_TOO_LARGE);
      // Reported as a protocol error, whereas the other encodings answer KVNC_STATUS_INTERNAL for
      // a cursor over the limit.
      return KVNC_PROTOCOL_ERROR(d);
   }
   KVNCDecodeReadAgain(d, 14 + (uint32)size, ReadDefineCursorBody);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeReadPngCursor(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   // The first operand is widened before adding: in 32 bits, lengths of 0xFFFFFFFF and 2 would add
   // up to 1 and pass.
   uint64 size = (uint64)KVNCGet32LE(data + 12) + KVNCGet32LE(data + 16);
   if (size > CURSOR_LARGEST) {
      return Refuse(d, IS_TOO_LARGE);
   }
   KVNCDecodeReadAgain(d, 20 + (uint32)size, ReadPngCursorBody);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeReadCursorState(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint16 flags = KVNCGet16(data + 12);
   // From here on KVNCDecodePublishCursor no longer announces the cursor as visible; only the
   // visible flag of these rectangles does.
   d->serverControlsCursor = TRUE;
   // The absolute flag is used only while the server does not report the mouse mode by its own
   // means; 1 is passed for absolute, 2 otherwise.
   if (!d->serverReportsMouseMode && d->cb.mouseMode != NULL) {
      d->cb.mouseMode(d->ctx, (flags & STATE_ABSOLUTE) != 0 ? 1 : 2, 1, 2, 0);
   }
   if (d->cb.cursorVisible != NULL) {
      d->cb.cursorVisible(d->ctx, (flags & STATE_VISIBLE) != 0);
   }
   if (d->cb.grabPointResync != NULL) {
      d->cb.grabPointResync(d->ctx, (flags & STATE_RESYNC) != 0);
   }
   KVNCDecode_InputActivity(d, 0);
   return KVNCDecodeRectDone(d);
}


KVNCStatus
KVNCDecodeReadCursorPosition(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   (void)n;
   if (d->cb.cursorPosition != NULL) {
      // Here x and y of the header are passed on as the cursor's position, not as a hot spot, and
      // no payload follows.
      d->cb.cursorPosition(d->ctx, d->rect.x, d->rect.y);
   }
   KVNCDecode_InputActivity(d, 0);
   return KVNCDecodeRectDone(d);
}


KVNCStatus
KVNCDecodeReadCursorCache(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint8 operation = data[4];
   uint64 id;
   // The id is copied byte for byte and only compared for equality, so host byte order does not
   // matter and an eviction message can return the bytes exactly as they came.
   memcpy(&id, data + 5, sizeof id);
   KVNCStatus status = KVNC_STATUS_SUCCESS;

   d->cursorCacheUsed = TRUE;
   switch (operation) {
   case CACHE_FREE_ALL:
      KVNCDecodeFreeCursorCache(d);
      break;
   case CACHE_REMOVE: {
      int32 i = FindEntry(d, id);
      if (i >= 0) {
         RemoveEntry(d, (uint32)i);
      }
      break;
   }
   case CACHE_STORE:
      status = StoreEntry(d, id);
      break;
   case CACHE_RECALL:
      status = RecallEntry(d, id);
      break;
   default:
      return KVNC_PROTOCOL_ERROR(d);
   }
   if (status != KVNC_STATUS_SUCCESS) {
      return status;
   }
   // This is a message, not a rectangle of an update, so it ends by asking for the next message's
   // type byte instead of calling KVNCDecodeRectDone.
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   return KVNC_STATUS_SUCCESS;
}


void
KVNCDecodeFreeCursorCache(KVNCDecode *d)
{
   while (d->cursorCacheCount > 0) {
      // Removing from the end means no entry has to move. The current cursor is untouched, since
      // entries own separate copies.
      RemoveEntry(d, d->cursorCacheCount - 1);
   }
}
