/*
 * test_kvrVmdb.cpp --
 *
 *    The core's database glue on the role's own database, published over a
 *    socket pair to a real subscriber that plays the user interface: it
 *    writes grab requests, preferences and commands, and reads back what
 *    the glue writes. The managers, the window glues and the role that the
 *    glue hands requests to are recorded.
 */

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvr.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrCoreCalls.h"
#include "kvrGrab.h"
#include "kvrKeyBindingMgr.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrScreenShotMgr.h"
#include "kvrVmdb.h"
#include "kvrVmdbInt.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "str.h"
#include "swb.h"
#include "swbVmdb.h"
#include "vmdbDb.h"
#include "vmdbPoll.h"
#include "vmdbSubscriber.h"

namespace {

// The state shared by the stubs below and the tests. A stub either adds a line to calls or answers
// from a field that a test has set beforehand. SetUp replaces the whole object, so nothing carries
// over from one fixture test to the next.
struct Doubles {
   std::vector<std::string> calls;
   KVRRoleMainOptions options = {};
   bool exitRequested = false;
   // While this is 0, a request for the grab ends in a log line instead of a call to the console
   // manager.
   uint32 numWindows = 0;
   bool ombrelGrab = false;
   bool useOmbrelGrab = false;
   // Kept by KVR_SetHotkeyPrefix and read back by KVR_GetHotKeyText, so the published hotKeyPrefix
   // shows the very bytes the glue stored.
   uint8 prefix[4] = {};
   uint32 disabledHotkeys = 0;
   // Decides whether KVRScreenShotMgr_Request accepts. A refused request is still recorded in
   // calls but leaves the screenshot field as it was.
   bool screenshotsAccepted = false;
   KVRScreenShotRequest screenshot = {};   /* the last one accepted */
   std::vector<Rect> topology;
   bool roleAnswers = true;     /* the role's done comes at once */
   // Filled when roleAnswers is false. The test then calls it with pendingData to finish the
   // command at a moment of its own choosing.
   KVRRoleDoneFn pendingDone = NULL;
   void *pendingData = NULL;
};

Doubles doubles;

// The format check needs a declaration of its own, since GCC takes no trailing attribute on a
// function definition.
void Record(const char *fmt, ...) PRINTF_LIKE(1, 2);

// The tests compare these texts exactly, so a changed format string in a stub has to be changed in
// the expectations as well.
void
Record(const char *fmt, ...)
{
   char buf[256];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   doubles.calls.push_back(buf);
}

}  // namespace


/* The remote role's frame. */
KVRRoleMainOptions *KVRRoleMain_Options(void) { return &doubles.options; }
Bool KVRRoleMain_IsExitRequested(void) { return doubles.exitRequested; }
// A request to exit just sets the flag, and the loop goes on. The power-off test waits for this
// flag to learn that the last connection has gone.
void KVRRoleMain_RequestExit(void) { doubles.exitRequested = true; }
void KVRRoleMain_Reconnect(Bool useTls) { (void)useTls; }
void KVRControlMgr_SetSocketName(const char *name) { (void)name; }
void KVRControlMgr_SetToken(const uint8 token[40]) { (void)token; }
void KVR_ReapplyTypematicRates(void) {}
void KVRRole_CheckHostEvents(Bool flush) { (void)flush; }
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

/* The console manager and the grab engine. */
void KVRConsoleMgr_ConsoleGrab(uint32 windowId) { Record("ConsoleGrab(%u)", windowId); }
void KVRConsoleMgr_MotionGrab(uint32 windowId) { Record("MotionGrab(%u)", windowId); }
void KVRConsoleMgr_OmbrelGrab(void) { Record("OmbrelGrab()"); }
void KVRConsoleMgr_HardUngrab(void) { Record("HardUngrab()"); }
void KVRConsoleMgr_SoftUngrab(void) { Record("SoftUngrab()"); }
void KVRConsoleMgr_Release(Bool start) { Record("Release(%d)", start); }

void
KVRConsoleMgr_SetHotkey(const uint8 prefix[4])
{
   Record("SetHotkey(%u,%u,%u,%u)", prefix[0], prefix[1], prefix[2], prefix[3]);
}

void KVRConsoleMgr_SetCursorGrabAllowed(Bool allowed) { Record("CursorGrabAllowed(%d)", allowed); }

void
KVRConsoleMgr_SetAllowButtonDownMotionUngrab(Bool allowed)
{
   Record("ButtonDownMotionUngrab(%d)", allowed);
}

void
KVRConsoleMgr_SetOmbrelHostCursorScale(double scale)
{
   // Part of what is tested: the glue has to hold kvrInputLock exclusively whenever it sets the
   // scale, both at power-on and on a later change.
   EXPECT_TRUE(MXUser_IsExclLockHeld(kvrLocks.kvrInputLock));
   Record("CursorScale(%.3f)", scale);
}

void KVRConsoleMgr_SetAllowKeyboardUngrab(Bool allowed) { Record("KeyboardUngrab(%d)", allowed); }
void KVRConsoleMgr_SetHostShortcutsEnabled(Bool on) { Record("HostShortcuts(%d)", on); }
void KVRConsoleMgr_ReleaseAllKeys(void) { Record("ReleaseAllKeys()"); }
void KVRConsoleMgr_DropDelayedModKeys(void) { Record("DropDelayedModKeys()"); }
void KVRConsoleMgr_UpdateMouseInWindow(Bool inWindow) { Record("MouseInWindow(%d)", inWindow); }
void KVRKeyBindingMgr_UpdateDelayableMods(void) { Record("UpdateDelayableMods()"); }
Bool KVR_IsOmbrelGrab(void) { return doubles.ombrelGrab; }
Bool KVR_UseOmbrelGrab(void) { return doubles.useOmbrelGrab; }

