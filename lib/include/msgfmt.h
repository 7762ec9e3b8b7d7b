/*
 * msgfmt.h --
 *
 *    Argument arrays and message formatting. A localisable message is made
 *    in one place from an English format and its arguments and shown later,
 *    possibly in another language whose text names the same arguments in
 *    another order. MsgFmt parses a printf-style format once, captures the
 *    arguments of a variable argument list into a self-contained array of
 *    typed values, and later formats any format string against that array.
 */

#ifndef MSGFMT_H
#define MSGFMT_H

#include <wchar.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type of one captured argument. */
typedef enum MsgFmtArgType {
   MSGFMT_TYPE_NONE = 0,         /* a position that no conversion names */
   MSGFMT_TYPE_INT32 = 1,        /* int */
   MSGFMT_TYPE_INT64 = 2,        /* 64-bit integer */
   MSGFMT_TYPE_PTR32 = 3,        /* 32-bit pointer (accepted, never produced) */
   MSGFMT_TYPE_PTR64 = 4,        /* pointer */
   MSGFMT_TYPE_DOUBLE = 5,       /* double */
   MSGFMT_TYPE_STRING = 6,       /* char string, a copy owned by the array */
   MSGFMT_TYPE_WSTRING16 = 7,    /* 16-bit wide string (never produced) */
   MSGFMT_TYPE_WSTRING32 = 8,    /* wchar_t (UTF-32) string, a copy */
   MSGFMT_TYPE_ERRNO_STRING = 9, /* a string that was an error text */
} MsgFmtArgType;

/* Kinds of the error text of a MSGFMT_TYPE_ERRNO_STRING argument. */
#define MSGFMT_ERROR_KIND_ERRNO 1    /* a POSIX errno text */
#define MSGFMT_ERROR_KIND_WINDOWS 2  /* a Windows error code */

/*
 * One captured argument; entry i of an array holds position i + 1.
 * localText is NULL after capture. The message catalogue may point it at a
 * replacement text, which %s then prints instead of the value; the array
 * does not own that text.
 */
typedef struct MsgFmtArg {
   int32 type;                /* MsgFmtArgType */
   union {
      int32 signed32;
      int64 signed64;
      uint32 unsigned32;
      uint64 unsigned64;
      uint32 ptr32;
      void *ptr;
      double float64;
      char *string8;
      utf16_t *string16;
      wchar_t *string32;
      int32 offset;           /* string offset in the flat-buffer form */
   } v;
   int32 errorKind;           /* MSGFMT_ERROR_KIND_* for type 9 */
   int32 errorCode;           /* the error number of an error text */
   const char *localText;
} MsgFmtArg;

/* Flags reported by MsgFmt_DecodeSpec. */
#define MSGFMT_FLAG_ALT   0x01   /* '#' */
#define MSGFMT_FLAG_ZERO  0x02   /* '0' */
#define MSGFMT_FLAG_MINUS 0x04   /* '-' */
#define MSGFMT_FLAG_SPACE 0x08   /* ' ' */
#define MSGFMT_FLAG_PLUS  0x10   /* '+' */
#define MSGFMT_FLAG_QUOTE 0x20   /* '\'' */

/*
 * Scanner callbacks. The literal callback receives a run of literal text,
 * the conversion callback the position text and the directive text of one
 * conversion (flags, width, precision and size up to and including the
 * conversion letter). A
 * negative result stops the scan and is returned by it.
 */
typedef int MsgFmt_LitFunc(void *clientData, const char *buf, int bufSize);
typedef int MsgFmt_SpecFunc(void *clientData, const char *pos,
                            unsigned int posSize, const char *type,
                            unsigned int typeSize);

/*
 * Capture arguments.
 *
 * MsgFmt_GetArgs parses the format and captures the arguments of the list.
 * On success it stores the array and its count (an absent array output
 * frees the array), sets *error to NULL and, with a buffer, stores the
 * bytes used in *bufSize; the array and its strings then live in the
 * buffer. On failure it returns FALSE and *error receives a message: in the
 * buffer when there is one, otherwise a new string that the caller frees.
 */
Bool MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmtArg **args,
                    int *numArgs, char **error, void *buf, size_t *bufSize);
Bool MsgFmt_GetArgsAlloc(const char *fmt, va_list va, MsgFmtArg **args,
                         int *numArgs, char **error);

/* Copy and release argument arrays. */
MsgFmtArg *MsgFmt_CopyArgs(const MsgFmtArg *copyArgs, int numArgs);
void MsgFmt_FreeArgs(MsgFmtArg *args, int numArgs);

/*
 * Format against an array. When *output is NULL a new buffer is allocated
 * and stored there (the caller frees it); otherwise *output is a buffer of
 * bufSize bytes, filled and truncated silently. The result is the full
 * length of the text, or -1 for a missing or mistyped argument, an
 * unsupported conversion, an allocation failure or an overlong text.
 */
int MsgFmt_FormatArgs(char **output, size_t bufSize, const char *fmt,
                      const MsgFmtArg *args, int numArgs);
int MsgFmt_Snprintf(char *buf, size_t size, const char *fmt,
                    const MsgFmtArg *args, int numArgs);
/* New string, or NULL; *length (optional) is set only on success. */
char *MsgFmt_Asprintf(size_t *length, const char *fmt,
                      const MsgFmtArg *args, int numArgs);
/*
 * The same, failing (NULL) when the text would be longer than maxLength
 * bytes; a field wider than that fails before it is formatted. For
 * formats from outside the program, such as a catalogue's translations.
 */
char *MsgFmt_AsprintfBounded(size_t *length, size_t maxLength, const char *fmt,
                             const MsgFmtArg *args, int numArgs);

/*
 * Walk a format and report its pieces. Returns 0, -2 for a malformed
 * format, or the first negative callback result. The literal callback may
 * be NULL.
 */
int MsgFmt_ScanFormat(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                      void *clientData, const char *fmt);
/* The same for formats in the Windows message style ("%1", "%2!d!"). */
int MsgFmt_ScanWin32Format(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                           void *clientData, const char *fmt);

/*
 * Decode one conversion. The size letter is normalised to one of
 * 0, 'h', 'H' (hh), 'l', 'L' (ll, q, I64), 'j', 't', 'z' (Z, I). Width and
 * precision are -1 when absent. Returns 0, or -2 when it is malformed.
 */
int MsgFmt_DecodeSpec(const char *pos, unsigned int posSize,
                      const char *type, unsigned int typeSize,
                      int *position, int *flags, int *width, int *precision,
                      char *lengthMod, char *conversion);

/*
 * Flat-buffer form of an array whose strings follow it in one block.
 * MsgFmt_ArgsToOffsets turns every string pointer into its offset from the
 * start of the array (0 for NULL); MsgFmt_OffsetString checks and resolves
 * one entry (0, or -1 when the offset does not point to a terminated
 * string inside the block); MsgFmt_OffsetsToArgs turns all offsets back
 * into pointers in place (0, or -1 when any of them fails the check).
 */
void MsgFmt_ArgsToOffsets(MsgFmtArg *args, int numArgs);
int MsgFmt_OffsetString(const MsgFmtArg *args, int numArgs, int idx,
                        const char *bufEnd, const void **str);
int MsgFmt_OffsetsToArgs(MsgFmtArg *args, int numArgs, const char *bufEnd);

#ifdef __cplusplus
}
#endif

#endif /* MSGFMT_H */
