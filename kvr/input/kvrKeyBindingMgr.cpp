/*
 * kvrKeyBindingMgr.cpp --
 *
 *    The key-binding manager: three lists of binding records, handed as
 *    one to the console manager, and their local installation into the
 *    stages of the input chain. Bindings come from the database's binding
 *    tree, else from the hooked-key list with the built-in hot-key
 *    bindings, else (once the user interface has taken over) from the
 *    control channel.
 *
 *    Whatever comes from outside (database, hooked-key list, control
 *    channel, a connected console) is checked here: a full list, an
 *    unknown action or condition, or a callback id that names nothing is
 *    refused with a warning and the rest applies.
 */

#include <string.h>

#include <string>
#include <vector>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrHostKey.h"
#include "kvrKeyBindingMgrInt.h"
#include "kvrModifierFilters.h"
#include "kvrRemapper.h"
#include "kvrRemoteVmdb.h"
#include "kvrRenderRecord.h"
#include "kvrRole.h"
#include "log.h"
#include "pollLoop.h"
#include "vm_assert.h"
#include "vmdbPoll.h"

namespace {

constexpr uint32 LOG_DEBUG1 = LOG_LEVEL_WORD(LOG_MODULE_KVR_INPUT, LOG_LEVEL_DEBUG + 1);
constexpr uint32 BINDING_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
// The work item that InvokeCallback schedules once it has put an action on the pending list.
constexpr uint32 DEFERRED_QUEUED_ACTIONS = 11;
constexpr uint32 VMDB_CALLBACK_FLAGS = VMDB_CB_SUBTREE | VMDB_CB_COLLECT;

constexpr char PATH_BINDINGS[] = "kvr/keyboard/keyBindings/";
constexpr char PATH_ONE_TO_ONE[] = "kvr/keyboard/oneToOneKeyBindings/";
constexpr char PATH_EAT_KEYS[] = "kvr/keyboard/eatKeys/";
constexpr char PATH_NOTIFY_UI[] = "kvr/keyboard/notifyUIEvent/";
constexpr char PATH_KEYLIST[] = "kvr/uiHookedKeys/keylist/";
/* What the database callbacks watch: the binding arrays and the eat keys. */
constexpr char WATCH_PATH_BINDINGS[] = "kvr/keyboard/keyBindings/#/";
constexpr char WATCH_PATH_ONE_TO_ONE[] = "kvr/keyboard/oneToOneKeyBindings/#/";

/* The user values of the database registrations. */
enum VmdbWatch : uint64 {
   WATCH_BINDINGS = 1,
   WATCH_ONE_TO_ONE = 2,
   WATCH_EAT_KEYS = 3,
   // Registered and unregistered apart from the other three, because the key list is watched only
   // while hooked-key mode lasts.
   WATCH_KEYLIST = 4,
};

// Keys are packed as in DbReader::GetKey, usage code in the upper 16 bits and usage page in the
// lower: code 0x2C on page 0x07 gives 0x2C0007.
constexpr KVRKey KEY_SPACE = 0x2c0007;
constexpr KVRKey KEY_INSERT = 0x490007;
constexpr KVRKey KEY_R = 0x150007;
constexpr KVRKey KEY_DELETE = 0x4c0007;
constexpr KVRKey KEY_N = 0x110007;
constexpr KVRKey KEY_KEYPAD_0 = 0x620007;
constexpr KVRKey KEY_KEYPAD_DOT = 0x630007;

/* Kinds of applied entries. */
enum AppliedType {
   APPLIED_SUBSTITUTION = 0,
   APPLIED_ONE_TO_ONE = 1,
   APPLIED_HOST_KEY = 2,
   APPLIED_CALLBACK = 3,
   APPLIED_QUOTE = 4,
};

// The function and argument behind a callback record. The record itself carries just a number, so
// these stay here and ActiveCallback finds them again. With queued set, the callback goes through
// the pending list instead of a poll callback.
struct StagedCallback {
   KVRKeyBindingCallback function;
   void *argument;
   bool queued;
};

// records and staged grow while a list is being built; active is the copy of staged that the last
// Apply took. Ids are looked up in active, so a binding that is still installed keeps its callback
// while its list is cleared and refilled.
struct BindingList {
   std::vector<KVRKeyBinding> records;
   std::vector<StagedCallback> staged;
   std::vector<StagedCallback> active;
};

// A record decoded into what the input stages take. Install fills in handle for the types that
// have one, and RemoveInstalled needs it to undo the entry.
struct Applied {
   AppliedType type;
   uint8 modifierStates[4];
   uint32 lockStates[3];
   KVRKey trigger;          /* the from key of a substitution */
   uint32 stateType;
   uint8 outModifiers;
   KVRKey outKey;           /* the to key of a substitution */
   bool allowDelay;
   bool ungrabFirst;
   uint32 id;
   KVRKeyBindingCallback callback;
   void *argument;
   bool queued;
   KVRRemapperHandle handle;
};

// Holds copies of the function and argument, so a queued action can still run after an Apply has
// replaced the active callbacks.
struct PendingAction {
   KVRKeyBindingCallback function;
   void *argument;
};

struct KeyBindingMgr {
   bool powered = false;
   // True from power-on until ClearInputMappings hands list 0 to the control channel. It also
   // decides, when a binding fires, which way the user interface is told.
   bool databaseBindings = false;
   bool hookedKeyMode = false;
   // True while Apply hands the records to the console manager. ApplyRecords then collects entries
   // and leaves their installation to Apply.
   bool applying = false;
   BindingList lists[KVR_BINDING_NUM_LISTS];
   // What is installed at present, in installation order; this is the sole record from which it
   // can be taken out again.
   std::vector<Applied> applied;
   std::vector<PendingAction> pending;
   VmdbCtx *ctx = NULL;
   VmdbPoll *poll = NULL;
};

// All state of the manager. Power-on, a failed power-on and power-off each assign a fresh object,
// so a new field needs a default that means "off".
KeyBindingMgr mgr;


/* Modifier condition names and numbers, with their match states. */
struct Condition {
   // A condition's number in a record is its place in the table plus one, so entries must not be
   // reordered or inserted in the middle.
   const char *name;
   // Read against the names, 0x01 and 0x04 demand left and right down, 0x02 and 0x08 leave left
   // and right open, and 0x10 lets the two sides trade places. leftDownRightDontCare is thus 0x01
   // | 0x08 = 0x09.
   uint8 matchState;
};

constexpr Condition CONDITIONS[] = {
   { "bothUp", 0x00 },
   { "bothDown", 0x05 },
   { "bothDontCare", 0x0A },
   { "oneDownOtherDontCare", 0x16 },
   { "oneDownOtherUp", 0x14 },
   { "oneDontCareOtherUp", 0x18 },
   { "leftDownRightUp", 0x01 },
   { "leftDownRightDontCare", 0x09 },
   { "leftDontCareRightUp", 0x02 },
   { "rightDownLeftUp", 0x04 },
   { "rightDownLeftDontCare", 0x06 },
   { "rightDontCareLeftUp", 0x08 },
};

/* Output-modifier bytes 13-20 as modifier-byte bits. */
constexpr uint8 OUT_MODIFIER_BITS[8] = { 0x01, 0x10, 0x04, 0x40, 0x02, 0x20, 0x08, 0x80 };
// Runs parallel to OUT_MODIFIER_BITS: entry i belongs to record byte 13 + i. For example rControl
// is entry 1, record byte 14, modifier bit 0x10.
constexpr const char *OUT_MODIFIER_NAMES[8] = { "lControl", "rControl", "lAlt", "rAlt",
                                                "lShift", "rShift", "lGui", "rGui" };
/* The eat keys in the order of the modifier byte. */
constexpr const char *EAT_KEY_NAMES[8] = { "lControl", "lShift", "lAlt", "lGui",
                                           "rControl", "rShift", "rAlt", "rGui" };


// The comparison is exact and case-sensitive, and number stays untouched when nothing matches.
// "bothDown" is the second entry and yields 2; an empty name matches nothing.
bool
ConditionByName(const char *name, uint8 *number)
{
   for (size_t i = 0; i < ARRAYSIZE(CONDITIONS); i++) {
      if (strcmp(CONDITIONS[i].name, name) == 0) {
         *number = (uint8)(i + 1);
         return true;
      }
   }
   return false;
}


bool
LockByName(const char *name, uint8 *number)
{
   // The order gives the record's lock numbers: "on" is 1, "off" 2 and "dontCare" 3.
   static const char *const names[] = { "on", "off", "dontCare" };
   for (size_t i = 0; i < ARRAYSIZE(names); i++) {
      if (strcmp(names[i], name) == 0) {
         *number = (uint8)(i + 1);
         return true;
      }
   }
   return false;
}


/* Record conditions (control, alt, shift, gui) as match states (Control, Shift, Alt, GUI). */
bool
ConvertConditions(const uint8 conditions[4], uint8 states[4])
{
   // Indices 1 and 2 cross because the record has alt before shift and the stages have shift
   // before alt. Conditions 2,1,3,1 become states 0x05,0x0A,0x00,0x00. On failure the states may
   // be partly written, so the caller must drop them.
   return KVRKeyBindingMgr_ConditionToMatchState(conditions[0], &states[0]) &&
          KVRKeyBindingMgr_ConditionToMatchState(conditions[2], &states[1]) &&
          KVRKeyBindingMgr_ConditionToMatchState(conditions[1], &states[2]) &&
          KVRKeyBindingMgr_ConditionToMatchState(conditions[3], &states[3]);
}


/* Record lock conditions 1 on, 2 off, 3 either as the stages' 1, 2, 0. */
void
ConvertLocks(const uint8 locks[3], uint32 states[3])
{
   for (int i = 0; i < 3; i++) {
      // A lock byte other than on or off becomes 0, either state, so an unknown lock number does
      // not cause a record to be refused.
      states[i] = locks[i] == KVR_BINDING_LOCK_ON ? 1 : locks[i] == KVR_BINDING_LOCK_OFF ? 2 : 0;
   }
}


void
LogVmdbFailure(const char *function, VmdbResult ret)
{
   Log_Warning("%s failed: ret = %s\n", function, Vmdb_ResultText(ret));
}


// Puts the callback on the main poll loop with a delay of 0, so it runs from there and not inside
// the key handling that fired the binding.
void
RegisterPollCallback(KVRKeyBindingCallback function, void *argument)
{
   Poll_AddCallback(POLL_CS_MAIN, BINDING_POLL_FLAGS, function, argument, POLL_REALTIME, 0,
                    NULL);
}


/* The callbacks of fired bindings. */

void
NotifyUICallback(void *data)
{
   // The number travels in the pointer value itself, so there is no memory behind data to read or
   // free.
   uint32 value = (uint32)(uintptr_t)data;

   // Tested when the binding fires, not when it was added, so a binding follows a change of owner
   // that happened in between.
   if (mgr.databaseBindings) {
      VmdbCtx *ctx;
      VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, PATH_NOTIFY_UI, (int32)value);
         // Released inside this branch because a context exists only when the allocation
         // succeeded.
         Vmdb_ReleaseCtx(ctx);
      }
      if (ret < 0) {
         LogVmdbFailure("KVRKeyBindingMgrNotifyUICallback", ret);
      }
   } else {
      KVRLock_Acquire();
      KVRControlMgr_NotifyIMCallback(value);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   }
}


