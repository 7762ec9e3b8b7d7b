/*
 * The display core asks its role about unsafe features and host events;
 * the fuzz targets of the VNC layer run without a role.
 */

#include "kvrRole.h"

void
KVRRole_CheckHostEvents(Bool flush)
{
   (void)flush;
}


Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return FALSE;
}
