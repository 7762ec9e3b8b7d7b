/*
 * inputTestUtil.h --
 *
 *    Helpers of the input tests: states built from and read back as entry
 *    lists, the role queue of the fake core as states, and a fixture that
 *    powers the input core on over the fake core's poll clock.
 */

#ifndef INPUT_TEST_UTIL_H
#define INPUT_TEST_UTIL_H

#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrInput.h"
#include "kvrInputInt.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "kvrBasicOps.h"
#include "kvrRenderOps.h"
#include "renderMainInt.h"
#include "swb.h"
#include "swbWinCompInt.h"

/* One entry as tests write it. */
struct Entry {
   KVRKey key;
   uint32 flags;
   uint32 value;

   bool operator==(const Entry &o) const
   {
      return key == o.key && flags == o.flags && value == o.value;
   }
};

inline std::ostream &
operator<<(std::ostream &os, const Entry &e)
{
   char text[64];
   snprintf(text, sizeof text, "{0x%x,0x%x,%u}", e.key, e.flags, e.value);
   return os << text;
}

using Entries = std::vector<Entry>;

/* The keyboard-page key of a usage. */
constexpr KVRKey
HID_KEY(uint32 usage)
{
   return (usage << 16) | KVR_KEY_PAGE_KEYBOARD;
}

constexpr KVRKey KEY_A = 0x40007;
constexpr KVRKey KEY_B = 0x50007;
constexpr KVRKey KEY_C = 0x60007;
constexpr KVRKey KEY_D = 0x70007;

/* Fills a fresh state of a type with entries, in order. */
inline void
MakeState(KVRInputState *state, uint32 type, const Entries &entries)
{
   KVRInputState_Init(state);
   state->type = type;
   for (const Entry &e : entries) {
      KVRInputKey k = { e.key, e.flags, e.value };
      KVRInputState_AddKey(state, &k);
   }
}

/* The key list of one block, in list order. */
inline Entries
ListOf(const KVRInputState *state)
{
   Entries out;
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(const_cast<KVRInputState *>(state), &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      out.push_back({ k->key, k->flags, k->value });
   }
   return out;
}

/* What the role's queue holds, as states. */
inline std::vector<KVRInputState>
RoleStates(void)
{
   return FakeCore_RoleStates();
}

/* A key event as "+key" or "-key". */
inline std::string
Key(char sign, KVRKey key)
{
   char text[32];
   snprintf(text, sizeof text, "%c%x", sign, key);
   return text;
}

/* The key events a dispatch sends. */
inline std::vector<std::string> &
DispatchedKeys(void)
{
   static std::vector<std::string> keys;
   return keys;
}

inline void
RecordKey(KVRKey key, Bool down)
{
   DispatchedKeys().push_back(Key(down ? '+' : '-', key));
}

/* The key events that dispatching every keyboard state the role received sends. */
inline std::vector<std::string>
DispatchRoleQueue(void)
{
   KVRInputTracker tracker;
   KVRInputSource_InitTracker(&tracker);
   DispatchedKeys().clear();
   for (const KVRInputState &s : RoleStates()) {
      if (s.type == KVR_INPUT_KEYBOARD) {
         KVRInputSource_DispatchKeyChanges(&tracker, &s, RecordKey);
      }
   }
   KVRInputSource_ResetTracker(&tracker);
   return DispatchedKeys();
}

/* The input core powered on over the fake core, its log captured. */
class InputCoreTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      ASSERT_TRUE(log.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVR_INPUT, LOG_LEVEL_DEBUG_15);
      renderMainState.maxTextureSize = 4096;
      /*
       * The software renderer under the window compositor, so that the
       * compositor's per-window records (and their surfaces) are real.
       */
      KVRRenderOps_PowerOn();
      renderOps = KVRBasicOpsTable;
      KVRRendererCaps caps;
      ASSERT_TRUE(renderOps.startRenderer(&caps));
      KVRRenderOps_Install(&renderOps);
      renderMainState.current = KVR_RENDERER_BASIC_OPS;
      SWB_Init();
      SWBWinComp_PowerOn();
      for (uint32 i = 0; i < KVR_INPUT_NUM_STAGES; i++) {
         withoutPointerStages[i] = kvrInputStages[i];
      }
      /*
       * Gaming mouse, cursor position, host cursor and coordinate
       * conversion: the pointer stages of the chain.
       */
      for (uint32 i : { 0u, 1u, 2u, 9u, 10u }) {
         withoutPointerStages[i].filter = NULL;
      }
      kvrInputChain = withStages ? kvrInputStages : withoutPointerStages;
      KVRInput_PowerOn();
   }

   void TearDown() override
   {
      KVRInput_PowerOff();
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      SWBWinComp_PowerOff();
      SWB_Exit();
      renderOps.stopRenderer();
      KVRRenderOps_Install(NULL);
      KVRRenderOps_PowerOff();
      renderMainState.current = KVR_RENDERER_NONE;
      kvrInputChain = kvrInputStages;
      renderMainState.maxTextureSize = 0;
      Log_SetModuleLevel(LOG_MODULE_KVR_INPUT, -1);
      KVRLock_Exit();
      Poll_Shutdown();
   }

   size_t Logged(const std::string &text) { return log.Matching(text).size(); }

   /* Whether the window compositor draws the software cursor in a window. */
   static bool SoftCursorIn(uint32 window)
   {
      if (window >= DynArray_Count(&swbWinComp.windows.array)) {
         return false;
      }
      auto *r = (SWBWinCompWindow *)DynArray_AddressOf(&swbWinComp.windows.array, window);
      return r->active && r->softCursorEnabled;
   }

   /* A guest screen at a desktop position. */
   static void DefineScreen(uint32 id, int32 x, int32 y, uint32 w, uint32 h)
   {
      SWBScreenInfo s = {};
      s.id = id;
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
      ASSERT_NE(SWBScreen_Define(&s), nullptr);
   }

   /* A window showing src of the desktop 1:1 at dest, its host origin at origin. */
   static void DefineWindow(uint32 id, Rect src, Point origin, uint32 groupId = 0)
   {
      SWBWindowInfo w;
      SWBWindow_InitInfo(&w, id);
      w.hostWindow = 0x100 + id;
      w.srcRect = src;
      w.destRect = { 0, 0, src.right - src.left, src.bottom - src.top };
      w.screenId = SWB_INVALID_ID;
      w.groupId = groupId;
      w.hostOrigin = origin;
      w.flags |= SWB_WINDOW_HAS_HOST_ORIGIN;
      w.hostWidth = (uint32)(src.right - src.left);
      w.hostHeight = (uint32)(src.bottom - src.top);
      SWBWindow_Define(&w);
      ASSERT_NE(SWBWindow_Get(id), nullptr);
   }

   /* The core, the devices and the key stages are tested without the pointer stages. */
   bool withStages = false;
   KVRInputStageRow withoutPointerStages[KVR_INPUT_NUM_STAGES] = {};

   KVRRenderOps renderOps = {};    /* the software renderer's table, installed */
   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
};

#endif /* INPUT_TEST_UTIL_H */
