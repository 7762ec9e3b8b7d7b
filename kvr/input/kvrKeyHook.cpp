/*
 * kvrKeyHook.cpp --
 *
 *    The hooked keys: the user interface lists, in "uiHookedKeys/keylist",
 *    the key combinations it wants to hear of, as entries "scan,mods"
 *    separated by ";" (a PC scan code and a modifier word). Each becomes
 *    a callback binding that writes its entry to "uiHookedKeys/pressed".
 *
 *    The entries' strings are the bindings' arguments, so they must live
 *    as long as the bindings: each read fills one of two banks, and the
 *    other bank is freed only once the new bindings are installed.
 */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

#include "hidKeymap.h"
#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrKeyBindingMgrInt.h"
#include "kvrRemoteVmdb.h"
#include "log.h"

namespace {

/* The modifier word that stands for the hot-key prefix. */
constexpr long HOOK_MODS_PREFIX = 65535;
constexpr uint8 COND_BOTH_UP = 1;
constexpr uint8 COND_ONE_DOWN_OTHER_DONT_CARE = 4;

struct KeyHookBanks {
   std::deque<std::string> bank[2];
   int current = 0;
};

KeyHookBanks banks;


/* Writes the entry that fired to "uiHookedKeys/pressed". */
void
HookedKeyCallback(void *data)
{
   const char *entry = (const char *)data;
   VmdbCtx *ctx;

   KVRLock_Acquire();
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "kvr/uiHookedKeys/pressed/", entry);
      Vmdb_ReleaseCtx(ctx);
   }
   if (ret < 0) {
      Log_Warning("%s failed: ret = %s\n", "KVRKeyHookCallback", Vmdb_ResultText(ret));
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* One number of an entry: decimal, octal or hexadecimal, as "%i" reads it. */
bool
ParseNumber(const char **p, long *out)
{
   char *end;

   errno = 0;
   long v = strtol(*p, &end, 0);
   if (end == *p || errno != 0 || v < 0 || v > 0xFFFF) {
      return false;
   }
   *out = v;
   *p = end;
   return true;
}


bool
ParseEntry(const char *text, long *scan, long *mods)
{
   const char *p = text;

   while (*p == ' ') {
      p++;
   }
   if (!ParseNumber(&p, scan) || *p != ',') {
      return false;
   }
   p++;
   if (!ParseNumber(&p, mods)) {
      return false;
   }
   while (*p == ' ') {
      p++;
   }
   return *p == '\0';
}


/* Turns one entry into a callback record in list 0; FALSE when the list is full. */
bool
AddHookedKey(long scan, long mods)
{
   std::deque<std::string> &bank = banks.bank[banks.current];
   KVRKeyBinding record = {};
   KVRKey key = HIDKeymap_ScancodeToUsage((uint32)scan);

   if (key == 0) {
      Log_Warning("KVRKeyBindingMgr: Hooked key with scan code %#lx, which names no key, "
                  "ignored.\n", scan);
      return true;
   }

   if (bank.size() >= KVR_KEY_HOOK_MAX) {
      Log_Warning("KVRKeyBindingMgr: More than %u hooked keys; the rest are ignored.\n",
                  KVR_KEY_HOOK_MAX);
      return false;
   }
   record.bytes[0] = KVR_BINDING_CALLBACK;
   if (mods == HOOK_MODS_PREFIX) {
      uint8 prefix[4];
      KVR_GetHotkeyPrefix(prefix);
      KVRControlMgr_ConvertHotkeyPrefix(prefix, &record.bytes[1]);
   } else {
      record.bytes[1] = (mods & 0x2) != 0 ? COND_ONE_DOWN_OTHER_DONT_CARE : COND_BOTH_UP;
      record.bytes[2] = (mods & 0x1) != 0 ? COND_ONE_DOWN_OTHER_DONT_CARE : COND_BOTH_UP;
      record.bytes[3] = (mods & 0x4) != 0 ? COND_ONE_DOWN_OTHER_DONT_CARE : COND_BOTH_UP;
      record.bytes[4] = (mods & 0x8) != 0 ? COND_ONE_DOWN_OTHER_DONT_CARE : COND_BOTH_UP;
   }
   record.bytes[5] = KVR_BINDING_LOCK_DONT_CARE;
   record.bytes[6] = KVR_BINDING_LOCK_DONT_CARE;
   record.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
   KVRKeyBinding_SetU32(&record, 8, key);
   record.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;

   char text[32];
   snprintf(text, sizeof text, "%#x,%#x", (unsigned)scan, (unsigned)mods);
   bank.emplace_back(text);
   if (!KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, HookedKeyCallback,
                               (void *)bank.back().c_str(), FALSE)) {
      bank.pop_back();
      return false;
   }
   return true;
}

}  // namespace


void
KVRKeyHook_Read(VmdbCtx *ctx)
{
   char list[KVR_KEY_HOOK_LIST_MAX + 1];

   banks.current ^= 1;
   banks.bank[banks.current].clear();
   if (Vmdb_Get(ctx, "kvr/uiHookedKeys/keylist/", list, sizeof list) < 0) {
      Log_Warning("Unable to get keylist\n");
      return;
   }
   for (char *save = NULL, *entry = strtok_r(list, ";", &save); entry != NULL;
        entry = strtok_r(NULL, ";", &save)) {
      long scan;
      long mods;
      if (!ParseEntry(entry, &scan, &mods)) {
         Log_Warning("KHBKL: Unable to parse keystring at: '%s'\n", entry);
         continue;
      }
      if (!AddHookedKey(scan, mods)) {
         break;
      }
   }
}


void
KVRKeyHook_FreeOtherBank(void)
{
   banks.bank[banks.current ^ 1].clear();
}


void
KVRKeyHook_FreeBanks(void)
{
   banks.bank[0].clear();
   banks.bank[1].clear();
}
