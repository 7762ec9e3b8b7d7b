/*
 * test_kvrInputMain.cpp --
 *
 *    The input core: normalisation, the chain driver, merging of the
 *    sources' states, the incoming and outgoing queues with their limits,
 *    due times and retries on the poll clock, and the binding conditions.
 */

#include <gtest/gtest.h>

#include "inputTestUtil.h"

namespace {

constexpr uint32 P = KVR_INPUT_FLAG_PRESS;
constexpr uint32 R = KVR_INPUT_FLAG_REPEAT;

// The name becomes the suffix of the generated test's name, and gtest accepts only letters, digits
// and underscores there, each name once per suite. The after list is compared in order, so a row
// also fixes where a surviving entry stands.
struct NormalizeCase {
   const char *name;
   Entries before;
   Entries after;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, FoldsTheKeyList)
{
   const NormalizeCase &c = GetParam();
   KVRInputState s;
   MakeState(&s, KVR_INPUT_KEYBOARD, c.before);
   // The state is rewritten in place, so the check below reads the same object that was filled
   // from the before list.
   KVRInputNormalizeState(&s);
   EXPECT_EQ(ListOf(&s), c.after);
}

// Folding joins the flags of equal entries: 0x2 and 0x4 on the same key give 0x6. In
// ALaterReleaseWins the second entry of A has value 0, which cancels the earlier value 1, so only
// B is left. In AHeldKeyKeepsItsRepeat the two entries of one key must not fold: the plain one
// says the key is held, the other says it repeats, and the dispatch needs both to send a further
// press.
const NormalizeCase normalizeCases[] = {
   { "EqualKeysFold", { { KEY_A, 0x2, 1 }, { KEY_A, 0x4, 1 } }, { { KEY_A, 0x6, 1 } } },
   { "OnlyTheLastPressKeepsItsFlag",
     { { KEY_A, P, 1 }, { KEY_B, P, 1 }, { KEY_C, P, 1 } },
     { { KEY_A, 0, 1 }, { KEY_B, 0, 1 }, { KEY_C, P, 1 } } },
   { "OneRepeatEntry", { { KEY_A, R, 1 }, { KEY_B, R, 1 }, { KEY_C, 0, 1 } },
     { { KEY_B, R, 1 }, { KEY_C, 0, 1 } } },
   { "ReleasedKeysGo", { { KEY_A, 0, 1 }, { KEY_B, 0x2, 0 }, { KEY_C, P, 1 } },
     { { KEY_A, 0, 1 }, { KEY_C, P, 1 } } },
   { "ALaterReleaseWins", { { KEY_A, 0x2, 1 }, { KEY_B, 0, 1 }, { KEY_A, 0x2, 0 } },
     { { KEY_B, 0, 1 } } },
   { "AHeldKeyKeepsItsRepeat", { { KEY_A, 0x2, 1 }, { KEY_A, 0x2 | R, 1 } },
     { { KEY_A, 0x2, 1 }, { KEY_A, 0x2 | R, 1 } } },
   { "APressSkipsARepeat", { { KEY_A, P, 1 }, { KEY_B, R, 1 } },
     { { KEY_A, P, 1 }, { KEY_B, R, 1 } } },
   { "DeadEntriesGo", { { KEY_A, KVR_INPUT_FLAG_DEAD, 1 }, { KEY_B, 0, 1 } },
     { { KEY_B, 0, 1 } } },
   { "EmptyStaysEmpty", {}, {} },
};

INSTANTIATE_TEST_SUITE_P(Cases, NormalizeTest, ::testing::ValuesIn(normalizeCases),
                         [](const ::testing::TestParamInfo<NormalizeCase> &info) {
                            return std::string(info.param.name);
                         });


/* What the test stages saw, in call order. */
std::vector<Entries> stageSaw;

/* Turns a state into a chain of three: itself, then B and C. */
Bool
SplitIntoThree(KVRInputState *state)
{
   // The two extra states hang off the incoming one through its chain, so a single stage call
   // turns one state into three for the stages after it.
   KVRInputState b, c;
   MakeState(&b, KVR_INPUT_KEYBOARD, { { KEY_B, 0, 1 } });
   MakeState(&c, KVR_INPUT_KEYBOARD, { { KEY_C, 0, 1 } });
   KVRInputState_Append(state, &b);
   KVRInputState_Append(state, &c);
   return TRUE;
}

// Records what reaches this place in the chain and lets it pass. It reads the state through
// ListOf, which lists one block, so a chain passed on unsplit would show up as a missing entry in
// stageSaw.
Bool
Observe(KVRInputState *state)
{
   stageSaw.push_back(ListOf(state));
   return TRUE;
}

/* Drops the states that hold B. */
Bool
DropB(KVRInputState *state)
{
   // A stage that returns FALSE removes the state from the chain, and later stages don't see it.
   return !KVRInputState_HasKey(state, KEY_B);
}


TEST_F(InputCoreTest, AChainOfThreeBlocksReachesTheNextStageAsThreeStates)
{
   // The row without a filter must be stepped over, not called; the fixture relies on the same
   // rule when it sets the pointer stages' filters to NULL. The two observing rows sit on either
   // side of the dropping row, so the records show the states before and after B goes.
   const KVRInputStageRow stages[] = {
      { "split", SplitIntoThree }, { "absent", NULL }, { "observe", Observe },
      { "drop B", DropB },         { "observe", Observe },
   };
   KVRInputState in;
   MakeState(&in, KVR_INPUT_KEYBOARD, { { KEY_A, P, 1 } });

   // The record is a global that outlives a test, so entries of an earlier run would otherwise
   // come first.
   stageSaw.clear();
   PoolList out;
   // The list takes its nodes from the input core's own pool, so this works only while the core is
   // powered on, and the nodes must be given back with KVRInputFreeList before the fixture powers
   // it off.
   PoolList_Init(&out, kvrInput.chainPool);
   KVRInputRunChain(&in, &out, stages, ARRAYSIZE(stages));

   // The order shows that the driver works stage by stage: A, B and C all pass the first observer
   // before A reaches the second. Going state by state would give A, A, B, C, C instead.
   EXPECT_EQ(stageSaw, (std::vector<Entries>{ { { KEY_A, P, 1 } },
                                              { { KEY_B, 0, 1 } },
                                              { { KEY_C, 0, 1 } },
                                              { { KEY_A, P, 1 } },
                                              { { KEY_C, 0, 1 } } }));
   std::vector<Entries> result;
   for (PoolListNode *n = out.head; n != NULL; n = n->next) {
      const KVRInputState *s = (const KVRInputState *)PoolList_NodeData(n);
      // A state that leaves the chain must no longer carry the others behind it, or B and C would
      // be delivered again along with A.
      EXPECT_EQ(s->next, nullptr);
      result.push_back(ListOf(s));
   }
   EXPECT_EQ(result, (std::vector<Entries>{ { { KEY_A, P, 1 } }, { { KEY_C, 0, 1 } } }));
   // The loop above follows only the head and next links. The tail is checked by itself because B
   // was removed from the middle, and a stale tail would misplace whatever is appended next.
   EXPECT_EQ(ListOf((const KVRInputState *)PoolList_NodeData(out.tail)),
             (Entries{ { KEY_C, 0, 1 } }));
   KVRInputFreeList(&out);
}


TEST_F(InputCoreTest, StatesMergeOnlyWithTheirOwnTypeThePosterLast)
{
   KVRInputSource *k1 = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, KVR_INPUT_KEYBOARD);
   KVRInputSource *k2 = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, KVR_INPUT_KEYBOARD);
   KVRInputSource *k3 = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, KVR_INPUT_KEYBOARD);
   KVRInputSource *p1 = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_POINTER, KVR_INPUT_POINTER);
   ASSERT_TRUE(k1 && k2 && k3 && p1);
   EXPECT_EQ(k1->id, 7u);
   EXPECT_EQ(k3->id, 9u);
   EXPECT_EQ(p1->id, 47u);

   // The posting order differs from the order of creation on purpose. Only then can the results
   // tell a merge by source id from a merge by time of posting.
   KVRInputSource_PostKey(k3, KEY_C, TRUE, FALSE, 0x4);
   KVRInputSource_PostKey(k1, KEY_A, TRUE, FALSE, 0x4);
   KVRPointerEvent ev;
   KVRInput_InitPointerEvent(&ev);
   ev.absolute = 1;
   ev.x = 10;
   ev.buttons = 1;
   KVRInputSource_PostPointer(p1, &ev, 0x2);
   KVRInputSource_PostKey(k2, KEY_B, TRUE, FALSE, 0x4);
   FakeCore_AdvanceClock(0);

   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 4u);
   // C comes from the other keyboard and A from the poster, so A stands last. Both went down as
   // presses, but normalisation leaves the press flag on the last one only, and C was already
   // announced in the state before.
   EXPECT_EQ(ListOf(&sent[1]), (Entries{ { KEY_C, 0x4, 1 }, { KEY_A, 0x4 | P, 1 } }));
   EXPECT_EQ(sent[2].type, (uint32)KVR_INPUT_POINTER);
   // Two keyboard keys are held at this point, yet the pointer state lists the button alone.
   EXPECT_EQ(ListOf(&sent[2]), (Entries{ { KVR_KEY_BUTTON(1), 0x2 | P, 1 } }));
   EXPECT_EQ(sent[2].x, 10);
   EXPECT_EQ(sent[3].type, (uint32)KVR_INPUT_KEYBOARD);
   // The poster is k2, so B is last; the other keyboards come before it in id order, A from source
   // 7 and then C from source 9, although C was pressed first.
   EXPECT_EQ(ListOf(&sent[3]),
             (Entries{ { KEY_A, 0x4, 1 }, { KEY_C, 0x4, 1 }, { KEY_B, 0x4 | P, 1 } }));
   EXPECT_EQ(FakeCore_CountCalls("KVR_NoteInputProcessed"), 4u);

   for (KVRInputSource *s : { k1, k2, k3, p1 }) {
      KVRInputSource_Destroy(s);
   }
}