void
KVR_SetUseOmbrelGrab(Bool use)
{
   // The flag is stored too, because the glue asks for it again through KVR_UseOmbrelGrab. Tests
   // that write doubles.useOmbrelGrab directly change that answer without adding a recorded call.
   doubles.useOmbrelGrab = use;
   Record("UseOmbrelGrab(%d)", use);
}

uint32 SWB_GetNumWindows(void) { return doubles.numWindows; }

/* The core. */
void KVR_GetHotkeyPrefix(uint8 prefix[4]) { memcpy(prefix, doubles.prefix, 4); }
void KVR_SetHotkeyPrefix(const uint8 prefix[4]) { memcpy(doubles.prefix, prefix, 4); }
void KVR_SetDisabledHotkeys(uint32 mask) { doubles.disabledHotkeys = mask; }

void
KVR_GetHotKeyText(char *buffer, size_t size)
{
   // Plain numbers instead of key names make the bytes visible: 25,0,25,0 becomes
   // "prefix-25-0-25-0-".
   Str_Snprintf(buffer, size, "prefix-%u-%u-%u-%u-", doubles.prefix[0], doubles.prefix[1],
                doubles.prefix[2], doubles.prefix[3]);
}

// Writes to the log rather than to calls, so the full-screen test looks for this text in the
// captured log.
void KVR_FullscreenRemoved(void) { Log_Warning("KVR Fullscreen mode has been removed.  See bug 188116\n"); }

/* The window glues. */
VmdbResult
SWBVmdb_PowerOn(VmdbCtx *ctx, const char *nodePath)
{
   (void)ctx;
   Record("SWBVmdb_PowerOn(%s)", nodePath);
   return VMDB_S_OK;
}

void SWBVmdb_PowerOff(void) { Record("SWBVmdb_PowerOff()"); }
void SWBVmdb_NotifyUINotPresent(void) { Record("NotifyUINotPresent()"); }

VmdbResult
SWBVmdbLegacy_PowerOn(VmdbCtx *ctx, const char *nodePath)
{
   (void)ctx;
   Record("SWBVmdbLegacy_PowerOn(%s)", nodePath);
   return VMDB_S_OK;
}

void SWBVmdbLegacy_PowerOff(VmdbCtx *ctx, const char *nodePath) { (void)ctx; (void)nodePath; }

VmdbResult
SWBVmdbLegacy_CmdSetScale(VmdbCtx *cmdCtx)
{
   (void)cmdCtx;
   Record("SetScale()");
   // A failure on purpose: the setScale command must turn the handler's error into an "error"
   // status.
   return VMDB_E_INVALID_ARG;
}

/* Screenshots and the role's topology. */
Bool
KVRScreenShotMgr_Request(const KVRScreenShotRequest *request)
{
   Record("Screenshot(%d)", request->combine);
   // The copy holds the callback and its data, which the test calls later in place of the
   // screenshot manager.
   if (doubles.screenshotsAccepted) {
      doubles.screenshot = *request;
   }
   return doubles.screenshotsAccepted;
}

void
KVRRole_SetTopology(const Rect *rects, uint32 count, KVRRoleDoneFn done, void *data)
{
   // The glue must hold both locks when it hands a topology to the role. The expectations fail the
   // running test if either is missing.
   EXPECT_TRUE(MXUser_IsRecLockHeld(kvrLocks.bigUserLevelLock));
   EXPECT_TRUE(KVRLock_IsHeld());
   // Copied, so the test can look at the rectangles after the command is over, whatever becomes of
   // the caller's array.
   doubles.topology.assign(rects, rects + count);
   Record("SetTopology(%u)", count);
   // Answering from inside the call is the harder order for the glue: done runs before
   // KVRRole_SetTopology has returned. With roleAnswers false the command stays open until the
   // test calls pendingDone.
   if (doubles.roleAnswers) {
      done(data, count > 0, count > 0 ? NULL : "no screens");
   } else {
      doubles.pendingDone = done;
      doubles.pendingData = data;
   }
}

void
KVRRole_SetTopologyModes(uint32 command, uint32 screen, const KVRRoleMode *modes, uint32 count,
                         KVRRoleDoneFn done, void *data)
{
   // Reads modes[0] without looking at count, so it relies on the glue refusing an empty list
   // first. The command test checks that refusal.
   Record("SetTopologyModes(%u,%u,%u,%ux%u)", command, screen, count, modes[0].width,
          modes[0].height);
   // Fails whatever the input, to let the test follow a refusal and its message back to the user
   // interface.
   done(data, FALSE, "Mode lists are not supported");
}


namespace {

// The node's absolute path as the subscriber uses it. It ends in a slash so that relative paths
// can be appended directly. The publisher's side reaches the same node as "kvr/".
const char kRoot[] = "/vm/#1/kvr/";


/* The role's database started on a socket pair; the subscriber mounts the core's node. */
class KVRVmdbTest : public testing::Test {
protected:
   void SetUp() override
   {
      // Comes first, so that calls made while the database starts are recorded in a fresh object.
      doubles = Doubles();
      doubles.options.protocol = 2;
      KVRLock_Init();
      PollDefault_Install();
      ASSERT_TRUE(log.AttachAlone());
      int sv[2];
      // The role takes sv[0], whose number is passed in the argument string, and the subscriber
      // takes sv[1]. Both ends live in this process and are served by the same loop, so nothing
      // crosses until a test runs it.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      fcntl(sv[0], F_SETFD, FD_CLOEXEC);
      KrVmdb_SetArgs(("vm=1;gui=true;vmdbPipeHandle=" + std::to_string(sv[0])).c_str());
      // The role's end has to be up before the subscriber starts and mounts. The core's glue
      // itself is not powered on here, which lets a test queue commands first.
      ASSERT_TRUE(KrVmdb_Init());
      poll = VmdbPoll_CreateEx(POLL_CLASS_SET(0) | POLL_CLASS_SET(2), TRUE, 0, NULL);
      ASSERT_EQ(sub.StartOn(sv[1], poll), 0);
      ASSERT_EQ(sub.DeclareAncestors(kRoot), 0);
      ASSERT_EQ(sub.Mount(kRoot, kRoot), 0);
   }

