/*
 * The display core's configuration asks its role about unsafe features;
 * the fixed-function emulation's tests run without a role.
 */

#include "kvrRole.h"

Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return FALSE;
}