TEST_F(InputCoreTest, AStateDueLaterHoldsBackEveryStateBehindIt)
{
   KVRInputState later;
   MakeState(&later, KVR_INPUT_KEYBOARD, { { KEY_A, 0, 1 } });
   later.dueTimeUS = FakeCore_Now() + 30000;
   // Queued straight into the outgoing queue, so neither the sources nor the filter chain touch
   // the due time.
   KVRInputQueueOutgoing(&later);
   KVRInputSource_PostKey(kvrInput.fixedKeyboard, KEY_B, TRUE, FALSE, 0);

   FakeCore_AdvanceClock(0);
   EXPECT_TRUE(fakeCore.roleQueue.empty());
   // B is due at once and has already moved from the incoming queue to the outgoing one, but it
   // stays behind A. Sending it early would reverse the order of the keys.
   EXPECT_EQ(kvrInput.outgoingCount, 2u);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);

   // The two steps add up to exactly 30000 microseconds: one short of the due time nothing may
   // leave, and at the due time both states go in the same drain.
   FakeCore_AdvanceClock(29999);
   EXPECT_TRUE(fakeCore.roleQueue.empty());
   FakeCore_AdvanceClock(1);
   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(ListOf(&sent[0]), (Entries{ { KEY_A, 0, 1 } }));
   EXPECT_EQ(ListOf(&sent[1]), (Entries{ { KEY_B, P, 1 } }));
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
}


