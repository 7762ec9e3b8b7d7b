/*
 * hostKeyDouble.cpp --
 *
 *    A recording stand-in for the X layer's host-key injection, so that
 *    the input tests see what would be typed into the host, in order with
 *    the fake core's calls.
 */

#include "fakeCore.h"
#include "kvrX.h"

void
KVRX_InjectHostKey(uint32 usage, Bool press)
{
   FakeCore_Record("KVRX_InjectHostKey(0x%x,%d)", usage, press);
}
