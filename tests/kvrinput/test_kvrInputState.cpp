/*
 * test_kvrInputState.cpp --
 *
 *    The input state record: walks that remove entries, packed copies, the
 *    slot limit, contact merging, overflow chains and the type check.
 */

#include <gtest/gtest.h>

#include "inputTestUtil.h"

namespace {

class InputStateTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_TRUE(log.AttachAlone()); }

   LogCapture log;
};


TEST_F(InputStateTest, RemovingTheFirstOrLastEntryDuringAWalkSkipsNothing)
{
   KVRInputState s;
   MakeState(&s, KVR_INPUT_KEYBOARD, { { KEY_A, 0, 1 }, { KEY_B, 0, 1 }, { KEY_C, 0, 1 } });

   KVRInputStateIter it;
   KVRInputStateIter_Init(&s, &it);
   Entries seen;
   for (KVRInputKey *k; (k = KVRInputStateIter_Next(&it)) != NULL;) {
      seen.push_back({ k->key, k->flags, k->value });
      if (k->key == KEY_A || k->key == KEY_C) {
         KVRInputStateIter_Remove(&it);
      }
   }
   EXPECT_EQ(seen, (Entries{ { KEY_A, 0, 1 }, { KEY_B, 0, 1 }, { KEY_C, 0, 1 } }));
   EXPECT_EQ(ListOf(&s), (Entries{ { KEY_B, 0, 1 } }));
   EXPECT_EQ(s.head, s.tail);

   /* The tail moved back to B: a new key goes behind it. */
   KVRInputKey d = { KEY_D, 0, 1 };
   KVRInputState_AddKey(&s, &d);
   EXPECT_EQ(ListOf(&s), (Entries{ { KEY_B, 0, 1 }, { KEY_D, 0, 1 } }));

   /* Removing every entry in turn, from the head on, empties the list. */
   KVRInputStateIter_Init(&s, &it);
   while (KVRInputStateIter_Next(&it) != NULL) {
      KVRInputStateIter_Remove(&it);
   }
   EXPECT_TRUE(KVRInputState_IsEmpty(&s));
   EXPECT_EQ(s.tail, KVR_INPUT_NONE);
}


TEST_F(InputStateTest, CopyPacksTheListIntoTheFirstSlots)
{
   KVRInputState s, copy;
   MakeState(&s, KVR_INPUT_POINTER, {});
   Entries expected;
   uint32 next = 1;

   /* Rounds of adds and removals scatter the list over the slots. */
   for (uint32 round = 0; round < 6; round++) {
      while (ListOf(&s).size() < KVR_INPUT_MAX_KEYS) {
         KVRInputKey k = { KVR_KEY_BUTTON(next % 16 + 1) + (next << 8), round, 1 };
         KVRInputState_AddKey(&s, &k);
         next++;
      }
      KVRInputStateIter it;
      KVRInputStateIter_Init(&s, &it);
      uint32 i = 0;
      while (KVRInputStateIter_Next(&it) != NULL) {
         if ((i++ + round) % 3 != 0) {
            KVRInputStateIter_Remove(&it);
         }
      }
   }
   expected = ListOf(&s);
   ASSERT_GT(expected.size(), 3u);
   ASSERT_NE(s.head, 0u);

   s.x = 17;
   s.touchCount = 1;
   s.touches[0].flags = KVR_TOUCH_PRIMARY;
   KVRInputState_Copy(&copy, &s);
   EXPECT_EQ(ListOf(&copy), expected);
   EXPECT_EQ(copy.head, 0u);
   EXPECT_EQ(copy.tail, expected.size() - 1);
   for (uint32 i = 0; i < expected.size(); i++) {
      EXPECT_TRUE(copy.pointerKeys[i].used);
      EXPECT_EQ(copy.pointerKeys[i].next, i + 1 < expected.size() ? i + 1 : KVR_INPUT_NONE);
   }
   EXPECT_EQ(copy.x, 17);
   EXPECT_EQ(copy.touchCount, 1);
   EXPECT_EQ(copy.touches[0].flags, KVR_TOUCH_PRIMARY);
}


