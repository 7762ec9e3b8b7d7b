/*
 * uncheckedFormat.h --
 *
 *    Brackets for the few calls whose format is deliberately wrong or in
 *    the engine's own dialect (%I64, %Z, a ' flag on every conversion,
 *    out-of-range widths): between UNCHECKED_FORMAT_BEGIN and
 *    UNCHECKED_FORMAT_END the compiler does not check formats.
 */

#ifndef UNCHECKED_FORMAT_H
#define UNCHECKED_FORMAT_H

#if defined(__clang__)
#define UNCHECKED_FORMAT_BEGIN                                  \
   _Pragma("GCC diagnostic push")                               \
   _Pragma("GCC diagnostic ignored \"-Wformat\"")               \
   _Pragma("GCC diagnostic ignored \"-Wformat-security\"")      \
   _Pragma("GCC diagnostic ignored \"-Wformat-zero-length\"")
#else
#define UNCHECKED_FORMAT_BEGIN                                  \
   _Pragma("GCC diagnostic push")                               \
   _Pragma("GCC diagnostic ignored \"-Wformat\"")               \
   _Pragma("GCC diagnostic ignored \"-Wformat-zero-length\"")   \
   _Pragma("GCC diagnostic ignored \"-Wformat-overflow\"")
#endif
#define UNCHECKED_FORMAT_END _Pragma("GCC diagnostic pop")

#endif /* UNCHECKED_FORMAT_H */
