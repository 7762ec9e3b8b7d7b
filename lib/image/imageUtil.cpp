/*
 * imageUtil.cpp --
 *
 *    Whole-image operations on ImageRecord: PNG and BMP encoding, image
 *    files, combination, cropping and premultiplication.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fileIO.h"
#include "imageUtil.h"
#include "log.h"
#include "raster.h"
#include "util.h"
#include "vm_assert.h"

/* The largest image this module builds from outside sizes. */
#define IMAGE_MAX_BYTES (256u << 20)

/* The first row of an image in stored order, from the top of the picture. */
static const uint8 *
ImageRow(const ImageRecord *image, uint32 i)
{
   uint32 row = (image->flags & IMAGE_FLAG_BOTTOM_UP) ? image->height - 1 - i : i;
   return image->data + (size_t)row * image->bytesPerLine;
}

/* The depth that Raster_ConvertPixels reads the rows of an image at. */
static uint32
ImageSourceDepth(const ImageRecord *image)
{
   return image->bpp == 32 ? 32 : image->bpp == 24 ? 24 : image->depth;
}


/*
 *-----------------------------------------------------------------------------
 * Encoders
 *-----------------------------------------------------------------------------
 */

Bool
ImageUtil_EncodePng(const ImageRecord *image, const PngWriterOptions *options,
                    DynBuf *out)
{
   uint32 bpp = image->bpp == 16 ? 24 : image->bpp;
   PngWriter writer;
   uint8 *data = NULL;
   uint32 size = 0;
   bool ok;

   DynBuf_Destroy(out);
   if (image->data == NULL || (image->bpp != 8 && image->bpp != 16 &&
                               image->bpp != 24 && image->bpp != 32)) {
      return FALSE;
   }
   ok = ImageUtil_PngWriterBegin(&writer, image->width, image->height, bpp,
                                 image->palette, image->numColors, options);
   std::vector<uint8> converted(image->bpp == 16 ? (size_t)image->width * 3 : 0);
   for (uint32 i = 0; ok && i < image->height; i++) {
      const uint8 *row = ImageRow(image, i);
      if (image->bpp == 16) {
         Raster_ConvertPixels(converted.data(), 0, 24, row, 0, image->depth,
                              FALSE, NULL, 0, 0, 0, 0, image->width, 1);
         row = converted.data();
      }
      ok = ImageUtil_PngWriterWriteRow(&writer, row);
   }
   if (!ImageUtil_PngWriterFinish(&writer, &data, &size)) {
      return FALSE;
   }
   if (options == NULL || options->allocator == NULL) {
      DynBuf_Attach(out, size, data);
      return TRUE;
   }
   /* The DynBuf frees with free(): a buffer of another allocator is copied. */
   ok = DynBuf_Append(out, data, size);
   options->allocator->free(options->allocator->context, data);
   if (!ok) {
      DynBuf_Destroy(out);
   }
   return ok;
}

static void
ImagePut16(uint8 *p, uint32 v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
}

static void
ImagePut32(uint8 *p, uint32 v)
{
   ImagePut16(p, v);
   ImagePut16(p + 2, v >> 16);
}

