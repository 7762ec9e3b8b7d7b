/*
 * test_kvrKeyBindingMgr.cpp --
 *
 *    The key-binding manager on the real database engine: the tests
 *    declare the display process's keyboard subtree in the fake core's
 *    database, write bindings into it, and type through the whole input
 *    chain. The console manager's local path hands the records back to
 *    the manager, as it does without a console session.
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "hidKeymap.h"
#include "keyFilterTestUtil.h"
#include "kvrKeyBindingMgr.h"
#include "kvrRemoteVmdb.h"
#include "kvrRenderRecord.h"
#include "vmdbCtx.h"
#include "vmdbDb.h"

namespace {

constexpr KVRKey KEY_G = 0xa0007;
constexpr KVRKey KEY_H = 0xb0007;
constexpr KVRKey KEY_I = 0xc0007;
constexpr KVRKey KEY_J = 0xd0007;
constexpr KVRKey KEY_N = 0x110007;

/* The keyboard subtree, parents first; enumerations are plain strings here. */
struct SchemaRow {
   const char *path;
   uint32 type;
   const char *value;
};

const char *const CONDITION_FIELDS[] = { "control", "alt", "shift", "gui" };
const char *const MODIFIER_FIELDS[] = { "lControl", "rControl", "lAlt", "rAlt",
                                        "lShift",   "rShift",   "lGui", "rGui" };

void
Declare(const std::string &path, uint32 type, const char *value)
{
   VmdbSchemaDecl decl = {};
   decl.protection = 7;
   decl.type = type;
   decl.defaultValue = value;
   std::string full = std::string(FAKE_CORE_VMDB_ROOT) + path;
   ASSERT_GE(VmdbDb_DeclareSchema(FakeCore_Vmdb(), full.c_str(), &decl), 0) << path;
}


void
DeclareKeyboardSchema(void)
{
   for (const char *inner : { "kvr/", "kvr/keyboard/", "kvr/keyboard/keyBindings/",
                              "kvr/keyboard/keyBindings/#/",
                              "kvr/keyboard/keyBindings/#/keyBinding/",
                              "kvr/keyboard/oneToOneKeyBindings/",
                              "kvr/keyboard/oneToOneKeyBindings/#/", "kvr/keyboard/eatKeys/",
                              "kvr/uiHookedKeys/" }) {
      Declare(inner, VMDB_TYPE_INNER, NULL);
   }
   std::string kb = "kvr/keyboard/keyBindings/#/keyBinding/";
   Declare(kb + "triggerDevice/", VMDB_TYPE_STRING, "keyboard");
   Declare(kb + "useHotkeyMods/", VMDB_TYPE_BOOL, "0");
   for (const char *c : CONDITION_FIELDS) {
      Declare(kb + c + "/", VMDB_TYPE_STRING, "bothUp");
   }
   for (const char *l : { "numLock/", "capsLock/", "scrollLock/" }) {
      Declare(kb + l, VMDB_TYPE_STRING, "dontCare");
   }
   Declare(kb + "allowDelayMods/", VMDB_TYPE_BOOL, "0");
   Declare(kb + "usagePage/", VMDB_TYPE_INTEGER, "0");
   Declare(kb + "usageCode/", VMDB_TYPE_INTEGER, "0");

   std::string action = "kvr/keyboard/keyBindings/#/action/";
   Declare(action, VMDB_TYPE_ONEOF, NULL);
   for (const char *sub : { "sendGuestKeys/", "sendHostKeys/" }) {
      Declare(action + sub, VMDB_TYPE_INNER, NULL);
      for (const char *m : MODIFIER_FIELDS) {
         Declare(action + sub + m + "/", VMDB_TYPE_BOOL, "0");
      }
      Declare(action + sub + "usagePage/", VMDB_TYPE_INTEGER, "0");
      Declare(action + sub + "usageCode/", VMDB_TYPE_INTEGER, "0");
   }
   Declare(action + "sendHostKeys/ungrabFirst/", VMDB_TYPE_BOOL, "0");
   Declare(action + "notifyUI/", VMDB_TYPE_INTEGER, "0");
   Declare(action + "setQuote/", VMDB_TYPE_INNER, NULL);

   std::string one = "kvr/keyboard/oneToOneKeyBindings/#/";
   Declare(one + "triggerDevice/", VMDB_TYPE_STRING, "keyboard");
   for (const char *f : { "fromUsagePage/", "fromUsageCode/", "toUsagePage/", "toUsageCode/" }) {
      Declare(one + f, VMDB_TYPE_INTEGER, "0");
   }
   for (const char *m : MODIFIER_FIELDS) {
      Declare(std::string("kvr/keyboard/eatKeys/") + m + "/", VMDB_TYPE_BOOL, "0");
   }
   Declare("kvr/keyboard/notifyUIEvent/", VMDB_TYPE_INTEGER, "0");
   Declare("kvr/uiHookedKeys/keylist/", VMDB_TYPE_STRING, "");
   Declare("kvr/uiHookedKeys/pressed/", VMDB_TYPE_STRING, "");
}


