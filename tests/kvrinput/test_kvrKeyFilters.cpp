/*
 * test_kvrKeyFilters.cpp --
 *
 *    The key-binding stages driven through the whole chain: sources post
 *    as the host devices do, the drain runs on the poll clock, and the
 *    role queue shows what the guest would get.
 */

#include <gtest/gtest.h>

#include "keyFilterTestUtil.h"

namespace {

// gtest runs these tests in one process, so the count survives from one test to the next; a test
// that reads it sets it to 0 first.
int fired = 0;

// The registrations here pass NULL as data, so they move the counter alone; a string would also be
// written to the fake core's call record.
void
CountFire(void *data)
{
   fired++;
   if (data != NULL) {
      FakeCore_Record("fired(%s)", (const char *)data);
   }
}

}  // namespace


/* The hot-key prefix with Insert to Control+Alt+Delete. */
TEST_F(KeyFilterTest, OneToOneMappingHoldsItsOutputWhileTheTriggerIsHeld)
{
   KVRRemapper_AddOneToOneMapping(PREFIX, ANY_LOCKS, KEY_INSERT, KVR_INPUT_KEYBOARD,
                                  KVR_MODIFIER_BIT(LCTRL) | KVR_MODIFIER_BIT(LALT), KEY_DELETE);
   Key(LCTRL, true);
   Key(LALT, true);
   // Drops the states of the two modifier presses, so that the next Take() holds what the trigger
   // alone caused.
   Take();

   Key(KEY_INSERT, true);
   std::vector<Sent> sent = Take();
   ASSERT_EQ(sent.size(), 1u);
   // Control and Alt were already down, so they carry MAPPED without PRESS; Delete is the one key
   // newly pressed. Insert is missing because the mapping replaces its trigger.
   EXPECT_EQ(sent[0].entries, (Entries{ { LCTRL, MAPPED, 1 }, { LALT, MAPPED, 1 },
                                        { KEY_DELETE, MAPPED | PRESS, 1 } }));
   EXPECT_NE(sent[0].deviceFlags & MAPPED, 0u);

   /* A repeat of the trigger repeats the output key. */
   Key(KEY_INSERT, true);
   sent = Take();
   ASSERT_EQ(sent.size(), 1u);
   EXPECT_FALSE(sent[0].Has(KEY_INSERT));
   EXPECT_TRUE(std::any_of(sent[0].entries.begin(), sent[0].entries.end(), [](const Entry &e) {
      return e.key == KEY_DELETE && (e.flags & KVR_INPUT_FLAG_REPEAT) != 0;
   }));

   /* Releasing the trigger takes the mapping's keys and the hidden modifiers away. */
   Key(KEY_INSERT, false);
   // One state with no keys, although Control and Alt are still physically held. KeyStates{} would
   // instead mean that nothing was sent at all.
   EXPECT_EQ(TakeKeys(), (KeyStates{ {} }));

   /* The next press brings the held modifiers back. */
   Key(KEY_A, true);
   EXPECT_EQ(TakeKeys(), (KeyStates{ { LCTRL, LALT, KEY_A } }));
}


// The parameter is the mapping's queued argument: false runs the callback in the poll loop, true
// hands it to deferred work.
class CallbackMappingTest : public KeyFilterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallbackMappingTest, FiresOncePerPressAndHidesAConsumingTrigger)
{
   bool queued = GetParam();
   fired = 0;
   // Ties work item 5 to the remapper's queue runner, so a queued callback can run inside the
   // test. The count at the end looks for the same number.
   FakeCore_SetDeferredWork(5, KVRRemapper_RunQueuedCallbacks);
   KVRRemapper_AddCallbackMapping(ANY_MODS, ANY_LOCKS, KEY_X, KVR_INPUT_KEYBOARD, queued,
                                  CountFire, NULL, TRUE);
   // Three key-downs make one press, so fired is 1 after the first round and 2 after the second.
   // The second round shows that the release arms the mapping again.
   for (int press = 1; press <= 2; press++) {
      Key(KEY_X, true);
      Key(KEY_X, true);   /* repeats */
      Key(KEY_X, true);
      Key(KEY_X, false);
      EXPECT_EQ(fired, press);
   }
   for (const Sent &s : Take()) {
      EXPECT_FALSE(s.Has(KEY_X));
   }
   // Queued work is scheduled once per press, not once per key-down: 2 for the six downs above.
   // The poll-loop variant must not schedule any.
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(5)"), queued ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, CallbackMappingTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Queued" : "PollLoop"; });


