/*
 * kvrHostKey.cpp --
 *
 *    Send-host-keys bindings. Each entry of the table is installed as a
 *    callback mapping of the remapper; when it fires (on the poll loop),
 *    the entry's output modifiers and key are typed into the host X
 *    server, after a hard ungrab when the binding asks for one. While a
 *    console grab holds the input and the configuration requires an
 *    ungrab first, nothing is typed: the keys would go to the grabbing
 *    window itself.
 */

#include <algorithm>
#include <iterator>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrGrab.h"
#include "kvrHostKey.h"
#include "kvrInputState.h"
#include "kvrX.h"
#include "log.h"
#include "vm_assert.h"

namespace {

constexpr uint32 LOG_DEBUG1 = LOG_LEVEL_WORD(LOG_MODULE_KVR_INPUT, LOG_LEVEL_DEBUG + 1);

struct HostKeyEntry {
   KVRRemapperHandle handle;
   uint8 outModifiers;
   KVRKey outKey;
   bool ungrabFirst;
   bool used;
};

HostKeyEntry hostKeys[KVR_HOST_KEY_MAX_BINDINGS];

/* The order in which output modifiers go down; they come up in reverse. */
constexpr KVRKey INJECT_ORDER[8] = {
   KVR_KEY_LEFT_CONTROL, KVR_KEY_RIGHT_CONTROL, KVR_KEY_LEFT_ALT, KVR_KEY_RIGHT_ALT,
   KVR_KEY_LEFT_SHIFT,   KVR_KEY_RIGHT_SHIFT,   KVR_KEY_LEFT_GUI, KVR_KEY_RIGHT_GUI,
};


void
Inject(void *data)
{
   const HostKeyEntry *e = (const HostKeyEntry *)data;

   KVRLock_Acquire();
   if (e->ungrabFirst) {
      KVR_Ungrab(TRUE);
   }
   if (!(kvrConfig.kvr_requireUngrabToInjectHostKeys && KVR_IsConsoleGrabbed())) {
      KVRKey pressed[8];
      int count = 0;
      for (KVRKey mod : INJECT_ORDER) {
         if ((e->outModifiers & KVR_MODIFIER_BIT(mod)) != 0) {
            KVRX_InjectHostKey(mod, TRUE);
            pressed[count++] = mod;
         }
      }
      KVRX_InjectHostKey(e->outKey, TRUE);
      KVRX_InjectHostKey(e->outKey, FALSE);
      while (count > 0) {
         KVRX_InjectHostKey(pressed[--count], FALSE);
      }
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}

}  // namespace


void
KVRHostKey_PowerOn(void)
{
   Log_Level(LOG_DEBUG1, "KVRHostKey: Powering on KVRHostKey\n");
}


void
KVRHostKey_PowerOff(void)
{
   for (HostKeyEntry &e : hostKeys) {
      if (e.used) {
         KVRRemapper_RemoveMapping(e.handle);
         e = HostKeyEntry();
      }
   }
}


KVRRemapperHandle
KVRHostKey_AddBinding(const uint8 modifierStates[4], const uint32 lockStates[3],
                      KVRKey triggerKey, uint8 outModifiers, KVRKey outKey, Bool notConsuming,
                      Bool ungrabFirst)
{
   HostKeyEntry *e = std::find_if(std::begin(hostKeys), std::end(hostKeys),
                                  [](const HostKeyEntry &h) { return !h.used; });
   VERIFY(e != std::end(hostKeys));

   e->outModifiers = outModifiers;
   e->outKey = outKey;
   e->ungrabFirst = ungrabFirst != FALSE;
   e->used = true;
   e->handle = KVRRemapper_AddCallbackMapping(modifierStates, lockStates, triggerKey,
                                              KVR_INPUT_KEYBOARD, FALSE, Inject, e,
                                              !notConsuming);
   return e->handle;
}


void
KVRHostKey_RemoveBinding(KVRRemapperHandle handle)
{
   for (HostKeyEntry &e : hostKeys) {
      if (e.used && e.handle == handle) {
         KVRRemapper_RemoveMapping(handle);
         e = HostKeyEntry();
         return;
      }
   }
}