TEST_F(InputStateTest, TheTwentyFirstKeyIsDroppedWithAWarning)
{
   KVRInputState s;
   MakeState(&s, KVR_INPUT_KEYBOARD, {});
   for (uint32 i = 0; i < KVR_INPUT_MAX_KEYS + 1; i++) {
      KVRInputKey k = { HID_KEY(0x04 + i), 0, 1 };
      KVRInputState_AddKey(&s, &k);
   }
   EXPECT_EQ(ListOf(&s).size(), (size_t)KVR_INPUT_MAX_KEYS);
   EXPECT_FALSE(KVRInputState_HasKey(&s, HID_KEY(0x04 + KVR_INPUT_MAX_KEYS)));
   std::vector<std::string> lines = log.Matching("Input state size exceeded.\n");
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_NE(lines[0].find("W003"), std::string::npos) << lines[0];
}


TEST_F(InputStateTest, MergeKeepsTheNewContactsFirstWithOnePrimary)
{
   KVRInputState dst, src;
   MakeState(&dst, KVR_INPUT_POINTER, { { KVR_KEY_BUTTON(1), 0, 1 } });
   MakeState(&src, KVR_INPUT_POINTER, { { KVR_KEY_BUTTON(2), 0x2, 1 } });
   dst.touchCount = 6;
   for (int32 i = 0; i < 6; i++) {
      dst.touches[i] = { i == 0 ? KVR_TOUCH_PRIMARY : 0u, 100 + i, 0, 0, 100u + i };
   }
   src.touchCount = 5;
   for (int32 i = 0; i < 5; i++) {
      src.touches[i] = { i == 1 || i == 3 ? KVR_TOUCH_PRIMARY : 0u, i, 0, 0, (uint32)i };
   }
   src.deviceFlags = 0x2002;
   src.absolute = 1;
   src.x = 40;
   src.y = 50;
   src.wheel = -1;
   src.screenId = 3;

   KVRInputState_Merge(&dst, &src);
   EXPECT_EQ(ListOf(&dst), (Entries{ { KVR_KEY_BUTTON(1), 0, 1 }, { KVR_KEY_BUTTON(2), 0x2, 1 } }));
   ASSERT_EQ(dst.touchCount, 8);
   std::vector<uint32> ids, primaries;
   for (int32 i = 0; i < 8; i++) {
      ids.push_back(dst.touches[i].id);
      if ((dst.touches[i].flags & KVR_TOUCH_PRIMARY) != 0) {
         primaries.push_back(dst.touches[i].id);
      }
   }
   EXPECT_EQ(ids, (std::vector<uint32>{ 0, 1, 2, 3, 4, 100, 101, 102 }));
   EXPECT_EQ(primaries, (std::vector<uint32>{ 1 }));
   EXPECT_EQ(dst.deviceFlags, 0x2002u);
   EXPECT_EQ(dst.absolute, 1);
   EXPECT_EQ(dst.x, 40);
   EXPECT_EQ(dst.y, 50);
   EXPECT_EQ(dst.wheel, -1);
   EXPECT_EQ(dst.screenId, 3u);
}


TEST_F(InputStateTest, PoppingAChainOfThreeLeavesTheSecondBlockWithTheThird)
{
   KVRInputState s, b1, b2, popped;
   MakeState(&s, KVR_INPUT_KEYBOARD, { { KEY_A, 0, 1 } });
   MakeState(&b1, KVR_INPUT_KEYBOARD, { { KEY_B, 0, 1 } });
   MakeState(&b2, KVR_INPUT_KEYBOARD, { { KEY_C, 0, 1 } });
   KVRInputState_Append(&s, &b1);
   KVRInputState_Append(&s, &b2);
   ASSERT_NE(s.next, nullptr);
   ASSERT_NE(s.next->next, nullptr);

   ASSERT_TRUE(KVRInputState_PopOverflow(&popped, &s));
   EXPECT_EQ(s.next, nullptr);
   EXPECT_EQ(ListOf(&s), (Entries{ { KEY_A, 0, 1 } }));
   EXPECT_EQ(ListOf(&popped), (Entries{ { KEY_B, 0, 1 } }));
   ASSERT_NE(popped.next, nullptr);
   EXPECT_EQ(ListOf(popped.next), (Entries{ { KEY_C, 0, 1 } }));
   EXPECT_EQ(popped.next->next, nullptr);
   EXPECT_FALSE(KVRInputState_PopOverflow(&b1, &s));

   /* A copy never shares the chain. */
   KVRInputState copy;
   KVRInputState_Copy(&copy, &popped);
   EXPECT_EQ(copy.next, nullptr);
   KVRInputState_FreeOverflow(&popped);
   EXPECT_EQ(popped.next, nullptr);
}