/* Match state to record condition, as the control manager converts the prefix. */
uint8
ConditionOf(uint8 state)
{
   for (uint8 n = 1; n <= 12; n++) {
      uint8 s;
      if (KVRKeyBindingMgr_ConditionToMatchState(n, &s) && s == state) {
         return n;
      }
   }
   return 0;
}


std::vector<std::string> invoked;

void
RecordInvoked(void *data)
{
   invoked.push_back(std::to_string((uintptr_t)data));
}


class KeyBindingMgrTest : public KeyFilterTest {
protected:
   void SetUp() override
   {
      KeyFilterTest::SetUp();
      HIDKeymap_Init();
      DeclareKeyboardSchema();
      ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &db), 0);
      SetCanDelay(-1);
      fakeCore.hooks.setInputMappings = [](const KVRKeyBinding *b, uint32 n) {
         KVRKeyBindingMgr_ApplyRecords(b, n);
      };
      fakeCore.hooks.setEatKeys = [](const Bool eat[8]) {
         uint8 mask = 0;
         for (int i = 0; i < 8; i++) {
            mask |= eat[i] ? (uint8)(1u << i) : 0;
         }
         KVRDelayedModFilter_SetEatKeys(mask);
      };
      fakeCore.hooks.convertHotkeyPrefix = [](const uint8 p[4], uint8 out[4]) {
         out[0] = ConditionOf(p[0]);
         out[1] = ConditionOf(p[2]);
         out[2] = ConditionOf(p[1]);
         out[3] = ConditionOf(p[3]);
      };
      FakeCore_SetDeferredWork(5, KVRRemapper_RunQueuedCallbacks);
      FakeCore_SetDeferredWork(11, KVRKeyBindingMgr_RunQueuedActions);
      invoked.clear();
   }

   void TearDown() override
   {
      if (powered) {
         KVRKeyBindingMgr_PowerOff();
      }
      KVRHostKey_PowerOff();
      Vmdb_ReleaseCtx(db);
      SetCanDelay(0);
      KeyFilterTest::TearDown();
   }

   /* The eight canDelay tristates of the configuration record. */
   static void SetCanDelay(int32 value)
   {
      for (int32 *t : { &kvrConfig.kvr_keyboard_canDelayLControl,
                        &kvrConfig.kvr_keyboard_canDelayRControl,
                        &kvrConfig.kvr_keyboard_canDelayLAlt, &kvrConfig.kvr_keyboard_canDelayRAlt,
                        &kvrConfig.kvr_keyboard_canDelayLShift,
                        &kvrConfig.kvr_keyboard_canDelayRShift,
                        &kvrConfig.kvr_keyboard_canDelayLGui,
                        &kvrConfig.kvr_keyboard_canDelayRGui }) {
         *t = value;
      }
   }

   void PowerOn()
   {
      ASSERT_TRUE(KVRKeyBindingMgr_PowerOn());
      powered = true;
      /* The control manager applies the prefix once the manager is on. */
      KVRHardUngrabFilter_SetHotkey(fakeCore.hotkeyPrefix.data());
   }

   void Set(const std::string &path, const std::string &value)
   {
      ASSERT_GE(Vmdb_Set(db, path.c_str(), value.c_str()), 0) << path;
   }
   void SetInt(const std::string &path, int32 value) { Set(path, std::to_string(value)); }
   /* Read through a fresh context, as the user interface would. */
   std::string Get(const std::string &path)
   {
      char buf[256] = "";
      VmdbCtx *reader;
      EXPECT_EQ(KrVmdb_AllocCtx(NULL, NULL, &reader), 0);
      EXPECT_GE(Vmdb_Get(reader, path.c_str(), buf, sizeof buf), 0) << path;
      Vmdb_ReleaseCtx(reader);
      return buf;
   }

   /* Lets the database deliver its notifications on the poll loop. */
   void Pump()
   {
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 1000);
      }
   }

   /* A binding element with Control (either) as its condition and a keyboard trigger. */
   std::string Element(int n, KVRKey trigger)
   {
      std::string e = "kvr/keyboard/keyBindings/#" + std::to_string(n) + "/";
      Set(e + "keyBinding/control/", "oneDownOtherDontCare");
      SetInt(e + "keyBinding/usagePage/", 7);
      SetInt(e + "keyBinding/usageCode/", (int32)(trigger >> 16));
      return e;
   }

   /* Holds the keys down, then lets them go in reverse. */
   void Chord(std::initializer_list<KVRKey> keys)
   {
      for (KVRKey k : keys) {
         Key(k, true);
      }
      std::vector<KVRKey> rev(keys);
      for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
         Key(*it, false);
      }
   }

   /* The last keyboard state received while the keys were held. */
   Keys WhileHeld(std::initializer_list<KVRKey> keys)
   {
      for (KVRKey k : keys) {
         Key(k, true);
      }
      KeyStates states = TakeKeys();
      std::vector<KVRKey> rev(keys);
      for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
         Key(*it, false);
      }
      Take();
      return states.empty() ? Keys{} : states.back();
   }

   VmdbCtx *db = NULL;
   bool powered = false;
};

