/*
 * imageUtil.h --
 *
 *    Decoded images in a flat record, and their way in and out of PNG
 *    (through libpng, entirely in memory) and BMP, with file helpers and
 *    image combination, cropping and premultiplication. Pixels are stored
 *    blue, green, red (and a fourth byte at 32 bits per pixel).
 */

#ifndef IMAGE_UTIL_H
#define IMAGE_UTIL_H

#include "vm_basic_types.h"
#include "dynbuf.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ImageRecord flags: the rows are stored bottom-up. */
#define IMAGE_FLAG_BOTTOM_UP 0x1

/* ImageUtil_ReadPngBuffer flags. */
#define IMAGE_PNG_READ_KEEP_ALPHA 0x1 /* RGBA stays 32 bits per pixel */
#define IMAGE_PNG_READ_ADD_ALPHA  0x2 /* RGB gets an opaque fourth byte */
#define IMAGE_PNG_READ_BOTTOM_UP  0x4 /* rows stored bottom-up */

/* ImageUtil_WriteFile formats. */
#define IMAGE_FORMAT_PNG 0
#define IMAGE_FORMAT_BMP 1

typedef struct ImageRecord {
   uint32 width;
   uint32 height;
   uint32 depth;        /* 8, 15, 16, 24 or 32 */
   uint32 bpp;          /* bits per pixel of the rows: 8, 16, 24 or 32 */
   uint32 bytesPerLine; /* row pitch */
   uint32 flags;        /* IMAGE_FLAG_* */
   uint8 *data;         /* height rows of bytesPerLine bytes, owned */
   uint32 numColors;    /* palette entries in use (depth 8) */
   uint32 palette[256]; /* 0x00RRGGBB: bytes blue, green, red, 0 */
} ImageRecord;

/* Where an encoder's output buffer comes from. */
typedef struct ImageAllocator {
   void *context;
   void *(*alloc)(void *context, size_t size);
   void (*free)(void *context, void *ptr);
   void *(*realloc)(void *context, void *ptr, size_t size);
} ImageAllocator;

typedef struct PngWriterOptions {
   const ImageAllocator *allocator; /* NULL: malloc, free and realloc */
   Bool setLevel;                   /* use level (when below 10) */
   uint32 level;                    /* zlib compression level */
   Bool dropAlpha;                  /* 32-bit rows are written as RGB */
   Bool noFilters;                  /* no row filtering */
   Bool subFilter;                  /* the Sub filter only */
} PngWriterOptions;

/* The state of one PNG encoding in memory. */
typedef struct PngWriter {
   Bool failed;
   uint32 width;
   uint32 height;
   uint32 rowsWritten;
   struct {
      uint8 *data;
      uint32 size;
      uint32 capacity;
      Bool retried;  /* an enlargement has failed once */
   } buffer;
   ImageAllocator allocator;
   void *png;        /* the libpng write structure */
   void *info;       /* the libpng info structure */
} PngWriter;

/*
 * Decoding.
 */

/*
 * Decodes PNG data (IMAGE_PNG_READ_* flags). RGB and RGBA give depth 24,
 * palette images depth 8 with one byte per pixel; grey images and broken
 * data fail. Data larger than 32768 pixels on a side or 256 MiB decoded
 * is refused. On failure the record keeps whatever was allocated, for
 * ImageUtil_FreeData.
 */
Bool ImageUtil_ReadPngBuffer(ImageRecord *image, const uint8 *data,
                             size_t size, uint32 flags);
void ImageUtil_FreeData(ImageRecord *image);

/*
 * Encoding row by row. After any failure every later call fails;
 * ImageUtil_PngWriterFinish always releases the writer. The finished
 * buffer belongs to the caller, who frees it with the writer's allocator.
 */

Bool ImageUtil_PngWriterBegin(PngWriter *writer, uint32 width, uint32 height,
                              uint32 bitsPerPixel, const uint32 *palette,
                              uint32 numColors,
                              const PngWriterOptions *options);
Bool ImageUtil_PngWriterBegin32(PngWriter *writer, uint32 width,
                                uint32 height, const PngWriterOptions *options);
/* The next row: width pixels, blue, green, red order. */
Bool ImageUtil_PngWriterWriteRow(PngWriter *writer, const uint8 *row);
/* FALSE, with no buffer, unless every row was written and nothing failed. */
Bool ImageUtil_PngWriterFinish(PngWriter *writer, uint8 **data, uint32 *size);
/* The row and finish steps of writers begun with ImageUtil_PngWriterBegin32. */
Bool ImageUtil_PngWriterWriteRow32(PngWriter *writer, const uint8 *row);
Bool ImageUtil_PngWriterFinish32(PngWriter *writer, uint8 **data,
                                 uint32 *size);

/*
 * Whole images.
 */

/* PNG into out (emptied on failure); options may be NULL. */
Bool ImageUtil_EncodePng(const ImageRecord *image,
                         const PngWriterOptions *options, DynBuf *out);
/* Windows BMP into out (emptied on failure). */
Bool ImageUtil_EncodeBmp(const ImageRecord *image, DynBuf *out);
/* IMAGE_FORMAT_PNG or IMAGE_FORMAT_BMP; any other format is fatal. */
Bool ImageUtil_WriteFile(const ImageRecord *image, const char *path,
                         uint32 format);
Bool ImageUtil_WritePngFile(const ImageRecord *image, const char *path,
                            const PngWriterOptions *options);
/* Creates or truncates path and writes the buffer, logging failures. */
Bool ImageUtilWriteBuf(const DynBuf *buffer, const char *path);
Bool ImageUtil_ReadPngFile(ImageRecord *image, const char *path, uint32 flags);
/*
 * ImageUtil_ReadPngFile, palette images expanded to 32 bits per pixel;
 * anything but depth 24 or 32 at 32 bits per pixel is fatal.
 */
Bool ImageUtil_LoadPngFile(ImageRecord *image, const char *path, uint32 flags);

/*
 * Places count images at their positions in one new image covering all of
 * them. Images of another pixel size than the first are refused.
 */
Bool ImageUtil_Combine(const ImageRecord *images, const Point *positions,
                       uint32 count, ImageRecord *out);
/*
 * Copies the area from topLeft to bottomRight (exclusive; -1 for the
 * image's edge) of a 32-bit-per-pixel image into a new image of size
 * (-1 for both: the area's; -1 for one: from the aspect ratio), scaled
 * with filtering when the sizes differ. reserved must be (0, 0).
 */
Bool ImageUtil_Crop(const ImageRecord *image, const Point *topLeft,
                    const Point *bottomRight, const Point *reserved,
                    const Point *size, ImageRecord *out);
/* Multiplies the colour bytes of 32-bit pixels by their fourth byte. */
void ImageUtil_Premultiply(ImageRecord *image);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_UTIL_H */
