/*
 * kvncUtil.h --
 *
 *    The shared vocabulary of the VNC layer: the status code that nearly
 *    every VNC operation answers, the table of encoding numbers and names
 *    with the rules built on it, the names of the protocol's message types,
 *    and the RFB pixel format with its validation and its conversion into
 *    the decoder's mode record.
 */

#ifndef KVNC_UTIL_H
#define KVNC_UTIL_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes; 1 is success. */
typedef uint32 KVNCStatus;

#define KVNC_STATUS_SUCCESS          1u
#define KVNC_STATUS_NO_MEMORY        2u
#define KVNC_STATUS_BUFFER_TOO_SMALL 3u
#define KVNC_STATUS_RETRY            4u   /* recoverable, will retry */
#define KVNC_STATUS_INTERNAL         5u
#define KVNC_STATUS_NO_CACHE_ROOM    6u
#define KVNC_STATUS_CURSOR_ENCODE    7u

/* The status's log text; "Unknown error" for any other number. */
const char *KVNCStatus_Text(KVNCStatus status);


/*
 * Encodings. The table has KVNC_ENCODING_ROWS rows; the row index numbers
 * the per-encoding switches and disabled flags, so the order is fixed.
 * The product's own numbers all have the high bytes 0x575354.
 */
#define KVNC_ENCODING_ROWS 41

#define KVNC_ENCODING_RAW                 0
#define KVNC_ENCODING_COPYRECT            1
#define KVNC_ENCODING_ZLIB                6
#define KVNC_ENCODING_TIGHT               7
#define KVNC_ENCODING_TIGHTPNG            (-260)
#define KVNC_ENCODING_CURSOR              (-239)
#define KVNC_ENCODING_DESKTOPSIZE         (-223)
#define KVNC_ENCODING_POINTERPOS          (-232)
#define KVNC_ENCODING_LASTRECT            (-224)
#define KVNC_ENCODING_TIGHT_QUALITY_0     (-32)
#define KVNC_ENCODING_TIGHT_QUALITY_9     (-23)
#define KVNC_ENCODING_PRODUCT_MASK        0xFFFFFF00u
#define KVNC_ENCODING_PRODUCT_BASE        0x57535400
#define KVNC_ENCODING_ROPFILL             0x57535400
#define KVNC_ENCODING_JPEG                0x57535413
#define KVNC_ENCODING_H264                0x57535414
#define KVNC_ENCODING_TIGHTPNG_BASE64     0x57535415
#define KVNC_ENCODING_TIGHTDIFFCOMP       0x57535416
#define KVNC_ENCODING_TIGHTDEFLATE        0x57535417
#define KVNC_ENCODING_H264MP4             0x57535418
#define KVNC_ENCODING_H264YUV444          0x57535419
#define KVNC_ENCODING_DEFINECURSOR        0x57535464
#define KVNC_ENCODING_CURSORSTATE         0x57535465
#define KVNC_ENCODING_CURSORPOSITION      0x57535466
#define KVNC_ENCODING_TYPEMATICINFO       0x57535467
#define KVNC_ENCODING_LEDSTATE            0x57535468
#define KVNC_ENCODING_MODECHANGE          0x57535469
#define KVNC_ENCODING_SERVERPUSH          0x57535472
#define KVNC_ENCODING_TSWSERVERCAPS       0x5753547A
#define KVNC_ENCODING_SERVERPUSH2         0x5753547B
#define KVNC_ENCODING_TSWFRAMESTAMP       0x5753547C
#define KVNC_ENCODING_PNGCURSOR           0x5753547D
#define KVNC_ENCODING_UPDATECACHE         0x5753547F
#define KVNC_ENCODING_TOPOLOGYCHANGE      0x57535480
#define KVNC_ENCODING_H264MULTIMON        0x57535481
#define KVNC_ENCODING_TSWUNIFIEDCAPS      0x57535482

