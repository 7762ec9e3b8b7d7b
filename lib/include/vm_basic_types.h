/*
 * vm_basic_types.h --
 *
 *    Basic types, Booleans and small macros used by every module.
 */

#ifndef VM_BASIC_TYPES_H
#define VM_BASIC_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <sys/types.h>

typedef char Bool;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;


typedef uintptr_t VA;
typedef char32_t utf32;
typedef uint16 utf16_t;

#define MAX_INT32  INT32_MAX
#define MIN_INT32  INT32_MIN
#define MAX_UINT32 UINT32_MAX
#define MAX_INT64  INT64_MAX
#define MIN_INT64  INT64_MIN
#define MAX_UINT64 UINT64_MAX

#ifndef ARRAYSIZE
#define ARRAYSIZE(a) (sizeof (a) / sizeof *(a))
#endif

#ifndef MIN
#define MIN(a, b) ((a) < (b) ? (a) : (b))
#endif
#ifndef MAX
#define MAX(a, b) ((a) > (b) ? (a) : (b))
#endif

#define UNUSED_PARAM(x) (void)(x)

#define LIKELY(x)   __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

#define NORETURN __attribute__((__noreturn__))

/*
 * Marks a printf-style function: argument fmtIndex (counting from 1) is the
 * format and the values start at firstArg (0 for a va_list), so that the
 * compiler checks every call's arguments against its format.
 */
#define PRINTF_LIKE(fmtIndex, firstArg) \
   __attribute__((__format__(__printf__, fmtIndex, firstArg)))

#define CSIZE_OF(type, field) sizeof(((type *)0)->field)

#endif /* VM_BASIC_TYPES_H */
