/*
 * test_kvrInputSource.cpp --
 *
 *    Input sources: the id ranges, key and pointer postings with what the
 *    core remembers of them, and the dispatch of key changes to the guest.
 */

#include <gtest/gtest.h>

#include "inputTestUtil.h"

namespace {

constexpr uint32 P = KVR_INPUT_FLAG_PRESS;
constexpr uint32 R = KVR_INPUT_FLAG_REPEAT;

// Adds the two host device sources to the powered-on core. They are created after the base fixture
// has powered the core on and destroyed before it powers it off, because sources live in the
// core's slots.
class InputSourceTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      keyboard = KVRInputSource_Create(KVR_INPUT_SOURCE_HOST_KEYBOARD, KVR_INPUT_KEYBOARD);
      mouse = KVRInputSource_Create(KVR_INPUT_SOURCE_HOST_MOUSE, KVR_INPUT_POINTER);
      ASSERT_TRUE(keyboard && mouse);
   }

   void TearDown() override
   {
      KVRInputSource_Destroy(keyboard);
      KVRInputSource_Destroy(mouse);
      InputCoreTest::TearDown();
   }

   KVRInputSource *keyboard = nullptr;
   KVRInputSource *mouse = nullptr;
};


TEST_F(InputSourceTest, DynamicRangesHoldFortySourcesAndRefuseBadIds)
{
   for (uint32 type : { (uint32)KVR_INPUT_KEYBOARD, (uint32)KVR_INPUT_POINTER }) {
      uint32 first = type == KVR_INPUT_KEYBOARD ? KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD
                                                : KVR_INPUT_SOURCE_DYNAMIC_POINTER;
      std::vector<KVRInputSource *> made;
      for (uint32 i = 0; i < 40; i++) {
         KVRInputSource *s = KVRInputSource_Create(first, type);
         ASSERT_NE(s, nullptr);
         // Ids are handed out from the start of the range upwards, the lowest free one first.
         EXPECT_EQ(s->id, first + i);
         made.push_back(s);
      }
      // The range is full at forty, and a further request fails instead of spilling into the ids
      // that follow.
      EXPECT_EQ(KVRInputSource_Create(first, type), nullptr);

      KVRInputSource_Destroy(made[12]);
      KVRInputSource *again = KVRInputSource_Create(first, type);
      ASSERT_NE(again, nullptr);
      // The freed id in the middle is the only one left, so the new source must take it: the
      // search covers the whole range and does not just count on.
      EXPECT_EQ(again->id, first + 12);
      for (KVRInputSource *s : made) {
         KVRInputSource_Destroy(s);
      }
   }

   // The first id past the end and the largest possible one are both refused.
   EXPECT_EQ(KVRInputSource_Create(KVR_INPUT_MAX_SOURCES, KVR_INPUT_KEYBOARD), nullptr);
   EXPECT_EQ(KVRInputSource_Create(0xFFFFFFFF, KVR_INPUT_POINTER), nullptr);
   // The failed requests on the two full ranges came earlier and are not among these, so this
   // message stands for a bad id only.
   EXPECT_EQ(Logged("KVRInput: Refusing input source id"), 2u);
   KVRInputSource *console = KVRInputSource_Create(KVR_INPUT_SOURCE_CONSOLE_POINTER,
                                                   KVR_INPUT_POINTER);
   ASSERT_NE(console, nullptr);
   EXPECT_EQ(console->id, 89u);
   KVRInputSource_Destroy(console);
}


