/*
 * vmdbDbInt.h --
 *
 *    Helpers the database's own files share: typed offsets, the database
 *    lock as a scope, and values cut for log lines.
 */

#ifndef VMDB_DB_INT_H
#define VMDB_DB_INT_H

#include <string.h>

#include "vmdbInt.h"

namespace vmdbdb {

template <typename T>
inline T *
At(const MemPool *pool, MemPoolOffset offset)
{
   return (T *)MemPool_Addr(pool, offset);
}

/* The database lock around a scope; it may be let go for a while. */
class DbLock {
public:
   explicit DbLock(VmdbDb *db) : db_(db) { VmdbDb_Lock(db_); }
   ~DbLock()
   {
      if (held_) {
         VmdbDb_Unlock(db_);
      }
   }
   void Release()
   {
      VmdbDb_Unlock(db_);
      held_ = false;
   }
   void Take()
   {
      VmdbDb_Lock(db_);
      held_ = true;
   }
   DbLock(const DbLock &) = delete;
   DbLock &operator=(const DbLock &) = delete;

private:
   VmdbDb *db_;
   bool held_ = true;
};

/* A value for a log line: at most 80 characters, "..." when it was longer. */
struct CutValue {
   int len;
   const char *text;
   const char *more;
};

inline CutValue
Cut(const char *value)
{
   constexpr size_t kValueCut = 80;
   const char *v = value == NULL ? "" : value;
   size_t n = strlen(v);
   return {(int)MIN(n, kValueCut), v, n > kValueCut ? "..." : ""};
}

}

#endif /* VMDB_DB_INT_H */