void
ConsoleHardUngrabCallback(void *data)
{
   (void)data;
   // This runs from the poll loop, outside any key handling of this manager, and so takes the lock
   // itself.
   KVRLock_Acquire();
   KVRConsoleMgr_HardUngrab();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* Lists. */

bool
ListFull(const BindingList &l, bool withCallback)
{
   // A callback binding takes a slot in both vectors, so both must have room before Append changes
   // either.
   return l.records.size() >= KVR_BINDING_LIST_MAX ||
          (withCallback && l.staged.size() >= KVR_BINDING_LIST_MAX);
}


// The record arrives by value, so the id is written into the list's copy and not into the
// caller's.
void
Append(KVRKeyBinding record, uint32 list, KVRKeyBindingCallback function, void *argument,
       bool queued, bool withCallback)
{
   BindingList &l = mgr.lists[list];

   if (withCallback) {
      // The id is list * 100 + index: the fourth callback of list 1 gets 103. It must be computed
      // before the push, while the size is still the new index. Indices have to stay below 100, or
      // an id would name an entry of the next list.
      KVRKeyBinding_SetU32(&record, 13, list * 100 + (uint32)l.staged.size());
      l.staged.push_back({ function, argument, queued });
   }
   l.records.push_back(record);
}


void
ZeroList(uint32 list)
{
   // The active callbacks are left alone, since the bindings installed from them stay in the
   // stages until the next Apply.
   mgr.lists[list].records.clear();
   mgr.lists[list].staged.clear();
}


/* Database reading. */

struct DbReader {
   VmdbCtx *ctx;
   // The first failure sticks. Later reads still run and mostly yield their defaults, and
   // ForEachElement stops once the current element is done.
   VmdbResult error = VMDB_S_OK;
   bool readSome = false;

   std::string Get(const std::string &path)
   {
      char buf[256] = "";
      VmdbResult ret = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      // Keeps the first error, so the log names the original cause and not one that followed from
      // it.
      if (ret < 0 && error >= 0) {
         error = ret;
      }
      return buf;
   }
   int32 GetInt(const std::string &path)
   {
      int32 v = 0;
      VmdbResult ret = Vmdb_GetInt(ctx, path.c_str(), &v);
      if (ret < 0 && error >= 0) {
         error = ret;
      }
      return v;
   }
   bool GetBool(const std::string &path)
   {
      Bool v = FALSE;
      VmdbResult ret = Vmdb_GetBool(ctx, path.c_str(), &v);
      if (ret < 0 && error >= 0) {
         error = ret;
      }
      return v != FALSE;
   }
   KVRKey GetKey(const std::string &path, const char *page = "usagePage/",
                 const char *code = "usageCode/")
   {
      // The masks keep each half within its 16 bits, so a negative or oversized number cannot
      // spill into the other half.
      uint32 p = (uint32)GetInt(path + page) & 0xFFFF;
      uint32 c = (uint32)GetInt(path + code) & 0xFFFF;
      return (c << 16) | p;
   }
};


/*
 * Fills the trigger part of a record (bytes 1-12, 1-8 for a quote chord)
 * from an element's "keyBinding/". FALSE, with a warning, for an unknown
 * condition name.
 */
bool
ReadTrigger(DbReader *r, const std::string &element, KVRKeyBinding *record, bool quote)
{
   std::string kb = element + "keyBinding/";

   if (r->GetBool(kb + "useHotkeyMods/")) {
      uint8 prefix[4];
      KVR_GetHotkeyPrefix(prefix);
      // The prefix is copied in at reading time, so a later change of the hot-key prefix reaches
      // this binding only when the list is rebuilt.
      KVRControlMgr_ConvertHotkeyPrefix(prefix, &record->bytes[1]);
   } else {
      static const char *const names[4] = { "control/", "alt/", "shift/", "gui/" };
      for (int i = 0; i < 4; i++) {
         std::string name = r->Get(kb + names[i]);
         // The names are read in the order control, alt, shift, gui, which puts them in bytes 1 to
         // 4 as ConvertConditions expects them. A failed read that leaves the name empty ends up
         // here as an unknown condition.
         if (!ConditionByName(name.c_str(), &record->bytes[1 + i])) {
            Log_Warning("KVRKeyBindingMgr: Unknown modifier condition '%s' in %s; "
                        "binding ignored.\n", name.c_str(), element.c_str());
            return false;
         }
      }
   }
   KVRKey key = r->GetKey(kb);
   // A quote chord has neither lock conditions nor a device, so its key sits at byte 5, where the
   // other types keep their first lock.
   if (quote) {
      KVRKeyBinding_SetU32(record, 5, key);
      return true;
   }
   static const char *const locks[3] = { "numLock/", "capsLock/", "scrollLock/" };
   for (int i = 0; i < 3; i++) {
      std::string name = r->Get(kb + locks[i]);
      if (!LockByName(name.c_str(), &record->bytes[5 + i])) {
         Log_Warning("KVRKeyBindingMgr: Unknown lock condition '%s' in %s; binding ignored.\n",
                     name.c_str(), element.c_str());
         return false;
      }
   }
   KVRKeyBinding_SetU32(record, 8, key);
   // Whatever is not exactly "mouse" counts as the keyboard, an empty value included.
   record->bytes[12] = r->Get(kb + "triggerDevice/") == "mouse" ? KVR_BINDING_DEVICE_MOUSE
                                                               : KVR_BINDING_DEVICE_KEYBOARD;
   return true;
}


// Kept out of ReadTrigger because the flag's place depends on the type: byte 25 for key output,
// byte 17 for callbacks.
bool
AllowDelay(DbReader *r, const std::string &element)
{
   return r->GetBool(element + "keyBinding/allowDelayMods/");
}


void
ReadOutput(DbReader *r, const std::string &subtree, KVRKeyBinding *record)
{
   for (int i = 0; i < 8; i++) {
      // Bytes 13 to 20 hold one flag per modifier and the output key follows in bytes 21 to 24.
      record->bytes[13 + i] = r->GetBool(subtree + OUT_MODIFIER_NAMES[i] + "/") ? 1 : 0;
   }
   KVRKeyBinding_SetU32(record, 21, r->GetKey(subtree));
}


/* Reads one element of the binding tree into list 0. */
void
ReadBinding(DbReader *r, const std::string &element)
{
   // Starts zeroed, so bytes that a branch does not fill read as "no" later on.
   KVRKeyBinding record = {};
   std::string action = r->Get(element + "action/");

   if (action == "sendGuestKeys" || action == "sendHostKeys") {
      bool host = action == "sendHostKeys";
      record.bytes[0] = host ? KVR_BINDING_HOST_KEYS : KVR_BINDING_GUEST_KEYS;
      if (!ReadTrigger(r, element, &record, false)) {
         return;
      }
      // The output subtree bears the action's own name, such as "action/sendGuestKeys/".
      std::string out = element + "action/" + action + "/";
      ReadOutput(r, out, &record);
      record.bytes[25] = AllowDelay(r, element) ? 1 : 0;
      if (host) {
         record.bytes[26] = r->GetBool(out + "ungrabFirst/") ? 1 : 0;
      }
      // The result is not needed: a full list is reported by the call itself, and the remaining
      // elements are still read.
      KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE);
   } else if (action == "notifyUI") {
      record.bytes[0] = KVR_BINDING_CALLBACK;
      if (!ReadTrigger(r, element, &record, false)) {
         return;
      }
      // Byte 17 and not 13, because Append writes the callback id into bytes 13 to 16.
      record.bytes[17] = AllowDelay(r, element) ? 1 : 0;
      uint32 value = (uint32)r->GetInt(element + "action/notifyUI/");
      KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, NotifyUICallback,
                             (void *)(uintptr_t)value, FALSE);
   } else if (action == "setQuote") {
      record.bytes[0] = KVR_BINDING_QUOTE;
      if (!ReadTrigger(r, element, &record, true)) {
         return;
      }
      KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE);
   } else {
      Log_Warning("KVRKeyBindingMgr: Unknown action '%s' in %s; binding ignored.\n",
                  action.c_str(), element.c_str());
   }
}