   void TearDown() override
   {
      // Runs after each fixture test, so it has to cope with a glue that is already off, as in the
      // power-off test, and with one that was never on, as in the test of remote displays.
      KVRVmdb_PowerOff();
      sub.Stop();
      KrVmdb_Exit();
      KrVmdb_SetArgs(NULL);
      // Google Test calls TearDown even when an assertion in SetUp has failed, and then poll may
      // still be NULL.
      if (poll != NULL) {
         poll->ops->Release(poll);
      }
      Poll_Shutdown();
      KVRLock_Exit();
   }

   // Powers on and then forgets the calls this made, so a test can compare the whole list with
   // what its own steps cause. A test about power-on itself calls KVRVmdb_PowerOn directly.
   void PowerOn()
   {
      ASSERT_TRUE(KVRVmdb_PowerOn());
      /* The commands queued before come from the loop. */
      Run([] { return false; }, 50);
      doubles.calls.clear();
   }

   // Runs the loop until done answers true or ms milliseconds are over. A predicate that stays
   // false makes it a plain wait, used to give an unwanted call time to show up.
   static bool Run(const std::function<bool()> &done, int ms = 10000)
   {
      return VmdbTestSubscriber::RunUntil(done, ms);
   }

   // Reads the subscriber's copy, so a value the glue has just written appears after the loop has
   // carried it over; callers wrap this in Run. A value that is not set gives "".
   std::string SubValue(const std::string &path)
   {
      char buf[256] = "";
      VmdbResult ret = Vmdb_Get(sub.ctx, (kRoot + path).c_str(), buf, sizeof buf);
      return ret < 0 ? "(error)" : buf;
   }

   // Reads the role's own database through a context made for the one lookup. What the glue writes
   // can be checked here without running the loop.
   std::string PubValue(const std::string &path)
   {
      VmdbCtx *ctx;
      char buf[256] = "";
      if (KrVmdb_AllocCtx(NULL, NULL, &ctx) < 0) {
         return "(no ctx)";
      }
      VmdbResult ret = Vmdb_Get(ctx, ("kvr/" + path).c_str(), buf, sizeof buf);
      Vmdb_ReleaseCtx(ctx);
      return ret < 0 ? "(error)" : buf;
   }

   /* Writes as the user interface does, in one transaction. */
   void SubWrite(const std::vector<std::pair<std::string, std::string>> &values)
   {
      // A single transaction makes related values arrive together. In a grab request, "val" must
      // be there when "grabState/new" points the glue at it.
      ASSERT_EQ(Vmdb_StartTransaction(sub.ctx), 0);
      for (const auto &v : values) {
         ASSERT_EQ(Vmdb_Set(sub.ctx, (kRoot + v.first).c_str(), v.second.c_str()), 0)
            << v.first;
      }
      ASSERT_EQ(VmdbCtxEndTransaction(sub.ctx, 2, 0), 0);
   }

   void SubSet(const std::string &path, const std::string &value)
   {
      SubWrite({ { path, value } });
      // Shows that the value has reached the publisher, not that the glue has finished reacting to
      // it, so callers wait for the expected call as well.
      EXPECT_TRUE(Run([&] { return PubValue(path) == value; }));
   }

   /* A grab request as the user interface makes one; answers its status. */
   std::string GrabRequest(const std::string &value)
   {
      // A new element for each request, "#1", "#2" and so on, so the status of an earlier request
      // can't be taken for the answer to this one.
      std::string req = "grabState/req/#" + std::to_string(++requests) + "/";
      SubWrite({ { req + "val", value }, { "grabState/new", kRoot + req } });
      // The result is not checked here: if no status comes, the function returns "" and the
      // caller's comparison fails.
      Run([&] { return SubValue(req + "status") != ""; });
      // The glue also has to empty "grabState/new" once it has taken the request.
      EXPECT_TRUE(Run([&] { return PubValue("grabState/new") == ""; }));
      return SubValue(req + "status");
   }

   /* A command; waits until its status is written and answers it. */
   std::string Command(const std::string &name,
                       const std::vector<std::pair<std::string, std::string>> &inputs = {},
                       bool answered = true)
   {
      // The first command is written to "cmd/##c1/", with the inputs of a command foo under
      // "op/foo/in/".
      std::string element = "cmd/##c" + std::to_string(++commands) + "/";
      std::vector<std::pair<std::string, std::string>> values = { { element + "op", name } };
      for (const auto &in : inputs) {
         values.push_back({ element + "op/" + name + "/in/" + in.first, in.second });
      }
      SubWrite(values);
      // With answered false, no status is expected: the loop runs for 200 ms and the caller checks
      // for "". A status that does arrive ends the wait early and shows in the result.
      Run([&] { return SubValue(element + "status") != ""; }, answered ? 10000 : 200);
      // Remembered because the error code and message lie below the same element as the status.
      lastElement = element;
      return SubValue(element + "status");
   }

   /* Whether a command element is in the publisher's database. */
   bool PubHasCommand()
   {
      VmdbCtx *ctx;
      char next[VMDB_MAX_PATH];
      if (KrVmdb_AllocCtx(NULL, NULL, &ctx) < 0) {
         return false;
      }
      // VMDB_S_OK means an element was found; when there is none the answer is VMDB_S_FALSE, which
      // is not an error.
      bool has = Vmdb_NextElement(ctx, "kvr/cmd/##/", next) == VMDB_S_OK;
      Vmdb_ReleaseCtx(ctx);
      return has;
   }

   // Looks for the exact text anywhere in the list. Where the order or the number of calls
   // matters, tests compare doubles.calls itself.
   bool Called(const std::string &call)
   {
      for (const std::string &c : doubles.calls) {
         if (c == call) {
            return true;
         }
      }
      return false;
   }