KVRKeyBinding
GuestKeysRecord(const uint8 conditions[4], KVRKey trigger, KVRKey out, bool allowDelay)
{
   KVRKeyBinding r = {};
   r.bytes[0] = KVR_BINDING_GUEST_KEYS;
   memcpy(&r.bytes[1], conditions, 4);
   r.bytes[5] = r.bytes[6] = r.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
   KVRKeyBinding_SetU32(&r, 8, trigger);
   r.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
   KVRKeyBinding_SetU32(&r, 21, out);
   r.bytes[25] = allowDelay ? 1 : 0;
   return r;
}

}  // namespace


TEST_F(KeyBindingMgrTest, BuiltInHotKeysWithoutABindingTree)
{
   PowerOn();
   EXPECT_GE(FakeCore_CountCalls("KVRConsoleMgr_SetInputMappings(6)"), 1u);

   Key(LCTRL, true);
   Key(LALT, true);
   Key(KEY_INSERT, true);
   std::vector<Sent> sent = Take();
   ASSERT_EQ(sent.size(), 3u);
   EXPECT_EQ(sent[2].entries, (Entries{ { LCTRL, MAPPED, 1 }, { LALT, MAPPED, 1 },
                                        { KEY_DELETE, MAPPED | PRESS, 1 } }));
   Key(KEY_INSERT, false);
   EXPECT_EQ(TakeKeys(), (KeyStates{ {} }));
   Key(KEY_A, true);
   EXPECT_EQ(TakeKeys(), (KeyStates{ { LCTRL, LALT, KEY_A } }));
   Key(KEY_A, false);

   /* The prefix with Escape releases the grab, hard. */
   Key(KVR_KEY_ESCAPE, true);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), 1u);
   Key(KVR_KEY_ESCAPE, false);
   Key(LALT, false);
   Key(LCTRL, false);
   Take();

   /* Turned off, and the prefix applied again: Insert reaches the guest. */
   fakeCore.disabledHotkeys = KVR_HOTKEY_DISABLE_INSERT;
   KVRKeyBindingMgr_Rebuild();
   EXPECT_EQ(WhileHeld({ LCTRL, LALT, KEY_INSERT }), (Keys{ LCTRL, LALT, KEY_INSERT }));
}