TEST_F(KeyFilterTest, MouseMappingSendsTheModifiersUpBeforeTheClick)
{
   // The same match state as the "either Control" entry in the table of the last test; the zero
   // bytes require nothing of the other modifiers.
   const uint8 control[4] = { 0x16, 0x00, 0x00, 0x00 };
   fired = 0;
   KVRRemapper_AddCallbackMapping(control, ANY_LOCKS, KVR_KEY_BUTTON(1), KVR_INPUT_POINTER,
                                  FALSE, CountFire, NULL, TRUE);
   Key(LCTRL, true);
   Take();

   Click(0x1);
   std::vector<Sent> sent = Take();
   // One click becomes two states, and their order matters: an empty keyboard state lifts Control
   // first, then the pointer state follows without the consumed button.
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(sent[0].type, (uint32)KVR_INPUT_KEYBOARD);
   EXPECT_EQ(sent[0].entries, Entries{});
   EXPECT_EQ(sent[1].type, (uint32)KVR_INPUT_POINTER);
   EXPECT_FALSE(sent[1].Has(KVR_KEY_BUTTON(1)));
   EXPECT_EQ(fired, 1);

   /* Releasing the button ends the mapping; the next press restores Control. */
   Click(0);
   Key(KEY_A, true);
   KeyStates keys = TakeKeys();
   ASSERT_FALSE(keys.empty());
   // Control was never pressed again, yet it returns with A. Only the last state is compared,
   // because the button release may add states before it.
   EXPECT_EQ(keys.back(), (Keys{ LCTRL, KEY_A }));
}


TEST_F(KeyFilterTest, SubstitutionsLeaveMappingOutputAloneAndASelfSubstitutionRemovesOne)
{
   // The two rules are chained on purpose: X gives B, and B is substituted by C. If substitution
   // also looked at mapped output, X would reach the guest as C.
   KVRRemapper_AddOneToOneMapping(ANY_MODS, ANY_LOCKS, KEY_X, KVR_INPUT_KEYBOARD, 0, KEY_B);
   KVRInputMapping_Set(KVR_INPUT_KEYBOARD, KEY_B, KEY_C);

   Key(KEY_X, true);
   EXPECT_EQ(TakeKeys(), (KeyStates{ { KEY_B } }));
   Key(KEY_X, false);
   Key(KEY_B, true);
   // The empty state is X's release; the B typed by hand then becomes C.
   EXPECT_EQ(TakeKeys(), (KeyStates{ {}, { KEY_C } }));
   Key(KEY_B, false);

   KVRInputMapping_Set(KVR_INPUT_KEYBOARD, KEY_B, KEY_B);
   Key(KEY_B, true);
   // The leading empty state belongs to the earlier release of B, which had not been taken yet.
   // After it B arrives as itself.
   EXPECT_EQ(TakeKeys(), (KeyStates{ {}, { KEY_B } }));
}


TEST_F(KeyFilterTest, DelayedControlWaitsForTheNextKeyOrItsRelease)
{
   KVRDelayedModFilter_SetDelayableMods(KVR_MODIFIER_BIT(LCTRL));

   Key(LCTRL, true);
   EXPECT_EQ(TakeKeys(), KeyStates{});
   Key(KEY_A, true);
   // The key that ends the wait produces two states, so the guest sees Control go down before A
   // and not in the same step.
   EXPECT_EQ(TakeKeys(), (KeyStates{ { LCTRL }, { LCTRL, KEY_A } }));
   Key(KEY_A, false);
   Key(LCTRL, false);
   Take();

   /* Alone, Control goes down and up together at the release. */
   Key(LCTRL, true);
   EXPECT_EQ(TakeKeys(), KeyStates{});
   Key(LCTRL, false);
   EXPECT_EQ(TakeKeys(), (KeyStates{ { LCTRL }, {} }));

   /* A click sends the held modifier first. */
   Key(LCTRL, true);
   Click(0x1);
   std::vector<Sent> sent = Take();
   ASSERT_EQ(sent.size(), 2u);
   // The late press still carries PRESS, as a press sent at once would. The click itself follows
   // in the second state.
   EXPECT_EQ(sent[0].entries, (Entries{ { LCTRL, DEV | PRESS, 1 } }));
   EXPECT_TRUE(sent[1].Has(KVR_KEY_BUTTON(1)));
}