void
ReadSubstitution(DbReader *r, const std::string &element)
{
   KVRKeyBinding record = {};

   record.bytes[0] = KVR_BINDING_SUBSTITUTION;
   // A substitution has no conditions: bytes 1 to 4 are the key it replaces, 5 to 8 the key it
   // gives and 9 the device.
   KVRKeyBinding_SetU32(&record, 1, r->GetKey(element, "fromUsagePage/", "fromUsageCode/"));
   KVRKeyBinding_SetU32(&record, 5, r->GetKey(element, "toUsagePage/", "toUsageCode/"));
   record.bytes[9] = r->Get(element + "triggerDevice/") == "mouse" ? KVR_BINDING_DEVICE_MOUSE
                                                                  : KVR_BINDING_DEVICE_KEYBOARD;
   KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE);
}


/* Calls read for every element of an array below the root; stops at an error. */
template <typename Read>
void
ForEachElement(DbReader *r, const char *tree, Read read)
{
   char cur[VMDB_MAX_PATH];
   char next[VMDB_MAX_PATH];
   VmdbResult ret;

   // The search starts at the "#" pattern of the array; after that, each path found is the
   // starting point for the next one.
   snprintf(cur, sizeof cur, "%s#/", tree);
   // The error is tested first, so a tree is not walked at all after a failure in the one before
   // it.
   while (r->error >= 0 && (ret = Vmdb_NextElement(r->ctx, cur, next)) == VMDB_S_OK) {
      // Set before the element is read, so a tree whose elements are all refused still counts as
      // present and does not lead to hooked-key mode.
      r->readSome = true;
      read(r, std::string(next));
      snprintf(cur, sizeof cur, "%s", next);
   }
   // The order of the tests matters: when an earlier error kept the loop from running, ret was
   // never set and must not be looked at.
   if (r->error >= 0 && ret < 0) {
      r->error = ret;
   }
}