TEST_F(InputCoreTest, AFullRoleQueueIsRetriedEvery500usAndNothingIsDropped)
{
   fakeCore.roleQueueFull = true;
   for (KVRKey k : { KEY_A, KEY_B, KEY_C }) {
      KVRInputSource_PostKey(kvrInput.fixedKeyboard, k, TRUE, FALSE, 0);
   }
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(kvrInput.outgoingCount, 3u);
   for (int i = 0; i < 4; i++) {
      FakeCore_ClearCalls();
      FakeCore_AdvanceClock(500);
      // Each failed attempt must leave exactly one callback pending. None would strand the queue,
      // and more than one would pile up with every retry.
      EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   }
   EXPECT_TRUE(fakeCore.roleQueue.empty());

   fakeCore.roleQueueFull = false;
   // The last failed attempt ran at 2000 microseconds, so the next is due at 2500. Room in the
   // role queue does not wake the drain; it waits for its timer.
   FakeCore_AdvanceClock(499);
   EXPECT_TRUE(fakeCore.roleQueue.empty());
   FakeCore_AdvanceClock(1);
   EXPECT_EQ(fakeCore.roleQueue.size(), 3u);
   EXPECT_EQ(kvrInput.outgoingCount, 0u);
}


TEST_F(InputCoreTest, AFullOutgoingQueueHoldsTheIncomingOneUntil245Remain)
{
   /* The role takes five more states now, then none. */
   fakeCore.roleQueue.resize(KVR_ROLE_INPUT_QUEUE_MAX - 5);
   KVRInputState s;
   MakeState(&s, KVR_INPUT_KEYBOARD, { { KEY_A, 0, 1 } });
   // The clock does not move while these are queued, so all 250 are waiting when the first drain
   // runs.
   for (int i = 0; i < 250; i++) {
      KVRInputQueueOutgoing(&s);
   }
   for (KVRKey k : { KEY_B, KEY_C, KEY_D }) {
      KVRInputSource_PostKey(kvrInput.fixedKeyboard, k, TRUE, FALSE, 0);
   }
   EXPECT_EQ(kvrInput.incomingCount, 3u);

   FakeCore_AdvanceClock(0);
   // The incoming drain finds 250 states ahead and moves nothing. The outgoing drain then sends
   // the five that the role accepts, and 250 - 5 leaves 245.
   EXPECT_EQ(kvrInput.incomingCount, 3u);
   EXPECT_EQ(kvrInput.outgoingCount, 245u);

   /* At the retry the incoming drain moves one state, then stops at 246. */
   FakeCore_AdvanceClock(500);
   EXPECT_EQ(kvrInput.incomingCount, 2u);
   EXPECT_EQ(kvrInput.outgoingCount, 246u);

   /* The outgoing queue itself drops what comes past 256. */
   for (int i = 0; i < 11; i++) {
      KVRInputQueueOutgoing(&s);
   }
   // 246 and 11 more make 257, one past the limit, so exactly one state is dropped and the message
   // is logged once.
   EXPECT_EQ(kvrInput.outgoingCount, (uint32)KVR_INPUT_OUTGOING_MAX);
   EXPECT_EQ(Logged("KVRInput: Outgoing queue filled, dropping event\n"), 1u);
}