   LogCapture log;
   VmdbTestSubscriber sub;
   VmdbPoll *poll = NULL;
   int requests = 0;
   int commands = 0;
   std::string lastElement;
};


TEST(KVRVmdbParse, CursorScaleAndHotkeyPrefix)
{
   // The text must be two positive integers around a slash, with nothing after them: "3/2" gives
   // 1.5. Everything else gives 1.0, including a zero on either side, a trailing "x" and a number
   // too large for 32 bits.
   static const struct {
      const char *text;
      double scale;
   } scales[] = {
      { "3/2", 1.5 }, { "1/4", 0.25 }, { "3/0", 1.0 }, { "3", 1.0 }, { "0/5", 1.0 },
      { "", 1.0 }, { "-3/2", 1.0 }, { "3/-2", 1.0 }, { "4/2x", 1.0 }, { "x/2", 1.0 },
      { "99999999999/2", 1.0 },
   };
   for (const auto &s : scales) {
      EXPECT_DOUBLE_EQ(KVRVmdb_ParseCursorScale(s.text), s.scale) << s.text;
   }
   EXPECT_DOUBLE_EQ(KVRVmdb_ParseCursorScale(NULL), 1.0);

   // Each row holds the generic, left and right setting of one modifier and yields one prefix
   // byte. In the second case left 1 with right -1 gives 9, and left -1 with right 1 gives 6.
   // Zeros, or values out of range such as 2 and 3, give 0. In the first case a generic 0 gives 0
   // although left and right are both 1.
   static const struct {
      int32 values[4][3];
      uint8 prefix[4];
   } hotkeys[] = {
      /* Generic 1 is 25 whatever left and right say. */
      { { { 1, 1, -1 }, { 0, 1, 1 }, { 1, -1, -1 }, { 0, -1, -1 } }, { 25, 0, 25, 0 } },
      { { { 2, 1, -1 }, { -1, -1, 1 }, { 2, 0, 0 }, { 2, 2, 3 } }, { 9, 6, 0, 0 } },
   };
   for (const auto &h : hotkeys) {
      uint8 prefix[4];
      KVRVmdb_HotkeyPrefix(h.values, prefix);
      // The casts make a failure print numbers; a uint8 would be streamed as a character.
      EXPECT_EQ(memcmp(prefix, h.prefix, 4), 0)
         << (int)prefix[0] << "," << (int)prefix[1] << "," << (int)prefix[2] << ","
         << (int)prefix[3];
   }

   // Two rectangles are flagged and the first of them wins, so the left edges 0, 10, 20 become 10,
   // 0, 20. The second flagged one stays where it is.
   Rect rects[3] = { { 0, 0, 10, 10 }, { 10, 0, 20, 10 }, { 20, 0, 30, 10 } };
   const uint8 primary[3] = { 0, 1, 1 };
   KVRVmdb_OrderTopology(rects, primary, 3);
   EXPECT_EQ(rects[0].left, 10);
   EXPECT_EQ(rects[1].left, 0);
   EXPECT_EQ(rects[2].left, 20);
}


TEST_F(KVRVmdbTest, PowerOnReadsPreferencesAndPowerOffClears)
{
   // Called directly and not through the fixture's PowerOn, which would clear the calls examined
   // next.
   ASSERT_TRUE(KVRVmdb_PowerOn());
   // The window glues must come up first, and in this order. Using at() makes an empty list throw
   // instead of being read out of bounds.
   EXPECT_EQ(doubles.calls.at(0), "SWBVmdb_PowerOn(/vm/#1/kvr/)");
   EXPECT_EQ(doubles.calls.at(1), "SWBVmdbLegacy_PowerOn(/vm/#1/kvr/)");
   /* The schema's hot key: Control and Alt. */
   EXPECT_TRUE(Called("SetHotkey(25,0,25,0)"));
   // The user interface has written nothing yet, so these calls carry the defaults of the tree.
   EXPECT_TRUE(Called("HostShortcuts(0)"));
   EXPECT_TRUE(Called("UseOmbrelGrab(0)"));
   EXPECT_TRUE(Called("CursorScale(1.000)"));
   EXPECT_EQ(PubValue("present"), "1");
   EXPECT_EQ(PubValue("hotKeyPrefix"), "prefix-25-0-25-0-");
   EXPECT_TRUE(Run([&] { return SubValue("present") == "1"; }));

   ASSERT_TRUE(KVRVmdb_PowerOff());
   // Read from the publisher, since power-off also drops the subscriber's connection and its copy
   // need not be updated any more.
   EXPECT_EQ(PubValue("present"), "0");
   EXPECT_EQ(PubValue("view/val"), "0");
   EXPECT_TRUE(Called("SWBVmdb_PowerOff()"));
   /* Every connection is dropped: the user interface's is gone. */
   EXPECT_TRUE(Run([&] { return doubles.exitRequested; }));
}


TEST_F(KVRVmdbTest, GrabRequests)
{
   PowerOn();
   /* Equal to the current state: only the status. */
   EXPECT_EQ(GrabRequest("ungrabbedHard"), "done");
   EXPECT_TRUE(doubles.calls.empty());

   /* No window: nothing but the line. */
   EXPECT_EQ(GrabRequest("grabbed"), "done");
   EXPECT_TRUE(doubles.calls.empty());
   // Exactly one line: the earlier request for the current state must not have logged it.
   EXPECT_EQ(log.Matching("KVR-VMDB: UI requested grab when no local console is present.\n")
                .size(), 1u);

   doubles.numWindows = 1;
   // In each case the requested state differs from the current one, since a request for the
   // current state would be answered without a call. The third case repeats the first with the
   // other kind of grab switched on.
   static const struct {
      uint32 current;
      const char *value;
      bool useOmbrel;
      const char *call;
   } cases[] = {
      { KVR_GRAB_STATE_UNGRABBED_HARD, "grabbed", false, "ConsoleGrab(0)" },
      { KVR_GRAB_STATE_UNGRABBED_SOFT, "grabbedMotion", false, "MotionGrab(0)" },
      { KVR_GRAB_STATE_UNGRABBED_HARD, "grabbed", true, "OmbrelGrab()" },
      { KVR_GRAB_STATE_GRABBED, "ungrabbedSoft", false, "SoftUngrab()" },
      { KVR_GRAB_STATE_GRABBED, "ungrabbedHard", false, "HardUngrab()" },
   };
   // Indexed by the KVR_GRAB_STATE_ value, so the order of the names has to follow those
   // constants.
   static const char *const names[] = { "grabbed", "ungrabbedSoft", "ungrabbedHard" };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.value);
      /* The engine's state reaches grabState/val. */
      KVRVmdb_UpdateGrabState(c.current);
      EXPECT_TRUE(Run([&] { return SubValue("grabState/val") == names[c.current]; }));
      // Cleared once the new state has arrived, so that the list compared below holds what the
      // request alone caused.
      doubles.calls.clear();
      doubles.useOmbrelGrab = c.useOmbrel;
      EXPECT_EQ(GrabRequest(c.value), "done");
      // Compares the whole list: one call and no other.
      EXPECT_EQ(doubles.calls, std::vector<std::string>{ c.call });
   }

}