TEST_F(KeyBindingMgrTest, RecordToggleExistsOnlyWithItsSwitch)
{
   for (bool on : { false, true }) {
      SCOPED_TRACE(on ? "recordHotKey" : "no switch");
      kvrConfig.recordHotKey = on;
      memset(&kvrRenderRecordState, 0, sizeof kvrRenderRecordState);
      FakeCore_ClearCalls();
      PowerOn();
      EXPECT_GE(FakeCore_CountCalls(on ? "KVRConsoleMgr_SetInputMappings(7)"
                                       : "KVRConsoleMgr_SetInputMappings(6)"), 1u);
      /* The prefix with R: toggled, and R never reaches the guest. */
      Keys reached = WhileHeld({ LCTRL, LALT, KEY_R });
      EXPECT_EQ(std::count(reached.begin(), reached.end(), KEY_R), on ? 0 : 1);
      EXPECT_EQ(KVRRenderRecord_GetRequestedState(), on ? 2u : 0u);
      EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(4)"), on ? 1u : 0u);
      if (on) {
         Chord({ LCTRL, LALT, KEY_R });
         EXPECT_EQ(KVRRenderRecord_GetRequestedState(), 0u);
         /* A rebuild keeps it. */
         KVRKeyBindingMgr_Rebuild();
         Chord({ LCTRL, LALT, KEY_R });
         EXPECT_EQ(KVRRenderRecord_GetRequestedState(), 2u);
      }
      KVRKeyBindingMgr_PowerOff();
      powered = false;
      Take();
   }
   kvrConfig.recordHotKey = FALSE;
   memset(&kvrRenderRecordState, 0, sizeof kvrRenderRecordState);
}


TEST_F(KeyBindingMgrTest, APrefixWithoutModifiersUngrabsThroughTheEscapeBinding)
{
   fakeCore.hotkeyPrefix = { 0, 0, 0, 0 };
   PowerOn();
   Chord({ LCTRL, LALT });
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), 0u);

   /* With list 0 emptied, the Escape binding of list 2 is the one that answers. */
   KVRKeyBindingMgr_ClearInputMappings();
   FakeCore_ClearCalls();
   Key(KVR_KEY_ESCAPE, true);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("KVRConsoleMgr_HardUngrab()"), 0u);
   for (const Sent &s : Take()) {
      EXPECT_FALSE(s.Has(KVR_KEY_ESCAPE));
   }
}


TEST_F(KeyBindingMgrTest, DatabaseTreeInstallsEachActionAndRebuildsOnAChange)
{
   std::string e = Element(1, KEY_H);
   Set(e + "action/", "sendGuestKeys");
   Set(e + "action/sendGuestKeys/lShift/", "1");
   SetInt(e + "action/sendGuestKeys/usagePage/", 7);
   SetInt(e + "action/sendGuestKeys/usageCode/", (int32)(KEY_I >> 16));

   e = Element(2, KEY_G);
   Set(e + "action/", "sendHostKeys");
   Set(e + "action/sendHostKeys/lAlt/", "1");
   SetInt(e + "action/sendHostKeys/usagePage/", 7);
   SetInt(e + "action/sendHostKeys/usageCode/", 0x3d);
   Set(e + "action/sendHostKeys/ungrabFirst/", "1");

   e = Element(3, KEY_N);
   Set(e + "action/", "notifyUI");
   SetInt(e + "action/notifyUI/", 42);

   e = Element(4, KEY_SPACE);
   Set(e + "keyBinding/useHotkeyMods/", "1");
   Set(e + "action/", "setQuote");

   e = Element(5, KEY_T);
   Set(e + "keyBinding/alt/", "sideways");
   Set(e + "action/", "notifyUI");

   std::string one = "kvr/keyboard/oneToOneKeyBindings/#1/";
   SetInt(one + "fromUsagePage/", 7);
   SetInt(one + "fromUsageCode/", (int32)(KEY_A >> 16));
   SetInt(one + "toUsagePage/", 7);
   SetInt(one + "toUsageCode/", (int32)(KEY_B >> 16));

   PowerOn();
   EXPECT_GE(FakeCore_CountCalls("KVRConsoleMgr_SetInputMappings(5)"), 1u);
   EXPECT_EQ(Logged("Unknown modifier condition 'sideways'"), 1u);

   EXPECT_EQ(WhileHeld({ LCTRL, KEY_H }), (Keys{ LSHIFT, KEY_I }));

   FakeCore_ClearCalls();
   Chord({ LCTRL, KEY_G });
   std::vector<std::string> host;
   for (const std::string &c : FakeCore_Calls()) {
      if (c.rfind("KVR_Ungrab", 0) == 0 || c.rfind("KVRX_InjectHostKey", 0) == 0) {
         host.push_back(c);
      }
   }
   EXPECT_EQ(host, (std::vector<std::string>{
                      "KVR_Ungrab(1)", "KVRX_InjectHostKey(0xe20007,1)",
                      "KVRX_InjectHostKey(0x3d0007,1)", "KVRX_InjectHostKey(0x3d0007,0)",
                      "KVRX_InjectHostKey(0xe20007,0)" }));

   Chord({ LCTRL, KEY_N });
   EXPECT_EQ(Get("kvr/keyboard/notifyUIEvent/"), "42");

   /* The quote chord: Space never reaches the guest, the next key carries the chord flag. */
   Key(LCTRL, true);
   Key(LALT, true);
   Key(KEY_SPACE, true);
   Key(KEY_SPACE, false);
   Key(KEY_H, true);
   std::vector<Sent> sent = Take();
   for (const Sent &s : sent) {
      EXPECT_FALSE(s.Has(KEY_SPACE));
   }
   ASSERT_FALSE(sent.empty());
   EXPECT_TRUE(sent.back().Has(KEY_H));
   Key(KEY_H, false);
   Key(LALT, false);
   Key(LCTRL, false);
   Take();

   EXPECT_EQ(WhileHeld({ KEY_A }), (Keys{ KEY_B }));

   /* A change rebuilds from the tree. */
   SetInt("kvr/keyboard/keyBindings/#1/action/sendGuestKeys/usageCode/", (int32)(KEY_J >> 16));
   Pump();
   EXPECT_EQ(WhileHeld({ LCTRL, KEY_H }), (Keys{ LSHIFT, KEY_J }));
}