TEST_F(InputCoreTest, The2049thIncomingStateIsDropped)
{
   // The clock stands still during the loop, so nothing drains and every post adds to the queue.
   // The last post is the one beyond the limit.
   for (uint32 i = 0; i < KVR_INPUT_INCOMING_MAX + 1; i++) {
      KVRInputSource_Post(kvrInput.fixedKeyboard);
   }
   EXPECT_EQ(kvrInput.incomingCount, (uint32)KVR_INPUT_INCOMING_MAX);
   EXPECT_EQ(Logged("KVRInput: Incoming queue filled, dropping events\n"), 1u);
   // However many states are posted, they share one pending drain.
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
}


TEST_F(InputCoreTest, StatesPostedBeforeTheCoreHasPoweredOnAreDropped)
{
   // Only the surrounding core counts as off here; the input module itself was powered on by the
   // fixture. The second half turns this round, with the core on and the module off.
   fakeCore.poweredOn = false;
   KVRInputSource_PostKey(kvrInput.fixedKeyboard, KEY_A, TRUE, FALSE, 0);
   EXPECT_EQ(kvrInput.incomingCount, 0u);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);

   fakeCore.poweredOn = true;
   KVRInput_PowerOff();
   KVRInputSource_Post(kvrInput.fixedKeyboard);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   // Restores the powered-on module that the fixture's TearDown expects to power off.
   KVRInput_PowerOn();
}


TEST_F(InputCoreTest, PausedDrainsWaitForTheResume)
{
   KVRInput_SetPaused(TRUE);
   KVRInputSource_PostKey(kvrInput.fixedKeyboard, KEY_A, TRUE, FALSE, 0);
   // This is twice the 500 microsecond retry interval, so a drain that merely retried while paused
   // would have run.
   FakeCore_AdvanceClock(1000);
   EXPECT_TRUE(fakeCore.roleQueue.empty());
   KVRInput_SetPaused(FALSE);
   // Nothing new is posted after the resume, so resuming must itself get the kept state moving.
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(fakeCore.roleQueue.size(), 1u);
}


TEST_F(InputCoreTest, PowerOffWithADrainPendingCancelsIt)
{
   KVRInputSource_PostKey(kvrInput.fixedKeyboard, KEY_A, TRUE, FALSE, 0);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   KVRInput_PowerOff();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   FakeCore_AdvanceClock(0);
   EXPECT_TRUE(fakeCore.roleQueue.empty());
   KVRInput_PowerOn();
   // The fixture's own power-on is the first of the two messages, since the log capture is
   // attached before it.
   EXPECT_EQ(Logged("KVRInput: Powering on KVRInput\n"), 2u);
}


