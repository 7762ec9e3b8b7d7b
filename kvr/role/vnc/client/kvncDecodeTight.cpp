/*
 * kvncDecodeTight.cpp --
 *
 *    Tight-style rectangles of the TightPNG and JpegRect encodings: solid
 *    fills, JPEG images (plain, deflated with the connection's one zlib
 *    stream, rebuilt against the head of the previous JPEG stream, or
 *    both) and PNG images, decoded straight into the decoder's target.
 *
 *    The rectangle dispatch hands over the first 16 bytes; the start step
 *    fills, or reads the compact length and asks for the whole rectangle
 *    again, counted from its header, for the JPEG or the PNG reader.
 *
 *    Both image libraries report fatal errors by jumping back to the
 *    reader (libjpeg through the error manager below, libpng through its
 *    jump buffer): a corrupt image from the server ends the connection
 *    with status 5 and the libraries' messages go to the log, never to
 *    standard error, and never end the process. The functions holding a
 *    jump point keep no object with a destructor in their frame.
 */

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "kvncDecodeInt.h"
#include "log.h"
#include "raster.h"
#include "vm_assert.h"

/* libjpeg's error manager with the place its error_exit jumps back to. */
struct TightJpegError {
   jpeg_error_mgr pub;
   jmp_buf jump;
};

struct KVNCTightJpegState {
   jpeg_decompress_struct cinfo;
   TightJpegError err;
   jpeg_source_mgr src;
   uint32 control;                  /* of the rectangle being decoded */
   z_stream zstream;                /* one stream over every deflated rectangle */
   uint8 inflated[4096];
   const uint8 *pending;            /* data not yet handed to libjpeg */
   uint32 pendingCount;
   bool outputFull;                 /* the last inflate filled its output */
   bool inflateFailed;
   uint64 inflatedBytes;            /* of the rectangle being decoded */
   uint64 inflateLimit;             /* what the rectangle may inflate to */
   bool started;                    /* an image is between its first and last band */
   bool failed;                     /* libjpeg stopped inside a band */
};

/*
 * A PNG being decoded, kept across turns while it is drawn in bands: its
 * data is given again at each turn, at the same place in the rectangle.
 */
struct KVNCTightPngState {
   png_structp png;
   png_infop info;
   const uint8 *data;
   uint32 length;
   uint32 pos;                      /* bytes libpng has read */
   uint32 width;
   uint32 height;
   uint32 passes;
   bool failed;                     /* libpng stopped at an error inside a band */
};

