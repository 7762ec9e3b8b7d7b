/*
 * keyFilterTestUtil.h --
 *
 *    A fixture for the key-binding stages: the input core powered on,
 *    one keyboard and one pointer source posting as the host devices do,
 *    and the role queue read back state by state.
 */

#ifndef KEY_FILTER_TEST_UTIL_H
#define KEY_FILTER_TEST_UTIL_H

#include <algorithm>
#include <string>
#include <vector>

#include "inputTestUtil.h"
#include "kvrConfig.h"
#include "kvrHardUngrabFilter.h"
#include "kvrHostKey.h"
#include "kvrKeyFiltersInt.h"
#include "kvrModifierFilters.h"
#include "kvrRemapper.h"

constexpr uint32 DEV = KVR_INPUT_FLAG_DEVICE;
constexpr uint32 PRESS = KVR_INPUT_FLAG_PRESS;
constexpr uint32 MAPPED = KVR_INPUT_FLAG_REMAPPED;
constexpr uint32 CHORD = KVR_INPUT_FLAG_CHORD;

constexpr KVRKey KEY_R = 0x150007;
constexpr KVRKey KEY_T = 0x170007;
constexpr KVRKey KEY_X = 0x1b0007;
constexpr KVRKey KEY_SPACE = 0x2c0007;
constexpr KVRKey KEY_INSERT = 0x490007;
constexpr KVRKey KEY_DELETE = 0x4c0007;
constexpr KVRKey LCTRL = KVR_KEY_LEFT_CONTROL;
constexpr KVRKey LALT = KVR_KEY_LEFT_ALT;
constexpr KVRKey LGUI = KVR_KEY_LEFT_GUI;
constexpr KVRKey LSHIFT = KVR_KEY_LEFT_SHIFT;

/* Match states: the default hot-key prefix (Control and Alt held), and anything goes. */
constexpr uint8 PREFIX[4] = { 0x16, 0x00, 0x16, 0x00 };
constexpr uint8 ANY_MODS[4] = { 0x0A, 0x0A, 0x0A, 0x0A };
constexpr uint32 ANY_LOCKS[3] = { 0, 0, 0 };

/* One state as the role received it. */
struct Sent {
   uint32 type;
   uint32 deviceFlags;
   Entries entries;

   bool Has(KVRKey key) const
   {
      return std::any_of(entries.begin(), entries.end(),
                         [key](const Entry &e) { return e.key == key; });
   }
};

class KeyFilterTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      keyboard = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, KVR_INPUT_KEYBOARD);
      pointer = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_POINTER, KVR_INPUT_POINTER);
      ASSERT_NE(keyboard, nullptr);
      ASSERT_NE(pointer, nullptr);
   }

   void TearDown() override
   {
      KVRInputSource_Destroy(keyboard);
      KVRInputSource_Destroy(pointer);
      InputCoreTest::TearDown();
   }

   /* Posts a key as the host keyboard does and runs what is due. */
   void Key(KVRKey key, bool down)
   {
      KVRInputSource_PostKey(keyboard, key, down, FALSE, DEV);
      FakeCore_AdvanceClock(0);
   }
   void Tap(KVRKey key)
   {
      Key(key, true);
      Key(key, false);
   }
   void Click(uint16 buttons)
   {
      KVRPointerEvent e;
      KVRInput_InitPointerEvent(&e);
      e.buttons = buttons;
      KVRInputSource_PostPointer(pointer, &e, DEV);
      FakeCore_AdvanceClock(0);
   }

   /* What the role received since the last call. */
   std::vector<Sent> Take()
   {
      std::vector<Sent> out;
      for (const KVRInputState &s : RoleStates()) {
         out.push_back({ s.type, s.deviceFlags, ListOf(&s) });
      }
      fakeCore.roleQueue.clear();
      return out;
   }
   /* The keys of the keyboard states received since the last call. */
   std::vector<std::vector<KVRKey>> TakeKeys()
   {
      std::vector<std::vector<KVRKey>> out;
      for (const Sent &s : Take()) {
         if (s.type == KVR_INPUT_KEYBOARD) {
            std::vector<KVRKey> keys;
            for (const Entry &e : s.entries) {
               keys.push_back(e.key);
            }
            out.push_back(keys);
         }
      }
      return out;
   }

   KVRInputSource *keyboard = nullptr;
   KVRInputSource *pointer = nullptr;
};

using Keys = std::vector<KVRKey>;
using KeyStates = std::vector<Keys>;

#endif /* KEY_FILTER_TEST_UTIL_H */