Bool
ImageUtil_EncodeBmp(const ImageRecord *image, DynBuf *out)
{
   const bool paletted = image->bpp <= 8;
   const uint32 bitCount = paletted ? image->bpp : 24;
   const uint32 colours = paletted ? std::min<uint32>(image->numColors, 256) : 0;
   const uint64 rowBytes = (((uint64)image->width * bitCount + 31) / 32) * 4;
   const uint64 imageBytes = rowBytes * image->height;
   const uint32 offset = 14 + 40 + colours * 4;

   DynBuf_Destroy(out);
   if (image->data == NULL || (image->bpp != 8 && image->bpp != 16 &&
                               image->bpp != 24 && image->bpp != 32) ||
       offset + imageBytes > MAX_INT32) {
      return FALSE;
   }
   uint8 *file = (uint8 *)calloc(1, offset + imageBytes);
   if (file == NULL) {
      return FALSE;
   }
   file[0] = 'B';
   file[1] = 'M';
   ImagePut32(file + 2, (uint32)(offset + imageBytes));
   ImagePut32(file + 10, offset);
   uint8 *h = file + 14;
   ImagePut32(h, 40);
   ImagePut32(h + 4, image->width);
   ImagePut32(h + 8, image->height);
   ImagePut16(h + 12, 1);
   ImagePut16(h + 14, bitCount);
   ImagePut32(h + 20, (uint32)imageBytes);
   ImagePut32(h + 32, colours);
   memcpy(file + 54, image->palette, colours * 4);

   /* BMP rows run bottom-up: the picture's last row comes first. */
   for (uint32 i = 0; i < image->height; i++) {
      const uint8 *src = ImageRow(image, image->height - 1 - i);
      uint8 *dst = file + offset + i * rowBytes;
      if (image->bpp == 8 || image->bpp == 24) {
         memcpy(dst, src, (size_t)image->width * (image->bpp / 8));
      } else {
         Raster_ConvertPixels(dst, 0, 24, src, 0, ImageSourceDepth(image),
                              FALSE, NULL, 0, 0, 0, 0, image->width, 1);
      }
   }
   DynBuf_Attach(out, offset + imageBytes, file);
   return TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Files
 *-----------------------------------------------------------------------------
 */

Bool
ImageUtilWriteBuf(const DynBuf *buffer, const char *path)
{
   FileIODescriptor fd;
   size_t written = 0;

   FileIO_InitDescriptor(&fd);
   FileIOResult r = FileIO_OpenFile(&fd, path, FILEIO_ACCESS_WRITE,
                                    FILEIO_ACTION_CREATE_EMPTY);
   if (r != FILEIO_SUCCESS) {
      Log_Info("%s: Failed open file '%s': %s (%d)\n", __func__, path,
               FileIO_ErrorText(r), (int)r);
      return FALSE;
   }
   r = FileIO_WriteAll(&fd, buffer->data, buffer->size, &written);
   bool ok = r == FILEIO_SUCCESS && written == buffer->size;
   if (r != FILEIO_SUCCESS) {
      Log_Info("%s: Failed to write file '%s': %s (%d)\n", __func__, path,
               FileIO_ErrorText(r), (int)r);
   } else if (!ok) {
      Log_Info("%s: Wrong number of image bytes written to '%s': %s (%d)\n",
               __func__, path, FileIO_ErrorText(r), (int)r);
   }
   FileIO_CloseFile(&fd);
   return ok;
}

Bool
ImageUtil_WritePngFile(const ImageRecord *image, const char *path,
                       const PngWriterOptions *options)
{
   DynBuf buf;
   DynBuf_Init(&buf);
   bool ok = ImageUtil_EncodePng(image, options, &buf) &&
             ImageUtilWriteBuf(&buf, path);
   DynBuf_Destroy(&buf);
   return ok;
}

Bool
ImageUtil_WriteFile(const ImageRecord *image, const char *path, uint32 format)
{
   DynBuf buf;
   bool ok;

   DynBuf_Init(&buf);
   switch (format) {
   case IMAGE_FORMAT_PNG:
      ok = ImageUtil_EncodePng(image, NULL, &buf);
      break;
   case IMAGE_FORMAT_BMP:
      ok = ImageUtil_EncodeBmp(image, &buf);
      break;
   default:
      NOT_IMPLEMENTED();
   }
   ok = ok && ImageUtilWriteBuf(&buf, path);
   DynBuf_Destroy(&buf);
   return ok;
}

Bool
ImageUtil_ReadPngFile(ImageRecord *image, const char *path, uint32 flags)
{
   FileIODescriptor fd;

   memset(image, 0, sizeof *image);
   FileIO_InitDescriptor(&fd);
   if (FileIO_OpenFile(&fd, path, FILEIO_ACCESS_READ, FILEIO_ACTION_OPEN) !=
       FILEIO_SUCCESS) {
      return FALSE;
   }
   int64 size = FileIO_QuerySize(&fd);
   if (size < 0 || size > MAX_UINT32) {
      if (size > MAX_UINT32) {
         Log_Info("PNG input data size larger than uint32\n");
      }
      FileIO_CloseFile(&fd);
      return FALSE;
   }
   uint8 *data = (uint8 *)malloc(size > 0 ? (size_t)size : 1);
   bool ok = data != NULL &&
             FileIO_ReadAll(&fd, data, (size_t)size, NULL) == FILEIO_SUCCESS;
   FileIO_CloseFile(&fd);
   ok = ok && ImageUtil_ReadPngBuffer(image, data, (size_t)size, flags);
   free(data);
   return ok;
}

Bool
ImageUtil_LoadPngFile(ImageRecord *image, const char *path, uint32 flags)
{
   if (!ImageUtil_ReadPngFile(image, path, flags)) {
      return FALSE;
   }
   if (image->depth == 8 && image->bpp == 8 && image->numColors >= 1 &&
       image->numColors <= 256) {
      uint8 *pixels = (uint8 *)Util_MallocOrPanic((size_t)image->width *
                                                  image->height * 4 + 1);
      Raster_ConvertPixelsTo32(pixels, image->width * 4, image->data,
                               image->bytesPerLine, 8, TRUE, image->palette, 0,
                               0, 0, 0, image->width, image->height);
      free(image->data);
      image->data = pixels;
      image->depth = 24;
      image->bpp = 32;
      image->bytesPerLine = image->width * 4;
   }
   if ((image->depth != 24 && image->depth != 32) || image->bpp != 32) {
      Panic("Unsupported PNG format detected: depth=%d, bpp=%d, numColors=%d\n",
            (int)image->depth, (int)image->bpp, (int)image->numColors);
   }
   return TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Combination, cropping and premultiplication
 *-----------------------------------------------------------------------------
 */

/* Allocates zeroed rows for a new image, refusing absurd sizes. */
static bool
ImageAllocRows(ImageRecord *out, uint32 width, uint32 height, uint32 bpp,
               uint32 pitch)
{
   uint64 bytes = (uint64)pitch * height;

   if (bytes > IMAGE_MAX_BYTES) {
      return false;
   }
   out->width = width;
   out->height = height;
   out->bpp = bpp;
   out->bytesPerLine = pitch;
   out->data = (uint8 *)Util_CallocOrPanic(1, bytes ? (size_t)bytes : 1);
   return true;
}

Bool
ImageUtil_Combine(const ImageRecord *images, const Point *positions,
                  uint32 count, ImageRecord *out)
{
   memset(out, 0, sizeof *out);
   if (count == 0) {
      return TRUE;
   }
   const ImageRecord *first = &images[0];
   Rect bounds = {0, 0, 0, 0};
   uint64 pixels = 0;

   for (uint32 i = 0; i < count; i++) {
      Rect r;
      if (images[i].bpp != first->bpp || images[i].depth != first->depth ||
          images[i].width > MAX_INT32 || images[i].height > MAX_INT32 ||
          !Rect_SetXYWHChecked(&r, positions[i].x, positions[i].y,
                               (int32)images[i].width, (int32)images[i].height)) {
         return FALSE;
      }
      Rect_Union(&bounds, &r);
      pixels += (uint64)images[i].width * images[i].height;
   }
   uint64 width = (uint64)((int64)bounds.right - bounds.left);
   uint64 height = (uint64)((int64)bounds.bottom - bounds.top);
   /* Tiles that fill the union exactly keep their format; others go opaque. */
   bool keep = pixels == width * height || first->bpp == 32;
   uint32 bpp = keep ? first->bpp : 32;
   uint64 pitch = ((width * bpp / 8) + 3) & ~(uint64)3;

   if (width > MAX_INT32 || height > MAX_INT32 ||
       !ImageAllocRows(out, (uint32)width, (uint32)height, bpp, (uint32)pitch)) {
      return FALSE;
   }
   out->depth = keep ? first->depth : 24;
   if (keep) {
      out->numColors = first->numColors;
      memcpy(out->palette, first->palette, sizeof out->palette);
   }
   for (uint32 i = 0; i < count; i++) {
      const ImageRecord *img = &images[i];
      uint32 x = (uint32)(positions[i].x - bounds.left);
      uint32 y = (uint32)(positions[i].y - bounds.top);
      for (uint32 j = 0; j < img->height; j++) {
         const uint8 *row = ImageRow(img, j);
         if (keep) {
            Raster_CopyRect(out->data, out->bytesPerLine, row, 0, bpp / 8, 0, 0,
                            x, y + j, img->width, 1);
         } else {
            bool pseudo = img->bpp == 8;
            Raster_ConvertPixelsTo32(out->data, out->bytesPerLine, row, 0,
                                     pseudo ? 8 : ImageSourceDepth(img), pseudo,
                                     img->palette, 0, 0, x, y + j, img->width, 1);
            Raster_SetAlphaRect(out->data, out->bytesPerLine, 0xFF, x, y + j,
                                img->width, 1);
         }
      }
   }
   return TRUE;
}

Bool
ImageUtil_Crop(const ImageRecord *image, const Point *topLeft,
               const Point *bottomRight, const Point *reserved,
               const Point *size, ImageRecord *out)
{
   memset(out, 0, sizeof *out);
   if (image->bpp != 32 || image->data == NULL || reserved->x != 0 ||
       reserved->y != 0 || topLeft->x < 0 || topLeft->y < 0 ||
       image->width > MAX_INT32 || image->height > MAX_INT32) {
      return FALSE;
   }
   int64 right = bottomRight->x == -1 ? image->width : bottomRight->x;
   int64 bottom = bottomRight->y == -1 ? image->height : bottomRight->y;
   if (right <= topLeft->x || bottom <= topLeft->y || right > image->width ||
       bottom > image->height) {
      return FALSE;
   }
   int64 cropW = right - topLeft->x;
   int64 cropH = bottom - topLeft->y;
   int64 outW = size->x;
   int64 outH = size->y;
   if (outW == -1 && outH == -1) {
      outW = cropW;
      outH = cropH;
   } else if (outW == -1) {
      outW = cropW * outH / cropH;
   } else if (outH == -1) {
      outH = cropH * outW / cropW;
   }
   if (outW <= 0 || outH <= 0 || outW > MAX_INT32 || outH > MAX_INT32 ||
       !ImageAllocRows(out, (uint32)outW, (uint32)outH, 32, (uint32)outW * 4)) {
      memset(out, 0, sizeof *out);
      return FALSE;
   }
   out->depth = image->depth;

   /* The stored rows in picture order, so that bottom-up images crop alike. */
   std::vector<uint8> rows;
   const uint8 *src = image->data;
   uint32 pitch = image->bytesPerLine;
   if (image->flags & IMAGE_FLAG_BOTTOM_UP) {
      rows.resize((size_t)cropH * cropW * 4);
      for (int64 j = 0; j < cropH; j++) {
         memcpy(&rows[(size_t)j * cropW * 4],
                ImageRow(image, (uint32)(topLeft->y + j)) + topLeft->x * 4,
                (size_t)cropW * 4);
      }
      src = rows.data();
      pitch = (uint32)cropW * 4;
   } else {
      src += (size_t)topLeft->y * pitch + (size_t)topLeft->x * 4;
   }
   if (outW == cropW && outH == cropH) {
      Raster_CopyRect(out->data, out->bytesPerLine, src, pitch, 4, 0, 0, 0, 0,
                      (uint32)cropW, (uint32)cropH);
   } else {
      Rect from = {0, 0, (int32)cropW, (int32)cropH};
      Rect to = {0, 0, (int32)outW, (int32)outH};
      Raster_ScaleRect(out->data, out->bytesPerLine, &to, &to, src, pitch,
                       &from, 1);
   }
   return TRUE;
}

void
ImageUtil_Premultiply(ImageRecord *image)
{
   if (image->bpp < 32 || image->data == NULL) {
      return;
   }
   size_t count = (size_t)image->width * image->height;
   for (uint8 *p = image->data; count-- > 0; p += 4) {
      uint32 a = p[3];
      p[0] = (uint8)(p[0] * a / 255);
      p[1] = (uint8)(p[1] * a / 255);
      p[2] = (uint8)(p[2] * a / 255);
   }
}