TEST_F(KeyFilterTest, EatenGuiIsSwallowedAloneAndSentBeforeAnotherKey)
{
   KVRDelayedModFilter_SetEatKeys(KVR_MODIFIER_BIT(LGUI));

   Tap(LGUI);
   // Empty states are accepted here, since the rule is that the GUI key must not show up, not that
   // nothing is sent.
   for (const Keys &k : TakeKeys()) {
      EXPECT_TRUE(k.empty());
   }
   Key(LGUI, true);
   Key(KEY_R, true);
   EXPECT_EQ(TakeKeys(), (KeyStates{ { LGUI }, { LGUI, KEY_R } }));
}


TEST_F(KeyFilterTest, AnUngrabReleaseDiscardsAHeldModifier)
{
   KVRDelayedModFilter_SetDelayableMods(KVR_MODIFIER_BIT(LCTRL));
   Key(LCTRL, true);

   // Posts the release by hand, because the state needs a device flag that Key() has no argument
   // for. The zero clock step runs the drain. An ordinary release would send Control down and up;
   // this one must leave no trace of it.
   KVRInputState_Reset(keyboard->state);
   keyboard->state->deviceFlags = KVR_INPUT_FLAG_UNGRAB_RELEASE;
   KVRInputSource_Post(keyboard);
   FakeCore_AdvanceClock(0);
   for (const Keys &k : TakeKeys()) {
      EXPECT_TRUE(k.empty());
   }
}


TEST_F(KeyFilterTest, DroppedModifierStaysOutUntilReleasedOrPressedAgain)
{
   KVRDelayedModFilter_SetDelayableMods(KVR_MODIFIER_BIT(LCTRL));
   Key(LCTRL, true);
   // Control is still physically down at this point. The Shift states that follow must not bring
   // it back.
   KVRDelayedModFilter_DropDelayedModKeys();

   Key(LSHIFT, true);
   Key(LSHIFT, false);
   EXPECT_EQ(TakeKeys(), (KeyStates{ { LSHIFT }, {} }));

   /* Released and pressed again, it is delayed and sent as usual. */
   Key(LCTRL, false);
   Key(LCTRL, true);
   Key(KEY_A, true);
   // The empty state comes from releasing the dropped Control; the new press then waits for A as
   // usual.
   EXPECT_EQ(TakeKeys(), (KeyStates{ {}, { LCTRL }, { LCTRL, KEY_A } }));
}


TEST_F(KeyFilterTest, QuoteChordKeepsBindingsOffTheNextKey)
{
   fired = 0;
   KVRChordFilter_SetChord(TRUE, PREFIX, KEY_SPACE);
   KVRRemapper_AddOneToOneMapping(PREFIX, ANY_LOCKS, KEY_DELETE, KVR_INPUT_KEYBOARD, 0,
                                  KEY_INSERT);
   Key(LCTRL, true);
   Key(LALT, true);
   Key(KEY_SPACE, true);
   // The repeat must neither end the chord nor reach the guest.
   Key(KEY_SPACE, true);   /* a repeat of the chord key */
   Key(KEY_DELETE, true);
   Key(KEY_SPACE, false);

   std::vector<Sent> sent = Take();
   ASSERT_FALSE(sent.empty());
   for (const Sent &s : sent) {
      EXPECT_FALSE(s.Has(KEY_SPACE));
      EXPECT_FALSE(s.Has(KEY_INSERT));
   }
   bool sawDelete = false;
   // The release of Space produced the last state, so the press of Delete is the one before it.
   // Its CHORD flag is what marks the key as exempt from bindings.
   for (const Entry &e : sent[sent.size() - 2].entries) {
      if (e.key == KEY_DELETE) {
         sawDelete = true;
         EXPECT_NE(e.flags & CHORD, 0u);
      }
   }
   EXPECT_TRUE(sawDelete);

   /* The chord is over: the binding acts again. */
   Key(KEY_DELETE, false);
   Key(KEY_DELETE, true);
   KeyStates keys = TakeKeys();
   ASSERT_FALSE(keys.empty());
   // Control and Alt are still held but hidden, because the mapping asks for no output modifiers.
   EXPECT_EQ(keys.back(), (Keys{ KEY_INSERT }));
}