namespace {

constexpr uint32 CONTROL_FILL = 0x80;
constexpr uint32 CONTROL_JPEG = 0x90;
constexpr uint32 CONTROL_PNG = 0xA0;
constexpr uint32 CONTROL_JPEG_DIFF = 0xB0;
constexpr uint32 CONTROL_JPEG_DEFLATE = 0xC0;
constexpr uint32 CONTROL_JPEG_DEFLATE_DIFF = 0xD0;

/* The header, the control byte; the compact length follows. */
constexpr uint32 LENGTH_OFFSET = 13;
/* Rows handed to libjpeg in one call. */
constexpr uint32 JPEG_ROWS_PER_CALL = 16;
constexpr uint32 PNG_MAX_SIDE = 65535;
/*
 * Work counted for each byte of a PNG's output rows: it is inflated,
 * unfiltered and expanded, about three times a copy's cost a byte.
 */
constexpr uint64 PNG_BYTE_WORK = 3;
/*
 * What a deflated JPEG of a rectangle may inflate to: the entropy-coded
 * data of a JPEG stays below 16 bytes a pixel at any quality, beside its
 * tables and markers. A stream that inflates to more is refused before
 * it costs more than the pixels it can draw.
 */
constexpr uint64 JPEG_BYTES_PER_PIXEL = 16;
/* Work counted for each byte of a JPEG's output rows. */
constexpr uint64 JPEG_BYTE_WORK = 2;
constexpr uint64 JPEG_MARKER_ROOM = 0x40000;

enum class TightKind { FILL, JPEG, PNG, REFUSED };

bool
IsDeflated(uint32 control)
{
   return control == CONTROL_JPEG_DEFLATE || control == CONTROL_JPEG_DEFLATE_DIFF;
}


bool
IsDiff(uint32 control)
{
   return control == CONTROL_JPEG_DIFF || control == CONTROL_JPEG_DEFLATE_DIFF;
}


/* What a control byte means for an encoding. */
TightKind
Classify(int32 encoding, uint32 control)
{
   bool jpegRect = encoding == KVNC_ENCODING_JPEG;
   switch (control) {
   case CONTROL_FILL:
      return jpegRect ? TightKind::REFUSED : TightKind::FILL;
   case CONTROL_PNG:
      return jpegRect ? TightKind::REFUSED : TightKind::PNG;
   case CONTROL_JPEG:
   case CONTROL_JPEG_DIFF:
   case CONTROL_JPEG_DEFLATE:
   case CONTROL_JPEG_DEFLATE_DIFF:
      return TightKind::JPEG;
   default:
      /* TightPNG reads every other byte as plain JPEG with a compact length. */
      return jpegRect ? TightKind::REFUSED : TightKind::JPEG;
   }
}


/* The libraries' messages go to the log. */

void
JpegOutputMessage(j_common_ptr cinfo)
{
   char text[JMSG_LENGTH_MAX];
   (*cinfo->err->format_message)(cinfo, text);
   Log_Warning("KVNCDecodeTightRect: libjpeg: %s\n", text);
}


[[noreturn]] void
JpegErrorExit(j_common_ptr cinfo)
{
   (*cinfo->err->output_message)(cinfo);
   longjmp(((TightJpegError *)cinfo->err)->jump, 1);
}


/*
 * One chunk of at most 4096 inflated bytes becomes the pending input.
 * Only the rectangle's own compressed bytes are given to zlib, and zlib
 * runs again without input only while its last output was full.
 */
void
InflateChunk(KVNCTightJpegState *s)
{
   z_stream &z = s->zstream;
   s->pending = NULL;
   s->pendingCount = 0;
   while (!s->inflateFailed && (z.avail_in > 0 || s->outputFull)) {
      uInt before = z.avail_in;
      z.next_out = s->inflated;
      z.avail_out = sizeof s->inflated;
      int code = inflate(&z, Z_SYNC_FLUSH);
      uint32 produced = (uint32)(sizeof s->inflated - z.avail_out);
      s->outputFull = z.avail_out == 0;
      if (code < 0 && code != Z_BUF_ERROR) {
         Log_Warning("zlib inflate() failed: %s\n", z.msg != NULL ? z.msg : "");
         s->inflateFailed = true;
         s->outputFull = false;
         return;
      }
      s->inflatedBytes += produced;
      if (s->inflatedBytes > s->inflateLimit) {
         Log_Warning("KVNCDecodeTightRect: Deflated JPEG data is larger than its rectangle "
                     "can hold.\n");
         s->inflateFailed = true;
         s->outputFull = false;
         return;
      }
      if (produced > 0) {
         s->pending = s->inflated;
         s->pendingCount = produced;
         return;
      }
      if (z.avail_in == before) {
         return;   /* no progress: the stream has nothing more for now */
      }
   }
}


/*
 * After the image: the rest of the rectangle's compressed bytes still
 * belongs to the stream, so that the next deflated rectangle continues
 * where the server's stream does. Inflating it is bounded by the
 * rectangle's limit like the image itself.
 */
void
InflateDrain(KVNCTightJpegState *s)
{
   do {
      InflateChunk(s);
   } while (s->pendingCount > 0);
}


/* What a deflated JPEG of the rectangle may inflate to. */
uint64
InflateLimit(const KVNCRectHeader &r)
{
   return (uint64)r.width * r.height * JPEG_BYTES_PER_PIXEL + JPEG_MARKER_ROOM;
}


boolean
JpegFillInput(j_decompress_ptr cinfo)
{
   KVNCTightJpegState *s = (KVNCTightJpegState *)cinfo->client_data;
   if (s->pendingCount == 0 && IsDeflated(s->control)) {
      InflateChunk(s);
   }
   cinfo->src->next_input_byte = s->pending;
   cinfo->src->bytes_in_buffer = s->pendingCount;
   bool handed = s->pendingCount != 0;
   s->pending = NULL;
   s->pendingCount = 0;
   return handed ? TRUE : FALSE;
}


void
JpegSkipInput(j_decompress_ptr cinfo, long count)
{
   if (count <= 0) {
      return;
   }
   size_t n = (size_t)count;
   jpeg_source_mgr *src = cinfo->src;
   while (n > src->bytes_in_buffer) {
      n -= src->bytes_in_buffer;
      if (!JpegFillInput(cinfo)) {
         src->bytes_in_buffer = 0;
         return;
      }
   }
   src->next_input_byte += n;
   src->bytes_in_buffer -= n;
}


void
JpegNoop(j_decompress_ptr cinfo)
{
   (void)cinfo;
}


/* The libjpeg object with its error and source managers, and the inflate stream. */
KVNCStatus
CreateJpegState(KVNCDecode *d)
{
   KVNCTightJpegState *s = (KVNCTightJpegState *)calloc(1, sizeof *s);
   if (s == NULL) {
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   s->cinfo.err = jpeg_std_error(&s->err.pub);
   s->err.pub.error_exit = JpegErrorExit;
   s->err.pub.output_message = JpegOutputMessage;
   if (setjmp(s->err.jump) != 0) {
      jpeg_destroy_decompress(&s->cinfo);
      free(s);
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   jpeg_create_decompress(&s->cinfo);
   s->cinfo.client_data = s;
   s->src.init_source = JpegNoop;
   s->src.fill_input_buffer = JpegFillInput;
   s->src.skip_input_data = JpegSkipInput;
   s->src.resync_to_restart = jpeg_resync_to_restart;
   s->src.term_source = JpegNoop;
   s->cinfo.src = &s->src;
   if (inflateInit(&s->zstream) != Z_OK) {
      jpeg_destroy_decompress(&s->cinfo);
      free(s);
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   d->tightJpeg = s;
   return KVNC_STATUS_SUCCESS;
}


/*
 * Rebuilds the head of a JPEG stream from the difference operations at
 * the start of input (copy n bytes of the previous head, take n literal
 * bytes, end) and the bytes after the end marker, up to 1024 bytes. The
 * result replaces the difference buffer; *consumed counts the input used.
 */
bool
ApplyDiff(uint8 *base, const uint8 *input, uint32 length, uint32 *consumed, uint32 *built)
{
   uint8 out[KVNC_TIGHT_DIFF_SIZE];
   uint32 outLen = 0;
   uint32 pos = 0;

   for (;;) {
      if (pos >= length) {
         return false;
      }
      uint8 op = input[pos];
      if (op == 0x01 || op == 0x02) {
         if (pos + 1 >= length) {
            return false;
         }
         uint32 n = input[pos + 1];
         if (outLen + n > sizeof out) {
            return false;
         }
         if (op == 0x01) {
            memcpy(out + outLen, base + outLen, n);
            pos += 2;
         } else {
            if ((uint64)pos + 2 + n >= length) {
               return false;
            }
            memcpy(out + outLen, input + pos + 2, n);
            pos += 2 + n;
         }
         outLen += n;
      } else if (op == 0x03) {
         pos++;
         uint32 k = std::min<uint32>(sizeof out - outLen, length - pos);
         memcpy(out + outLen, input + pos, k);
         outLen += k;
         *consumed = pos + k;
         *built = outLen;
         memcpy(base, out, outLen);
         return true;
      } else {
         pos++;
      }
   }
}


/*
 * libjpeg's header and the start of its decompression into the target's
 * format. A fatal libjpeg error comes back to the jump point and aborts
 * the decompression, leaving the object ready for the next image.
 */
KVNCStatus
StartJpeg(KVNCDecode *d, KVNCTightJpegState *s)
{
   j_decompress_ptr cinfo = &s->cinfo;
   const KVNCRectHeader &r = d->rect;
   uint32 bpp = d->mode.bitsPerPixel;

   if (setjmp(s->err.jump) != 0) {
      jpeg_abort_decompress(cinfo);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
      Log_Warning("KVNCDecodeTightRect: JPEG data ended before the image.\n");
      jpeg_abort_decompress(cinfo);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   cinfo->out_color_space = JCS_EXT_BGRX;
   /*
    * The size is known before any buffer is made for the image: a header
    * that does not match the rectangle costs nothing.
    */
   jpeg_calc_output_dimensions(cinfo);
   if (cinfo->output_width != r.width || cinfo->output_height != r.height ||
       (uint32)cinfo->output_components * 8 != bpp) {
      Log_Warning("KVNCDecodeTightRect: JPEG dimensions do not match: output: %ux%u@%ubpp, "
                  "decoder: %ux%u@%ubpp\n", (unsigned)cinfo->output_width,
                  (unsigned)cinfo->output_height, (unsigned)cinfo->output_components * 8,
                  (unsigned)r.width, (unsigned)r.height, (unsigned)bpp);
      jpeg_abort_decompress(cinfo);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   if (!jpeg_start_decompress(cinfo)) {
      Log_Warning("KVNCDecodeTightRect: Cannot start the JPEG decompression.\n");
      jpeg_abort_decompress(cinfo);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   return KVNC_STATUS_SUCCESS;
}


/* Scanlines first to first + count into the target; false when libjpeg ran out of data. */
bool
ReadJpegRows(KVNCDecode *d, KVNCTightJpegState *s, uint32 first, uint32 count)
{
   j_decompress_ptr cinfo = &s->cinfo;
   const KVNCFramebuffer *fb = d->target;
   uint8 *origin = fb->pixels + (size_t)d->rect.y * fb->stride +
                   (size_t)d->rect.x * (d->mode.bitsPerPixel / 8);
   JSAMPROW rows[JPEG_ROWS_PER_CALL];
   VERIFY(cinfo->output_scanline == first);
   while (cinfo->output_scanline < first + count) {
      uint32 line = cinfo->output_scanline;
      uint32 k = std::min<uint32>(JPEG_ROWS_PER_CALL, first + count - line);
      for (uint32 i = 0; i < k; i++) {
         rows[i] = origin + (size_t)(line + i) * fb->stride;
      }
      if (jpeg_read_scanlines(cinfo, rows, k) == 0) {
         return false;
      }
   }
   return true;
}


/* A band of the JPEG's scanlines. */
void
JpegBand(KVNCDecode *d, const uint8 *data, uint32 first, uint32 count)
{
   (void)data;
   KVNCTightJpegState *s = d->tightJpeg;
   if (setjmp(s->err.jump) != 0) {
      jpeg_abort_decompress(&s->cinfo);
      s->failed = true;
      return;
   }
   if (!ReadJpegRows(d, s, first, count)) {
      Log_Warning("KVNCDecodeTightRect: Cannot read JPEG scanline (%d out of %d) [%d]\n",
                  (int)s->cinfo.output_scanline, (int)s->cinfo.output_height,
                  s->cinfo.err->last_jpeg_message);
      jpeg_abort_decompress(&s->cinfo);
      s->failed = true;
   }
}


KVNCStatus
FinishJpeg(KVNCDecode *d, KVNCTightJpegState *s)
{
   if (setjmp(s->err.jump) != 0) {
      jpeg_abort_decompress(&s->cinfo);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   if (!jpeg_finish_decompress(&s->cinfo)) {
      /* The image is whole; only its end marker is missing. */
      jpeg_abort_decompress(&s->cinfo);
   }
   return KVNC_STATUS_SUCCESS;
}


/*
 * The rectangle's data prepared for libjpeg (inflated on demand, or its
 * head rebuilt from the last one's) and the image started.
 */
KVNCStatus
OpenJpeg(KVNCDecode *d, KVNCTightJpegState *s, const uint8 *image, uint32 length)
{
   bool deflated = IsDeflated(d->tightControl);

   s->control = d->tightControl;
   s->inflateFailed = false;
   s->failed = false;
   s->inflatedBytes = 0;
   s->inflateLimit = InflateLimit(d->rect);
   s->src.next_input_byte = NULL;
   s->src.bytes_in_buffer = 0;
   if (deflated) {
      s->zstream.next_in = const_cast<uint8 *>(image);
      s->zstream.avail_in = length;
      s->outputFull = false;
      InflateChunk(s);
   } else {
      s->pending = image;
      s->pendingCount = length;
   }

   if (s->inflateFailed) {
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   if (IsDiff(s->control)) {
      uint32 consumed = 0;
      uint32 built = 0;
      if (!ApplyDiff(d->tightDiff, s->pending, s->pendingCount, &consumed, &built)) {
         Log_Warning("KVNCDecodeTightRect: Cannot decode TightDiff buffer.\n");
         return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      }
      s->pending += consumed;
      s->pendingCount -= consumed;
      s->src.next_input_byte = d->tightDiff;
      s->src.bytes_in_buffer = built;
   } else if (s->pendingCount > 0) {
      memcpy(d->tightDiff, s->pending, std::min<uint32>(s->pendingCount, KVNC_TIGHT_DIFF_SIZE));
   }
   return StartJpeg(d, s);
}


/*
 * A JPEG rectangle: decoded into the target, in bands of scanlines across
 * turns when it is larger than a turn's share. libjpeg's state and its
 * source stay between them: they point into the rectangle's bytes, which
 * the channel keeps in place while the same reader waits for them again.
 */
KVNCStatus
ReadJpeg(KVNCDecode *d, uint8 *data, uint32 n)
{
   KVNCTightJpegState *s = d->tightJpeg;
   uint32 offset = LENGTH_OFFSET + d->tightLengthBytes;
   bool deflated = IsDeflated(d->tightControl);

   if (s->started && !d->band.active) {
      /* Only a replay inside the main channel's band, or the other way round, gets here. */
      Log_Warning("KVNCDecodeTightRect: A JPEG rectangle came while another was drawn.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   KVNCStatus status = KVNC_STATUS_SUCCESS;
   if (!s->started) {
      status = OpenJpeg(d, s, data + offset, n - offset);
      s->started = status == KVNC_STATUS_SUCCESS;
   }
   if (status == KVNC_STATUS_SUCCESS) {
      if (!KVNCDecodeDrawRowBands(d, data, n, ReadJpeg, d->rect.height,
                                  JPEG_BYTE_WORK * d->rect.width * (d->mode.bitsPerPixel / 8),
                                  false, JpegBand) &&
          !s->failed) {
         return KVNC_STATUS_SUCCESS;
      }
      s->started = false;
      status = s->failed ? KVNCDecodeFail(d, KVNC_STATUS_INTERNAL) : FinishJpeg(d, s);
   }
   if (deflated) {
      /* After a failure the connection ends: nothing more of it is inflated. */
      if (status == KVNC_STATUS_SUCCESS) {
         InflateDrain(s);
      }
      s->zstream.next_in = NULL;
      s->zstream.avail_in = 0;
   }
   s->pending = NULL;
   s->pendingCount = 0;
   if (status == KVNC_STATUS_SUCCESS && s->inflateFailed) {
      status = KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   if (status != KVNC_STATUS_SUCCESS) {
      d->band = {};
      return status;
   }
   KVNCDecodeReportRect(d, d->rect.x, d->rect.y, d->rect.width, d->rect.height);
   return KVNCDecodeRectDone(d);
}


/* libpng reads the rectangle's data; a read past its end is a libpng error. */
void
PngReadData(png_structp png, png_bytep out, size_t count)
{
   KVNCTightPngState *in = (KVNCTightPngState *)png_get_io_ptr(png);
   if (count > in->length - in->pos) {
      png_error(png, "PNG data ends early");
   }
   memcpy(out, in->data + in->pos, count);
   in->pos += (uint32)count;
}


void
PngError(png_structp png, png_const_charp message)
{
   Log_Warning("KVNCDecodeTightRect: libpng: %s\n", message);
   png_longjmp(png, 1);
}


void
PngWarning(png_structp png, png_const_charp message)
{
   (void)png;
   Log_Info("KVNCDecodeTightRect: libpng warning: %s\n", message);
}


/* Whatever the PNG holds, four bytes a pixel: blue, green, red, 0xFF. */
void
PngTransforms(png_structp png, png_infop info)
{
   png_uint_32 width;
   png_uint_32 height;
   int depth;
   int colorType;
   png_get_IHDR(png, info, &width, &height, &depth, &colorType, NULL, NULL, NULL);
   if (depth == 16) {
      png_set_strip_16(png);
   }
   if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
   }
   if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
   }
   if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_palette_to_rgb(png);
   }
   /* A palette's transparency becomes an alpha channel when expanded. */
   if ((colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_strip_alpha(png);
   }
   png_set_bgr(png);
   png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
}


void
FreePng(KVNCDecode *d)
{
   KVNCTightPngState *s = d->tightPng;
   if (s == NULL) {
      return;
   }
   png_destroy_read_struct(&s->png, &s->info, NULL);
   free(s);
   d->tightPng = NULL;
}


/*
 * libpng's header into the state and the output set to the target's
 * rows. A PNG that declares more than fits in the target from there is
 * refused before any of it is decoded: decoding costs what the image
 * declares, not what it holds, so that a few bytes declaring a huge
 * interlaced image would keep the decoder busy for as long as that image
 * takes.
 */
KVNCStatus
StartPng(KVNCDecode *d, KVNCTightPngState *s)
{
   const KVNCRectHeader &r = d->rect;
   const KVNCFramebuffer *fb = d->target;
   png_structp png = s->png;
   png_infop info = s->info;

   if (setjmp(png_jmpbuf(png)) != 0) {
      Log_Warning("KVNCDecodeTightRect: libpng error\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
   png_read_info(png, info);
   uint32 width = png_get_image_width(png, info);
   uint32 height = png_get_image_height(png, info);
   if (width > fb->width - r.x || height > fb->height - r.y) {
      Log_Warning("KVNCDecodeTightRect: PNG of %ux%u does not fit the framebuffer at %u,%u.\n",
                  (unsigned)width, (unsigned)height, (unsigned)r.x, (unsigned)r.y);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   PngTransforms(png, info);
   int passes = png_set_interlace_handling(png);
   png_read_update_info(png, info);
   if (png_get_rowbytes(png, info) != (size_t)width * 4) {
      png_error(png, "unexpected row layout");
   }
   s->width = width;
   s->height = height;
   s->passes = (uint32)passes;
   return KVNC_STATUS_SUCCESS;
}


/*
 * Rows of the passes, from step first, into the target: apart from the
 * jump point, so that no local of the caller lives across it.
 */
void
ReadPngRows(KVNCTightPngState *s, uint8 *origin, size_t stride, uint32 first, uint32 count)
{
   for (uint32 i = first; i < first + count; i++) {
      png_read_row(s->png, origin + (size_t)(i % s->height) * stride, NULL);
   }
}


/* A band of the PNG: steps (rows of each pass in turn) first to first + count. */
void
PngBand(KVNCDecode *d, const uint8 *data, uint32 first, uint32 count)
{
   (void)data;
   KVNCTightPngState *s = d->tightPng;
   const KVNCFramebuffer *fb = d->target;
   uint8 *origin = fb->pixels + (size_t)d->rect.y * fb->stride + (size_t)d->rect.x * 4;
   if (setjmp(png_jmpbuf(s->png)) != 0) {
      Log_Warning("KVNCDecodeTightRect: libpng error\n");
      s->failed = true;
      return;
   }
   ReadPngRows(s, origin, fb->stride, first, count);
}


KVNCStatus
EndPng(KVNCDecode *d, KVNCTightPngState *s)
{
   if (setjmp(png_jmpbuf(s->png)) != 0) {
      Log_Warning("KVNCDecodeTightRect: libpng error\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   png_read_end(s->png, NULL);
   return KVNC_STATUS_SUCCESS;
}


/* A new PNG's state, its header read; NULL after a failure (stored and reported). */
KVNCTightPngState *
OpenPng(KVNCDecode *d, const uint8 *image, uint32 length)
{
   if (length < 8) {
      Log_Warning("KVNCDecodeTightRect: PNG update below minimum size.\n");
      KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      return NULL;
   }
   if (png_sig_cmp(image, 0, 8) != 0) {
      Log_Warning("KVNCDecodeTightRect: Trying to decode a PNG update, but the signature "
                  "does not match.\n");
      KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      return NULL;
   }
   /* libpng writes four bytes a pixel. */
   if (d->mode.bitsPerPixel != 32) {
      Log_Warning("KVNCDecodeTightRect: PNG updates need 32 bits per pixel, not %u.\n",
                  (unsigned)d->mode.bitsPerPixel);
      KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      return NULL;
   }
   KVNCTightPngState *s = (KVNCTightPngState *)calloc(1, sizeof *s);
   if (s != NULL) {
      s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, PngError, PngWarning);
   }
   if (s == NULL || s->png == NULL) {
      Log_Warning("KVNCDecodeTightRect: Failed to allocate libpng read_struct.\n");
      free(s);
      KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
      return NULL;
   }
   d->tightPng = s;
   s->info = png_create_info_struct(s->png);
   if (s->info == NULL) {
      Log_Warning("KVNCDecodeTightRect: Failed to allocate libpng info_struct.\n");
      FreePng(d);
      KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
      return NULL;
   }
   s->data = image;
   s->length = length;
   png_set_read_fn(s->png, s, PngReadData);
   if (StartPng(d, s) != KVNC_STATUS_SUCCESS) {
      FreePng(d);
      return NULL;
   }
   return s;
}


/*
 * A PNG rectangle: decoded row by row into the target, in bands across
 * turns when it is larger than a turn's share, libpng's state kept
 * between them.
 */
KVNCStatus
ReadPng(KVNCDecode *d, uint8 *data, uint32 n)
{
   const uint8 *image = data + LENGTH_OFFSET + d->tightLengthBytes;
   KVNCTightPngState *s = d->tightPng;
   if (s == NULL && (s = OpenPng(d, image, d->tightLength)) == NULL) {
      return d->status;
   }
   s->data = image;
   /* At most 65535 rows in seven passes. */
   uint32 steps = s->height * s->passes;
   if (!KVNCDecodeDrawRowBands(d, data, n, ReadPng, steps,
                               PNG_BYTE_WORK * s->width * 4, false, PngBand)) {
      if (!s->failed) {
         return KVNC_STATUS_SUCCESS;
      }
   }
   uint32 drawnWidth = s->width;
   uint32 drawnHeight = s->height;
   KVNCStatus status = s->failed ? KVNCDecodeFail(d, KVNC_STATUS_INTERNAL) : EndPng(d, s);
   FreePng(d);
   if (status != KVNC_STATUS_SUCCESS) {
      d->band = {};
      return status;
   }
   if (drawnWidth > 0 && drawnHeight > 0) {
      KVNCDecodeReportRect(d, d->rect.x, d->rect.y, drawnWidth, drawnHeight);
   }
   return KVNCDecodeRectDone(d);
}


/* The compact length at data: 7, 7 and 8 bits, least significant first. */
void
ReadCompactLength(const uint8 *data, uint32 *length, uint32 *lengthBytes)
{
   uint32 value = data[0] & 0x7F;
   uint32 bytes = 1;
   if ((data[0] & 0x80) != 0) {
      value += (uint32)(data[1] & 0x7F) << 7;
      bytes = 2;
      if ((data[1] & 0x80) != 0) {
         value += (uint32)data[2] << 14;
         bytes = 3;
      }
   }
   *length = value;
   *lengthBytes = bytes;
}


void
FillBand(KVNCDecode *d, const uint8 *data, uint32 first, uint32 rows)
{
   const KVNCRectHeader &r = d->rect;
   uint32 colour = 0xFF000000u | (uint32)data[13] << 16 | (uint32)data[14] << 8 | data[15];
   Raster_FillRect(d->target->pixels, d->target->stride, d->mode.bitsPerPixel / 8, colour, r.x,
                   r.y + first, r.width, rows);
}

}  // namespace


KVNCStatus
KVNCDecodeTightRect_Start(KVNCDecode *d, uint8 *data, uint32 n)
{
   const KVNCRectHeader &r = d->rect;
   if (!KVNCDecodeInsideTarget(d, r.x, r.y, r.width, r.height)) {
      KVNCStatus status = KVNC_PROTOCOL_ERROR(d);
      Log_Info("KVNCDecodeTightRect: Error decoding TightRect\n");
      return status;
   }
   uint32 control = data[LENGTH_OFFSET - 1];
   d->tightControl = control;

   TightKind kind = Classify(r.encoding, control);
   if (kind == TightKind::REFUSED) {
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   if (kind == TightKind::JPEG && d->tightJpeg == NULL) {
      KVNCStatus status = CreateJpegState(d);
      if (status != KVNC_STATUS_SUCCESS) {
         return status;
      }
   }
   if (kind == TightKind::FILL) {
      if (!KVNCDecodeDrawBands(d, data, n, KVNCDecodeTightRect_Start,
                               (uint64)r.width * (d->mode.bitsPerPixel / 8), false, FillBand)) {
         return KVNC_STATUS_SUCCESS;
      }
      KVNCDecodeReportRect(d, r.x, r.y, r.width, r.height);
      return KVNCDecodeRectDone(d);
   }
   ReadCompactLength(data + LENGTH_OFFSET, &d->tightLength, &d->tightLengthBytes);
   if (d->tightLength + d->tightLengthBytes < 3) {
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   KVNCDecodeReadAgain(d, LENGTH_OFFSET + d->tightLengthBytes + d->tightLength,
                       kind == TightKind::PNG ? ReadPng : ReadJpeg);
   return KVNC_STATUS_SUCCESS;
}


uint64
KVNCDecodeTightRect_InflatedBytes(const KVNCDecode *d)
{
   return d->tightJpeg != NULL ? (uint64)d->tightJpeg->zstream.total_out : 0;
}


void
KVNCDecodeTightRect_Destroy(KVNCDecode *d)
{
   /* The replay and the main channel may each be inside a PNG. */
   FreePng(d);
   std::swap(d->tightPng, d->replay.aside.tightPng);
   FreePng(d);
   KVNCTightJpegState *s = d->tightJpeg;
   if (s == NULL) {
      return;
   }
   jpeg_destroy_decompress(&s->cinfo);
   inflateEnd(&s->zstream);
   free(s);
   d->tightJpeg = NULL;
}