TEST_F(InputCoreTest, TheOmbrelMouseNeedsItsSource)
{
   KVRPointerEvent ev;
   KVRInput_InitPointerEvent(&ev);
   ev.absolute = 1;
   ev.x = 3;
   ev.y = 4;
   KVRInput_SendOmbrelMouseEvent(&ev);
   EXPECT_EQ(Logged("Unable to send ombrel mouse event: No ombrel mouse source.\n"), 1u);

   // The second call finds the source in place and must leave it usable. A single destroy below
   // still frees the slot, so the calls are not counted.
   KVRInput_CreateOmbrelMouseSource();
   KVRInput_CreateOmbrelMouseSource();
   EXPECT_TRUE(kvrInput.slots[KVR_INPUT_SOURCE_OMBREL_MOUSE].used);
   KVRInput_SendOmbrelMouseEvent(&ev);
   FakeCore_AdvanceClock(0);
   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 1u);
   // The event carries no device flags, so these come from the sending function. The size check
   // above also shows that the event refused earlier was not kept for later.
   EXPECT_EQ(sent[0].deviceFlags, 0x442u);
   EXPECT_EQ(sent[0].x, 3);
   EXPECT_EQ(sent[0].y, 4);
   KVRInput_DestroyOmbrelMouseSource();
   EXPECT_FALSE(kvrInput.slots[KVR_INPUT_SOURCE_OMBREL_MOUSE].used);
}


TEST_F(InputCoreTest, ModifierAndLockConditions)
{
   struct Case {
      // In the modifiers byte the left-hand keys take the low four bits and the right-hand keys
      // the high four, so 0x14 is Right Control (0x10) with Left Alt (0x04). In a state, 0x10
      // makes the sides interchangeable: 0x4 accepts only Right Shift, while 0x14 accepts Left
      // Shift too.
      uint8 states[4];   /* Control, Shift, Alt, GUI */
      uint8 modifiers;
      bool match;
   };
   const Case cases[] = {
      { { 0, 0, 0, 0 }, 0x00, true },                 /* everything up */
      { { 0, 0, 0, 0 }, 0x01, false },                /* Left Control down, wanted up */
      { { 0x1, 0, 0x1, 0 }, 0x05, true },             /* Left Control and Left Alt */
      { { 0x1, 0, 0x1, 0 }, 0x14, false },            /* Right Control is not Left */
      { { 0x19, 0, 0x19, 0 }, 0x14, true },           /* either side: Right Control, Left Alt */
      { { 0x19, 0, 0x19, 0 }, 0x04, false },          /* Control missing */
      { { 0x0A, 0x0A, 0x0A, 0x0A }, 0xFF, true },     /* nothing matters */
      { { 0x05, 0, 0, 0 }, 0x11, true },              /* both Controls */
      { { 0x15, 0, 0, 0 }, 0x01, false },             /* both wanted, one held */
      { { 0, 0x4, 0, 0 }, 0x20, true },               /* Right Shift only */
      { { 0, 0x14, 0, 0 }, 0x02, true },              /* Right Shift, interchangeable */
   };
   for (const Case &c : cases) {
      // Bool is compared with FALSE first, so any nonzero answer counts as a match. The casts
      // below matter because a uint8 would be streamed as a character, not as a number.
      EXPECT_EQ(KVRInput_ModifierStatesMatch(c.states, c.modifiers) != FALSE, c.match)
         << (int)c.states[0] << "," << (int)c.states[1] << "," << (int)c.states[2] << ","
         << (int)c.states[3] << " mods " << (int)c.modifiers;
   }

   /* Num Lock on, Caps Lock off, Scroll Lock either. */
   const uint32 lockStates[3] = { 1, 2, 0 };
   // Read with the wanted states, the four values tell the bits apart: 0x2 is Num Lock, which must
   // be on; adding 0x1, Scroll Lock, changes nothing; adding 0x4, Caps Lock, breaks the match; and
   // with no bit set Num Lock is missing.
   fakeCore.guestLEDs = 0x2;
   EXPECT_TRUE(KVRInput_LockStatesMatch(lockStates));
   fakeCore.guestLEDs = 0x3;
   EXPECT_TRUE(KVRInput_LockStatesMatch(lockStates));
   fakeCore.guestLEDs = 0x6;
   EXPECT_FALSE(KVRInput_LockStatesMatch(lockStates));
   fakeCore.guestLEDs = 0x0;
   EXPECT_FALSE(KVRInput_LockStatesMatch(lockStates));
}

} // namespace