TEST_F(KeyBindingMgrTest, AfterClearInputMappingsNotifyUIGoesOverTheControlChannel)
{
   PowerOn();
   KVRKeyBindingMgr_ClearInputMappings();

   KVRKeyBinding r = {};
   r.bytes[0] = KVR_BINDING_CALLBACK;
   r.bytes[1] = 4;   /* control: oneDownOtherDontCare */
   r.bytes[2] = r.bytes[3] = r.bytes[4] = 1;
   r.bytes[5] = r.bytes[6] = r.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
   KVRKeyBinding_SetU32(&r, 8, KEY_N);
   r.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
   KVRKeyBinding_SetU32(&r, 13, 42);
   KVRKeyBindingMgr_AddInputMapping(&r);

   /* Records that do not convert are refused, the rest applies. */
   KVRKeyBinding bad = r;
   bad.bytes[2] = 13;
   KVRKeyBindingMgr_AddInputMapping(&bad);
   bad.bytes[0] = 9;
   KVRKeyBindingMgr_AddInputMapping(&bad);
   EXPECT_EQ(Logged("conditions 4,13,1,1 ignored"), 1u);
   EXPECT_EQ(Logged("Input mapping of unknown type 9 ignored"), 1u);

   Chord({ LCTRL, KEY_N });
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyIMCallback(42)"), 1u);
   EXPECT_EQ(Get("kvr/keyboard/notifyUIEvent/"), "0");

   /* The database no longer rebuilds anything. */
   KVRKeyBindingMgr_Rebuild();
   Chord({ LCTRL, KEY_N });
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyIMCallback(42)"), 2u);
}


/*
 * A user-interface binding with each combination of lock conditions fires
 * exactly under the guest lock states it names: on needs the lock on, off
 * needs it off, either takes both, and each condition is its own lock's
 * (Num Lock, Caps Lock, Scroll Lock in the record; LED bits 0x2, 0x4, 0x1).
 */
