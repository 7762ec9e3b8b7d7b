/*
 * vmdbDispatchPending.cpp --
 *
 *    The context dispatcher's lifecycle, until callback registration is
 *    part of the tree: a woken context clears its wake-up so the next
 *    commit can wake it again, and a release requested meanwhile is
 *    completed here. Without registrations there is nothing to deliver.
 *    The callback code replaces this file.
 */

#include "vmdbCtxInt.h"

using namespace vmdbdb;

int
VmdbCtxDispatch(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   VmdbCtxState *s = ctx->state;

   {
      DbLock lock(db);
      s->hasNotifications = 0;
      uint32 expected = 0;
      __atomic_compare_exchange_n(&s->dispatchState, &expected, 1, FALSE,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      s->signalled = 0;
      if (expected == 2 || __atomic_load_n(&s->dispatchState, __ATOMIC_ACQUIRE) == 2) {
         lock.Release();
         VmdbCtxCompleteRelease(ctx);
         return 0;
      }
   }
   s->dispatchDepth++;
   /* Registrations are delivered here. */
   if (--s->dispatchDepth != 0) {
      return 1;
   }
   {
      DbLock lock(db);
      s->wakePending = 0;
      if (s->hasNotifications) {
         s->hasNotifications = 0;
         s->wakePending = 1;
         VmdbCtxSignal(db, s);
      }
   }
   uint32 expected = 1;
   if (!__atomic_compare_exchange_n(&s->dispatchState, &expected, 0, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      VmdbCtxCompleteRelease(ctx);
      return 0;
   }
   return 1;
}
