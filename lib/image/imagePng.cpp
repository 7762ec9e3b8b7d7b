/*
 * imagePng.cpp --
 *
 *    PNG decoding and row-by-row encoding in memory through libpng.
 *
 *    libpng reports errors by a long jump out of its own frames. Every
 *    entry here keeps that jump inside one small guard function whose only
 *    work is the setjmp and one call: the state the steps build lives in
 *    records owned by the entry, never in locals of the guarded frame, and
 *    no C++ object with a destructor is ever jumped over.
 *
 *    The decoder takes data from the server and the user interface, so it
 *    bounds what a header may ask for (a side of 32768 pixels, 256 MiB of
 *    rows, and no more rows than the input could inflate to) and refuses
 *    more before anything is allocated; metadata chunks, which libpng
 *    would buffer at their declared length, are skipped.
 */

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "imageUtil.h"
#include "log.h"
#include "util.h"

#define IMAGE_PNG_MAX_SIDE  32768
#define IMAGE_PNG_MAX_BYTES (256u << 20)
#define IMAGE_PNG_MAX_INFLATE 1100  /* above deflate's largest ratio */
#define IMAGE_PNG_MAX_CHUNK   (8 * 1024 * 1024)  /* one buffered metadata chunk */

/* The ancillary chunks libpng knows, each name followed by a NUL. */
static const png_byte imagePngSkipped[] =
   "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
   "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";

/* Logs libpng's message and leaves through its jump buffer. */
static void
ImagePngError(png_structp png, png_const_charp msg)
{
   size_t len = strlen(msg);

   if (len > 0 && msg[len - 1] == '\n') {
      len--;
   }
   Log_Info("PNG: %.*s\n", (int)len, msg);
   png_longjmp(png, 1);
}

/* Warnings (bad ancillary chunks and the like) do not stop a decode. */
static void
ImagePngWarning(png_structp, png_const_charp)
{
}


/*
 *-----------------------------------------------------------------------------
 * Decoding
 *-----------------------------------------------------------------------------
 */

/* The in-memory input and the read offset. */
struct ImagePngSource {
   const uint8 *data;
   uint32 size;
   uint32 offset;
};

/* What a decode builds, owned by ImageUtil_ReadPngBuffer's frame. */
struct ImagePngDecode {
   ImageRecord *image;
   uint32 flags;
   ImagePngSource source;
   png_bytep *rows;
};

static void
ImagePngRead(png_structp png, png_bytep out, size_t length)
{
   ImagePngSource *src = (ImagePngSource *)png_get_io_ptr(png);

   if (length > MAX_UINT32) {
      png_error(png, "Unable to read data: Length larger than uint32\n");
   }
   uint32 end = src->offset + (uint32)length;
   if (end < src->offset) {
      png_error(png, "Unable to read data: Overflow calculating offset\n");
   }
   if (end > src->size) {
      png_error(png, "Unable to read data: Not enough input data\n");
   }
   memcpy(out, src->data + src->offset, length);
   src->offset = end;
}