struct UngrabCase {
   const char *name;
   std::vector<std::pair<KVRKey, bool>> steps;   /* key 0: a click */
   // The count expected after the last step; after each earlier step it must still be 0.
   size_t ungrabs;
};

class HardUngrabTest : public KeyFilterTest, public ::testing::WithParamInterface<UngrabCase> {};

TEST_P(HardUngrabTest, ReleasesTheGrabWhenThePrefixIsLetGoAlone)
{
   KVRHardUngrabFilter_SetHotkey(PREFIX);
   const UngrabCase &c = GetParam();
   for (size_t i = 0; i < c.steps.size(); i++) {
      if (c.steps[i].first == 0) {
         Click(1);
         Click(0);
      } else {
         Key(c.steps[i].first, c.steps[i].second);
      }
      // In ControlAltLetGo, releasing Alt at the third step must not ungrab yet. The call is due
      // at the fourth, when the last modifier goes up.
      size_t want = i + 1 == c.steps.size() ? c.ungrabs : 0;
      EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), want) << "after step " << i;
   }
}

INSTANTIATE_TEST_SUITE_P(
   Cases, HardUngrabTest,
   ::testing::Values(
      UngrabCase{ "ControlAltLetGo",
                  { { LCTRL, true }, { LALT, true }, { LALT, false }, { LCTRL, false } }, 1 },
      UngrabCase{ "AKeyDisarms",
                  { { LCTRL, true }, { LALT, true }, { KEY_T, true }, { KEY_T, false },
                    { LALT, false }, { LCTRL, false } }, 0 },
      UngrabCase{ "AClickDisarms",
                  { { LCTRL, true }, { LALT, true }, { 0, true }, { LALT, false },
                    { LCTRL, false } }, 0 },
      UngrabCase{ "ControlAloneDoesNotArm", { { LCTRL, true }, { LCTRL, false } }, 0 }),
   [](const auto &info) { return std::string(info.param.name); });


TEST_F(KeyFilterTest, APrefixWithoutModifiersNeverArmsTheChord)
{
   // With no required modifier the prefix would match an empty keyboard, and any release could
   // then ungrab. The required mask of such states is 0, which is how the filter can tell.
   const uint8 none[4] = { 0x0A, 0x00, 0x00, 0x00 };   /* Control either way, nothing required */
   KVRHardUngrabFilter_SetHotkey(none);
   Key(LCTRL, true);
   Key(LCTRL, false);
   Tap(LALT);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), 0u);
}


TEST_F(KeyFilterTest, HostKeyBindingUngrabsFirstThenTypesIntoTheHost)
{
   kvrConfig.kvr_requireUngrabToInjectHostKeys = TRUE;
   fakeCore.grabbed = true;
   // The last argument separates this test from the next: TRUE lets the binding release the grab
   // itself, FALSE leaves the keys waiting.
   KVRHostKey_AddBinding(PREFIX, ANY_LOCKS, KEY_T,
                         KVR_MODIFIER_BIT(LCTRL) | KVR_MODIFIER_BIT(LALT), KEY_DELETE, FALSE,
                         TRUE);
   Key(LCTRL, true);
   Key(LALT, true);
   // Forgets the calls made for the modifiers, so the list below begins with T.
   FakeCore_ClearCalls();
   Key(KEY_T, true);

   std::vector<std::string> calls;
   for (const std::string &c : FakeCore_Calls()) {
      if (c.rfind("KVR_Ungrab", 0) == 0 || c.rfind("KVRX_InjectHostKey", 0) == 0) {
         calls.push_back(c);
      }
   }
   // The ungrab has to come first, or the injected keys would be typed while the guest still holds
   // the keyboard. Keys go down as Control, Alt, Delete and up in reverse. The codes hold the HID
   // usage (0xe0, 0xe2, 0x4c) above keyboard page 7.
   EXPECT_EQ(calls, (std::vector<std::string>{
                       "KVR_Ungrab(1)", "KVRX_InjectHostKey(0xe00007,1)",
                       "KVRX_InjectHostKey(0xe20007,1)", "KVRX_InjectHostKey(0x4c0007,1)",
                       "KVRX_InjectHostKey(0x4c0007,0)", "KVRX_InjectHostKey(0xe20007,0)",
                       "KVRX_InjectHostKey(0xe00007,0)" }));
   for (const Sent &s : Take()) {
      EXPECT_FALSE(s.Has(KEY_T));
   }
   KVRHostKey_PowerOff();
   kvrConfig.kvr_requireUngrabToInjectHostKeys = FALSE;
}