void AddRecordToggleBinding(void);

/*
 * Rebuilds list 0 from the database tree. TRUE when some element was read
 * (or an error came after reading had begun), FALSE when the tree is
 * missing, unreadable or empty.
 */
bool
BuildFromDatabase(void)
{
   // Once the control channel owns list 0 the tree is not read. The list stays as it is, and a
   // change in the database merely leads to the same bindings being applied again.
   if (!mgr.databaseBindings) {
      return true;
   }
   // Emptied before anything that can fail, so after an error the list holds no leftovers of the
   // previous tree.
   ZeroList(KVR_BINDING_LIST_MAIN);

   DbReader r;
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &r.ctx);
   if (ret < 0) {
      LogVmdbFailure("KVRKeyBindingMgrBuildVmdbMappingList", ret);
      return false;
   }
   ret = Vmdb_LockCtx(r.ctx);
   if (ret >= 0) {
      // Both trees go into the same list under one lock, bindings first, so when the list fills up
      // the substitutions are the ones refused.
      ForEachElement(&r, PATH_BINDINGS, ReadBinding);
      ForEachElement(&r, PATH_ONE_TO_ONE, ReadSubstitution);
      Vmdb_UnlockCtx(r.ctx);
      ret = r.error;
   }
   if (ret < 0) {
      // The elements read before the error stay in the list; the failure is only logged.
      LogVmdbFailure("KVRKeyBindingMgrBuildVmdbMappingList", ret);
   }
   Vmdb_ReleaseCtx(r.ctx);
   // Added even when no element was read. Should power-on then turn to hooked keys,
   // BuildHookedKeys empties the list first, so the binding does not appear twice.
   AddRecordToggleBinding();
   return r.readSome;
}


void
ReadEatKeys(void)
{
   Bool eat[8] = {};
   VmdbCtx *ctx;
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);

   if (ret >= 0) {
      // All or nothing: the first failed read ends the loop, and the keys read so far are cleared
      // below, so a partial set is not passed on.
      for (int i = 0; i < 8 && ret >= 0; i++) {
         std::string path = std::string(PATH_EAT_KEYS) + EAT_KEY_NAMES[i] + "/";
         ret = Vmdb_GetBool(ctx, path.c_str(), &eat[i]);
      }
      Vmdb_ReleaseCtx(ctx);
   }
   if (ret < 0) {
      LogVmdbFailure("KVRKeyBindingMgrEatKeysChangedLocked", ret);
      memset(eat, 0, sizeof eat);
   }
   KVRConsoleMgr_SetEatKeys(eat);
}


/*
 * The built-in hot-key bindings of hooked-key mode, in list 0 behind the
 * hooked keys; a list that the hooked keys filled refuses them with a
 * warning like any other binding.
 */
void
AddBuiltInBindings(void)
{
   uint8 prefix[4];
   uint8 conditions[4];
   uint32 disabled = KVR_GetDisabledHotkeys();

   KVR_GetHotkeyPrefix(prefix);
   KVRControlMgr_ConvertHotkeyPrefix(prefix, conditions);

   // Each direction needs its own substitution, so swapping Alt and GUI on both sides takes four
   // records.
   if (kvrConfig.kvr_keyboard_swapAltKey) {
      static const KVRKey swaps[4][2] = {
         { KVR_KEY_LEFT_ALT, KVR_KEY_LEFT_GUI }, { KVR_KEY_RIGHT_ALT, KVR_KEY_RIGHT_GUI },
         { KVR_KEY_LEFT_GUI, KVR_KEY_LEFT_ALT }, { KVR_KEY_RIGHT_GUI, KVR_KEY_RIGHT_ALT },
      };
      for (const auto &s : swaps) {
         KVRKeyBinding record = {};
         record.bytes[0] = KVR_BINDING_SUBSTITUTION;
         KVRKeyBinding_SetU32(&record, 1, s[0]);
         KVRKeyBinding_SetU32(&record, 5, s[1]);
         record.bytes[9] = KVR_BINDING_DEVICE_KEYBOARD;
         KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE);
      }
   }

   KVRKeyBinding quote = {};
   quote.bytes[0] = KVR_BINDING_QUOTE;
   // These are already condition numbers, converted from the prefix above, so they can be copied
   // straight into bytes 1 to 4.
   memcpy(&quote.bytes[1], conditions, 4);
   KVRKeyBinding_SetU32(&quote, 5, KEY_SPACE);
   KVRKeyBindingMgrTryAdd(&quote, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE);

   /* Prefix + key to Left Control + Left Alt + output, Num Lock off for the keypad. */
   auto guestKeys = [&conditions](KVRKey trigger, bool numLockOff, KVRKey out) {
      KVRKeyBinding record = {};
      record.bytes[0] = KVR_BINDING_GUEST_KEYS;
      memcpy(&record.bytes[1], conditions, 4);
      // The keypad keys act as Insert and Delete only with Num Lock off; with it on, the prefix
      // and the digit must not trigger the binding.
      record.bytes[5] = numLockOff ? KVR_BINDING_LOCK_OFF : KVR_BINDING_LOCK_DONT_CARE;
      record.bytes[6] = KVR_BINDING_LOCK_DONT_CARE;
      record.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
      KVRKeyBinding_SetU32(&record, 8, trigger);
      record.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
      // ConvertRecord turns bytes 13 and 15 into modifier bits 0x01 and 0x04, so the output goes
      // out with modifiers 0x05.
      record.bytes[13] = 1;   /* left control */
      record.bytes[15] = 1;   /* left alt */
      KVRKeyBinding_SetU32(&record, 21, out);
      KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE);
   };
   if ((disabled & KVR_HOTKEY_DISABLE_INSERT) == 0) {
      guestKeys(KEY_INSERT, false, KEY_DELETE);
      guestKeys(KEY_KEYPAD_0, true, KEY_KEYPAD_DOT);
   }
   if ((disabled & KVR_HOTKEY_DISABLE_DELETE) == 0) {
      guestKeys(KEY_DELETE, false, KEY_DELETE);
      guestKeys(KEY_KEYPAD_DOT, true, KEY_KEYPAD_DOT);
   }
   // The release chord needs both: it must not be disabled, and ungrabbing the keyboard must be
   // allowed at the time the list is built.
   if ((disabled & KVR_HOTKEY_DISABLE_ESCAPE) == 0 && KVR_GetAllowKeyboardUngrab()) {
      KVRKeyBinding record = {};
      record.bytes[0] = KVR_BINDING_CALLBACK;
      memcpy(&record.bytes[1], conditions, 4);
      record.bytes[5] = KVR_BINDING_LOCK_DONT_CARE;
      record.bytes[6] = KVR_BINDING_LOCK_DONT_CARE;
      record.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
      KVRKeyBinding_SetU32(&record, 8, KVR_KEY_ESCAPE);
      record.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
      KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, ConsoleHardUngrabCallback, NULL,
                             FALSE);
   }
}