/* Every libpng step of a decode; errors leave through the jump buffer. */
static void
ImagePngDecodeSteps(png_structp png, png_infop info, ImagePngDecode *d)
{
   ImageRecord *image = d->image;
   png_uint_32 width, height;
   int bitDepth, colorType;

   png_set_read_fn(png, &d->source, ImagePngRead);
   png_set_user_limits(png, IMAGE_PNG_MAX_SIDE, IMAGE_PNG_MAX_SIDE);
   /*
    * Metadata chunks would be buffered whole at whatever length they
    * declare; none of them changes the pixels this decoder produces, so
    * they are skipped unread.
    */
   png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, imagePngSkipped,
                               (int)(sizeof imagePngSkipped / 5));
   /*
    * Some chunks are still buffered before they can be skipped; a length
    * no real image needs fails the decode instead of allocating it.
    */
   png_set_chunk_malloc_max(png, IMAGE_PNG_MAX_CHUNK);
   png_read_info(png, info);
   png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, NULL, NULL,
                NULL);
   /*
    * Deflate expands data at most about 1032 times, so rows (with their
    * filter bytes) that could never come out of this input are refused
    * before anything is allocated for them.
    */
   uint64 rawRows = ((uint64)png_get_rowbytes(png, info) + 1) * height;
   if (rawRows > (uint64)IMAGE_PNG_MAX_INFLATE * d->source.size + 65536) {
      png_error(png, "Image larger than its data\n");
   }

   switch (colorType) {
   case PNG_COLOR_TYPE_RGB_ALPHA:
      image->depth = 24;
      if (d->flags & IMAGE_PNG_READ_KEEP_ALPHA) {
         image->bpp = 32;
      } else {
         png_set_strip_alpha(png);
         image->bpp = 24;
      }
      break;
   case PNG_COLOR_TYPE_RGB:
      image->depth = 24;
      if (d->flags & IMAGE_PNG_READ_ADD_ALPHA) {
         png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
         image->bpp = 32;
      } else {
         image->bpp = 24;
      }
      break;
   case PNG_COLOR_TYPE_PALETTE: {
      png_colorp palette;
      int count = 0;

      image->depth = 8;
      image->bpp = 8;
      if (bitDepth < 8) {
         png_set_packing(png);
      }
      if (png_get_PLTE(png, info, &palette, &count) != 0) {
         count = std::clamp(count, 0, 256);
         for (int i = 0; i < count; i++) {
            image->palette[i] = (uint32)palette[i].red << 16 |
                                (uint32)palette[i].green << 8 | palette[i].blue;
         }
         image->numColors = (uint32)count;
      }
      break;
   }
   default:
      png_error(png, "Unsupported colour type (grey)\n");
   }
   if (bitDepth == 16) {
      png_set_strip_16(png);
   }
   png_set_bgr(png);
   png_set_interlace_handling(png);
   png_read_update_info(png, info);

   uint64 rowBytes = png_get_rowbytes(png, info);
   uint64 pitch = (rowBytes + 3) & ~(uint64)3;
   if (rowBytes != (uint64)width * (image->bpp / 8)) {
      png_error(png, "Unexpected row size\n");
   }
   if (pitch * height > IMAGE_PNG_MAX_BYTES) {
      png_error(png, "Image too large\n");
   }
   image->width = width;
   image->height = height;
   image->bytesPerLine = (uint32)pitch;
   image->flags = 0;
   image->data = (uint8 *)Util_CallocOrPanic(height, (size_t)pitch);
   d->rows = (png_bytep *)Util_MallocOrPanic(height * sizeof *d->rows);

   bool bottomUp = (d->flags & IMAGE_PNG_READ_BOTTOM_UP) != 0;
   if (bottomUp) {
      image->flags |= IMAGE_FLAG_BOTTOM_UP;
   }
   for (png_uint_32 i = 0; i < height; i++) {
      d->rows[i] = image->data + (bottomUp ? height - 1 - i : i) * pitch;
   }
   png_read_image(png, d->rows);
   png_read_end(png, NULL);
}

static bool
ImagePngDecodeGuarded(png_structp png, png_infop info, ImagePngDecode *d)
{
   if (setjmp(png_jmpbuf(png))) {
      return false;
   }
   ImagePngDecodeSteps(png, info, d);
   return true;
}

Bool
ImageUtil_ReadPngBuffer(ImageRecord *image, const uint8 *data, size_t size,
                        uint32 flags)
{
   if (image == NULL) {
      return FALSE;
   }
   memset(image, 0, sizeof *image);
   if (data == NULL) {
      return FALSE;
   }
   if (size > MAX_UINT32) {
      Log_Info("PNG input data size larger than uint32\n");
      return FALSE;
   }
   if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
      return FALSE;
   }

   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL,
                                            ImagePngError, ImagePngWarning);
   if (png == NULL) {
      return FALSE;
   }
   png_infop info = png_create_info_struct(png);
   if (info == NULL) {
      png_destroy_read_struct(&png, NULL, NULL);
      return FALSE;
   }
   ImagePngDecode d = {image, flags, {data, (uint32)size, 0}, NULL};
   bool ok = ImagePngDecodeGuarded(png, info, &d);
   free(d.rows);
   png_destroy_read_struct(&png, &info, NULL);
   return ok;
}

void
ImageUtil_FreeData(ImageRecord *image)
{
   free(image->data);
   image->data = NULL;
}


/*
 *-----------------------------------------------------------------------------
 * Encoding
 *-----------------------------------------------------------------------------
 */

static void *
ImageDefaultAlloc(void *, size_t size)
{
   return malloc(size);
}