TEST_F(KVRVmdbTest, PreferencesReachTheConsole)
{
   PowerOn();
   // Control has generic 1, which gives 25 whatever its sides say. Shift has generic 2, so its
   // sides decide: left 1 with the right default gives 9. Alt is 0. The prefix holds control,
   // shift and alt in that order, hence 25,9,0,0.
   SubWrite({ { "hotkey/control", "1" }, { "hotkey/leftControl", "-1" },
              { "hotkey/rightControl", "1" }, { "hotkey/alt", "0" }, { "hotkey/shift", "2" },
              { "hotkey/leftShift", "1" }, { "hotkey/disableHotkeyEscape", "1" } });
   EXPECT_TRUE(Run([&] { return Called("SetHotkey(25,9,0,0)"); }));
   // Checked without a further wait, so the mask has to be set by the time the loop has recorded
   // the new hot key.
   EXPECT_EQ(doubles.disabledHotkeys, (uint32)KVR_HOTKEY_DISABLE_ESCAPE);
   EXPECT_TRUE(Run([&] { return SubValue("hotKeyPrefix") == "prefix-25-9-0-0-"; }));

   // The order matters for the scale: 3/2 first moves it away from 1, and each later text differs
   // from the one before, so each write is a real change that the glue is told about.
   static const struct {
      const char *path;
      const char *value;
      const char *call;
   } prefs[] = {
      { "ombrelHostCursorScale", "3/2", "CursorScale(1.500)" },
      { "ombrelHostCursorScale", "3/0", "CursorScale(1.000)" },
      { "ombrelHostCursorScale", "0/4", "CursorScale(1.000)" },
      { "ombrelHostCursorScale", "7", "CursorScale(1.000)" },
      { "useOmbrelGrab", "1", "UseOmbrelGrab(1)" },
      { "allowKeyboardUngrab", "0", "KeyboardUngrab(0)" },
      { "allowButtonDownMotionUngrab", "1", "ButtonDownMotionUngrab(1)" },
      { "prefs/hostShortcutsAreEnabled", "1", "HostShortcuts(1)" },
   };
   for (const auto &p : prefs) {
      SCOPED_TRACE(std::string(p.path) + "=" + p.value);
      doubles.calls.clear();
      SubSet(p.path, p.value);
      EXPECT_TRUE(Run([&] { return Called(p.call); }));
   }
   /* The keyboard ungrab gives the prefix to the filter again. */
   EXPECT_TRUE(Run([&] { return Called("UpdateDelayableMods()"); }));

   /* A release starts on a non-zero value and ends on 0; the same value does nothing. */
   doubles.calls.clear();
   SubSet("releaseEvent", "1");
   EXPECT_TRUE(Run([&] { return Called("Release(1)"); }));
   SubSet("releaseEvent", "0");
   EXPECT_TRUE(Run([&] { return Called("Release(0)"); }));
   // The publisher already holds "0", so SubSet returns at once. The 100 ms that follow give a
   // wrong second release time to be recorded.
   SubSet("releaseEvent", "0");
   Run([] { return false; }, 100);
   EXPECT_EQ(doubles.calls, (std::vector<std::string>{ "Release(1)", "Release(0)" }));

   /* Full screen is gone: a request is only a warning. */
   SubWrite({ { "windowState/req/#1/val", "fullScreen" },
              { "windowState/new", std::string(kRoot) + "windowState/req/#1/" } });
   EXPECT_TRUE(Run([&] {
      return !log.Matching("KVR Fullscreen mode has been removed.  See bug 188116\n").empty();
   }));
}