void
ToggleRecordingCallback(void *)
{
   KVRRenderRecord_ToggleRequest();
}


/*
 * With recordHotKey, the hot-key prefix with R toggles the recording of
 * rendering operations. The delay stage never holds it back.
 */
void
AddRecordToggleBinding(void)
{
   if (!kvrConfig.recordHotKey) {
      return;
   }
   uint8 prefix[4];
   KVRKeyBinding record = {};
   KVR_GetHotkeyPrefix(prefix);
   record.bytes[0] = KVR_BINDING_CALLBACK;
   KVRControlMgr_ConvertHotkeyPrefix(prefix, &record.bytes[1]);
   // Byte 17 stays 0 from the initializer; ConvertRecord reads it as allowDelay, which is how the
   // binding keeps out of the delay stage.
   record.bytes[5] = KVR_BINDING_LOCK_DONT_CARE;
   record.bytes[6] = KVR_BINDING_LOCK_DONT_CARE;
   record.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
   KVRKeyBinding_SetU32(&record, 8, KEY_R);
   record.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
   KVRKeyBindingMgrTryAdd(&record, KVR_BINDING_LIST_MAIN, ToggleRecordingCallback, NULL,
                          FALSE);
}


void
RegisterKeylist(void)
{
   VmdbResult ret = Vmdb_RegisterCallback(mgr.ctx, PATH_KEYLIST, VMDB_CALLBACK_FLAGS,
                                          WATCH_KEYLIST);
   // A failure is logged and nothing more: the hooked keys read so far still work, but changes to
   // the key list go unnoticed.
   if (ret < 0) {
      Log_Warning("Vmdb_RegisterCallback(keylist) failed: %d\n", ret);
   }
}


void
UnregisterKeylist(void)
{
   Vmdb_UnregisterCallback(mgr.ctx, PATH_KEYLIST, WATCH_KEYLIST);
}


/* Hooked-key mode: list 0 is the hooked keys and the built-in bindings. */
void
BuildHookedKeys(void)
{
   ZeroList(KVR_BINDING_LIST_MAIN);
   // The order sets priority when space runs out: hooked keys first, then the built-in bindings,
   // and the record toggle last.
   KVRKeyHook_Read(mgr.ctx);
   AddBuiltInBindings();
   AddRecordToggleBinding();
}