static void
ImageDefaultFree(void *, void *ptr)
{
   free(ptr);
}

static void *
ImageDefaultRealloc(void *, void *ptr, size_t size)
{
   return realloc(ptr, size);
}

static const ImageAllocator imageDefaultAllocator = {
   NULL, ImageDefaultAlloc, ImageDefaultFree, ImageDefaultRealloc,
};

/* Resizes the output to size bytes with the writer's allocator. */
static bool
ImagePngResize(PngWriter *w, uint32 size)
{
   void *p = w->buffer.data == NULL
                ? w->allocator.alloc(w->allocator.context, size)
                : w->allocator.realloc(w->allocator.context, w->buffer.data, size);
   if (p == NULL) {
      return false;
   }
   w->buffer.data = (uint8 *)p;
   w->buffer.capacity = size;
   return true;
}

static void
ImagePngDropBuffer(PngWriter *w)
{
   if (w->buffer.data != NULL) {
      w->allocator.free(w->allocator.context, w->buffer.data);
   }
   w->buffer.data = NULL;
   w->buffer.size = 0;
   w->buffer.capacity = 0;
}

/*
 * Appends libpng's output. The buffer grows to twice what is needed plus
 * 8 KiB, or, once a growth has failed, to 1.1 times; when even that fails
 * exactly the need is tried.
 */
static void
ImagePngWrite(png_structp png, png_bytep data, size_t length)
{
   PngWriter *w = (PngWriter *)png_get_io_ptr(png);

   if (length > MAX_UINT32) {
      png_error(png, "Unable to append data: Length larger than uint32\n");
   }
   uint64 need = (uint64)w->buffer.size + length;
   if (need > MAX_UINT32) {
      png_error(png, "Unable to append data: Overflow calculating size\n");
   }
   if (w->buffer.data == NULL && w->buffer.capacity != 0) {
      ImagePngDropBuffer(w);
      png_error(png, "Unable to append data: Out of memory");
   }
   if (need > w->buffer.capacity) {
      uint64 grown = w->buffer.retried ? (uint64)(need * 1.1)
                                       : 2 * need + 8192;
      uint32 target = (uint32)std::clamp<uint64>(grown, need, MAX_UINT32);
      if (!ImagePngResize(w, target)) {
         w->buffer.retried = TRUE;
         if (!ImagePngResize(w, (uint32)need)) {
            ImagePngDropBuffer(w);
            png_error(png, "Unable to append data: Out of memory");
         }
      }
   }
   if (length != 0) {
      memcpy(w->buffer.data + w->buffer.size, data, length);
   }
   w->buffer.size = (uint32)need;
}

static void
ImagePngFlush(png_structp)
{
}

/* Frees the libpng structures; with discard also the output. */
static void
ImagePngRelease(PngWriter *w, bool discard)
{
   if (w->png != NULL) {
      png_structp png = (png_structp)w->png;
      png_infop info = (png_infop)w->info;
      png_destroy_write_struct(&png, &info);
   }
   w->png = NULL;
   w->info = NULL;
   if (discard) {
      ImagePngDropBuffer(w);
   }
}

struct ImagePngSetup {
   uint32 bitsPerPixel;
   const uint32 *palette;
   uint32 numColors;
   const PngWriterOptions *options;
};

static void
ImagePngSetupSteps(PngWriter *w, const ImagePngSetup *s)
{
   png_structp png = (png_structp)w->png;
   png_infop info = (png_infop)w->info;
   const PngWriterOptions *o = s->options;
   bool dropAlpha = o != NULL && o->dropAlpha;
   int colorType;

   png_set_write_fn(png, w, ImagePngWrite, ImagePngFlush);
   switch (s->bitsPerPixel) {
   case 8:
      colorType = PNG_COLOR_TYPE_PALETTE;
      break;
   case 32:
      colorType = dropAlpha ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
      break;
   default:
      colorType = PNG_COLOR_TYPE_RGB;
      break;
   }
   png_set_IHDR(png, info, w->width, w->height, 8, colorType,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                PNG_FILTER_TYPE_DEFAULT);
   if (o != NULL && o->setLevel && o->level < 10) {
      png_set_compression_level(png, (int)o->level);
   }
   png_set_bgr(png);
   if (s->bitsPerPixel == 8 && s->palette != NULL) {
      png_color colours[256];
      uint32 n = std::min<uint32>(s->numColors, 256);
      for (uint32 i = 0; i < n; i++) {
         colours[i].red = (png_byte)(s->palette[i] >> 16);
         colours[i].green = (png_byte)(s->palette[i] >> 8);
         colours[i].blue = (png_byte)s->palette[i];
      }
      png_set_PLTE(png, info, colours, (int)n);
   }
   if (o != NULL && o->noFilters) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
   } else if (o != NULL && o->subFilter) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
   }
   png_write_info(png, info);
   if (s->bitsPerPixel == 32 && dropAlpha) {
      png_set_filler(png, 0, PNG_FILLER_AFTER);
   }
}