TEST_F(KeyBindingMgrTest, LockConditionsFireUnderTheLockStatesTheyName)
{
   enum Lock { ON = KVR_BINDING_LOCK_ON, OFF = KVR_BINDING_LOCK_OFF,
               EITHER = KVR_BINDING_LOCK_DONT_CARE };
   static const uint32 LED_BITS[3] = { 0x2, 0x4, 0x1 };
   PowerOn();
   uint32 id = 0;
   for (Lock num : { ON, OFF, EITHER }) {
      for (Lock caps : { ON, OFF, EITHER }) {
         for (Lock scroll : { ON, OFF, EITHER }) {
            const Lock locks[3] = { num, caps, scroll };
            KVRKeyBindingMgr_ClearInputMappings();
            KVRKeyBinding r = {};
            r.bytes[0] = KVR_BINDING_CALLBACK;
            r.bytes[1] = r.bytes[2] = r.bytes[3] = r.bytes[4] = 1;
            for (int i = 0; i < 3; i++) {
               r.bytes[5 + i] = (uint8)locks[i];
            }
            KVRKeyBinding_SetU32(&r, 8, KEY_N);
            r.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
            KVRKeyBinding_SetU32(&r, 13, ++id);
            KVRKeyBindingMgr_AddInputMapping(&r);
            std::string fired = "KVRControlMgr_NotifyIMCallback(" + std::to_string(id) + ")";
            for (uint32 leds = 0; leds < 8; leds++) {
               uint32 guest = 0;
               bool expect = true;
               for (int i = 0; i < 3; i++) {
                  bool on = (leds & (1u << i)) != 0;
                  guest |= on ? LED_BITS[i] : 0;
                  expect = expect && (locks[i] == EITHER || (locks[i] == ON) == on);
               }
               fakeCore.guestLEDs = guest;
               size_t before = FakeCore_CountCalls(fired.c_str());
               Chord({ KEY_N });
               Take();
               EXPECT_EQ(FakeCore_CountCalls(fired.c_str()) - before, expect ? 1u : 0u)
                  << "num " << num << " caps " << caps << " scroll " << scroll
                  << " guest LEDs 0x" << std::hex << guest;
            }
         }
      }
   }
   fakeCore.guestLEDs = 0;
}


TEST_F(KeyBindingMgrTest, HookedKeysWriteTheirEntryWhenTheyFire)
{
   KVRKey keyC = HIDKeymap_ScancodeToUsage(0x2e);
   KVRKey keyV = HIDKeymap_ScancodeToUsage(0x2f);
   KVRKey keyB = HIDKeymap_ScancodeToUsage(0x30);
   Set("kvr/uiHookedKeys/keylist/", "0x2e,0x2;0x2f,65535;bad;0x200,0x2");
   PowerOn();
   EXPECT_EQ(Logged("KHBKL: Unable to parse keystring at: 'bad'"), 1u);
   EXPECT_EQ(Logged("Hooked key with scan code 0x200, which names no key"), 1u);

   Chord({ KVR_KEY_RIGHT_CONTROL, keyC });
   EXPECT_EQ(Get("kvr/uiHookedKeys/pressed/"), "0x2e,0x2");
   Chord({ keyC });
   Chord({ LCTRL, LALT, keyV });
   EXPECT_EQ(Get("kvr/uiHookedKeys/pressed/"), "0x2f,0xffff");
   Chord({ LCTRL, keyV });
   EXPECT_EQ(Get("kvr/uiHookedKeys/pressed/"), "0x2f,0xffff");

   /* A new list is read when it changes. */
   Set("kvr/uiHookedKeys/keylist/", "0x30,0x2");
   Pump();
   Chord({ LCTRL, keyB });
   EXPECT_EQ(Get("kvr/uiHookedKeys/pressed/"), "0x30,0x2");
   Set("kvr/uiHookedKeys/pressed/", "none");
   Chord({ LCTRL, keyC });
   EXPECT_EQ(Get("kvr/uiHookedKeys/pressed/"), "none");
}


TEST_F(KeyBindingMgrTest, CallbackIdsNameListAndIndexAndOthersAreIgnored)
{
   PowerOn();
   KVRKeyBindingMgr_ClearList(KVR_BINDING_LIST_UNGRAB);
   for (uintptr_t i = 0; i < 6; i++) {
      KVRKeyBinding r = GuestKeysRecord(ANY_MODS, KEY_X, 0, false);
      r.bytes[0] = KVR_BINDING_CALLBACK;
      KVRKeyBindingMgr_AddCallbackBinding(&r, KVR_BINDING_LIST_UNGRAB, RecordInvoked,
                                          (void *)i, i == 5);
      EXPECT_EQ(KVRKeyBinding_GetU32(&r, 13), 200 + i);
   }
   KVRKeyBindingMgr_Apply();

   for (uint32 id : { 205u, 204u, 206u, 305u, 99u, 0xFFFFFFFFu }) {
      KVRKeyBindingMgr_InvokeCallback(id);
   }
   FakeCore_AdvanceClock(0);
   std::sort(invoked.begin(), invoked.end());
   EXPECT_EQ(invoked, (std::vector<std::string>{ "4", "5" }));
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(11)"), 1u);
   EXPECT_EQ(Logged("Ignoring binding callback"), 4u);
}