TEST_F(KeyFilterTest, HostKeysWaitForAnUngrabDuringAConsoleGrab)
{
   kvrConfig.kvr_requireUngrabToInjectHostKeys = TRUE;
   fakeCore.grabbed = true;
   KVRRemapperHandle h = KVRHostKey_AddBinding(PREFIX, ANY_LOCKS, KEY_T, 0, KEY_DELETE, FALSE,
                                               FALSE);
   Key(LCTRL, true);
   Key(LALT, true);
   Key(KEY_T, true);
   // Nothing is typed into the host while the grab lasts, yet the trigger stays hidden from the
   // guest.
   EXPECT_EQ(FakeCore_CountCalls("KVRX_InjectHostKey"), 0u);
   for (const Sent &s : Take()) {
      EXPECT_FALSE(s.Has(KEY_T));
   }

   /* Removed, the trigger reaches the guest again; an unknown handle is ignored. */
   KVRHostKey_RemoveBinding(h);
   // The handle is stale by now, so this second removal must change nothing.
   KVRHostKey_RemoveBinding(h);
   Key(KEY_T, false);
   Key(KEY_T, true);
   KeyStates keys = TakeKeys();
   ASSERT_FALSE(keys.empty());
   EXPECT_EQ(keys.back(), (Keys{ LCTRL, LALT, KEY_T }));
   kvrConfig.kvr_requireUngrabToInjectHostKeys = FALSE;
}


TEST_F(KeyFilterTest, The101stHostKeyBindingIsABrokenInvariant)
{
   auto fill = [] {
      // The <= makes one call more than the table holds, and that last call must stop the program.
      for (int i = 0; i <= KVR_HOST_KEY_MAX_BINDINGS; i++) {
         KVRHostKey_AddBinding(PREFIX, ANY_LOCKS, KEY_T, 0, KEY_DELETE, FALSE, FALSE);
      }
   };
   // EXPECT_DEATH runs fill() in a child process, so the bindings it adds do not stay in this one.
   // The pattern accepts whatever line number the check is on.
   EXPECT_DEATH(fill(), "VERIFY kvr/input/kvrHostKey.cpp:[0-9]+");
}


// Each state byte adds its modifier's left bit (low nibble) and right bit (high nibble). In the
// last row 0x14 gives 0x11, 0x06 gives 0x80, and 0x18 and 0x0A give none: 0x91. The mask does not
// tell "either" from "both", as 0x16 and 0x05 both give 0x11.
TEST(KeyFilterHelpers, RequiredModifiersFollowTheMatchStates)
{
   struct Row {
      uint8 states[4];
      uint8 mask;
   } rows[] = {
      { { 0x16, 0x00, 0x16, 0x00 }, 0x55 },   /* either Control, either Alt */
      { { 0x05, 0x00, 0x00, 0x00 }, 0x11 },   /* both Controls */
      { { 0x01, 0x0A, 0x00, 0x08 }, 0x01 },   /* left Control only */
      { { 0x00, 0x00, 0x00, 0x00 }, 0x00 },
      { { 0x14, 0x18, 0x0A, 0x06 }, 0x91 },   /* either Control; right GUI */
   };
   for (const Row &r : rows) {
      EXPECT_EQ(KVRInputRequiredModifiers(r.states), r.mask);
   }
}