void
RebuildFromDatabase(void)
{
   KVRLock_Acquire();
   // Remembered because the flag is cleared before the banks can be freed. A change in the binding
   // trees ends hooked-key mode until the next power-on, which is the one place that sets it.
   bool wasHooked = mgr.hookedKeyMode;
   if (wasHooked) {
      UnregisterKeylist();
   }
   mgr.hookedKeyMode = false;
   BuildFromDatabase();
   KVRKeyBindingMgr_Apply();
   // The banks go only after Apply has taken the hooked-key bindings out of the stages; PowerOff
   // keeps the same order.
   if (wasHooked) {
      KVRKeyHook_FreeBanks();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


bool
HasValueChange(VmdbUpdate *changes)
{
   // Without a change list there is nothing to judge by, so a change is assumed; rebuilding once
   // too often does no harm to the result.
   if (changes == NULL) {
      return true;
   }
   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      if (u->action == VMDB_ACTION_SET) {
         return true;
      }
   }
   return false;
}


void
OnDatabaseChange(void *data, uint64 userValue, VmdbUpdate *changes, VmdbCallbackRecord *record)
{
   (void)data;
   (void)record;
   // The registrations are made before powered is set, so a notice that arrives during power-on is
   // dropped; PowerOn reads the trees itself afterwards.
   if (!mgr.powered) {
      return;
   }
   switch (userValue) {
   case WATCH_BINDINGS:
   case WATCH_ONE_TO_ONE:
      // Takes the lock on its own, unlike the other cases, which take it here.
      RebuildFromDatabase();
      break;
   case WATCH_EAT_KEYS:
      KVRLock_Acquire();
      ReadEatKeys();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      break;
   case WATCH_KEYLIST:
      // An update without a set action does not cause a rebuild, nor does one that arrives after
      // hooked-key mode has ended.
      if (mgr.hookedKeyMode && HasValueChange(changes)) {
         KVRLock_Acquire();
         KVRKeyBindingMgr_Rebuild();
         MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      }
      break;
   default:
      break;
   }
}


// The order must follow the VmdbWatch values, because PowerOn and PowerOff use WATCH_BINDINGS + i
// as the user value: the eat keys at index 2 get 1 + 2 = 3.
const char *const WATCHED_PATHS[] = { WATCH_PATH_BINDINGS, WATCH_PATH_ONE_TO_ONE,
                                      PATH_EAT_KEYS };


/* Removes everything installed locally. */
void
RemoveInstalled(void)
{
   for (const Applied &a : mgr.applied) {
      switch (a.type) {
      case APPLIED_SUBSTITUTION:
         // A substitution has no handle; it is undone by mapping the key to itself, and so is the
         // Num Lock suppression that Apply adds.
         KVRInputMapping_Set(a.stateType, a.trigger, a.trigger);
         break;
      case APPLIED_ONE_TO_ONE:
      case APPLIED_CALLBACK:
         KVRRemapper_RemoveMapping(a.handle);
         break;
      case APPLIED_HOST_KEY:
         KVRHostKey_RemoveBinding(a.handle);
         break;
      case APPLIED_QUOTE: {
         uint8 none[4] = {};
         KVRChordFilter_SetChord(FALSE, none, 0);
         break;
      }
      }
   }
   mgr.applied.clear();
}


void
Install(Applied *a)
{
   // Takes the entry by pointer because the handle is written back into it; installing a copy
   // would leave RemoveInstalled without the handle.
   switch (a->type) {
   case APPLIED_SUBSTITUTION:
      KVRInputMapping_Set(a->stateType, a->trigger, a->outKey);
      break;
   case APPLIED_ONE_TO_ONE:
      a->handle = KVRRemapper_AddOneToOneMapping(a->modifierStates, a->lockStates, a->trigger,
                                                 a->stateType, a->outModifiers, a->outKey);
      break;
   case APPLIED_HOST_KEY:
      // The device and allowDelay of a host-key record have no effect: neither is passed on here,
      // and UpdateDelayableMods skips this type.
      a->handle = KVRHostKey_AddBinding(a->modifierStates, a->lockStates, a->trigger,
                                        a->outModifiers, a->outKey, FALSE, a->ungrabFirst);
      break;
   case APPLIED_CALLBACK:
      a->handle = KVRRemapper_AddCallbackMapping(a->modifierStates, a->lockStates, a->trigger,
                                                 a->stateType, a->queued, a->callback,
                                                 a->argument, TRUE);
      break;
   case APPLIED_QUOTE:
      KVRChordFilter_SetChord(TRUE, a->modifierStates, a->trigger);
      break;
   }
}


/* The active callback an id names, or NULL. */
const StagedCallback *
ActiveCallback(uint32 id)
{
   // The reverse of the numbering in Append: id 103 is entry 3 of list 1.
   uint32 list = id / 100;
   uint32 index = id % 100;

   // The list number must be tested first, since the second test already indexes with it. The
   // pointer returned is good until the next Apply replaces the active callbacks.
   if (list >= KVR_BINDING_NUM_LISTS || index >= mgr.lists[list].active.size()) {
      return NULL;
   }
   return &mgr.lists[list].active[index];
}


/* Converts one record into an applied entry; FALSE, with a warning, when it does not convert. */
bool
ConvertRecord(const KVRKeyBinding *r, Applied *a)
{
   *a = Applied();
   uint8 type = r->bytes[0];

   // Handled ahead of the condition check because bytes 1 to 4 are part of a key here and would be
   // refused as conditions.
   if (type == KVR_BINDING_SUBSTITUTION) {
      a->type = APPLIED_SUBSTITUTION;
      a->trigger = KVRKeyBinding_GetU32(r, 1);
      a->outKey = KVRKeyBinding_GetU32(r, 5);
      a->stateType = r->bytes[9] == KVR_BINDING_DEVICE_MOUSE ? KVR_INPUT_POINTER
                                                             : KVR_INPUT_KEYBOARD;
      return true;
   }
   // The range test relies on the substitution having the lowest type number and the quote chord
   // the highest.
   if (type < KVR_BINDING_SUBSTITUTION || type > KVR_BINDING_QUOTE ||
       !ConvertConditions(&r->bytes[1], a->modifierStates)) {
      Log_Warning("KVRKeyBindingMgr: Binding of type %u with conditions %u,%u,%u,%u "
                  "ignored.\n", type, r->bytes[1], r->bytes[2], r->bytes[3], r->bytes[4]);
      return false;
   }
   if (type == KVR_BINDING_QUOTE) {
      a->type = APPLIED_QUOTE;
      a->trigger = KVRKeyBinding_GetU32(r, 5);
      return true;
   }
   ConvertLocks(&r->bytes[5], a->lockStates);
   a->trigger = KVRKeyBinding_GetU32(r, 8);
   a->stateType = r->bytes[12] == KVR_BINDING_DEVICE_MOUSE ? KVR_INPUT_POINTER
                                                           : KVR_INPUT_KEYBOARD;
   if (type == KVR_BINDING_CALLBACK) {
      a->type = APPLIED_CALLBACK;
      a->id = KVRKeyBinding_GetU32(r, 13);
      a->allowDelay = r->bytes[17] != 0;
      // Looked up among the active callbacks, so a newly staged one is found only because Apply
      // copies staged to active before it hands the records over.
      const StagedCallback *cb = ActiveCallback(a->id);
      if (cb == NULL) {
         Log_Warning("KVRKeyBindingMgr: Binding with callback id %u that names no callback "
                     "ignored.\n", a->id);
         return false;
      }
      a->callback = cb->function;
      a->argument = cb->argument;
      a->queued = cb->queued;
      return true;
   }
   a->type = type == KVR_BINDING_HOST_KEYS ? APPLIED_HOST_KEY : APPLIED_ONE_TO_ONE;
   for (int i = 0; i < 8; i++) {
      if (r->bytes[13 + i] != 0) {
         // Builds on the zero that the reset at the top put there.
         a->outModifiers |= OUT_MODIFIER_BITS[i];
      }
   }
   a->outKey = KVRKeyBinding_GetU32(r, 21);
   a->allowDelay = r->bytes[25] != 0;
   // Byte 26 has a meaning for host keys alone and is ignored in a guest-key record.
   a->ungrabFirst = type == KVR_BINDING_HOST_KEYS && r->bytes[26] != 0;
   return true;
}


/* The configured tristate of a modifier (by its bit) and the role's answer. */
bool
ModifierMayDelay(uint8 bit)
{
   // Ordered like the modifier byte, so the bit's position is the index: 0x10 has position 4,
   // right Control. The argument must have a bit set, as counting the trailing zeros of 0 is
   // undefined.
   const int32 tristates[8] = {
      kvrConfig.kvr_keyboard_canDelayLControl, kvrConfig.kvr_keyboard_canDelayLShift,
      kvrConfig.kvr_keyboard_canDelayLAlt,     kvrConfig.kvr_keyboard_canDelayLGui,
      kvrConfig.kvr_keyboard_canDelayRControl, kvrConfig.kvr_keyboard_canDelayRShift,
      kvrConfig.kvr_keyboard_canDelayRAlt,     kvrConfig.kvr_keyboard_canDelayRGui,
   };
   int32 t = tristates[__builtin_ctz(bit)];
   if (t == 1) {
      return true;
   }
   if (t == 0) {
      return false;
   }
   // Neither 1 nor 0 means the configuration leaves the choice open, and the role decides.
   return (KVRRole_GetDelayableMods() & bit) != 0;
}

}  // namespace


Bool
KVRKeyBindingMgr_ConditionToMatchState(uint8 condition, uint8 *state)
{
   // Valid numbers start at 1, so a record whose conditions were left at zero is refused. Number 2
   // gives 0x05, and state is not written on failure.
   if (condition < 1 || condition > ARRAYSIZE(CONDITIONS)) {
      return FALSE;
   }
   *state = CONDITIONS[condition - 1].matchState;
   return TRUE;
}


