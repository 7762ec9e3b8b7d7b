/*
 * posixInt.h --
 *
 *    Conversions between UTF-8 and the local encoding shared by the POSIX
 *    wrappers and the host-information code that starts programs.
 */

#ifndef POSIX_INT_H
#define POSIX_INT_H

#include <errno.h>
#include <stdlib.h>

#include "vm_basic_types.h"

/*
 * A new string in the local encoding; NULL when utf8 is NULL or cannot be
 * represented.
 */
char *PosixToLocal(const char *utf8);
/* A new UTF-8 string of local text (length -1: NUL-terminated). */
char *PosixFromLocal(const char *local, ssize_t length);
/*
 * A new NULL-terminated array of new local strings; NULL when any entry
 * cannot be represented (or list is NULL).
 */
char **PosixListToLocal(char *const *list);
/* Frees such an array and its strings, keeping errno. */
void PosixFreeList(char **list);

/*
 * An argument converted to the local encoding for the length of a call:
 * Convert makes the local form, Release frees it keeping errno. A NULL
 * argument stays NULL and counts as converted. On failure errno is ERANGE;
 * otherwise errno is what it was before. Destruction keeps errno.
 */
template <typename Local, typename Utf8, Local (*Convert)(Utf8),
          void (*Release)(Local)>
class PosixLocal {
public:
   explicit PosixLocal(Utf8 utf8)
   {
      int saved = errno;
      if (utf8 != nullptr) {
         mLocal = Convert(utf8);
         if (mLocal == nullptr) {
            errno = ERANGE;
            mOk = false;
            return;
         }
      }
      errno = saved;
   }
   ~PosixLocal() { Release(mLocal); }
   PosixLocal(const PosixLocal &) = delete;
   PosixLocal &operator=(const PosixLocal &) = delete;

   bool Ok() const { return mOk; }
   Local Get() const { return mLocal; }
   operator Local() const { return mLocal; }

private:
   Local mLocal = nullptr;
   bool mOk = true;
};

/* Frees a string, keeping errno. */
static inline void
PosixFreeString(char *s)
{
   int saved = errno;
   free(s);
   errno = saved;
}

/* One string argument. */
using PosixLocalArg = PosixLocal<char *, const char *, PosixToLocal,
                                 PosixFreeString>;

/* A NULL-terminated string array. */
using PosixLocalList = PosixLocal<char **, char *const *, PosixListToLocal,
                                  PosixFreeList>;

#endif /* POSIX_INT_H */
