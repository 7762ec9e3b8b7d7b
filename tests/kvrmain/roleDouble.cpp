/*
 * Answers the role's two calls from one global record of atomics that tests share.
 */
#include "kvrRole.h"
#include "roleDouble.h"

RoleDouble roleDouble;

void
KVRRole_CheckHostEvents(Bool flush)
{
   roleDouble.hostEventChecks++;
   if (flush) {
      roleDouble.flushedChecks++;
   }
}


Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return roleDouble.allowUnsafe ? TRUE : FALSE;
}