Bool
KVRKeyBindingMgrTryAdd(const KVRKeyBinding *record, uint32 list, KVRKeyBindingCallback function,
                       void *argument, Bool queued)
{
   // A wrong list number is the caller's mistake and stops here, whereas a full list can come from
   // outside data and is answered with FALSE. The binding takes effect with the next Apply, not
   // with this call.
   VERIFY(list < KVR_BINDING_NUM_LISTS);
   bool withCallback = function != NULL;
   if (ListFull(mgr.lists[list], withCallback)) {
      Log_Warning("KVRKeyBindingMgr: Binding list %u is full (%u bindings); binding of type %u "
                  "ignored.\n", list, KVR_BINDING_LIST_MAX, record->bytes[0]);
      return FALSE;
   }
   Append(*record, list, function, argument, queued != FALSE, withCallback);
   return TRUE;
}


void
KVRKeyBindingMgr_AddBinding(const KVRKeyBinding *record, uint32 list)
{
   VERIFY(list < KVR_BINDING_NUM_LISTS);
   // For callers that know there is room: a full list is a broken precondition here, where TryAdd
   // would warn and go on.
   VERIFY(!ListFull(mgr.lists[list], false));
   Append(*record, list, NULL, NULL, false, false);
}


void
KVRKeyBindingMgr_AddCallbackBinding(KVRKeyBinding *record, uint32 list,
                                    KVRKeyBindingCallback function, void *argument, Bool queued)
{
   VERIFY(list < KVR_BINDING_NUM_LISTS);
   VERIFY(!ListFull(mgr.lists[list], true));
   Append(*record, list, function, argument, queued != FALSE, true);
   // Append worked on a copy, so the id it assigned is copied back for the caller to see.
   KVRKeyBinding_SetU32(record, 13, KVRKeyBinding_GetU32(&mgr.lists[list].records.back(), 13));
}


void
KVRKeyBindingMgr_ClearList(uint32 list)
{
   // An unknown list number is ignored here, without the VERIFY of the adding functions.
   if (list >= KVR_BINDING_NUM_LISTS) {
      return;
   }
   ZeroList(list);
   KVRKeyBindingMgr_Apply();
}


void
KVRKeyBindingMgr_Apply(void)
{
   // Without power the lists can still be filled, but PowerOn starts from an empty manager and
   // does not keep them.
   if (!mgr.powered) {
      return;
   }
   // The old entries must come out first, since ApplyRecords and the code below append to the same
   // vector that holds their handles.
   RemoveInstalled();

   std::vector<KVRKeyBinding> all;
   for (BindingList &l : mgr.lists) {
      // Must come before the records are handed over, or the ids in them would be looked up among
      // the previous callbacks.
      l.active = l.staged;
      all.insert(all.end(), l.records.begin(), l.records.end());
   }
   mgr.applying = true;
   // Records that come back through ApplyRecords during this call are just collected, so that the
   // delayable modifiers can be worked out over the whole set before anything is installed.
   KVRConsoleMgr_SetInputMappings(all.data(), (uint32)all.size());
   mgr.applying = false;

   if (kvrConfig.kvr_keyboard_suppressNumlocks) {
      Applied a = {};
      a.type = APPLIED_SUBSTITUTION;
      a.stateType = KVR_INPUT_KEYBOARD;
      a.trigger = KVR_KEY_NUM_LOCK;
      // Mapping Num Lock to key 0 is what suppresses it.
      a.outKey = 0;
      mgr.applied.push_back(a);
   }
   if (kvrConfig.kvr_keyboard_enableHotkeyNumlockBinding) {
      Applied a = {};
      a.type = APPLIED_ONE_TO_ONE;
      // The prefix is used directly as match states, so this entry skips the conversion to
      // conditions and back. The lock states stay 0, which means either.
      KVR_GetHotkeyPrefix(a.modifierStates);
      a.trigger = KEY_N;
      a.stateType = KVR_INPUT_KEYBOARD;
      a.outKey = KVR_KEY_NUM_LOCK;
      a.allowDelay = true;
      mgr.applied.push_back(a);
   }
   // Needs the finished set, including the two entries added above, and runs before the first of
   // them is installed.
   KVRKeyBindingMgr_UpdateDelayableMods();
   for (Applied &a : mgr.applied) {
      Install(&a);
   }
}


void
KVRKeyBindingMgr_ApplyRecords(const KVRKeyBinding *records, uint32 count)
{
   // Marks where the new entries begin. Those before it may already be installed, and installing
   // them twice would overwrite the handles needed to remove them.
   size_t first = mgr.applied.size();

   for (uint32 i = 0; i < count; i++) {
      Applied a;
      if (ConvertRecord(&records[i], &a)) {
         mgr.applied.push_back(a);
      }
   }
   if (!mgr.applying && mgr.powered) {
      /* Outside an apply (a console that went away, say): install at once. */
      KVRKeyBindingMgr_UpdateDelayableMods();
      for (size_t i = first; i < mgr.applied.size(); i++) {
         Install(&mgr.applied[i]);
      }
   }
}


void
KVRKeyBindingMgr_UpdateDelayableMods(void)
{
   if (!mgr.powered) {
      return;
   }
   uint8 candidates = 0;

   for (const Applied &a : mgr.applied) {
      // Modifiers are candidates only when an installed binding uses them and allows the delay.
      if ((a.type != APPLIED_ONE_TO_ONE && a.type != APPLIED_CALLBACK) || !a.allowDelay) {
         continue;
      }
      for (int pair = 0; pair < 4; pair++) {
         // 0x15 covers the bits that demand a key down. State 0x14 in pair 0 passes and adds 0x11,
         // both Control keys; 0x0A, both open, gives 0 and adds nothing. Both sides are added even
         // when the binding names one.
         if ((a.modifierStates[pair] & 0x15) != 0) {
            candidates |= (uint8)((1u << pair) | (0x10u << pair));
         }
      }
   }
   // With a GUI key-up delay configured, both GUI keys become candidates even if no binding uses
   // them.
   if (KVR_GetGUIKeyUpDelay() != 0) {
      candidates |= KVR_MODIFIER_BIT(KVR_KEY_LEFT_GUI) | KVR_MODIFIER_BIT(KVR_KEY_RIGHT_GUI);
   }

   uint8 delayable = 0;
   for (int n = 0; n < 8; n++) {
      uint8 bit = (uint8)(1u << n);
      if ((candidates & bit) == 0) {
         continue;
      }
      // Bit n stands for usage 0xE0 + n: n = 2 is 0xE2, left Alt.
      KVRKey key = ((0xE0u + (uint32)n) << 16) | KVR_KEY_PAGE_KEYBOARD;
      // What counts is the key the modifier turns into. With Alt and GUI swapped, left Alt is
      // judged by the setting for left GUI, but the bit reported stays that of left Alt. One
      // substitution is followed, the first that matches.
      for (const Applied &a : mgr.applied) {
         if (a.type == APPLIED_SUBSTITUTION && a.trigger == key) {
            key = a.outKey;
            break;
         }
      }
      // A modifier replaced by an ordinary key, or suppressed with key 0, is not delayed.
      if (KVR_KEY_IS_MODIFIER(key) && ModifierMayDelay(KVR_MODIFIER_BIT(key))) {
         delayable |= bit;
      }
   }
   // Called even when the result is 0, so that an earlier set does not stay in force.
   KVRDelayedModFilter_SetDelayableMods(delayable);
}