class DelayableModsTest : public KeyBindingMgrTest, public ::testing::WithParamInterface<int32> {};

TEST_P(DelayableModsTest, DelayableBindingsChooseTheModifiersTheDelayStageHolds)
{
   kvrConfig.kvr_keyboard_canDelayLControl = GetParam();
   PowerOn();
   const uint8 controlAlt[4] = { 4, 4, 1, 1 };
   KVRKeyBinding r = GuestKeysRecord(controlAlt, KEY_X, KEY_B, true);
   KVRKeyBindingMgr_AddInputMapping(&r);

   uint8 held = 0;
   for (int n = 0; n < 8; n++) {
      KVRKey mod = ((0xE0u + (uint32)n) << 16) | KVR_KEY_PAGE_KEYBOARD;
      Take();
      Key(mod, true);
      if (Take().empty()) {
         held |= (uint8)(1u << n);
      }
      Key(mod, false);
   }
   uint8 alts = KVR_MODIFIER_BIT(LALT) | KVR_MODIFIER_BIT(KVR_KEY_RIGHT_ALT);
   EXPECT_EQ(held, GetParam() == 1 ? (uint8)(alts | KVR_MODIFIER_BIT(LCTRL)) : alts);
}

INSTANTIATE_TEST_SUITE_P(CanDelayLControl, DelayableModsTest, ::testing::Values(1, -1),
                         [](const auto &info) { return info.param == 1 ? "On" : "Auto"; });


TEST_F(KeyBindingMgrTest, ListsRefuseThe101stRecordFromOutside)
{
   for (int i = 1; i <= 101; i++) {
      std::string one = "kvr/keyboard/oneToOneKeyBindings/#" + std::to_string(i) + "/";
      SetInt(one + "fromUsagePage/", 7);
      SetInt(one + "fromUsageCode/", 0x3a + i % 12);
      SetInt(one + "toUsagePage/", 7);
      SetInt(one + "toUsageCode/", 0x04);
   }
   PowerOn();
   EXPECT_GE(FakeCore_CountCalls("KVRConsoleMgr_SetInputMappings(100)"), 1u);
   EXPECT_EQ(Logged("Binding list 0 is full"), 1u);

   /* The control channel alike. */
   KVRKeyBindingMgr_ClearInputMappings();
   for (int i = 0; i < 101; i++) {
      KVRKeyBinding r = GuestKeysRecord(ANY_MODS, KEY_X, KEY_B, false);
      KVRKeyBindingMgr_AddInputMapping(&r);
   }
   EXPECT_EQ(Logged("Binding list 0 is full"), 2u);
}


TEST_F(KeyBindingMgrTest, The101stHookedKeyIsRefused)
{
   std::string list;
   for (int i = 0; i < 101; i++) {
      list += std::to_string(0x10 + i % 40) + ",2;";
   }
   Set("kvr/uiHookedKeys/keylist/", list);
   PowerOn();
   EXPECT_EQ(Logged("More than 100 hooked keys"), 1u);
   EXPECT_GE(FakeCore_CountCalls("KVRConsoleMgr_SetInputMappings(100)"), 1u);
}


/*
 * The built-in hot-key chords with the default prefix (either Control and
 * either Alt held, Shift and GUI up), as the guest receives them: the
 * keys held in the last state while the chord is down, written as the PC
 * scan codes the role sends for them. A chord that does not match passes
 * its own keys; the prefix with Escape releases the grab, and with it
 * every key, and Escape never reaches the guest.
 */