/* The row's number and name; FALSE (outputs untouched) past the last row. */
Bool KVNCUtil_EncodingAt(uint32 row, int32 *number, const char **name);
/* The row of a number; KVNC_ENCODING_ROWS when the table lacks it. */
uint32 KVNCUtil_EncodingRow(int32 number);
/* The table's name, else a name of a known number outside it, else "[UNKNOWN]". */
const char *KVNCUtil_EncodingName(int32 number);

/* Encodings whose rectangles carry framebuffer pixels. */
Bool KVNCUtil_IsPixelEncoding(int32 number);
/* Product numbers this client recognises as the product's own. */
Bool KVNCUtil_IsProductEncoding(int32 number);
/* The product's cursor pseudo-encodings (define, state, position). */
Bool KVNCUtil_IsProductCursorEncoding(int32 number);


/*
 * Message-type names, "[UNKNOWN]" for others. The sub-type functions name
 * the product's message 127 sub-types and look only at the low 8 bits.
 */
const char *KVNCUtil_ClientMessageName(uint32 type);
const char *KVNCUtil_ServerMessageName(uint32 type);
const char *KVNCUtil_ClientSubtypeName(uint32 subtype);
const char *KVNCUtil_ServerSubtypeName(uint32 subtype);


/*
 * The RFB pixel format exactly as it travels (16 bytes). The maxima are
 * kept in network byte order, as received.
 */
typedef struct KVNCPixelFormat {
   uint8 bitsPerPixel;
   uint8 depth;
   uint8 bigEndian;
   uint8 trueColor;
   uint16 redMax;       /* network byte order */
   uint16 greenMax;     /* network byte order */
   uint16 blueMax;      /* network byte order */
   uint8 redShift;
   uint8 greenShift;
   uint8 blueShift;
   uint8 padding[3];
} KVNCPixelFormat;

/* Colour kinds of the mode record. */
#define KVNC_COLOR_PALETTE    1u
#define KVNC_COLOR_TRUECOLOR  2u

/* The decoder's description of its framebuffer. */
typedef struct KVNCMode {
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 bitsPerPixel;
   uint32 stride;
   uint32 colorKind;    /* KVNC_COLOR_* */
   uint32 redMask;
   uint32 greenMask;
   uint32 blueMask;
} KVNCMode;

/*
 * Whether the client can take a format: 8 bits per pixel as palette
 * (depth 8) or as the two fixed true-colour layouts (depth 8 with shifts
 * 0/3/6, depth 6 with 4/2/0); depth 15 or 16 at 16 bits; depth 24 at 24 or
 * 32 bits; depth 32 at 32 bits; all but the palette in true colour. The
 * maxima are not looked at.
 */
Bool KVNCUtil_PixelFormatSupported(const KVNCPixelFormat *pixelFormat);

/*
 * Fills the depth, bits per pixel, colour kind and masks of a mode
 * record. FALSE, the record untouched, for a big-endian format, a palette
 * format of another depth than 8, and a true-colour format whose masks do
 * not fit in 32 bits.
 */
Bool KVNCUtil_PixelFormatToMode(const KVNCPixelFormat *pixelFormat, KVNCMode *mode);

/*
 * Whether a true-colour mode lays its channels out as the raster library
 * reads its depth (red high, blue low: 5-5-5, 5-6-5 or 8-8-8); a mode
 * without masks counts as laid out so. Other layouts convert by masks.
 */
Bool KVNCUtil_ModeHasStandardLayout(const KVNCMode *mode);

/*
 * Converts w x h pixels of a true-colour mode into 0xFFRRGGBB by the
 * mode's channel masks, each channel's bits repeated downwards to 8 (as
 * the raster library widens 5- and 6-bit channels).
 */
void KVNCUtil_ConvertByMasks(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                             const KVNCMode *mode, uint32 w, uint32 h);

/* Three info lines describing the format; one line for NULL. */
void KVNCUtil_LogPixelFormat(const KVNCPixelFormat *pixelFormat);

/* The part of a path after its last '/' or '\'. */
const char *KVNCUtil_FileName(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_UTIL_H */