TEST_F(KVRVmdbTest, CommandsAndTheirStatus)
{
   /* Queued before power-on: run once, at power-on. */
   SubWrite({ { "cmd/##early/op", "releaseAllKeys" } });
   // The command must be in the publisher before power-on. Otherwise it would arrive later as an
   // ordinary command and the queued case would go untested.
   ASSERT_TRUE(Run([&] { return PubHasCommand(); }));
   ASSERT_TRUE(KVRVmdb_PowerOn());
   EXPECT_TRUE(Run([&] { return SubValue("cmd/##early/status") == "done"; }));
   // Time for a second run of the same command to show, before the calls are counted.
   Run([] { return false; }, 50);
   EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "ReleaseAllKeys()"), 1);
   doubles.calls.clear();

   /* The second extent is primary: it goes first. */
   EXPECT_EQ(Command("setDisplayTopology",
                     { { "extents/#1/x", "0" }, { "extents/#1/width", "800" },
                       { "extents/#1/height", "600" }, { "extents/#2/x", "800" },
                       { "extents/#2/width", "1024" }, { "extents/#2/height", "768" },
                       { "extents/#2/isPrimary", "1" } }),
             "done");
   ASSERT_EQ(doubles.topology.size(), 2u);
   EXPECT_EQ(doubles.topology[0].left, 800);
   EXPECT_EQ(doubles.topology[0].right, 1824);
   EXPECT_EQ(doubles.topology[0].bottom, 768);
   EXPECT_EQ(doubles.topology[1].right, 800);

   /* The role's refusal comes back with its message. */
   EXPECT_EQ(Command("setDisplayTopologyModes",
                     { { "command", "1" }, { "screen", "2" }, { "extents/#1/width", "1280" },
                       { "extents/#1/height", "720" } }),
             "error");
   EXPECT_EQ(SubValue(lastElement + "status/error/errCode"), "-1");
   EXPECT_EQ(SubValue(lastElement + "status/error/errMsg"), "Mode lists are not supported");
   EXPECT_TRUE(Called("SetTopologyModes(1,2,1,1280x720)"));
   EXPECT_EQ(log.Matching("KVRVmdbSetDisplayTopologyModesCmd: dispatched new list of 1 modes "
                          "for screen 2 to guest.\n").size(), 1u);

   /* Out of bounds: refused before the role. */
   doubles.calls.clear();
   std::vector<std::pair<std::string, std::string>> many;
   // 513 modes are too many for one command. The two commands after it fail on a command number of
   // 3 and on an empty list.
   for (int i = 1; i <= 513; i++) {
      many.push_back({ "extents/#" + std::to_string(i) + "/width", "640" });
   }
   EXPECT_EQ(Command("setDisplayTopologyModes", many), "error");
   EXPECT_EQ(SubValue(lastElement + "status/error/errCode"), "-6");
   EXPECT_EQ(Command("setDisplayTopologyModes", { { "command", "3" },
                                                  { "extents/#1/width", "640" } }), "error");
   EXPECT_EQ(SubValue(lastElement + "status/error/errCode"), "-6");
   EXPECT_EQ(Command("setDisplayTopologyModes", { { "command", "0" } }), "error");
   EXPECT_EQ(SubValue(lastElement + "status/error/errCode"), "-6");
   // None of the three refusals may reach the role, whose stub would read modes[0] even from an
   // empty list.
   EXPECT_TRUE(doubles.calls.empty());

   /* A table of the simpler commands. */
   static const struct {
      // One row per command. setCursorGrabAllowed appears twice: with the Ombrel grab off,
      // forbidding the cursor grab is an error and the console is told 1 instead of 0.
      // multiMonitor is handed on inverted, so 1 becomes a combine of 0.
      const char *op;
      std::vector<std::pair<std::string, std::string>> inputs;
      bool useOmbrel;
      const char *status;
      const char *call;           /* NULL: none */
   } cases[] = {
      { "grabRequest", { { "windowId", "3" } }, false, "done", "ConsoleGrab(3)" },
      { "grabRequest", { { "windowId", "2" }, { "motionGrab", "1" } }, false, "done",
        "MotionGrab(2)" },
      { "setCursorGrabAllowed", { { "allowed", "0" } }, true, "done", "CursorGrabAllowed(0)" },
      { "setCursorGrabAllowed", { { "allowed", "0" } }, false, "error",
        "CursorGrabAllowed(1)" },
      { "updateMouseInKVRWindow", { { "inWindow", "0" } }, false, "done", "MouseInWindow(0)" },
      { "dropDelayedModKeys", {}, false, "done", "DropDelayedModKeys()" },
      { "setScale", {}, false, "error", "SetScale()" },
      { "getScreenshot", { { "multiMonitor", "1" } }, false, "error", "Screenshot(0)" },
      { "sendMacCGEvent", {}, false, "error", NULL },
      { "kblrSendKey", {}, false, "error", NULL },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.op);
      doubles.calls.clear();
      doubles.useOmbrelGrab = c.useOmbrel;
      EXPECT_EQ(Command(c.op, c.inputs), c.status);
      if (c.call != NULL) {
         EXPECT_EQ(doubles.calls, std::vector<std::string>{ c.call });
      } else {
         EXPECT_TRUE(doubles.calls.empty());
      }
      // setScale is left out because its code comes from the window glue's stub and is not the
      // general -1.
      if (strcmp(c.status, "error") == 0 && strcmp(c.op, "setScale") != 0) {
         EXPECT_EQ(SubValue(lastElement + "status/error/errCode"), "-1");
      }
   }
   EXPECT_EQ(log.Matching("KVR-VMDB: VMDB requested a screenshot\n").size(), 1u);

   /* An accepted screenshot answers later: each image in an out element, then the status. */
   doubles.screenshotsAccepted = true;
   // The empty status is the point: an accepted request must leave the command open until the
   // callback runs.
   EXPECT_EQ(Command("getScreenshot", { { "multiMonitor", "0" } }, false), "");
   // Stops the test here if no request was stored, since the callback is called below.
   ASSERT_NE(doubles.screenshot.callback, nullptr);
   EXPECT_EQ(doubles.screenshot.combine, 1);
   std::string shotElement = lastElement;
   // The bytes need not be a real image, as the glue just encodes them in base64. Four bytes need
   // padding and three do not: "png!" becomes "cG5nIQ==" and "PNG" becomes "UE5H".
   uint8 png0[] = { 'p', 'n', 'g', '!' };
   uint8 png1[] = { 'P', 'N', 'G' };
   KVRScreenShotResult result = {};
   result.numImages = 2;
   // The second image differs in id, flag and position, and the first has a negative x, so
   // mixed-up fields or a lost sign would show in the out elements.
   result.images[0] = { { 0, SWB_SCREEN_PRIMARY, 64, 48, -10, 20 }, { 64, 48, 24 }, png0, 4 };
   result.images[1] = { { 3, 0, 32, 16, 64, 0 }, { 32, 16, 24 }, png1, 3 };
   // The test acts as the screenshot manager here. The result and its image bytes are local
   // variables of the test.
   doubles.screenshot.callback(&result, doubles.screenshot.callbackData);
   EXPECT_TRUE(Run([&] { return SubValue(shotElement + "status") == "done"; }));
   std::vector<std::string> outs;   /* "displayID isPrimary x y data" of each element */
   std::string at = kRoot + shotElement + "op/getScreenshot/out/#/";
   char element[VMDB_MAX_PATH];
   // Starts from the pattern "#/" and then continues from the element last found, until there is
   // no next one.
   while (Vmdb_NextElement(sub.ctx, at.c_str(), element) == VMDB_S_OK) {
      std::string line;
      for (const char *key : { "displayID", "isPrimary", "positionX", "positionY",
                               "screenshotData" }) {
         char buf[64] = "";
         Vmdb_Get(sub.ctx, (std::string(element) + key).c_str(), buf, sizeof buf);
         line += std::string(line.empty() ? "" : " ") + buf;
      }
      outs.push_back(line);
      at = element;
   }
   EXPECT_EQ(outs, (std::vector<std::string>{ "0 1 -10 20 cG5nIQ==", "3 0 64 0 UE5H" }));
   /* No image: the command fails. */
   EXPECT_EQ(Command("getScreenshot", {}, false), "");
   shotElement = lastElement;
   KVRScreenShotResult none = {};
   doubles.screenshot.callback(&none, doubles.screenshot.callbackData);
   EXPECT_TRUE(Run([&] { return SubValue(shotElement + "status") == "error"; }));
   EXPECT_EQ(SubValue(shotElement + "status/error/errCode"), "-1");
   doubles.screenshotsAccepted = false;

   /* Done commands leave the publisher; a progress report keeps the element. */
   VmdbCtx *ctx;
   char next[VMDB_MAX_PATH];
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ctx), 0);
   // The commands so far have ended, in success or in error, and the glue has taken their elements
   // out of the publisher. The subscriber could still read their statuses.
   EXPECT_EQ(Vmdb_NextElement(ctx, "kvr/cmd/##/", next), VMDB_S_FALSE);
   // Keeps the role's answer back, so the element is still there for a progress report.
   doubles.roleAnswers = false;
   EXPECT_EQ(Command("setDisplayTopology", { { "extents/#1/width", "640" } }, false), "");
   ASSERT_EQ(Vmdb_NextElement(ctx, "kvr/cmd/##/", next), VMDB_S_OK);
   // KVRVmdbSetCommandStatus works on the context's current path, so that has to be the command's
   // element.
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, next), 0);
   EXPECT_EQ(KVRVmdbSetCommandStatus(ctx, 1, TRUE, 40, NULL), 0);
   EXPECT_TRUE(Run([&] { return SubValue(lastElement + "status") == "inProgress"; }));
   EXPECT_EQ(SubValue(lastElement + "status/inProgress/percentDone"), "40");
   // The path is absolute now because the current path was moved to the command, and a relative
   // "kvr/cmd/" would no longer start from the virtual machine's node.
   EXPECT_EQ(Vmdb_NextElement(ctx, "/vm/#1/kvr/cmd/##/", next), VMDB_S_OK);
   // Finishes the held command as the role would, after which the element goes away.
   doubles.pendingDone(doubles.pendingData, TRUE, NULL);
   EXPECT_TRUE(Run([&] { return SubValue(lastElement + "status") == "done"; }));
   EXPECT_EQ(Vmdb_NextElement(ctx, "/vm/#1/kvr/cmd/##/", next), VMDB_S_FALSE);
   Vmdb_ReleaseCtx(ctx);
}