TEST_F(InputStateTest, APointerStateWithOnlyMotionIsEmpty)
{
   KVRInputState s, other;
   MakeState(&s, KVR_INPUT_POINTER, {});
   s.x = 5;
   s.y = -3;
   s.wheel = 1;
   s.touchCount = 1;
   EXPECT_TRUE(KVRInputState_IsEmpty(&s));

   /* Appending onto it overwrites the motion instead of chaining. */
   MakeState(&other, KVR_INPUT_POINTER, { { KVR_KEY_BUTTON(1), 0x2, 1 } });
   other.x = 9;
   KVRInputState_Append(&s, &other);
   EXPECT_EQ(s.next, nullptr);
   EXPECT_EQ(s.x, 9);
   EXPECT_EQ(s.y, 0);
   EXPECT_EQ(s.touchCount, 0);
   EXPECT_EQ(ListOf(&s), (Entries{ { KVR_KEY_BUTTON(1), 0x2, 1 } }));
}


TEST_F(InputStateTest, LastPressAndRepeatQueries)
{
   KVRInputState s;
   MakeState(&s, KVR_INPUT_KEYBOARD, { { KEY_A, 0x10002, 1 }, { KEY_B, 0x8000, 1 },
                                       { KEY_C, 0x10000, 1 }, { KEY_D, 0, 1 } });
   KVRInputKey press = KVRInputState_GetLastPress(&s);
   KVRInputKey repeat = KVRInputState_GetLastRepeat(&s);
   EXPECT_EQ(press.key, KEY_C);
   EXPECT_EQ(repeat.key, KEY_B);
   EXPECT_TRUE(KVRInputState_HasDeviceKey(&s));

   MakeState(&s, KVR_INPUT_KEYBOARD, { { KEY_D, 0x4, 1 } });
   press = KVRInputState_GetLastPress(&s);
   EXPECT_EQ(press.key, 0u);
   EXPECT_EQ(press.flags, KVR_INPUT_FLAG_DEAD);
   EXPECT_EQ(press.value, 0u);
   EXPECT_FALSE(KVRInputState_HasDeviceKey(&s));
}


TEST_F(InputStateTest, ResetKeepsTypeFlagsAndScreen)
{
   KVRInputState s;
   MakeState(&s, KVR_INPUT_POINTER, { { KVR_KEY_BUTTON(1), 0, 1 } });
   s.deviceFlags = 0x1002;
   s.screenId = 4;
   s.dueTimeUS = 99;
   s.touchCount = 2;
   s.touches[1].x = 7;
   KVRInputState_Reset(&s);
   EXPECT_TRUE(KVRInputState_IsEmpty(&s));
   EXPECT_EQ(s.type, (uint32)KVR_INPUT_POINTER);
   EXPECT_EQ(s.deviceFlags, 0x1002u);
   EXPECT_EQ(s.screenId, 4u);
   EXPECT_EQ(s.dueTimeUS, 0u);
   EXPECT_EQ(s.touchCount, 0);
   EXPECT_EQ(s.touches[1].x, -1);
}


/* A state whose type is neither keyboard nor pointer takes a key. */
void
AddKeyToTypeTwo(void)
{
   KVRInputState s;
   KVRInputState_Init(&s);
   s.type = 2;
   KVRInputKey k = { KEY_A, 0, 1 };
   KVRInputState_AddKey(&s, &k);
}


TEST(InputStateDeathTest, AnUnknownTypeIsNotReached)
{
   EXPECT_DEATH(AddKeyToTypeTwo(), "NOT_REACHED kvr/input/kvrInputState.cpp:[0-9]+");
}

} // namespace