void
KVRKeyBindingMgr_AddInputMapping(const KVRKeyBinding *record)
{
   uint8 type = record->bytes[0];

   if (type < KVR_BINDING_SUBSTITUTION || type > KVR_BINDING_QUOTE) {
      Log_Warning("KVRKeyBindingMgr: Input mapping of unknown type %u ignored.\n", type);
      return;
   }
   if (type == KVR_BINDING_CALLBACK) {
      // On arrival bytes 13 to 16 hold the number to report to the user interface, not an id. It
      // is saved as the callback argument before Append puts the id there: value 42 in a list with
      // two callbacks becomes argument 42 under id 2.
      uint32 value = KVRKeyBinding_GetU32(record, 13);
      KVRKeyBinding copy = *record;
      if (!KVRKeyBindingMgrTryAdd(&copy, KVR_BINDING_LIST_MAIN, NotifyUICallback,
                                  (void *)(uintptr_t)value, FALSE)) {
         return;
      }
   } else if (!KVRKeyBindingMgrTryAdd(record, KVR_BINDING_LIST_MAIN, NULL, NULL, FALSE)) {
      // A refused record changes nothing, so the installed bindings can stay as they are.
      return;
   }
   KVRKeyBindingMgr_Apply();
}


void
KVRKeyBindingMgr_ClearInputMappings(void)
{
   // Cleared before the Apply inside ClearList. It stays false until the next power-on, so from
   // here on the database no longer fills list 0.
   mgr.databaseBindings = false;
   KVRKeyBindingMgr_ClearList(KVR_BINDING_LIST_MAIN);
}


void
KVRKeyBindingMgr_InvokeCallback(uint32 id)
{
   const StagedCallback *cb = ActiveCallback(id);

   if (cb == NULL) {
      Log_Warning("KVRKeyBindingMgr: Ignoring binding callback %u, which names none.\n", id);
      return;
   }
   // Neither way runs the callback inside this call. A queued one waits for RunQueuedActions, the
   // other for the poll loop.
   if (cb->queued) {
      mgr.pending.push_back({ cb->function, cb->argument });
      KVR_ScheduleDeferredWork(DEFERRED_QUEUED_ACTIONS);
   } else {
      RegisterPollCallback(cb->function, cb->argument);
   }
}


void
KVRKeyBindingMgr_RunQueuedActions(void)
{
   std::vector<PendingAction> actions;

   // The swap empties the pending list before anything runs. An action queued by one of these
   // callbacks goes into the new list and waits for the next run, and the vector being walked does
   // not change underneath the loop.
   actions.swap(mgr.pending);
   for (const PendingAction &a : actions) {
      a.function(a.argument);
   }
}


void
KVRKeyBindingMgr_Rebuild(void)
{
   if (!mgr.powered || !mgr.databaseBindings) {
      return;
   }
   if (mgr.hookedKeyMode) {
      BuildHookedKeys();
      KVRKeyBindingMgr_Apply();
      // Comes after Apply, when the bindings of the previous reading are no longer installed.
      KVRKeyHook_FreeOtherBank();
   } else {
      // Takes the lock again even if the caller holds it, which works because the lock is
      // recursive.
      RebuildFromDatabase();
   }
}


Bool
KVRKeyBindingMgr_PowerOn(void)
{
   Log_Level(LOG_DEBUG1, "KVRKeyBindingMgr: Powering on KVRKeyBindingMgr\n");
   // Drops whatever was added before power-on, lists and pending actions included.
   mgr = KeyBindingMgr();
   mgr.databaseBindings = true;

   VmdbResult ret = KrVmdb_AllocCtx(OnDatabaseChange, NULL, &mgr.ctx);
   if (ret >= 0) {
      /* Changes are delivered on the core thread's poll loop. */
      mgr.poll = VmdbPoll_Create(POLL_CS_MAIN);
      // A missing poll object is turned into an error code, so the failures of all steps share one
      // exit below.
      ret = mgr.poll != NULL ? Vmdb_AttachPoll(mgr.ctx, mgr.poll) : VMDB_E_NO_MEMORY;
   }
   for (size_t i = 0; i < ARRAYSIZE(WATCHED_PATHS) && ret >= 0; i++) {
      ret = Vmdb_RegisterCallback(mgr.ctx, WATCHED_PATHS[i], VMDB_CALLBACK_FLAGS,
                                  WATCH_BINDINGS + i);
   }
   if (ret < 0) {
      LogVmdbFailure("KVRKeyBindingMgr_PowerOn", ret);
      // The fresh manager had both pointers at NULL, so these tests tell how far the setup got,
      // whichever step failed.
      if (mgr.ctx != NULL) {
         Vmdb_ReleaseCtx(mgr.ctx);
      }
      if (mgr.poll != NULL) {
         mgr.poll->ops->Release(mgr.poll);
      }
      mgr = KeyBindingMgr();
      return FALSE;
   }
   // Must precede the Apply below, which does nothing while the manager is not powered.
   mgr.powered = true;
   ReadEatKeys();
   if (!BuildFromDatabase()) {
      // Set before the first reading, so that a change of the key list is handled as one from the
      // moment it is registered.
      mgr.hookedKeyMode = true;
      RegisterKeylist();
      BuildHookedKeys();
   }
   KVRKeyBindingMgr_Apply();
   return TRUE;
}


void
KVRKeyBindingMgr_PowerOff(void)
{
   if (!mgr.powered) {
      return;
   }
   if (mgr.hookedKeyMode) {
      UnregisterKeylist();
   }
   // Must pass the same paths and user values as PowerOn. A failure is logged and the shutdown
   // carries on.
   for (size_t i = 0; i < ARRAYSIZE(WATCHED_PATHS); i++) {
      VmdbResult ret = Vmdb_UnregisterCallback(mgr.ctx, WATCHED_PATHS[i], WATCH_BINDINGS + i);
      if (ret < 0) {
         LogVmdbFailure("KVRKeyBindingMgr_PowerOff", ret);
      }
   }
   // Empties the active callbacks too, so an id that still arrives names nothing and is ignored.
   for (BindingList &l : mgr.lists) {
      l = BindingList();
   }
   // Works from the applied entries, not from the lists, so clearing the lists first does not
   // matter.
   RemoveInstalled();
   KVRKeyHook_FreeBanks();
   Vmdb_ReleaseCtx(mgr.ctx);
   // The context attached to the poll object is released before the poll object itself.
   mgr.poll->ops->Release(mgr.poll);
   // Clears powered and drops queued actions that have not run yet; a second PowerOff then returns
   // at once.
   mgr = KeyBindingMgr();
}
