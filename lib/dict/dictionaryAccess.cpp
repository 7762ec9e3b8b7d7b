/*
 * dictionaryAccess.cpp --
 *
 *    The printf-style typed accessors: each builds the entry name from a
 *    format into a 1024-byte buffer and then sets or reads one value. Every
 *    setter and getter comes in three classes: the dictionary's default, the
 *    plain class and the protected class.
 */

#include <stdarg.h>

#include "dictionaryInt.h"
#include "str.h"
#include "util.h"

// Macros stamp out families of variadic functions that format an entry name on the stack and pass
// it, with a type word, to Dictionary_Set or Dictionary_Get. DICT_PUT and DICT_GET each expand to
// three functions that differ only in the class bits ORed into that word. Values cross this
// boundary by address, so the C type and the type word given to a macro have to agree. The name
// buffer counts the terminating NUL, which leaves 1023 bytes for the name itself.
#define DICT_NAME_SIZE 1024

/* The name from a format; a longer one is cut at a UTF-8 boundary. */
#define DICT_NAME_FROM_FMT(name, fmt)                \
   char name[DICT_NAME_SIZE];                        \
   do {                                              \
      va_list args_;                                 \
      va_start(args_, fmt);                          \
      Str_Vsnprintf(name, sizeof name, fmt, args_);  \
      va_end(args_);                                 \
   } while (0)

// Dictionary_Set receives the address of the parameter, so for the string kinds it gets a pointer
// to a char pointer, and for the others a pointer to the number itself.
#define DICT_PUT_ONE(fn, ctype, typeWord)                            \
   void                                                              \
   fn(Dictionary *dict, ctype value, const char *fmt, ...)           \
   {                                                                 \
      DICT_NAME_FROM_FMT(name, fmt);                                 \
      Dictionary_Set(dict, &value, (typeWord), name);                \
   }

// The kind is pasted into the function name: DICT_PUT(Int, int32, DICT_TYPE_INT) defines
// Dictionary_PutIntFmt, Dictionary_PutIntPlainFmt and Dictionary_PutIntProtectedFmt, the second
// with DICT_TYPE_INT | DICT_CLASS_PLAIN.
#define DICT_PUT(kind, ctype, type)                                          \
   DICT_PUT_ONE(Dictionary_Put##kind##Fmt, ctype, type)                      \
   DICT_PUT_ONE(Dictionary_Put##kind##PlainFmt, ctype,                       \
                (type) | DICT_CLASS_PLAIN)                                   \
   DICT_PUT_ONE(Dictionary_Put##kind##ProtectedFmt, ctype,                   \
                (type) | DICT_CLASS_PROTECTED)

// The result is dereferenced as ctype without a test, so a ctype that does not match typeWord
// would misread the value. It is copied out before the function returns, because defaultValue,
// whose address is handed over, dies with the call.
#define DICT_GET_ONE(fn, ctype, typeWord)                                    \
   ctype                                                                     \
   fn(Dictionary *dict, ctype defaultValue, const char *fmt, ...)            \
   {                                                                         \
      DICT_NAME_FROM_FMT(name, fmt);                                         \
      return *(const ctype *)Dictionary_Get(dict, &defaultValue, (typeWord), \
                                            name);                           \
   }

#define DICT_GET(kind, ctype, type)                                          \
   DICT_GET_ONE(Dictionary_Get##kind##Fmt, ctype, type)                      \
   DICT_GET_ONE(Dictionary_Get##kind##PlainFmt, ctype,                       \
                (type) | DICT_CLASS_PLAIN)                                   \
   DICT_GET_ONE(Dictionary_Get##kind##ProtectedFmt, ctype,                   \
                (type) | DICT_CLASS_PROTECTED)

/* Strings come back as a new copy owned by the caller. */
#define DICT_GET_STRING_ONE(fn, typeWord)                                    \
   char *                                                                    \
   fn(Dictionary *dict, const char *defaultValue, const char *fmt, ...)      \
   {                                                                         \
      DICT_NAME_FROM_FMT(name, fmt);                                         \
      return Util_StrdupOrPanic(                                             \
         *(char *const *)Dictionary_Get(dict, &defaultValue, (typeWord),     \
                                        name));                              \
   }

// These expand to whole function definitions, hence no semicolons. Text and String share a C type
// and differ only in the type word.
DICT_PUT(Text, const char *, DICT_TYPE_TEXT)
DICT_PUT(String, const char *, DICT_TYPE_STRING)
DICT_PUT(Bool, Bool, DICT_TYPE_BOOL)
DICT_PUT(Int, int32, DICT_TYPE_INT)
DICT_PUT(Int64, int64, DICT_TYPE_INT64)
DICT_PUT(Double, double, DICT_TYPE_DOUBLE)

DICT_GET_STRING_ONE(Dictionary_GetStringFmt, DICT_TYPE_STRING)
DICT_GET_STRING_ONE(Dictionary_GetStringPlainFmt,
                    DICT_TYPE_STRING | DICT_CLASS_PLAIN)
DICT_GET_STRING_ONE(Dictionary_GetStringProtectedFmt,
                    DICT_TYPE_STRING | DICT_CLASS_PROTECTED)
DICT_GET(Bool, Bool, DICT_TYPE_BOOL)
DICT_GET(Int, int32, DICT_TYPE_INT)
DICT_GET(Int64, int64, DICT_TYPE_INT64)
DICT_GET(Double, double, DICT_TYPE_DOUBLE)

Bool
Dictionary_UnsetFmt(Dictionary *dict, const char *fmt, ...)
{
   // The macro declares the array called name in this scope, so it can appear only once per
   // function, and fmt must be the last named parameter for va_start.
   DICT_NAME_FROM_FMT(name, fmt);
   return Dictionary_Unset(dict, name);
}

// The chosen string is duplicated, so the caller frees the result, as with the string getters.
char *
Dictionary_GetEnumFmt(Dictionary *dict, const char *defaultValue,
                      const char *const *choices, const char *fmt, ...)
{
   DICT_NAME_FROM_FMT(name, fmt);
   return Util_StrdupOrPanic(Dictionary_GetEnum(dict, defaultValue, choices,
                                                name, NULL));
}
