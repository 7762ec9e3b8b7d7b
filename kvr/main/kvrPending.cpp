/*
 * kvrPending.cpp --
 *
 *    Stand-ins that the display program links for calls of the core into
 *    modules that are not part of it yet. Each module, when it arrives,
 *    takes its entries out of this file. Only the program links this file;
 *    the core library and the tests never do.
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