TEST_F(InputSourceTest, APressOfAHeldKeyPostsARepeatAndDispatchesASecondPress)
{
   KVRInputSource_PostKey(keyboard, KEY_A, TRUE, FALSE, 0x2);
   KVRInputSource_PostKey(keyboard, KEY_A, TRUE, FALSE, 0x2);
   /* Releasing a key that is not down posts the state unchanged. */
   KVRInputSource_PostKey(keyboard, KEY_B, FALSE, FALSE, 0x2);
   KVRInputSource_PostKey(keyboard, KEY_A, FALSE, FALSE, 0x2);
   FakeCore_AdvanceClock(0);

   std::vector<KVRInputState> sent = RoleStates();
   // Four postings give four states, even where nothing changed.
   ASSERT_EQ(sent.size(), 4u);
   EXPECT_EQ(ListOf(&sent[0]), (Entries{ { KEY_A, 0x2 | P, 1 } }));
   // The repeat is a second entry beside the held one, which has lost its press flag.
   EXPECT_EQ(ListOf(&sent[1]), (Entries{ { KEY_A, 0x2, 1 }, { KEY_A, 0x2 | R, 1 } }));
   // The repeat entry is gone as well: it belonged to the posting that made it, and this posting
   // came from an unrelated key.
   EXPECT_EQ(ListOf(&sent[2]), (Entries{ { KEY_A, 0x2, 1 } }));
   EXPECT_TRUE(KVRInputState_IsEmpty(&sent[3]));
   // The dispatch turns the repeat entry into a second press of A without a release in between.
   // The unchanged third state sends nothing, and the empty fourth one releases A once.
   EXPECT_EQ(DispatchRoleQueue(),
             (std::vector<std::string>{ Key('+', KEY_A), Key('+', KEY_A), Key('-', KEY_A) }));

   /* What the core remembers carries neither presses nor repeats. */
   EXPECT_TRUE(KVRInputState_IsEmpty(&kvrInput.slots[0].last));
}


TEST_F(InputSourceTest, RightAltIsHeldAroundAKeyUnlessTheUserHoldsIt)
{
   // The fourth argument asks for Right Alt to be down around the key. The release passes it too,
   // so that Alt outlasts the key.
   KVRInputSource_PostKey(keyboard, KEY_A, TRUE, TRUE, 0x2);
   KVRInputSource_PostKey(keyboard, KEY_A, FALSE, TRUE, 0x2);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(DispatchRoleQueue(),
             (std::vector<std::string>{ Key('+', KVR_KEY_RIGHT_ALT), Key('+', KEY_A),
                                        Key('-', KEY_A), Key('-', KVR_KEY_RIGHT_ALT) }));
   // The Alt that was added for the key must not be remembered as held, or it would be merged into
   // later states and stay down in the guest.
   EXPECT_TRUE(KVRInputState_IsEmpty(&kvrInput.slots[0].last));

   // DispatchRoleQueue replays the whole queue with a fresh tracker, so the first half's states
   // would otherwise be sent again.
   fakeCore.roleQueue.clear();
   KVRInputSource_PostKey(keyboard, KVR_KEY_RIGHT_ALT, TRUE, FALSE, 0x2);
   KVRInputSource_PostKey(keyboard, KEY_B, TRUE, TRUE, 0x2);
   KVRInputSource_PostKey(keyboard, KEY_B, FALSE, TRUE, 0x2);
   FakeCore_AdvanceClock(0);
   // The user's own Alt is already down, so it is neither pressed a second time nor released when
   // B goes up.
   EXPECT_EQ(DispatchRoleQueue(),
             (std::vector<std::string>{ Key('+', KVR_KEY_RIGHT_ALT), Key('+', KEY_B),
                                        Key('-', KEY_B) }));
   EXPECT_TRUE(KVRInputState_HasKey(&kvrInput.slots[0].last, KVR_KEY_RIGHT_ALT));
}