TEST_F(KeyBindingMgrTest, BuiltInChordsAsTheGuestReceivesThem)
{
   constexpr KVRKey RCTRL = 0xe40007, RALT = 0xe60007, RSHIFT = 0xe50007;
   constexpr KVRKey KP0 = 0x620007, KPDOT = 0x630007;
   /* The scan codes of the keys the rows use. */
   const std::map<KVRKey, uint16> scan = {
      { LCTRL, 0x1D },       { LALT, 0x38 },   { RCTRL, 0x11D }, { RALT, 0x138 },
      { LSHIFT, 0x2A },      { RSHIFT, 0x36 }, { LGUI, 0x15B },  { KEY_INSERT, 0x152 },
      { KEY_DELETE, 0x153 }, { KP0, 0x52 },    { KPDOT, 0x53 },  { KVR_KEY_ESCAPE, 0x01 },
      { KEY_A, 0x1E },
   };
   const struct {
      const char *what;
      std::vector<KVRKey> chord;
      uint32 guestLEDs;
      std::vector<uint16> held;   /* scan codes, in state order */
      bool ungrab;
   } rows[] = {
      { "left control, left alt, insert", { LCTRL, LALT, KEY_INSERT }, 0, { 0x1D, 0x38, 0x153 }, false },
      { "right control, right alt, insert", { RCTRL, RALT, KEY_INSERT }, 0, { 0x1D, 0x38, 0x153 }, false },
      { "left control, right alt, delete", { LCTRL, RALT, KEY_DELETE }, 0, { 0x1D, 0x38, 0x153 }, false },
      { "right control, left alt, delete", { RCTRL, LALT, KEY_DELETE }, 0, { 0x1D, 0x38, 0x153 }, false },
      { "prefix and keypad 0, num lock off", { LCTRL, LALT, KP0 }, 0, { 0x1D, 0x38, 0x53 }, false },
      { "prefix and keypad 0, num lock on", { LCTRL, LALT, KP0 }, 0x2, { 0x1D, 0x38, 0x52 }, false },
      { "prefix and keypad 0, caps and scroll lock on", { LCTRL, LALT, KP0 }, 0x5,
        { 0x1D, 0x38, 0x53 }, false },
      { "prefix and keypad dot, num lock off", { LCTRL, LALT, KPDOT }, 0, { 0x1D, 0x38, 0x53 }, false },
      { "prefix and keypad dot, num lock on", { LCTRL, LALT, KPDOT }, 0x2, { 0x1D, 0x38, 0x53 }, false },
      { "prefix with left shift and insert", { LCTRL, LALT, LSHIFT, KEY_INSERT }, 0,
        { 0x1D, 0x38, 0x2A, 0x152 }, false },
      { "prefix with right shift and delete", { LCTRL, LALT, RSHIFT, KEY_DELETE }, 0,
        { 0x1D, 0x38, 0x36, 0x153 }, false },
      { "prefix with left GUI and insert", { LCTRL, LALT, LGUI, KEY_INSERT }, 0,
        { 0x1D, 0x38, 0x15B, 0x152 }, false },
      { "alt and insert without control", { LALT, KEY_INSERT }, 0, { 0x38, 0x152 }, false },
      { "control and delete without alt", { LCTRL, KEY_DELETE }, 0, { 0x1D, 0x153 }, false },
      { "insert alone", { KEY_INSERT }, 0, { 0x152 }, false },
      { "prefix and a", { LCTRL, LALT, KEY_A }, 0, { 0x1D, 0x38, 0x1E }, false },
      /* The hard ungrab lets every key go. */
      { "prefix and escape", { LCTRL, LALT, KVR_KEY_ESCAPE }, 0, {}, true },
      { "right control, right alt, escape", { RCTRL, RALT, KVR_KEY_ESCAPE }, 0, {}, true },
      { "escape alone", { KVR_KEY_ESCAPE }, 0, { 0x01 }, false },
   };
   PowerOn();
   for (const auto &r : rows) {
      fakeCore.guestLEDs = r.guestLEDs;
      FakeCore_ClearCalls();
      for (KVRKey k : r.chord) {
         Key(k, true);
      }
      KeyStates states = TakeKeys();
      if (r.ungrab) {
         for (const Keys &k : states) {
            EXPECT_EQ(std::count(k.begin(), k.end(), KVR_KEY_ESCAPE), 0) << r.what;
         }
      }
      for (auto it = r.chord.rbegin(); it != r.chord.rend(); ++it) {
         Key(*it, false);
      }
      KeyStates after = TakeKeys();
      std::vector<uint16> held;
      if (!states.empty()) {
         for (KVRKey k : states.back()) {
            held.push_back(scan.count(k) != 0 ? scan.at(k) : 0xFFFF);
            EXPECT_EQ(HIDKeymap_UsageToScancode(k), held.back()) << r.what;
         }
      }
      EXPECT_EQ(held, r.held) << r.what;
      EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), r.ungrab ? 1u : 0u) << r.what;
      ASSERT_FALSE(after.empty()) << r.what;
      EXPECT_TRUE(after.back().empty()) << r.what << ": every key let go";
   }
   fakeCore.guestLEDs = 0;
}