static bool
ImagePngSetupGuarded(PngWriter *w, const ImagePngSetup *s)
{
   if (setjmp(png_jmpbuf((png_structp)w->png))) {
      return false;
   }
   ImagePngSetupSteps(w, s);
   return true;
}

static bool
ImagePngRowGuarded(PngWriter *w, const uint8 *row)
{
   if (setjmp(png_jmpbuf((png_structp)w->png))) {
      return false;
   }
   png_write_row((png_structp)w->png, row);
   return true;
}

static bool
ImagePngEndGuarded(PngWriter *w)
{
   if (setjmp(png_jmpbuf((png_structp)w->png))) {
      return false;
   }
   png_write_end((png_structp)w->png, (png_infop)w->info);
   return true;
}

Bool
ImageUtil_PngWriterBegin(PngWriter *writer, uint32 width, uint32 height,
                         uint32 bitsPerPixel, const uint32 *palette,
                         uint32 numColors, const PngWriterOptions *options)
{
   memset(writer, 0, sizeof *writer);
   writer->failed = TRUE;
   writer->width = width;
   writer->height = height;
   writer->allocator = options != NULL && options->allocator != NULL
                          ? *options->allocator : imageDefaultAllocator;
   if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
      return FALSE;
   }
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL,
                                             ImagePngError, ImagePngWarning);
   if (png == NULL) {
      return FALSE;
   }
   png_infop info = png_create_info_struct(png);
   if (info == NULL) {
      png_destroy_write_struct(&png, NULL);
      return FALSE;
   }
   writer->png = png;
   writer->info = info;

   ImagePngSetup setup = {bitsPerPixel, palette, numColors, options};
   if (!ImagePngSetupGuarded(writer, &setup)) {
      ImagePngRelease(writer, true);
      return FALSE;
   }
   writer->failed = FALSE;
   return TRUE;
}

Bool
ImageUtil_PngWriterBegin32(PngWriter *writer, uint32 width, uint32 height,
                           const PngWriterOptions *options)
{
   return ImageUtil_PngWriterBegin(writer, width, height, 32, NULL, 0, options);
}

Bool
ImageUtil_PngWriterWriteRow(PngWriter *writer, const uint8 *row)
{
   if (!writer->failed) {
      /* A row past the last one is the caller's fault and fails the image. */
      if (writer->rowsWritten < writer->height) {
         writer->rowsWritten++;
         if (ImagePngRowGuarded(writer, row)) {
            return TRUE;
         }
      }
      writer->failed = TRUE;
   }
   ImagePngRelease(writer, true);
   return FALSE;
}

Bool
ImageUtil_PngWriterFinish(PngWriter *writer, uint8 **data, uint32 *size)
{
   /* A stream with rows missing would be a broken image: it fails. */
   bool ok = !writer->failed && writer->png != NULL &&
             writer->rowsWritten == writer->height && ImagePngEndGuarded(writer);

   ImagePngRelease(writer, !ok);
   *data = ok ? writer->buffer.data : NULL;
   *size = ok ? writer->buffer.size : 0;
   /* The buffer is the caller's now; the writer is spent. */
   writer->buffer.data = NULL;
   writer->buffer.size = 0;
   writer->buffer.capacity = 0;
   writer->failed = TRUE;
   return ok;
}

Bool
ImageUtil_PngWriterWriteRow32(PngWriter *writer, const uint8 *row)
{
   return ImageUtil_PngWriterWriteRow(writer, row);
}

Bool
ImageUtil_PngWriterFinish32(PngWriter *writer, uint8 **data, uint32 *size)
{
   return ImageUtil_PngWriterFinish(writer, data, size);
}