TEST_F(KVRVmdbTest, PresenceAndLocalConsoles)
{
   PowerOn();
   /* The user interface's connection is there: it counts as present. */
   Run([] { return false; }, 50);
   EXPECT_FALSE(Called("NotifyUINotPresent()"));
   // Ends the only connection, and the glue must then tell the window glue that no user interface
   // is left. The rest of this test reads the publisher alone.
   sub.Stop();
   EXPECT_TRUE(Run([&] { return Called("NotifyUINotPresent()"); }));

   EXPECT_EQ(KVRVmdb_GetMaxRemoteDisplays(), 40u);
   EXPECT_EQ(KVRVmdb_GetCfgPath(), nullptr);

   // The first argument is the key: a second update for 0x103 changes its element instead of
   // adding one, so three calls leave two consoles.
   KVRVmdb_UpdateLocalConsole(0x103, 0x77);
   KVRVmdb_UpdateLocalConsole(0x104, 0x78);
   KVRVmdb_UpdateLocalConsole(0x103, 0x79);
   VmdbCtx *ctx;
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ctx), 0);
   uint32 count = 0;
   ASSERT_EQ(Vmdb_CountArrayElements(ctx, "kvr/consoles/local/#", &count), 0);
   EXPECT_EQ(count, 2u);
   SWBWindowInfo window = {};
   window.hostWindow = 0x103;
   KVRVmdb_RemoveLocalConsole(&window);
   ASSERT_EQ(Vmdb_CountArrayElements(ctx, "kvr/consoles/local/#", &count), 0);
   EXPECT_EQ(count, 1u);
   char element[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_NextElement(ctx, "kvr/consoles/local/#/", element), 0);
   // With 0x103 removed, 0x104 remains, and its 0x78 is 120 in decimal. The path found begins with
   // "kvr/", which PubValue adds itself, so those 4 characters are cut off.
   EXPECT_EQ(PubValue(std::string(element).substr(4) + "kvrWindow"), "120")
      << element;
   // NULL stands for all consoles, not for none.
   KVRVmdb_RemoveLocalConsole(NULL);
   ASSERT_EQ(Vmdb_CountArrayElements(ctx, "kvr/consoles/local/#", &count), 0);
   EXPECT_EQ(count, 0u);
   Vmdb_ReleaseCtx(ctx);

   // Two bits are set in 0x5 and two of the three lock keys read 1; num lock, whose bit is clear,
   // must be written as 0.
   KVRVmdb_SetLEDs(0x5);
   EXPECT_EQ(PubValue("keyboardLEDState/capsLockEnabled"), "1");
   EXPECT_EQ(PubValue("keyboardLEDState/scrollLockEnabled"), "1");
   EXPECT_EQ(PubValue("keyboardLEDState/numLockEnabled"), "0");
   EXPECT_EQ(PubValue("keyboardLEDStateInitialized"), "1");
   KVRVmdb_SetAttemptDnDUngrab(12, -3);
   EXPECT_EQ(PubValue("attemptDnDUngrab/y"), "-3");
   KVRVmdb_OnGHDnDUngrab();
   EXPECT_EQ(PubValue("onGHDnDUngrab"), "1");
}


