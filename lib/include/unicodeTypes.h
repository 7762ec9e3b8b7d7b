/*
 * unicodeTypes.h --
 *
 *    Character encodings: their numbers, names and the local encoding.
 */

#ifndef UNICODE_TYPES_H
#define UNICODE_TYPES_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A character encoding. Valid encodings are 0 to 323; the names of all of
 * them are in the encoding table (Unicode_EncodingEnumToName).
 */
typedef int32 StringEncoding;

enum {
   StringEncodingUnknown = -2,       /* result of a failed lookup */
   StringEncodingDefault = -1,       /* the process's local encoding */

   STRING_ENCODING_UNKNOWN = StringEncodingUnknown,
   STRING_ENCODING_DEFAULT = StringEncodingDefault,

   STRING_ENCODING_UTF8 = 0,
   STRING_ENCODING_UTF16_LE = 1,
   STRING_ENCODING_UTF16_BE = 2,
   STRING_ENCODING_UTF16 = 3,        /* byte order from a BOM */
   STRING_ENCODING_UTF32_LE = 4,
   STRING_ENCODING_UTF32_BE = 5,
   STRING_ENCODING_UTF32 = 6,
   STRING_ENCODING_US_ASCII = 7,
   STRING_ENCODING_ISO_8859_1 = 8,
   STRING_ENCODING_WINDOWS_1252 = 35,

   STRING_ENCODING_FIRST = 0,
   STRING_ENCODING_LAST = 323,
};

/* -1 becomes the local encoding; every other value stays. */
StringEncoding Unicode_ResolveEncoding(StringEncoding encoding);

/* The local encoding, worked out once from the current code set. */
StringEncoding Unicode_GetCurrentEncoding(void);

/* The preferred name of an encoding (static text); panics for a value
 * that is not in the table. */
const char *Unicode_EncodingEnumToName(StringEncoding encoding);

/*
 * The encoding that a name stands for: Windows code-page names
 * ("windows-1252"), then exact names, then names compared loosely (letters
 * and digits only, any case). Known but unsupported encodings and unknown
 * names give StringEncodingUnknown.
 */
StringEncoding UnicodeIANALookup(const char *encodingName);

/* TRUE for 0 to 323. */
Bool Unicode_IsEncodingValid(StringEncoding encoding);

#ifdef __cplusplus
}
#endif

#endif /* UNICODE_TYPES_H */