TEST_F(InputSourceTest, ReleasesComeFirstModifiersLastThenPresses)
{
   KVRInputTracker tracker;
   KVRInputState before, after;
   KVRInputSource_InitTracker(&tracker);
   // Shift stands before A in the list, so releases sent in list order would give Shift first. The
   // expected order below therefore proves that modifiers are held back to the end of the
   // releases.
   MakeState(&before, KVR_INPUT_KEYBOARD,
             { { KVR_KEY_LEFT_SHIFT, 0x2, 1 }, { KEY_A, 0x2, 1 }, { KEY_C, 0x2, 1 } });
   MakeState(&after, KVR_INPUT_KEYBOARD, { { KEY_C, 0x2, 1 }, { KEY_B, 0x2 | P, 1 } });

   DispatchedKeys().clear();
   // A new tracker knows of no held keys, so each of the three entries counts as a press. This
   // call only sets the baseline that the next one is compared with.
   KVRInputSource_DispatchKeyChanges(&tracker, &before, RecordKey);
   EXPECT_EQ(DispatchedKeys().size(), 3u);
   DispatchedKeys().clear();
   KVRInputSource_DispatchKeyChanges(&tracker, &after, RecordKey);
   // C is held in both states and causes no event. Releasing A before Shift keeps the guest from
   // seeing A without its modifier, and B goes down only once both are up.
   EXPECT_EQ(DispatchedKeys(), (std::vector<std::string>{ Key('-', KEY_A),
                                                   Key('-', KVR_KEY_LEFT_SHIFT),
                                                   Key('+', KEY_B) }));
   // The dispatched state becomes the baseline for the next call; otherwise the same changes would
   // be sent again.
   EXPECT_EQ(ListOf(&tracker.last), ListOf(&after));
   KVRInputSource_ResetTracker(&tracker);
   EXPECT_FALSE(tracker.valid);
}


TEST_F(InputSourceTest, PointerPostingsTakeSignsButtonsAndDeviceFlags)
{
   KVRPointerEvent ev;
   KVRInput_InitPointerEvent(&ev);
   ev.x = 5;
   ev.y = -2;
   ev.wheel = 3;
   ev.hWheel = -7;
   ev.buttons = 0x5;
   KVRInputSource_PostPointer(mouse, &ev, 0x1002);

   /* No motion: the device flags of the previous posting stay. */
   KVRInput_InitPointerEvent(&ev);
   // Bit 2 is button 3, so this event keeps that button down and lets button 1 go.
   ev.buttons = 0x4;
   KVRInputSource_PostPointer(mouse, &ev, 0x2);

   KVRInput_InitPointerEvent(&ev);
   ev.absolute = 1;
   ev.x = 300;
   ev.y = 200;
   KVRInputSource_PostPointer(mouse, &ev, 0x2);
   FakeCore_AdvanceClock(0);

   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 3u);
   EXPECT_EQ(sent[0].absolute, 0);
   EXPECT_EQ(sent[0].x, 5);
   EXPECT_EQ(sent[0].y, -2);
   // Wheel movement is reduced to its direction: 3 becomes 1 and -7 becomes -1.
   EXPECT_EQ(sent[0].wheel, 1);
   EXPECT_EQ(sent[0].hWheel, -1);
   EXPECT_EQ(sent[0].deviceFlags, 0x1002u);
   /* Normalisation leaves the press flag on the last press only. */
   EXPECT_EQ(ListOf(&sent[0]), (Entries{ { KVR_KEY_BUTTON(1), 0x1002, 1 },
                                         { KVR_KEY_BUTTON(3), 0x1002 | P, 1 } }));

   EXPECT_EQ(sent[1].deviceFlags, 0x1002u);
   EXPECT_EQ(sent[1].x, 0);
   EXPECT_EQ(sent[1].wheel, 0);
   // Unlike the state's own device flags, the button entry takes the flags of the new posting,
   // 0x2. It has no press flag because button 3 was already down.
   EXPECT_EQ(ListOf(&sent[1]), (Entries{ { KVR_KEY_BUTTON(3), 0x2, 1 } }));

   EXPECT_EQ(sent[2].absolute, 1);
   // The position arrives unchanged because the fixture leaves the pointer stages, coordinate
   // conversion among them, out of the chain.
   EXPECT_EQ(sent[2].x, 300);
   EXPECT_EQ(sent[2].y, 200);
   EXPECT_EQ(sent[2].deviceFlags, 0x2u);
   EXPECT_EQ(sent[2].screenId, KVR_INPUT_NONE);
   // The event was initialised again and names no buttons, so button 3 counts as released.
   EXPECT_TRUE(KVRInputState_IsEmpty(&sent[2]));

   /* The core forgets the poster's motion: another pointer source's posting has none. */
   KVRInputSource *other = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_POINTER,
                                                 KVR_INPUT_POINTER);
   KVRInputSource_Post(other);
   FakeCore_AdvanceClock(0);
   sent = RoleStates();
   ASSERT_EQ(sent.size(), 4u);
   EXPECT_EQ(sent[3].absolute, 0);
   EXPECT_EQ(sent[3].x, 0);
   KVRInputSource_Destroy(other);
}