/*
 * The limit of remote displays on the tree declared at start-up: the
 * configuration state's default while unset, the stored count up to 40.
 * The user interface sees the whole tree with its flags, but may not
 * write the configuration state.
 */
TEST_F(KVRVmdbTest, MaxRemoteDisplaysAndX11Auth)
{
   // The default is a normal answer, so reading an unset limit must not log a failure.
   const char failed[] = "KVRVmdb_GetMaxRemoteDisplays: failed: ret = ";
   EXPECT_EQ(KVRVmdb_GetMaxRemoteDisplays(), 40u);
   EXPECT_TRUE(log.Matching(failed).empty());
   VmdbCtx *ctx;
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ctx), 0);
   // 41 is cut to 40, and -1 counts as 40 too, but 0 is kept as a real limit. The last row leaves
   // 0 in the tree, which the checks further down expect.
   static const struct {
      const char *value;
      uint32 max;
   } cases[] = { { "12", 12 }, { "41", 40 }, { "-1", 40 }, { "40", 40 }, { "0", 0 } };
   for (const auto &c : cases) {
      ASSERT_EQ(Vmdb_Set(ctx, "hoq/cfgState/val/maxRemoteDisplayConnections", c.value), 0);
      EXPECT_EQ(KVRVmdb_GetMaxRemoteDisplays(), c.max) << c.value;
   }
   EXPECT_TRUE(log.Matching(failed).empty());

   /* The whole virtual machine as the user interface subscribes to it. */
   const std::string vm = "/vm/#1/";
   ASSERT_EQ(sub.Mount(kRoot, kRoot, false), 0);
   // The mount now starts at the virtual machine, because "hoq" lies beside "kvr" and was not
   // covered by the first mount.
   ASSERT_EQ(sub.Mount(vm.c_str(), vm.c_str()), 0);
   VmdbSchemaDecl d = {};
   // The declaration holds memory of the subscriber's database and must be freed before d is
   // filled again.
   ASSERT_EQ(VmdbDb_GetSchema(sub.db, "/vm/#/keyLocatorCache/", &d), 0);
   EXPECT_EQ(d.protection, 0u);
   VmdbDb_FreeSchemaDecl(sub.db, &d);
   ASSERT_EQ(VmdbDb_GetSchema(sub.db, "/vm/#/hoq/ralde/fields/Migrate/", &d), 0);
   EXPECT_EQ(d.protection, 1u);
   VmdbDb_FreeSchemaDecl(sub.db, &d);
   const std::string max = vm + "hoq/cfgState/val/maxRemoteDisplayConnections";
   EXPECT_TRUE(Run([&] {
      char v[16] = "";
      return Vmdb_Get(sub.ctx, max.c_str(), v, sizeof v) >= 0 && std::string(v) == "0";
   }));
   // The write succeeds locally, so 0 here does not mean it was accepted. The refusal comes back
   // over the connection.
   ASSERT_EQ(Vmdb_SetInOwnTransaction(sub.ctx, max.c_str(), "5"), 0);
   /* The publisher refuses it, and its STATUS carries -37 back to the writer. */
   EXPECT_TRUE(Run([&] {
      return !log.Matching("Unhandled async transaction failure. -37 ").empty();
   }));
   EXPECT_EQ(log.Matching("Attempt to violate field protection bit: " + max).size(), 1u);
   // The publisher still has 0, not the 5 that was refused.
   EXPECT_EQ(KVRVmdb_GetMaxRemoteDisplays(), 0u);

   // Starts at 9 to show that the function itself writes 0 when there are no entries, along with
   // its NULL result.
   uint32 count = 9;
   EXPECT_EQ(KVRVmdb_X11GetAuth(&count), nullptr);
   EXPECT_EQ(count, 0u);
   ASSERT_EQ(Vmdb_Set(ctx, "kvr/x11/auth/#1/type", "MIT-MAGIC-COOKIE-1"), 0);
   ASSERT_EQ(Vmdb_SetBinary(ctx, "kvr/x11/auth/#1/data", "\x01\x02\x03", 3), 0);
   // The second entry has no data. It is still returned, with a length of 0.
   ASSERT_EQ(Vmdb_Set(ctx, "kvr/x11/auth/#2/type", "empty"), 0);
   KVRVmdbX11Auth *auth = KVRVmdb_X11GetAuth(&count);
   ASSERT_NE(auth, nullptr);
   ASSERT_EQ(count, 2u);
   EXPECT_STREQ(auth[0].type, "MIT-MAGIC-COOKIE-1");
   ASSERT_EQ(auth[0].length, 3u);
   EXPECT_EQ(memcmp(auth[0].data, "\x01\x02\x03", 3), 0);
   EXPECT_STREQ(auth[1].type, "empty");
   EXPECT_EQ(auth[1].length, 0u);
   // The caller owns the array and gives it back with the count it was handed.
   KVRVmdb_X11FreeAuth(auth, count);
   Vmdb_ReleaseCtx(ctx);
}

}  // namespace
