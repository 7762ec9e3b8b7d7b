/*
 * vm_assert.h --
 *
 *    Assertion forms. Each one ends the process through Panic with a fixed
 *    text, the source path relative to the source tree and the line.
 */

#ifndef VM_ASSERT_H
#define VM_ASSERT_H

#include "panic.h"

#define VERIFY(cond)                                                   \
   do {                                                                \
      if (UNLIKELY(!(cond))) {                                         \
         Panic("VERIFY %s:%d\n", __FILE__, __LINE__);                  \
      }                                                                \
   } while (0)

#define VERIFY_BUG(bug, cond)                                          \
   do {                                                                \
      if (UNLIKELY(!(cond))) {                                         \
         Panic("VERIFY %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug)); \
      }                                                                \
   } while (0)

#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
#define NOT_REACHED()     Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)

/* Growth of a buffer inside an operation compiled into its callers failed. */
#define ASSERT_MEM_ALLOC(cond)                                         \
   do {                                                                \
      if (UNLIKELY(!(cond))) {                                         \
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);               \
      }                                                                \
   } while (0)

/* Checks that only debug builds make. */
#ifdef NDEBUG
#define ASSERT(cond) ((void)0)
#else
#define ASSERT(cond) VERIFY(cond)
#endif

#endif /* VM_ASSERT_H */