/* The pointer events a dispatch delivered. */
std::vector<KVRPointerEvent> pointerEvents;

void
RecordPointer(const KVRPointerEvent *event)
{
   // Keeps a copy, so the checks do not depend on how long the dispatcher's event lives.
   pointerEvents.push_back(*event);
}


TEST_F(InputSourceTest, PointerDispatchNeedsADefinedScreenOrSendRelative)
{
   KVRInputTracker tracker;
   KVRInputState s;
   KVRInputSource_InitTracker(&tracker);
   pointerEvents.clear();

   /* Screen 1 lies at (100, 200) on the desktop. */
   DefineScreen(1, 100, 200, 640, 480);
   // Buttons 1 and 3 become bits 0 and 2 of the event's mask, 0x5. The in-range key has its own
   // field and must not show up among the buttons.
   MakeState(&s, KVR_INPUT_POINTER, { { KVR_KEY_BUTTON(1), 0x2, 1 }, { KVR_KEY_BUTTON(3), 0x2, 1 },
                                      { KVR_KEY_IN_RANGE, 0x2, 1 } });
   s.absolute = 1;
   s.x = 5;
   s.y = 6;
   s.screenId = 1;
   s.wheel = -1;
   s.tipPressure = 9;
   // The last argument is FALSE, and the event is still sent: it governs relative motion only.
   KVRInputSource_DispatchPointer(&tracker, &s, RecordPointer, FALSE);
   ASSERT_EQ(pointerEvents.size(), 1u);
   EXPECT_EQ(pointerEvents[0].absolute, 1);
   // The state's position is relative to its screen, the event's to the desktop: 100 + 5 and 200 +
   // 6.
   EXPECT_EQ(pointerEvents[0].x, 105);
   EXPECT_EQ(pointerEvents[0].y, 206);
   EXPECT_EQ(pointerEvents[0].buttons, 0x5);
   EXPECT_EQ(pointerEvents[0].inRange, 1);
   EXPECT_EQ(pointerEvents[0].wheel, -1);
   EXPECT_EQ(pointerEvents[0].tipPressure, 9u);
   // The dispatch uses up the motion in the caller's state, so dispatching the state again cannot
   // repeat a wheel step. This is why the parts below set the fields anew.
   EXPECT_EQ(s.absolute, 0);
   EXPECT_EQ(s.wheel, 0);

   /* An undefined screen: no event, and the position is gone. */
   s.absolute = 1;
   s.x = 5;
   s.screenId = 4;
   // Relative sending is allowed here, which shows that a position without a screen is discarded
   // and not sent as relative motion instead.
   KVRInputSource_DispatchPointer(&tracker, &s, RecordPointer, TRUE);
   EXPECT_EQ(pointerEvents.size(), 1u);
   EXPECT_EQ(s.absolute, 0);
   EXPECT_EQ(s.x, 0);

   /* Relative motion only with sendRelative, untouched without it. */
   s.x = 3;
   s.y = -4;
   KVRInputSource_DispatchPointer(&tracker, &s, RecordPointer, FALSE);
   EXPECT_EQ(pointerEvents.size(), 1u);
   EXPECT_EQ(s.x, 3);
   // The motion left in place by the refused call is sent now, and only then cleared.
   KVRInputSource_DispatchPointer(&tracker, &s, RecordPointer, TRUE);
   ASSERT_EQ(pointerEvents.size(), 2u);
   EXPECT_EQ(pointerEvents[1].absolute, 0);
   EXPECT_EQ(pointerEvents[1].x, 3);
   EXPECT_EQ(pointerEvents[1].y, -4);
   EXPECT_EQ(s.x, 0);
   KVRInputSource_ResetTracker(&tracker);
}

} // namespace
