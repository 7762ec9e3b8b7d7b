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
 * One string argument converted to the local encoding for the length of a
 * call. A NULL argument stays NULL and counts as converted. On failure
 * errno is ERANGE; otherwise errno is what it was before. Destruction keeps
 * errno.
 */
class PosixLocalArg {
public:
   explicit PosixLocalArg(const char *utf8)
   {
      int saved = errno;
      if (utf8 != nullptr) {
         mLocal = PosixToLocal(utf8);
         if (mLocal == nullptr) {
            errno = ERANGE;
            mOk = false;
            return;
         }
      }
      errno = saved;
   }
   ~PosixLocalArg()
   {
      int saved = errno;
      free(mLocal);
      errno = saved;
   }
   PosixLocalArg(const PosixLocalArg &) = delete;
   PosixLocalArg &operator=(const PosixLocalArg &) = delete;

   bool Ok() const { return mOk; }
   char *Get() const { return mLocal; }
   operator char *() const { return mLocal; }

private:
   char *mLocal = nullptr;
   bool mOk = true;
};

/* The same for a NULL-terminated string array. */
class PosixLocalList {
public:
   explicit PosixLocalList(char *const *list)
   {
      int saved = errno;
      if (list != nullptr) {
         mLocal = PosixListToLocal(list);
         if (mLocal == nullptr) {
            errno = ERANGE;
            mOk = false;
            return;
         }
      }
      errno = saved;
   }
   ~PosixLocalList() { PosixFreeList(mLocal); }
   PosixLocalList(const PosixLocalList &) = delete;
   PosixLocalList &operator=(const PosixLocalList &) = delete;

   bool Ok() const { return mOk; }
   operator char **() const { return mLocal; }

private:
   char **mLocal = nullptr;
   bool mOk = true;
};

#endif /* POSIX_INT_H */
