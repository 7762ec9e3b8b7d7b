/*
 * test_kvrControlMgr.cpp --
 *
 *    The control manager on its real socket, in a private mount namespace
 *    whose /tmp is a scratch directory, with a user-interface end that
 *    speaks the control channel byte by byte on the same poll loop. The
 *    core's services and the grab engine are the fake core's; the console
 *    manager's targets are recorded.
 */

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "hostinfo.h"
#include "kvr.h"
#include "kvrConsoleMgr.h"
#include "kvrControl.h"
#include "kvrControlMgr.h"
#include "kvrCursorPosition.h"
#include "kvrGamingMouse.h"
#include "kvrHardUngrabFilter.h"
#include "kvrHostCursor.h"
#include "kvrInput.h"
#include "kvrKeyboard.h"
#include "kvrModifierFilters.h"
#include "kvrKeyBindingMgr.h"
#include "kvrRemoteMgr.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrScreenShotMgr.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "swb.h"
#include "swbVmdb.h"
#include "testFiles.h"

namespace {

// The one options record the managers see: KVRRoleMain_Options hands out its address, so a field
// set here is visible to them at once. InSandbox sets protocol in the child before
// KVRControlMgr_Init runs, and a test that needs another option has to set it at that same point.
KVRRoleMainOptions options;

}  // namespace


/* What the managers call beyond the fake core. */

KVRRoleMainOptions *KVRRoleMain_Options(void) { return &options; }
void KVRRoleMain_RequestExit(void) { FakeCore_Record("RequestExit"); }
void KVRRoleMain_Reconnect(Bool useTls) { FakeCore_Record("Reconnect(%d)", useTls); }

// TRUE tells the caller that the connection was started. The port is printed in decimal, so the
// two wire bytes 0x0d 0x17 that the command test sends must arrive here as 0x170d, which is 5901.
Bool
KVRRoleMain_ConnectVNC(const char *host, uint32 port, const char *secret)
{
   FakeCore_Record("ConnectVNC(%s,%u,%s)", host, port, secret);
   return TRUE;
}

// The number recorded is the one the manager has already translated. The control channel's modes
// 4, 1, 2, 3, 0 arrive here as 2, 3, 5, 4, 1.
void KVRGamingMouse_SetMode(uint32 mode) { FakeCore_Record("GamingMouse(%u)", mode); }
// The four bytes are recorded as they arrive, after the manager's own conversion: the command body
// 1, 2, 3, 12 shows up as Hotkey(0,10,5,8), and the test wants the Rebuild call directly after it.
void KVRHardUngrabFilter_SetHotkey(const uint8 p[4])
{
   FakeCore_Record("Hotkey(%u,%u,%u,%u)", p[0], p[1], p[2], p[3]);
}
void KVRKeyBindingMgr_Rebuild(void) { FakeCore_Record("Rebuild"); }

/* The screenshot manager: requests are kept for the test to answer; a full queue refuses. */
std::vector<KVRScreenShotRequest> screenshotRequests;
// While this is true, KVRScreenShotMgr_Request turns requests down. It is set inside a sandbox
// child, so the refusal does not carry over into other tests.
bool screenshotQueueFull;

// The call is recorded before the queue is looked at, so a refused request still appears in the
// call list. An accepted one is kept by value, because the test calls its callback with its
// callbackData long after the caller's own record may be gone.
Bool
KVRScreenShotMgr_Request(const KVRScreenShotRequest *r)
{
   FakeCore_Record("Screenshot(%u,%u,%u)", r->combine, r->fast, r->format);
   if (screenshotQueueFull) {
      return FALSE;
   }
   screenshotRequests.push_back(*r);
   return TRUE;
}
void KVRGrab_Release(Bool start) { FakeCore_Record("Release(%d)", start); }
void KVRHostCursor_SetCursorGrabAllowed(Bool allowed) { FakeCore_Record("CursorGrab(%d)", allowed); }
void KVRHostCursor_SetOmbrelCursorScale(double scale) { FakeCore_Record("Scale(%.2f)", scale); }
void KVRCursorPosition_SetAllowButtonDownMotionUngrab(Bool on) { FakeCore_Record("DnD(%d)", on); }
void KVRKeyBindingMgr_UpdateDelayableMods(void) { FakeCore_Record("DelayableMods"); }
void KVRKeyboard_ReleaseAllKeys(void) { FakeCore_Record("ReleaseAllKeys"); }
// The lock and unlock calls leave no record, so they cannot come between two recorded calls that a
// test expects to be adjacent.
void KVRKeyboard_Lock(void) {}
void KVRKeyboard_Unlock(void) {}
// The command test searches for the text "Key(0x4" to prove that no key was posted while nothing
// is grabbed. KeyWithMods(0x4,...) does not contain that text, so the two kinds of record stay
// apart.
void KVRKeyboard_PostKeyLocked(KVRKey key, Bool down) { FakeCore_Record("Key(0x%x,%d)", key, down); }

void
KVRKeyboard_SendKeyWithModifiers(KVRKey key, uint8 modifiers, uint32 flags)
{
   FakeCore_Record("KeyWithMods(0x%x,0x%x,%u)", key, modifiers, flags);
}


// Kept apart from the call list so that the receive-buffer test can notice its closing "end"
// message with a plain comparison, without searching the many calls recorded before it.
std::string lastText;   /* the last text typed */

Bool
KVRKeyboard_SendText(const char *text)
{
   FakeCore_Record("Text(%s)", text);
   lastText = text;
   return TRUE;
}
void KVRDelayedModFilter_SetEatKeys(uint8 mask) { FakeCore_Record("EatKeys(0x%x)", mask); }
void KVRDelayedModFilter_DropDelayedModKeys(void) { FakeCore_Record("DropDelayed"); }
void KVRInput_InitPointerEvent(KVRPointerEvent *event) { memset(event, 0, sizeof *event); }

void
KVRInput_SendOmbrelMouseEvent(const KVRPointerEvent *event)
{
   FakeCore_Record("OmbrelMouse(%d,%d)", event->x, event->y);
}


// Sends the managers' messages to the log at a fixed information level; the verbosity has no
// effect. This is how they reach LogCapture, and from there the stderr file whose text the tests
// search.
void
KVR_Log(uint32 verbosity, const char *fmt, ...)
{
   va_list args;
   (void)verbosity;
   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_INFO), fmt, args);
   va_end(args);
}


/* The window builder's records, as far as the control manager uses them. */
SWBWindow testWindows[4];
// Tells whether the slot of the same index in testWindows holds a defined window. Define sets it,
// Destroy clears it, and SWBWindow_Get consults it, so a destroyed window's old contents are not
// handed out.
bool testDefined[4];

void SWBWindow_InitInfo(SWBWindowInfo *window, uint32 id) { memset(window, 0, sizeof *window); window->id = id; }
// The one rule of this builder: a window is acceptable when its pixel scale is exactly 1. The
// command test relies on it by asking for scale 2, which makes the manager destroy the window it
// had defined.
Bool SWBWindow_Validate(const SWBWindowInfo *window) { return window->pixelScale == 1; }
// The range test comes first and short-circuits, so testDefined is not indexed with an id of 4 or
// more. Such an id gives NULL, just like a slot that was not defined.
SWBWindow *SWBWindow_Get(uint32 id) { return id < 4 && testDefined[id] ? &testWindows[id] : NULL; }

// The record shows what the manager made of the wire definition. Wire flags 0xd with host
// generation 7 and size 800 by 600 become "Define(1,0x1b,0,800x600@7)", where the 0 in the middle
// is the clip count and also stands for having no clip region. A window with an id of 4 or more is
// recorded but not stored, so SWBWindow_Get will not find it.
void
SWBWindow_Define(const SWBWindowInfo *window)
{
   FakeCore_Record("Define(%u,0x%x,%u,%ux%u@%u)", window->id, window->flags,
                   window->clipRegion != NULL ? window->clipRegion->count : 0,
                   window->hostWidth, window->hostHeight, window->hostGeneration);
   if (window->id < 4) {
      testWindows[window->id].info = *window;
      testDefined[window->id] = true;
   }
}


// The id is used as an index without a range check, so the window must be one that SWBWindow_Get
// returned. Clearing the flag is all that happens; the slot's memory is static and is reused by
// the next definition of that id.
void
SWBWindow_Destroy(SWBWindow *window)
{
   FakeCore_Record("Destroy(%u)", window->info.id);
   testDefined[window->info.id] = false;
}


SWBClip *
SWBClip_Create(uint32 count)
{
   // Header and rectangles share one block, so a single free releases both. calloc leaves the
   // rectangles zeroed for the caller to fill in, and the count of 1 set below is the caller's own
   // reference.
   SWBClip *c = (SWBClip *)calloc(1, sizeof *c + count * sizeof(Rect));
   c->refCount = 1;
   c->count = count;
   return c;
}


void
SWBClip_Release(SWBClip *clip)
{
   // NULL is accepted and does nothing. Otherwise one reference is dropped, and the block is freed
   // when the last one goes: a clip just created goes away on its first release, while a count of
   // 2 needs two releases.
   if (clip != NULL && --clip->refCount == 0) {
      free(clip);
   }
}


/* Bytes as lower-case hexadecimal, as the recorded calls show them. */
static std::string
Hex(const std::vector<uint8> &bytes)
{
   // Two digits are written per byte, with a leading zero, so the position of a byte in the text
   // is twice its index. The bytes 1, 0x4c become "014c". The four-character buffer holds the two
   // digits and the terminating NUL.
   std::string hex;
   for (uint8 b : bytes) {
      char h[4];
      snprintf(h, sizeof h, "%02x", b);
      hex += h;
   }
   return hex;
}


/* The key-binding manager and the overlay store, recorded. */
void
KVRKeyBindingMgr_AddInputMapping(const KVRKeyBinding *record)
{
   // The whole fixed-size record is printed, including the zero bytes after the used part, so the
   // expected text must be padded to the full KVR_KEY_BINDING_SIZE as well.
   std::string hex = Hex(std::vector<uint8>(record->bytes, record->bytes + sizeof record->bytes));
   FakeCore_Record("AddMapping(%s)", hex.c_str());
}

void KVRKeyBindingMgr_ClearInputMappings(void) { FakeCore_Record("ClearMappings"); }
// Shows the number of records and the first byte of the first one, so it needs a list of at least
// one. The overlay test passes two records, the first starting with 4, and looks for "Apply(2,4)".
void KVRKeyBindingMgr_ApplyRecords(const KVRKeyBinding *r, uint32 n) { FakeCore_Record("Apply(%u,%u)", n, r[0].bytes[0]); }
// Records the id and leaves the bitmap as it was. Seeing this call is how a test learns that an
// overlay was not found among those the user interface sent.
void SWBVmdbReadWindowOverlayBitmap(SWBWinOverlayBitmap *b) { FakeCore_Record("VmdbOverlay(%u)", b->id); }


Bool
SWBWinOverlay_ReserveBitmap(SWBWinOverlayBitmap *bitmap, uint32 size)
{
   // The buffer grows when it is too small and is otherwise left alone. Growing throws the old
   // bytes away, so the caller has to write the contents after reserving. A zeroed bitmap is a
   // valid start: its capacity is 0 and free accepts the NULL data. The buffer belongs to whoever
   // owns the bitmap, which is why the overlay test frees copied.data itself.
   if (bitmap->capacity < size) {
      free(bitmap->data);
      bitmap->data = (uint8 *)malloc(size);
      bitmap->capacity = size;
   }
   return TRUE;
}


void SWBScreen_IterInit(uint32 *iter) { *iter = 0; }

SWBScreenInfo *
SWBScreen_IterNext(uint32 *iter)
{
   // Two fixed screens, the second with flag value 4 and placed at x 800. They are static, so the
   // returned pointers stay valid after the call. The index moves on with each screen: 0 gives the
   // first, 1 the second, and 2 gives NULL and stays at 2, so a further call gives NULL again.
   // These two screens are why a new user interface first receives two messages with id 120.
   static SWBScreenInfo screens[2] = { { 0, 0, 800, 600, 0, 0, 1 }, { 1, 4, 640, 480, 800, 0, 1 } };
   return *iter < 2 ? &screens[(*iter)++] : NULL;
}


void
KVRRole_SetTopology(const Rect *rects, uint32 count, KVRRoleDoneFn done, void *data)
{
   // Reads the first rectangle, so count must be at least 1. The done function is called before
   // this one returns, which means the manager's answer is produced inside its own request; TRUE
   // becomes status 0 in the display RPC's answer.
   FakeCore_Record("SetTopology(%u,%d,%d)", count, rects[0].right, rects[0].bottom);
   done(data, TRUE, NULL);
}


void
KVRRole_SetResolution(uint32 width, uint32 height, KVRRoleDoneFn done, void *data)
{
   // This one fails on purpose, again before returning. The test then expects status 1 for the
   // request and the text "no such mode" in the log, which covers the path where the role reports
   // an error.
   FakeCore_Record("SetResolution(%u,%u)", width, height);
   done(data, FALSE, "no such mode");
}


namespace {

// Both sides use this name: InSandbox gives it to the manager, and UiEnd::Connect and the
// directory test build the socket's path from it.
const char kName[] = "tessil-test-control-socket-0001";   /* 31 characters */


/* Whether the texts appear in this order (each after the one before). */
void
InOrder(const std::string &text, const std::vector<std::string> &needles)
{
   // The search resumes behind each match, so a text listed twice must really occur twice. The
   // time-out test uses this for the two "connected" lines with "disconnected" between them. The
   // first text not found ends the check, since there is then no position to go on from.
   size_t at = 0;
   for (const std::string &n : needles) {
      at = text.find(n, at);
      if (at == std::string::npos) {
         ADD_FAILURE() << "missing or out of order: " << n << "\n" << text;
         return;
      }
      at += n.size();
   }
}


// The search restarts one character after each hit, so overlapping occurrences count separately:
// "aa" occurs twice in "aaa".
size_t
CountOf(const std::string &text, const std::string &needle)
{
   size_t n = 0;
   for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      n++;
   }
   return n;
}

// Builds the path the manager is expected to choose, from the account name of the effective user.
// That user needs an entry in the password database, since its name is read directly from the
// result.
std::string
Dir(void)
{
   return "/tmp/tessil-" + std::string(getpwuid(geteuid())->pw_name) + "/kvrctrl";
}


/* The user-interface end: a plain socket, driven from the test's loop. */
struct UiEnd {
   // -1 means that there is no socket, and the destructor then closes nothing. A test that closes
   // the descriptor by hand must put -1 back, or the destructor would close that number a second
   // time, by then perhaps belonging to another file.
   int fd = -1;
   // Everything received since the connection was made, including the 9-byte reply to the hello.
   // Nothing is removed from it, so a test can note its size as a mark and later read the new
   // bytes from that offset on.
   std::vector<uint8> in;

   // For a local stream socket, connect succeeds as soon as the connection is in the listener's
   // queue. A true result therefore does not mean that the manager has accepted it; for that the
   // poll loop has to run, which Pump does.
   bool Connect()
   {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un a = {};
      a.sun_family = AF_UNIX;
      // The fixed parts of the path take 12 characters for "/tmp/tessil-", 9 for "/kvrctrl/" and
      // 31 for the name, 53 with the NUL. Linux has 108 bytes for the path, which leaves 55 for
      // the user name.
      snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", Dir().c_str(), kName);
      return connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
   }
   ~UiEnd()
   {
      if (fd >= 0) {
         close(fd);
      }
   }
   void Send(const std::vector<uint8> &bytes)
   {
      // This socket blocks, and the manager reads on the same thread, so what is sent between two
      // runs of the loop must fit into the socket's buffer; a larger stream is sent from inside
      // Pump instead. MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a signal
      // that would end the child.
      ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
   }
   void Hello(uint8 tokenByte = 'A')
   {
      // The hello is 49 bytes: four bytes of magic, the version 54 as a little-endian 32-bit
      // number, one zero byte and a 40-byte token. The default token counts up from 'A', exactly
      // as the one InSandbox gives to the manager, and the two have to be changed together.
      std::vector<uint8> m = { 0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, 0 };
      for (int i = 0; i < 40; i++) {
         m.push_back((uint8)(tokenByte + i));
      }
      Send(m);
   }
   void Command(uint16 id, const std::vector<uint8> &body)
   {
      // The length field covers the 6-byte header as well as the body, so a fence number of 8
      // bytes makes a message of 14. Both header fields are written low byte first.
      uint32 len = 6 + (uint32)body.size();
      std::vector<uint8> m = { (uint8)id, (uint8)(id >> 8), (uint8)len, (uint8)(len >> 8),
                               (uint8)(len >> 16), (uint8)(len >> 24) };
      m.insert(m.end(), body.begin(), body.end());
      Send(m);
   }
   /*
    * Runs the loop, gathering what arrives, until pred holds or time is up;
    * the default bound is for a loaded machine, a short one for a test
    * that waits on purpose.
    */
   bool Pump(const std::function<bool()> &pred, int ms = 60000)
   {
      // The factor is widened before multiplying, since the default of 60000 ms is 60,000,000,000
      // ns and does not fit into 32 bits. The predicate is tested first, so one that already holds
      // returns without running the loop or reading the socket, and it gets a last look after the
      // final turn before the time is checked.
      int64 end = Hostinfo_MonotonicTimeNS() + (int64)ms * 1000000;
      while (!pred()) {
         if (Hostinfo_MonotonicTimeNS() > end) {
            return false;
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
         uint8 buf[4096];
         ssize_t n;
         // Takes whatever has arrived without waiting. The end of the stream and an empty socket
         // both end this inner loop quietly, so a closed connection has to be noticed by the
         // predicate, or else the time limit ends the wait.
         while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            in.insert(in.end(), buf, buf + n);
         }
      }
      return true;
   }
   /* The ids of the messages after the 9-byte reply. */
   std::vector<uint16> Ids() const
   {
      std::vector<uint16> ids;
      // Parsing starts behind the hello's reply and moves from message to message by their
      // lengths: a first message of 10 bytes at offset 9 puts the next one at 19. A message that
      // is not complete yet is left out and appears in a later call.
      for (size_t at = 9; at + 6 <= in.size();) {
         // The top byte is made unsigned before the shift, because moving it up by 24 as an int
         // could run into the sign bit.
         uint32 len = in[at + 2] | in[at + 3] << 8 | in[at + 4] << 16 | (uint32)in[at + 5] << 24;
         // A length below 6 could not even cover the header, and a length of 0 would keep the loop
         // at the same place for good, so the walk ends there.
         if (len < 6 || at + len > in.size()) {
            break;
         }
         ids.push_back((uint16)(in[at] | in[at + 1] << 8));
         at += len;
      }
      return ids;
   }
   /* Connected and past the hello, with the initial state read and the calls so far cleared. */
   void Served()
   {
      // The calls are cleared after the grab state has arrived, so that what the manager did while
      // starting and connecting is not mixed with the test's own calls. Messages that follow the
      // grab state in the hello's sequence may still be on their way when this returns.
      Connect();
      Hello();
      Pump([&] { return Has(KVRCONTROL_CMD_NOTIFY_GRAB_STATE_CHANGE); });
      FakeCore_ClearCalls();
   }
   bool Has(uint16 id) const
   {
      for (uint16 i : Ids()) {
         if (i == id) {
            return true;
         }
      }
      return false;
   }
};


// The fixture for tests that need the manager on its real socket. A test passes a function to
// InSandbox, which runs it in a child process and returns one text: what the function reported,
// followed by what the child wrote to stderr. The checks on that text are made in the parent, as a
// rule after the child has ended.
class ControlMgrTest : public testing::Test {
protected:
   void SetUp() override
   {
      // An empty text means that a private mount namespace can be had. Otherwise the test is
      // skipped with the reason, and GoogleTest does not run its body after a skip in SetUp.
      problem = MountNamespaceProblem();
      if (!problem.empty()) {
         GTEST_SKIP() << problem;
      }
   }

   /*
    * In a child with a scratch /tmp: the managers powered on and fn run;
    * its text is the answer, or the child's failure with what it printed.
    */
   std::string InSandbox(const std::function<void(std::string &)> &prepare,
                         const std::function<std::string()> &fn)
   {
      std::string answer = RunInChild([&]() -> std::string {
         std::string err = PrivateMountNamespace();
         if (err.empty()) {
            // The scratch directory takes the place of /tmp inside the child alone. The parent
            // reaches the same files through scratch.Path(), which is how it can read stderr.txt
            // afterwards.
            err = BindMount(scratch.Path(), "/tmp");
         }
         if (!err.empty()) {
            return "sandbox: " + err;
         }
         /* A panic's words reach the parent through this file. */
         int errFd = open("/tmp/stderr.txt", O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
         // Descriptor 2 now writes to the file, so everything printed to stderr is kept even if
         // the child ends early. The directory test needs this, because its refused cases end
         // before the test function runs.
         dup2(errFd, 2);
         std::string note;
         // This has to come after the mount, so that paths under /tmp mean the scratch directory,
         // and before KVRControlMgr_PowerOn, so that the manager finds what was prepared.
         prepare(note);
         FakeCore_Reset();
         PollDefault_Install();
         KVRLock_Init();
         LogCapture log;
         log.AttachAlone();
         // Copies each log line to stderr without its prefix. The cut is made behind the first ":
         // " that follows "| ", so "x| y: z" is written as "z". A line without "| " is searched
         // from its start, and a line without ": " is written whole. The text is passed as an
         // argument to "%s", so a percent sign in a message does no harm.
         log.onWrite = [&log] {
            std::vector<std::string> l = log.Lines();
            std::string line = l.back();
            size_t text = line.find("| ");
            text = line.find(": ", text == std::string::npos ? 0 : text);
            fprintf(stderr, "%s", text == std::string::npos ? line.c_str()
                                                           : line.c_str() + text + 2);
         };
         options.protocol = 2;
         KVRControlMgr_Init();
         uint8 token[40];
         for (int i = 0; i < 40; i++) {
            // The same 40 bytes that UiEnd::Hello sends by default.
            token[i] = (uint8)('A' + i);
         }
         KVRControlMgr_SetToken(token);
         KVRControlMgr_SetSocketName(kName);
         // The token and the socket's name are set before this call, because the socket already
         // exists under that name when the test function starts.
         KVRControlMgr_PowerOn();
         std::string out = note + fn();
         for (const std::string &l : log.Matching("KVRRemoteMgr: ")) {
            out += l.substr(l.find("KVRRemoteMgr: "));
         }
         return out;
      });
      // The function's own text comes first and the stderr text last. Two tests depend on this
      // order: one reads "id" with sscanf at the very start, and another compares the beginning of
      // the output with the calls it expects.
      return answer + ReadFile(scratch.Path() + "/stderr.txt");
   }

   std::string problem;
   TempDir scratch{"kvrctrl"};
};


// Every case prepares a different state of the two directories and then powers the manager on. The
// first two must end with a listening socket. The others must end the child, with the reason in
// the log, before any socket is made.
TEST_F(ControlMgrTest, DirectoryChecks)
{
   std::string dir = Dir();
   // Cuts off the last component, so "/tmp/tessil-u/kvrctrl" gives "/tmp/tessil-u". The cases
   // create this parent themselves, since mkdir makes a single level.
   std::string user = dir.substr(0, dir.rfind('/'));
   const struct {
      const char *name;
      std::function<void()> prepare;
      const char *expect;
   } cases[] = {
      { "fresh", [] {}, "listening 0700" },
      { "setgid kept", [&] { mkdir(user.c_str(), 0700); mkdir(dir.c_str(), 0700);
                             // The mode given to mkdir is reduced by the umask, while chmod sets
                             // exactly the bits named; the group-bits case needs its chmod for the
                             // same reason.
                             chmod(dir.c_str(), 02700); }, "listening" },
      { "group bits", [&] { mkdir(user.c_str(), 0700); mkdir(dir.c_str(), 0710);
                            chmod(dir.c_str(), 0710); },
        "has insecure permissions: must be 700" },
      { "other owner", [&] { mkdir(user.c_str(), 0700); mkdir(dir.c_str(), 0700);
                             chown(dir.c_str(), 65534, 65534); }, "has the wrong owner." },
      { "link", [&] { mkdir(user.c_str(), 0700); mkdir("/tmp/elsewhere", 0700);
                      // The link's target is an ordinary directory with mode 0700, so it is the
                      // link itself that leads to the refusal and not the permissions behind it.
                      symlink("/tmp/elsewhere", dir.c_str()); },
        "Unable to retrieve the attributes of file" },
      { "user link", [&] { mkdir("/tmp/elsewhere", 0700);
                           symlink("/tmp/elsewhere", user.c_str()); },
        "Unable to retrieve the attributes of file" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // The cases share one scratch path, so it is emptied and made again; otherwise a directory
      // left by one case would decide the outcome of the next.
      RemoveTree(scratch.Path());
      mkdir(scratch.Path().c_str(), 01777);
      std::string out = InSandbox([&](std::string &) { c.prepare(); }, [&] {
         struct stat st;
         // std::to_string writes the mode in decimal. Mode 0700 is 448, which is turned back into
         // "0700" below; the setgid case, 02700, comes out as 1472, which is why its expected text
         // stops at "listening".
         std::string mode = stat(dir.c_str(), &st) == 0 ? std::to_string(st.st_mode & 07777)
                                                        : "none";
         struct stat sock;
         bool bound = stat((dir + "/" + kName).c_str(), &sock) == 0 && S_ISSOCK(sock.st_mode);
         return std::string(bound ? "listening " : "no socket ") +
                (mode == "448" ? "0700" : mode) + "\n";
      });
      EXPECT_NE(out.find(c.expect), std::string::npos) << out;
      // rfind with position 0 asks whether the text starts with "listening". Cases that do not
      // expect it must also show that the child failed and that the manager reported it could not
      // create its socket.
      if (std::string(c.expect).rfind("listening", 0) != 0) {
         EXPECT_NE(out.find("child failed"), std::string::npos) << out;
         EXPECT_NE(out.find("KVRControlMgr: Unable to create the control socket."),
                   std::string::npos) << out;
      }
   }
}


// Follows one user interface through its whole time with the manager. The LED state and the remote
// connection are reported before anyone is connected, and the new user interface must still learn
// of both after its hello, in a fixed order.
TEST_F(ControlMgrTest, HelloInitialStateAndSecondConnection)
{
   std::string out = InSandbox([](std::string &) {}, [] {
      std::string r;
      KVRControlMgr_NotifyRKVRConnected();
      KVRControlMgr_NotifyLEDChange(0x6);
      UiEnd ui;
      if (!ui.Connect()) {
         return std::string("no connect\n");
      }
      ui.Hello();
      ui.Pump([&] { return ui.Has(KVRCONTROL_CMD_RKVR_CONNECTED); });
      r += "ids:";
      for (uint16 id : ui.Ids()) {
         r.append(" ").append(std::to_string(id));
      }
      r += "\n";
      UiEnd second;
      second.Connect();
      // The predicate cannot become true, so this simply runs the loop for 200 ms, giving the
      // manager time to accept the second connection and drop it while the first one stays served.
      ui.Pump([&] { return KVRControlMgr_HasBeenConnected() && false; }, 200);
      r += std::string("connected ") + (KVRControlMgr_IsConnected() ? "1" : "0") + "\n";
      // The command announces the end and the close below makes it real. Setting fd to -1 keeps
      // the destructor away from the closed number.
      ui.Command(KVRCONTROL_CMD_CLOSE_KVR_CONTROL, { 0 });
      close(ui.fd);
      ui.fd = -1;
      UiEnd dummy;
      dummy.fd = -1;
      int64 end = Hostinfo_MonotonicTimeNS() + 3000000000LL;
      // The session is cleaned up on a later turn of the loop, so the test waits until the manager
      // no longer has a user interface, for at most 3 s. Connecting earlier would have the new one
      // dropped as a second connection.
      while (KVRControlMgr_IsUIConnected() && Hostinfo_MonotonicTimeNS() < end) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
      }
      /* A new user interface may connect. */
      UiEnd again;
      again.Connect();
      again.Hello();
      // Nine bytes are the complete reply to the hello, which is enough to show that the place was
      // free again.
      again.Pump([&] { return again.in.size() >= 9; });
      r += "again " + std::to_string(again.in.size() >= 9) + "\n";
      return r;
   });
   /* Two screens, grab state, LEDs, connected; then the responder's success and fence. */
   EXPECT_NE(out.find("ids: 120 120 83 103 161 20 40\n"), std::string::npos) << out;
   EXPECT_NE(out.find("KVRControlMgr: Dropping connection attempt while already connected\n"),
             std::string::npos) << out;
   EXPECT_NE(out.find("connected 1\n"), std::string::npos);
   EXPECT_NE(out.find("KVRControlMgr: KVRControl session closed by UI.\n"), std::string::npos);
   EXPECT_NE(out.find("KVRControlMgr: Cleaning up closed KVRControl session.\n"),
             std::string::npos) << out;
   EXPECT_NE(out.find("again 1\n"), std::string::npos) << out;
}


// A disconnect notice stays pending through three stages: before a user interface exists, after
// the notice has been sent, and until the fence sent behind it is reported as passed. Only the
// last one ends it.
TEST_F(ControlMgrTest, PendingDisconnectWaitsForItsFence)
{
   std::string out = InSandbox([](std::string &) {}, [] {
      std::string r;
      KVRControlMgr_NotifyRKVRDisconnected(7);
      Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
      r += std::string("pending ") + (KVRControlMgr_IsDisconnectPending() ? "1" : "0") + "\n";
      UiEnd ui;
      ui.Connect();
      ui.Hello();
      // Has is tested first, so Ids is known not to be empty when back is called. Waiting for a
      // fence as the last message makes sure that the notice's own fence has been received.
      ui.Pump([&] { return ui.Has(KVRCONTROL_CMD_RKVR_DISCONNECTED) &&
                           ui.Ids().back() == KVRCONTROL_CMD_UI_FENCE; });
      r += std::string("after send ") + (KVRControlMgr_IsDisconnectPending() ? "1" : "0") + "\n";
      /* Pass every fence: the second one follows the notice. */
      ui.Command(KVRCONTROL_CMD_UI_FENCE_PASSED, { 2, 0, 0, 0, 0, 0, 0, 0 });
      ui.Pump([&] { return !KVRControlMgr_IsDisconnectPending(); });
      r += std::string("passed ") + (KVRControlMgr_IsDisconnectPending() ? "1" : "0") + "\n";

      KVRControlMgr_NotifyGHDnDUngrabAttempt(1, 2);
      // The second position is reported before the loop has run again, and it replaces the first:
      // a single message is expected, with x 30.
      KVRControlMgr_NotifyGHDnDUngrabAttempt(30, 40);
      size_t before = ui.in.size();
      // One attempt is 14 bytes long: 6 of header and two 32-bit coordinates. The further 100 ms
      // give an unwanted second message the time to arrive, so that the count below would show it.
      ui.Pump([&] { return ui.in.size() >= before + 14; });
      ui.Pump([] { return false; }, 100);
      int attempts = 0;
      for (uint16 id : ui.Ids()) {
         attempts += id == KVRCONTROL_CMD_GH_DND_UNGRAB_ATTEMPT;
      }
      r += "attempts " + std::to_string(attempts) + " x " +
           std::to_string(ui.in[before + 6]) + "\n";
      return r;
   });
   EXPECT_NE(out.find("pending 1\nafter send 1\npassed 0\n"), std::string::npos) << out;
   EXPECT_NE(out.find("attempts 1 x 30\n"), std::string::npos) << out;
}


// Sends one command after another over a single connection and compares the recorded calls with
// what each command should have become. Since the calls are listed in order, a missing or swapped
// translation shows up in the text.
TEST_F(ControlMgrTest, CommandsReachTheirTargets)
{
   std::string out = InSandbox([](std::string &) {}, [] {
      UiEnd ui;
      ui.Served();
      // The modes are sent out of order, so a manager that passed them through or simply added one
      // would not produce the expected 2, 3, 5, 4, 1.
      for (uint8 mode : { 4, 1, 2, 3, 0 }) {
         ui.Command(KVRCONTROL_CMD_SET_GAMING_MOUSE_MODE, { mode });
      }
      /* A window with three of the four flags, then a change the builder refuses. */
      auto define = [&](uint32 id, uint8 flags, uint32 scale) {  /* a new window */
         // The structure is zeroed and then sent as its own bytes, so its layout in memory is the
         // layout on the wire. The three unchecked numbers come back in the recorded call as the
         // generation and the size: 7, 800 and 600 give "800x600@7".
         KVRControlWindowDef d = {};
         d.windowId = id;
         d.flags = flags;
         d.groupId = KVRCONTROL_NO_GROUP;
         d.source = { 0, 0, 640, 480 };
         d.pixelScale = scale;
         d.dest = { 0, 0, 640, 480 };
         d.hostDest.hostWindow = 0x42;
         /* The host window's generation and size. */
         d.hostDest.unchecked[0] = 7;
         d.hostDest.unchecked[1] = 800;
         d.hostDest.unchecked[2] = 600;
         const uint8 *p = (const uint8 *)&d;
         ui.Command(KVRCONTROL_CMD_DEFINE_WINDOW, std::vector<uint8>(p, p + sizeof d));
      };
      define(1, 0xd, 1);
      ui.Pump([] { return FakeCore_CountCalls("Define") == 1; });
      /* Scale 2, which the builder here refuses. */
      ui.Command(KVRCONTROL_CMD_UPDATE_WINDOW_PIXEL_SCALE, { 1, 0, 0, 0, 2, 0, 0, 0 });
      ui.Pump([] { return FakeCore_CountCalls("Destroy") == 1; });
      ui.Command(KVRCONTROL_CMD_SET_HOTKEY, { 1, 2, 3, 12 });
      // Preferences 2 and 3 must reach the core with their values. Number 8 must not reach it at
      // all, which is checked by the absence of its call.
      ui.Command(KVRCONTROL_CMD_SET_KVR_PREFERENCE, { 2, 1, 0, 0, 0 });
      ui.Command(KVRCONTROL_CMD_SET_KVR_PREFERENCE, { 3, 0, 0, 0, 0 });
      ui.Command(KVRCONTROL_CMD_SET_KVR_PREFERENCE, { 8, 1, 0, 0, 0 });
      // Eight bytes, one per bit, the first being the lowest: the ones at places 0, 1, 4 and 7
      // make 1 + 2 + 16 + 128 = 147, recorded as EatKeys(0x93).
      ui.Command(KVRCONTROL_CMD_SET_EAT_KEYS, { 1, 1, 0, 0, 1, 0, 0, 1 });
      ui.Command(KVRCONTROL_CMD_SEND_KEY_EVENT_WITH_MODIFIERS, { 4, 0, 0, 0, 15, 0, 0, 0 });
      ui.Command(KVRCONTROL_CMD_KBLR_SEND_KEY, { 4, 0, 0, 0, 1 });   /* not grabbed */
      ui.Command(KVRCONTROL_CMD_SET_CURSOR_GRAB_ALLOWED, { 1 });
      ui.Command(KVRCONTROL_CMD_ALLOW_BUTTON_DOWN_MOTION_UNGRAB, { 0 });
      ui.Command(KVRCONTROL_CMD_UNGRAB, { 1 });
      ui.Command(KVRCONTROL_CMD_TERMINATE_VNC_CLIENT, { 5, 0, 0, 0, 0, 0, 0, 0 });
      /* Port 5901, the host and the secret, each with its NUL. */
      std::vector<uint8> connect = { 0x0d, 0x17, 0, 0 };
      for (const char *s : { "vm.example", "s3cret" }) {
         // The added 1 takes the NUL along, since it is what separates the host from the secret in
         // the message.
         connect.insert(connect.end(), s, s + strlen(s) + 1);
      }
      ui.Command(KVRCONTROL_CMD_RKVR_CONNECT_TO_VNC, connect);
      ui.Command(KVRCONTROL_CMD_RKVR_SET_WAIT_FOR_RECONNECT, { 0 });
      /* DisplayRPC: 33 entries, a width of 16385, a valid pair, a single screen. */
      auto rpc = [&](uint32 id, uint32 count, uint8 single, uint32 width) {
         // After the request id come the count, the single-screen byte and 17 bytes per rectangle:
         // four 32-bit numbers and one more byte. The id and the count are written as one byte and
         // three zeros, which is enough for the small values used here.
         std::vector<uint8> b = { (uint8)id, 0, 0, 0 };
         b.insert(b.end(), { (uint8)count, 0, 0, 0, single });
         for (uint32 i = 0; i < count; i++) {
            uint32 v[4] = { 0, 0, width, 600 };
            const uint8 *p = (const uint8 *)v;
            b.insert(b.end(), p, p + 16);
            b.push_back(0);
         }
         ui.Command(KVRCONTROL_CMD_DISPLAY_RPC, b);
      };
      // Requests 1 and 2 are over the limits and must be answered with status 1 without reaching
      // the role. Request 3 goes to SetTopology and succeeds with 0. Request 4 goes to
      // SetResolution because of its single-screen byte and fails there, so it also gets 1.
      rpc(1, 33, 0, 800);
      rpc(2, 1, 0, 16385);
      rpc(3, 2, 0, 1024);
      rpc(4, 1, 1, 640);
      size_t before = ui.in.size();
      // An answer is 14 bytes, the header and two 32-bit numbers, so four of them are 56. Waiting
      // for RequestExit too makes the list of calls complete before it is copied.
      ui.Pump([&] { return ui.in.size() >= before + 4 * 14 && FakeCore_CountCalls("RequestExit") == 1; });
      std::string r;
      for (const std::string &c : FakeCore_Calls()) {
         r += c + "\n";
      }
      /* The four answers: request id and status. */
      for (size_t at = before; at + 14 <= ui.in.size(); at += 14) {
         // Offset 6 is the low byte of the request id and offset 10 the low byte of the status;
         // the values used here fit into one byte.
         r += "rpc " + std::to_string(ui.in[at + 6]) + " " + std::to_string(ui.in[at + 10]) +
              "\n";
      }
      return r;
   });
   EXPECT_NE(out.find("GamingMouse(2)\nGamingMouse(3)\nGamingMouse(5)\nGamingMouse(4)\n"
                      "GamingMouse(1)\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Define(1,0x1b,0,800x600@7)\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Destroy(1)\n"), std::string::npos) << out;
   EXPECT_NE(out.find("KVRControlMgr: Invalid DefineWindow received from UI over KVRControl "
                      "(id=1)\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Hotkey(0,10,5,8)\nRebuild\n"), std::string::npos) << out;
   EXPECT_NE(out.find("KVR_SetGrabPreference(2,1)\nKVR_SetGrabPreference(3,0)\n"
                      "EatKeys(0x93)\nKeyWithMods(0x4,0xf,2)\n"), std::string::npos) << out;
   EXPECT_EQ(out.find("KVR_SetGrabPreference(8"), std::string::npos) << out;
   EXPECT_EQ(out.find("Key(0x4"), std::string::npos) << out;
   EXPECT_NE(out.find("CursorGrab(1)\nDnD(0)\nKVR_Ungrab(1)\n"), std::string::npos) << out;
   /* No VNC-server connection is ever listed, so the library refuses the id itself. */
   EXPECT_NE(out.find("KVRResponse: Invalid VNC connectionId(5) for termination\n"),
             std::string::npos) << out;
   EXPECT_NE(out.find("ConnectVNC(vm.example,5901,s3cret)\n"), std::string::npos) << out;
   EXPECT_NE(out.find("KVRControlMgr: Remote console not currently connected: shutting down\n"),
             std::string::npos) << out;
   EXPECT_NE(out.find("SetTopology(2,1024,600)\nSetResolution(640,600)\n"), std::string::npos)
      << out;
   EXPECT_NE(out.find("rpc 1 1\nrpc 2 1\nrpc 3 0\nrpc 4 1\n"), std::string::npos) << out;
   EXPECT_NE(out.find("KVRControlMgr: The display RPC request is failed: no such mode\n"),
             std::string::npos) << out;
}


/*
 * A peer whose hello stops short holds the user-interface place only for
 * the hello time-out: a user interface connecting meanwhile is dropped, is
 * served once the time-out has ended the first, and, having passed its
 * hello, keeps the place past the time-out.
 */
TEST_F(ControlMgrTest, UnfinishedHelloGivesThePlaceUpAfterTheTimeOut)
{
   std::string out = InSandbox([](std::string &) {}, [] {
      std::string r;
      UiEnd stalled;
      if (!stalled.Connect()) {
         return std::string("no connect\n");
      }
      /* The magic and the version, then nothing more. */
      stalled.Send({ 0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0 });
      int64 start = Hostinfo_MonotonicTimeNS();
      // The loop runs until the manager has taken the stalled peer in. Without this wait the early
      // one could be accepted first, and the roles would be exchanged.
      stalled.Pump([] { return KVRControlMgr_IsUIConnected(); });
      UiEnd early;
      early.Connect();
      /* The early one is closed at once: it reads the end of its stream. */
      bool earlyClosed = false;
      // The stalled end's Pump drives the manager for both connections, while the predicate looks
      // at the early socket itself. A result of 0 is the end of the stream, and a reset counts as
      // closed too; "nothing there yet" leaves the wait going.
      stalled.Pump([&] {
         uint8 b;
         ssize_t n = recv(early.fd, &b, 1, MSG_DONTWAIT);
         earlyClosed = n == 0 || (n < 0 && errno == ECONNRESET);
         return earlyClosed;
      }, 60000);
      r += std::string("early closed ") + (earlyClosed ? "1" : "0") + "\n";
      stalled.Pump([] { return !KVRControlMgr_IsUIConnected(); }, 60000);
      int64 held = (Hostinfo_MonotonicTimeNS() - start) / 1000000;
      // The limit is 9900 ms instead of the full 10 s, leaving a tenth of a second for the timer's
      // precision. A shorter time is printed as its number, so that a failure shows how long the
      // place was really held.
      r += std::string("stalled held ") + (held >= 9900 ? ">=10s" : std::to_string(held)) + "\n";
      r += std::string("ui connected ") + (KVRControlMgr_IsUIConnected() ? "1" : "0") + "\n";

      UiEnd ui;
      ui.Connect();
      ui.Hello();
      ui.Pump([&] { return ui.Has(KVRCONTROL_CMD_NOTIFY_GRAB_STATE_CHANGE); }, 60000);
      int64 passed = Hostinfo_MonotonicTimeNS();
      /* Past the time-out the user interface is still served. */
      ui.Pump([&] { return Hostinfo_MonotonicTimeNS() - passed > 11000000000LL; }, 60000);
      r += std::string("served ") + (KVRControlMgr_IsConnected() ? "1" : "0") + "\n";
      return r;
   });
   EXPECT_NE(out.find("early closed 1\nstalled held >=10s\nui connected 0\nserved 1\n"),
             std::string::npos) << out;
   InOrder(out, { "KVRControlMgr: connected\n",
                  "KVRControlMgr: Dropping connection attempt while already connected\n",
                  "KVRControlMgr: KVRControl hello not completed within 10 s.\n",
                  "KVRControlMgr: KVRControl Error: Disconnecting from UI\n",
                  "KVRControlMgr: disconnected\n", "KVRControlMgr: connected\n" });
   EXPECT_EQ(CountOf(out, "hello not completed"), 1u) << out;
}


/*
 * Binding records of each kind reach the key-binding manager byte for
 * byte; the console manager hands the rebuilt list to the input chain; an
 * overlay the user interface sent is copied out by its id, and an id it
 * never sent is read from the database.
 */
TEST_F(ControlMgrTest, InputMappingsAndOverlays)
{
   /* Kinds 1 to 5, each valid for the library's checks. */
   static const std::vector<uint8> records[] = {
      { 1, 4, 0, 7, 0, 5, 0, 7, 0, 2 },
      { 2, 1, 2, 3, 12, 1, 2, 3, 0x17, 0, 7, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0x4c, 0, 7, 0, 1 },
      { 3, 9, 1, 1, 1, 3, 3, 3, 0x2b, 0, 7, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0x2b, 0, 7, 0, 0, 1 },
      { 4, 1, 1, 4, 1, 2, 2, 2, 0x01, 0, 9, 0, 2, 0xc8, 0, 0, 0, 1 },
      { 5, 1, 1, 1, 5, 0x14, 0, 7, 0 },
   };
   std::string out = InSandbox([](std::string &) {}, [&] {
      UiEnd ui;
      ui.Served();
      ui.Command(KVRCONTROL_CMD_CLEAR_INPUT_MAPPINGS, { 0 });
      for (const std::vector<uint8> &r : records) {
         std::vector<uint8> body = r;
         // The message carries a whole record, so the short lists above are filled up with zeros
         // to the fixed size.
         body.resize(KVR_KEY_BINDING_SIZE, 0);
         ui.Command(KVRCONTROL_CMD_ADD_INPUT_MAPPING, body);
      }
      ui.Pump([] { return FakeCore_CountCalls("AddMapping") == 5; });

      KVRControlWindowDef d = {};
      d.windowId = 2;
      d.groupId = KVRCONTROL_NO_GROUP;
      d.source = { 0, 0, 640, 480 };
      d.pixelScale = 1;
      d.dest = { 0, 0, 640, 480 };
      d.hostDest.hostWindow = 0x42;
      const uint8 *p = (const uint8 *)&d;
      ui.Command(KVRCONTROL_CMD_DEFINE_WINDOW, std::vector<uint8>(p, p + sizeof d));
      ui.Pump([] { return FakeCore_CountCalls("Define") == 1; });
      /* A 2 x 1 overlay in slot 1 at (5, 6). */
      ui.Command(KVRCONTROL_CMD_UPDATE_WINDOW_OVERLAY,
                 { 2, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                   1, 2, 3, 4, 5, 6, 7, 8 });
      ui.Pump([] { return FakeCore_CountCalls("Define") == 2; });
      // The overlay update defines the window again, so the id that the manager gave to the bitmap
      // can be read from the copy that SWBWindow_Define stored. The test does not assume its
      // value.
      uint32 bitmapId = testWindows[2].info.overlays[1].bitmapId;
      SWBWinOverlayBitmap copied = {};
      copied.id = bitmapId;
      KVRControlMgr_GetWindowOverlay(&copied);
      SWBWinOverlayBitmap other = {};
      // An id that the manager did not give out in this session, so the lookup has to go on to the
      // database.
      other.id = bitmapId + 1000;
      KVRControlMgr_GetWindowOverlay(&other);
      KVRKeyBinding list[2] = {};
      list[0].bytes[0] = 4;
      KVRConsoleMgr_SetInputMappings(list, 2);
      std::string r = "id " + std::to_string(bitmapId) + " copied " +
                      std::to_string(copied.width) + "x" + std::to_string(copied.height) +
                      " pitch " + std::to_string(copied.pitch) + " size " +
                      std::to_string(copied.imageSize) + " bytes";
      for (uint32 i = 0; i < copied.imageSize; i++) {
         r.append(" ").append(std::to_string(copied.data[i]));
      }
      r += "\n";
      free(copied.data);
      for (const std::string &c : FakeCore_Calls()) {
         r += c + "\n";
      }
      return r;
   });
   std::string expected = "ClearMappings\n";
   for (const std::vector<uint8> &r : records) {
      std::vector<uint8> record = r;
      record.resize(KVR_KEY_BINDING_SIZE, 0);
      // Kinds 2 to 4 carry lock conditions, and these are reordered and renumbered; kinds 1 and 5
      // stay as sent. For the second record, the wire bytes 1, 2, 3 for caps, num and scroll
      // become 3, 1, 2 for num, caps and scroll. The values are read from r, since the first
      // assignment already overwrites a byte of record that is needed later.
      if (record[0] >= 2 && record[0] <= 4) {
         /* Wire caps, num, scroll (1 on, 2 either, 3 off) as num, caps, scroll (1 on, 2 off, 3 either). */
         static const uint8 meaning[4] = { 0, 1, 3, 2 };
         uint8 caps = r[5], num = r[6], scroll = r[7];
         record[5] = meaning[num];
         record[6] = meaning[caps];
         record[7] = meaning[scroll];
      }
      expected += "AddMapping(" + Hex(record) + ")\n";
   }
   EXPECT_NE(out.find(expected), std::string::npos) << out;
   uint32 bitmapId = 0;
   ASSERT_EQ(sscanf(out.c_str(), "id %u", &bitmapId), 1) << out;
   EXPECT_NE(bitmapId, (uint32)SWB_INVALID_ID);
   EXPECT_NE(out.find("copied 2x1 pitch 8 size 8 bytes 1 2 3 4 5 6 7 8\n"), std::string::npos)
      << out;
   EXPECT_NE(out.find("VmdbOverlay(" + std::to_string(bitmapId + 1000) + ")\n"),
             std::string::npos) << out;
   // The closing parenthesis matters: without it, id 1 would also match the call for id 1001 that
   // the test made on purpose.
   EXPECT_EQ(out.find("VmdbOverlay(" + std::to_string(bitmapId) + ")"), std::string::npos)
      << out;
   EXPECT_NE(out.find("Apply(2,4)\n"), std::string::npos) << out;
}


/*
 * AsyncScreenshotRequest queues a request, combined when its Boolean is
 * set; its completion answers with each image's screen record and bytes,
 * and a refused request is answered at once with no screens.
 */
TEST_F(ControlMgrTest, ScreenshotRequestsAndAnswers)
{
   std::string out = InSandbox([](std::string &) {}, [] {
      UiEnd ui;
      ui.Served();
      ui.Command(KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, { 1 });
      ui.Command(KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, { 0 });
      ui.Pump([] { return screenshotRequests.size() == 2; });

      KVRScreenShotResult result = {};
      uint8 png0[] = { 'p', 'n', 'g' };
      uint8 png1[] = { 'P', 'N', 'G', '!' };
      result.numImages = 2;
      result.images[0] = { { 0, 2, 800, 600, 0, 0 }, { 800, 600, 24 }, png0, sizeof png0 };
      result.images[1] = { { 1, 4, 640, 480, 800, -5 }, { 640, 480, 24 }, png1, sizeof png1 };
      size_t before = ui.in.size();
      // The second request is completed while the first is still open, so the answer must come
      // from the callback data of that request. The images live in this function, and the call is
      // made while they still exist.
      screenshotRequests[1].callback(&result, screenshotRequests[1].callbackData);
      // The fixed part of the answer is 838 bytes: 6 of header, 32 sizes of 4 bytes and 32 screen
      // records of 22. The two images add 3 and 4 bytes, which makes the 845 in the expected text.
      ui.Pump([&] { return ui.in.size() >= before + 838 + 7; });

      screenshotQueueFull = true;
      size_t refusedAt = ui.in.size();
      ui.Command(KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, { 1 });
      ui.Pump([&] { return ui.in.size() >= refusedAt + 838; });

      std::string r;
      for (const std::string &c : FakeCore_Calls()) {
         r += c + "\n";
      }
      auto u32 = [&](size_t at) {
         return (uint32)(ui.in[at] | ui.in[at + 1] << 8 | ui.in[at + 2] << 16 |
                         (uint32)ui.in[at + 3] << 24);
      };
      for (size_t at : { before, refusedAt }) {
         r += "answer " + std::to_string(ui.in[at] | ui.in[at + 1] << 8) + " length " +
              std::to_string(u32(at + 2)) + " sizes " + std::to_string(u32(at + 6)) + "," +
              std::to_string(u32(at + 10)) + "," + std::to_string(u32(at + 14));
         for (uint32 i = 0; i < 3; i++) {
            // The screen records start behind the header and the sizes, at 6 + 128 = 134. Their
            // numbers are shown as signed, so an unused record's index 0xFFFFFFFF appears as -1
            // and a position left of or above the origin keeps its sign.
            size_t d = at + 134 + 22 * i;
            r += " screen " + std::to_string((int32)u32(d)) + " " +
                 std::to_string((int32)u32(d + 4)) + "," + std::to_string((int32)u32(d + 8)) +
                 " " + std::to_string(u32(d + 12)) + "x" + std::to_string(u32(d + 16)) +
                 " " + std::to_string(ui.in[d + 20]) + std::to_string(ui.in[d + 21]);
         }
         r += "\n";
      }
      r += "bytes " + std::string(ui.in.begin() + before + 838, ui.in.begin() + before + 845) +
           "\n";
      return r;
   });
   EXPECT_NE(out.find("Screenshot(1,0,1)\nScreenshot(0,0,1)\n"), std::string::npos) << out;
   EXPECT_NE(out.find("answer 171 length 845 sizes 3,4,0 screen 0 0,0 800x600 10 "
                      "screen 1 800,-5 640x480 11 screen -1 0,0 0x0 00\n"),
             std::string::npos) << out;
   EXPECT_NE(out.find("bytes pngPNG!\n"), std::string::npos) << out;
   // The refused request must be the last call recorded, directly before the first answer line,
   // which shows that it was tried once and not repeated.
   EXPECT_NE(out.find("Screenshot(1,0,1)\nanswer"), std::string::npos) << out;
   EXPECT_NE(out.find("answer 171 length 838 sizes 0,0,0 screen -1 0,0 0x0 00"),
             std::string::npos) << out;
}


// Runs in the test process itself, without a sandbox or a socket. With no connection listed, the
// id query must write nothing and return 0, and closing an unknown id must fail with a single log
// line.
TEST(RemoteMgr, TheRegisterStaysEmpty)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   uint64 ids[KVR_REMOTE_MGR_MAX_CONNECTIONS];
   EXPECT_EQ(KVRRemoteMgr_GetConnectionIds(ids, KVR_REMOTE_MGR_MAX_CONNECTIONS), 0u);
   EXPECT_FALSE(KVRRemoteMgr_CloseConnection(5));
   EXPECT_EQ(log.Matching("KVRRemoteMgr: CloseConnection: No such console found\n").size(), 1u);
}


// Calls the conversion directly, so it also runs where a private mount namespace is not available.
// Both sides have four bytes.
TEST(ControlMgrConversions, HotkeyAndLockKeys)
{
   uint8 out[4];
   const uint8 bindings[4] = { 25, 0, 5, 24 };
   KVRControlMgr_ConvertHotkeyPrefix(bindings, out);
   EXPECT_EQ(std::vector<uint8>(out, out + 4), (std::vector<uint8>{ 4, 2, 1, 6 }));
}


/*
 * What a lock-key condition means, and its three forms: the control
 * channel's (caps, num, scroll; 1 on, 2 either, 3 off), the binding
 * record's (num, caps, scroll; 1 on, 2 off, 3 either) and the input
 * stages' (num, caps, scroll; 1 on, 2 off, 0 either).
 */
enum Lock { ON, OFF, EITHER };
// The fields are in the order num, caps, scroll, as in the binding record and the input stages.
// The wire has caps first, so code that builds a wire message must pick the fields by name.
struct LockRow {
   Lock num, caps, scroll;
};

// The three functions agree on "on" and differ in the rest: "off" is 3 on the wire and 2 in the
// record and the stages, "either" is 2 on the wire, 3 in the record and 0 in the stages. Copying a
// number from one form to another would therefore change its meaning without any error.
uint8 WireLock(Lock l) { return l == ON ? 1 : l == EITHER ? 2 : 3; }
uint8 RecordLock(Lock l) { return l == ON ? 1 : l == OFF ? 2 : 3; }
uint32 StageLock(Lock l) { return l == ON ? 1 : l == OFF ? 2 : 0; }

// Three locks with three conditions give 27 rows, with scroll changing fastest.
std::vector<LockRow>
EveryLockRow()
{
   std::vector<LockRow> rows;
   for (Lock num : { ON, OFF, EITHER }) {
      for (Lock caps : { ON, OFF, EITHER }) {
         for (Lock scroll : { ON, OFF, EITHER }) {
            rows.push_back({ num, caps, scroll });
         }
      }
   }
   return rows;
}


/* The input stages' conditions go back out in the control channel's form, each lock by meaning. */
TEST(ControlMgrConversions, LockKeysBackToTheWireByMeaning)
{
   for (const LockRow &r : EveryLockRow()) {
      // With num on, caps off and scroll either, the conditions are 1, 2, 0 and the expected wire
      // bytes are 3, 1, 2. Order and numbering change at once, so a conversion that handles one of
      // the two still fails.
      const uint32 conditions[3] = { StageLock(r.num), StageLock(r.caps), StageLock(r.scroll) };
      uint8 locks[3];
      KVRControlMgr_ConvertLockKeyStates(conditions, locks);
      EXPECT_EQ(std::vector<uint8>(locks, locks + 3),
                (std::vector<uint8>{ WireLock(r.caps), WireLock(r.num), WireLock(r.scroll) }))
         << "num " << r.num << " caps " << r.caps << " scroll " << r.scroll;
   }
}


/*
 * Every lock-key condition of an AddInputMapping, in each kind that carries
 * them, reaches the key-binding manager with its meaning: on stays on, off
 * stays off, either stays either, and each lock stays its own.
 */
TEST_F(ControlMgrTest, AddInputMappingKeepsTheMeaningOfEachLockCondition)
{
   std::vector<std::vector<uint8>> sent, expected;
   uint8 kind = 2;
   for (const LockRow &r : EveryLockRow()) {
      /* The kinds that carry lock conditions take turns. */
      std::vector<uint8> body(KVR_KEY_BINDING_SIZE, 0);
      body[0] = kind;
      kind = kind == 4 ? 2 : kind + 1;
      body[1] = body[2] = body[3] = body[4] = 1;
      body[5] = WireLock(r.caps);
      body[6] = WireLock(r.num);
      body[7] = WireLock(r.scroll);
      body[8] = 0x04;
      body[10] = 0x07;
      body[12] = 1;
      sent.push_back(body);
      // push_back has copied the body, so it can be turned into the expected record in place. Only
      // the three lock bytes change; byte 5, for example, is caps on the wire and num in the
      // record. The rest must arrive as sent.
      body[5] = RecordLock(r.num);
      body[6] = RecordLock(r.caps);
      body[7] = RecordLock(r.scroll);
      expected.push_back(body);
   }
   std::string out = InSandbox([](std::string &) {}, [&] {
      UiEnd ui;
      ui.Served();
      for (const std::vector<uint8> &body : sent) {
         ui.Command(KVRCONTROL_CMD_ADD_INPUT_MAPPING, body);
      }
      ui.Pump([&] { return FakeCore_CountCalls("AddMapping") == sent.size(); }, 60000);
      std::string r;
      for (const std::string &c : FakeCore_Calls()) {
         r += c + "\n";
      }
      return r;
   });
   std::string want;
   for (const std::vector<uint8> &body : expected) {
      want += "AddMapping(" + Hex(body) + ")\n";
   }
   // Compares the start of the output, so the mappings must be the first calls after Served has
   // cleared the list, complete and in the order sent. Log text further back does not matter.
   EXPECT_EQ(out.substr(0, want.size()), want);
}

}  // namespace


/*
 * Every notification the control manager sends, decoded here from the
 * message layout (a little-endian u16 id, the u32 length of the whole
 * message, then packed little-endian fields) and compared field by field
 * with what the notification means: each LED alone and together, screen
 * changes, the grab states, the connection's state, drag and drop, the
 * host window, the topology limits and screenshots with their images.
 * After each row a Ping's answer marks the end of what the row sent, so
 * a message too many shows as a mismatch without waiting for it.
 */
namespace {

/* The message ids, as the channel's command table numbers them. */
enum : uint16 {
   // The numbers are written out instead of being taken from the header, so a renumbered command
   // shows up as a mismatch here, although both ends of the program would still agree with each
   // other.
   W_PING = 11,
   W_PING_RESPONSE = 12,
   W_NOTIFY_CONNECT_SUCCESS = 20,
   W_KVR_FENCE = 30,
   W_KVR_FENCE_PASSED = 31,
   W_UI_FENCE = 40,
   W_NOTIFY_HOST_WINDOW = 74,
   W_NOTIFY_GRAB_STATE_CHANGE = 83,
   W_GH_DND_UNGRAB_ATTEMPT = 84,
   W_GH_DND_UNGRAB = 85,
   W_NOTIFY_LED_CHANGE = 103,
   W_NOTIFY_HOST_LEDS_AT_GRAB = 107,
   W_NOTIFY_IM_CALLBACK = 114,
   W_NOTIFY_SCREEN_CHANGE = 120,
   W_NOTIFY_GUEST_TOPOLOGY_LIMITS = 121,
   W_NOTIFY_VNC_SERVER_DISCONNECTION = 152,
   W_NOTIFY_VNC_SERVER_SOCKET_ERROR = 154,
   W_RKVR_CONNECTED = 161,
   W_RKVR_DISCONNECTED = 162,
   W_ASYNC_SCREENSHOT_REQUEST = 170,
   W_ASYNC_SCREENSHOT_RESPONSE = 171,
};

// One expected field. With a width of 1, 4 or 8 the value is compared as a number. With width 0
// the value is ignored and the bytes are compared, and their count is what the field adds to the
// message's length.
struct WireField {
   const char *name;
   uint32 width;   /* 1, 4 or 8 bytes; 0: the rest of the message, as bytes */
   uint64 value;
   std::string bytes = "";
};

// The expected fields in wire order. Length is worked out from them, so a fence with one 8-byte
// field gives 6 + 8 = 14, and a field left out of the list fails on the length before any value is
// compared.
struct WireMessage {
   uint16 id;
   std::vector<WireField> fields;

   uint32 Length() const
   {
      uint32 n = 6;
      for (const WireField &f : fields) {
         n += f.width != 0 ? f.width : (uint32)f.bytes.size();
      }
      return n;
   }
};

// One step of the notification test: a label for the mismatch text, the call that makes the
// manager send, and the messages that must follow, in that order.
struct WireRow {
   std::string what;
   std::function<void()> act;
   std::vector<WireMessage> want;
};


uint64
ReadLE(const std::vector<uint8> &in, size_t at, uint32 width)
{
   // Each byte is widened to 64 bits before its shift, which an 8-byte field needs. The bytes
   // 0x78, 0x56, 0x34, 0x12 give 0x12345678. The range is not checked here; callers make sure that
   // the bytes are there.
   uint64 v = 0;
   for (uint32 i = 0; i < width; i++) {
      v |= (uint64)in[at + i] << (8 * i);
   }
   return v;
}


/* The mismatches of the messages at in[at...], one line each; at moves past them. */
std::string
DecodeAgainst(const std::string &what, const std::vector<uint8> &in, size_t &at,
              const std::vector<WireMessage> &want)
{
   std::string r;
   for (const WireMessage &m : want) {
      std::string where = what + ", message " + std::to_string(m.id);
      if (at + 6 > in.size()) {
         return r + "MISMATCH " + where + ": missing\n";
      }
      uint16 id = (uint16)ReadLE(in, at, 2);
      uint32 length = (uint32)ReadLE(in, at + 2, 4);
      // A wrong id, a wrong length or an incomplete message ends the comparison with at still
      // pointing to that message, since the fields could not be matched up any more. Passing this
      // test also means that the field reads below stay inside the buffer. A wrong value, by
      // contrast, is noted and the comparison goes on.
      if (id != m.id || length != m.Length() || at + length > in.size()) {
         return r + "MISMATCH " + where + ": got id " + std::to_string(id) + " length " +
                std::to_string(length) + ", want length " + std::to_string(m.Length()) + "\n";
      }
      size_t f = at + 6;
      for (const WireField &field : m.fields) {
         if (field.width == 0) {
            std::string got(in.begin() + f, in.begin() + f + field.bytes.size());
            if (got != field.bytes) {
               r += "MISMATCH " + where + " " + field.name + ": bytes differ\n";
            }
            f += field.bytes.size();
            continue;
         }
         uint64 got = ReadLE(in, f, field.width);
         if (got != field.value) {
            r += "MISMATCH " + where + " " + field.name + ": got " + std::to_string(got) + " want " +
                 std::to_string(field.value) + "\n";
         }
         f += field.width;
      }
      at += length;
   }
   return r;
}


WireMessage
PingResponse(uint32 seq)
{
   return { W_PING_RESPONSE, { { "seqNum", 4, seq } } };
}


/* A KVRControlScreenDesc: index, x, y, width, height, present, spare. */
std::vector<WireField>
ScreenDesc(uint32 index, int32 x, int32 y, uint32 w, uint32 h, uint8 present, uint8 spare)
{
   // Negative positions are turned into their unsigned 32-bit form, because the decoder reads
   // fields without a sign: -1920 is expected as 4294965376. The fields add up to 22 bytes, the
   // size of a screen record in the screenshot answer as well.
   return { { "index", 4, index },   { "x", 4, (uint32)x },        { "y", 4, (uint32)y },
            { "width", 4, w },       { "height", 4, h },           { "present", 1, present },
            { "spare", 1, spare } };
}


std::vector<WireRow>
NotificationRows()
{
   // The rows run in this order over one connection, and one of them depends on it: losing the
   // remote console expects fence number 2. A new row that makes the manager send a fence has to
   // come after that one.
   std::vector<WireRow> rows;
   /* Guest LEDs: bit 0 scroll, bit 1 num, bit 2 caps; the message says caps, num, scroll. */
   for (uint32 leds = 0; leds < 8; leds++) {
      rows.push_back({ "guest LEDs " + std::to_string(leds),
                       [leds] { KVRControlMgr_NotifyLEDChange(leds); },
                       { { W_NOTIFY_LED_CHANGE,
                           { { "caps", 1, (leds >> 2) & 1 }, { "num", 1, (leds >> 1) & 1 },
                             { "scroll", 1, leds & 1 } } } } });
   }
   // 0xF8 | 0x5 sets the five upper bits along with caps and scroll. The message must be the same
   // as for 5 alone, with each field 0 or 1.
   rows.push_back({ "guest LEDs with bits beyond the three", [] { KVRControlMgr_NotifyLEDChange(0xF8 | 0x5); },
                    { { W_NOTIFY_LED_CHANGE,
                        { { "caps", 1, 1 }, { "num", 1, 0 }, { "scroll", 1, 1 } } } } });
   for (uint32 leds = 0; leds < 8; leds++) {
      bool caps = leds & 4, num = leds & 2, scroll = leds & 1;
      // The values are captured by copy, because the row is run after this function has returned
      // and its variables are gone.
      rows.push_back({ "host LEDs at grab " + std::to_string(leds),
                       [=] { KVRControlMgr_NotifyHostLEDsAtGrab(caps, num, scroll); },
                       { { W_NOTIFY_HOST_LEDS_AT_GRAB,
                           { { "caps", 1, caps }, { "num", 1, num }, { "scroll", 1, scroll } } } } });
   }

   /* Screens: the present byte follows the removal bit, the spare byte bit 2 of the flags. */
   const struct {
      const char *what;
      SWBScreenInfo screen;
      uint32 event;
      uint8 present, spare;
   } screens[] = {
      { "screen defined", { 0, 0, 1024, 768, 0, 0, 1 }, SWB_SCREEN_EVENT_DEFINED, 1, 0 },
      { "screen resized and moved", { 3, 0, 1920, 1080, -1920, -40, 1 },
        SWB_SCREEN_EVENT_RESIZED | SWB_SCREEN_EVENT_MOVED, 1, 0 },
      { "screen with flag bit 2", { 15, 4, 640, 480, 800, 0, 1 }, SWB_SCREEN_EVENT_PRIMARY, 1, 1 },
      { "screen with other flags", { 2, 0xFB, 16384, 1, 7, 9, 1 }, SWB_SCREEN_EVENT_ALL, 1, 0 },
      { "screen removed", { 1, 4, 800, 600, 1024, 0, 0 }, SWB_SCREEN_EVENT_DESTROYED, 0, 1 },
      { "screen removed while moving", { 5, 0, 1, 16384, 0, 16383, 0 },
        SWB_SCREEN_EVENT_DESTROYED | SWB_SCREEN_EVENT_MOVED, 0, 0 },
   };
   for (const auto &s : screens) {
      // The table is local to this function while the row outlives it, so the lambda takes its own
      // copy of the screen and the event. The address it passes to the manager is that of its
      // copy.
      SWBScreenInfo info = s.screen;
      uint32 event = s.event;
      rows.push_back({ s.what, [info, event] { KVRControlMgr_NotifyScreenChange(&info, event); },
                       { { W_NOTIFY_SCREEN_CHANGE,
                           ScreenDesc(info.id, info.x, info.y, info.width, info.height,
                                      s.present, s.spare) } } });
   }

   /* Grab states: console grab, seamless grab or none, and whether the last ungrab was hard. */
   const struct {
      const char *what;
      bool console, seamless, hard;
      uint8 grabbed, ungrabHard, ombrel;
   } grabs[] = {
      { "console grab", true, false, false, 1, 0, 0 },
      { "console grab after a hard ungrab", true, false, true, 1, 0, 0 },
      { "seamless grab", false, true, false, 1, 0, 1 },
      { "seamless grab after a hard ungrab", false, true, true, 1, 0, 1 },
      { "soft ungrab", false, false, false, 0, 0, 0 },
      { "hard ungrab", false, false, true, 0, 1, 0 },
   };
   for (const auto &g : grabs) {
      bool console = g.console, seamless = g.seamless, hard = g.hard;
      rows.push_back({ g.what, [=] {
                          // The notification takes no arguments; the manager asks the core for its
                          // state, so the fake core is set first. A hard ungrab is expected in the
                          // message only when nothing is grabbed: the rows that combine a grab
                          // with an earlier hard ungrab want 0 there.
                          fakeCore.grabbed = console || seamless;
                          fakeCore.ombrelGrab = seamless;
                          fakeCore.lastUngrabHard = hard;
                          KVRControlMgr_NotifyGrabState();
                       },
                       { { W_NOTIFY_GRAB_STATE_CHANGE,
                           { { "grabbed", 1, g.grabbed }, { "ungrabHard", 1, g.ungrabHard },
                             { "ombrelGrab", 1, g.ombrel } } } } });
   }

   // The two window numbers consist of different bytes throughout, so exchanged fields, exchanged
   // halves or a cut to 32 bits would all be seen.
   rows.push_back({ "host window", [] { KVRControlMgr_NotifyHostWindow(4095, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull); },
                    { { W_NOTIFY_HOST_WINDOW,
                        { { "windowId", 4, 4095 }, { "uiWindow", 8, 0x0123456789ABCDEFull },
                          { "kvrWindow", 8, 0xFEDCBA9876543210ull } } } } });
   rows.push_back({ "input-mapping callback", [] { KVRControlMgr_NotifyIMCallback(0xA5B6C7D8); },
                    { { W_NOTIFY_IM_CALLBACK, { { "callbackId", 4, 0xA5B6C7D8 } } } } });
   rows.push_back({ "topology limits", [] {
                       KVRControlTopologyLimits l = { { 16, 0x10203040, 8192, 0xFFFFFFFF }, 0xA7 };
                       KVRControlMgr_NotifyGuestTopologyLimits(&l);
                    },
                    { { W_NOTIFY_GUEST_TOPOLOGY_LIMITS,
                        { { "limit 0", 4, 16 }, { "limit 1", 4, 0x10203040 }, { "limit 2", 4, 8192 },
                          { "limit 3", 4, 0xFFFFFFFF }, { "flag", 1, 0xA7 } } } } });
   rows.push_back({ "VNC server socket error", [] { KVRControlMgr_NotifyVNCServerSocketError(0x80000011); },
                    { { W_NOTIFY_VNC_SERVER_SOCKET_ERROR, { { "error", 4, 0x80000011 } } } } });
   rows.push_back({ "VNC connection removed", [] { KVRControlMgr_RemoveVNCConnection(0x1122334455667788ull); },
                    { { W_NOTIFY_VNC_SERVER_DISCONNECTION,
                        { { "clientId", 8, 0x1122334455667788ull } } } } });
   rows.push_back({ "remote console connected", [] { KVRControlMgr_NotifyRKVRConnected(); },
                    { { W_RKVR_CONNECTED, { { "zero", 1, 0 } } } } });
   /* The first fence after the hello's was 1: the notice's fence is 2. */
   rows.push_back({ "remote console lost", [] { KVRControlMgr_NotifyRKVRDisconnected(0xC0DE0017); },
                    { { W_RKVR_DISCONNECTED, { { "error", 4, 0xC0DE0017 } } },
                      { W_UI_FENCE, { { "fence", 8, 2 } } } } });
   // A negative x and a y above 65535 show that both coordinates travel as full 32-bit numbers.
   rows.push_back({ "drag-and-drop ungrab attempt", [] { KVRControlMgr_NotifyGHDnDUngrabAttempt(-5, 70000); },
                    { { W_GH_DND_UNGRAB_ATTEMPT,
                        { { "x", 4, (uint32)-5 }, { "y", 4, 70000 } } } } });
   rows.push_back({ "drag-and-drop ungrab", [] { KVRControlMgr_NotifyGHDnDUngrab(); },
                    { { W_GH_DND_UNGRAB, { { "zero", 1, 0 } } } } });
   return rows;
}


/* The AsyncScreenshotResponse of a screenshot with these images: the head's 32 sizes and screens, then the bytes. */
WireMessage
ScreenshotAnswer(const std::vector<KVRScreenShotImage> &images)
{
   WireMessage m = { W_ASYNC_SCREENSHOT_RESPONSE, {} };
   std::string bytes;
   for (uint32 i = 0; i < 32; i++) {
      // The head has room for 32 images whatever the number taken, and unused sizes are 0. More
      // than 32 images could not be described by this function.
      m.fields.push_back({ "size", 4, i < images.size() ? images[i].size : 0 });
   }
   for (uint32 i = 0; i < 32; i++) {
      // An unused place has index 0xFFFFFFFF and zeros in the rest, including the present byte.
      // For a used one the spare byte follows bit 2 of the flags: 4 gives 1, while 0xFB, with that
      // bit clear, gives 0.
      std::vector<WireField> d = ScreenDesc(0xFFFFFFFF, 0, 0, 0, 0, 0, 0);
      if (i < images.size()) {
         const KVRScreenShotScreen &s = images[i].screen;
         d = ScreenDesc(s.id, s.x, s.y, s.width, s.height, 1, (s.flags & 4) != 0);
         bytes.append((const char *)images[i].data, images[i].size);
      }
      m.fields.insert(m.fields.end(), d.begin(), d.end());
   }
   m.fields.push_back({ "images", 0, 0, bytes });
   return m;
}

}  // namespace


TEST_F(ControlMgrTest, EveryNotificationCarriesItsFieldsByValue)
{
   std::string out = InSandbox([](std::string &) {}, [] {
      std::string r;
      UiEnd ui;
      ui.Connect();
      ui.Hello('A');
      /* The reply, whatever the connected slot sends, NotifyConnectSuccess and UIFence 1. */
      ui.Pump([&] { return ui.Has(W_UI_FENCE); });
      size_t at = 0;
      const uint8 reply[9] = { 0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, 0 };
      if (ui.in.size() < 9 || memcmp(ui.in.data(), reply, 9) != 0) {
         r += "MISMATCH hello reply\n";
      }
      at = 9;
      // Steps over the initial state, whose content other tests check, and stops at the success
      // message. From here on at marks the first byte not yet compared, and DecodeAgainst moves it
      // along.
      while (at + 6 <= ui.in.size() && ReadLE(ui.in, at, 2) != W_NOTIFY_CONNECT_SUCCESS) {
         at += (size_t)ReadLE(ui.in, at + 2, 4);
      }
      r += DecodeAgainst("hello", ui.in, at,
                         { { W_NOTIFY_CONNECT_SUCCESS, { { "zero", 1, 0 } } },
                           { W_UI_FENCE, { { "fence", 8, 1 } } } });
      /* A Ping and a KVRFence are answered with their numbers. */
      ui.Command(W_PING, { 0x78, 0x56, 0x34, 0x12 });
      ui.Command(W_KVR_FENCE, { 9, 8, 7, 6, 5, 4, 3, 2 });
      ui.Pump([&] { return ui.in.size() >= at + 10 + 14; });
      r += DecodeAgainst("ping and fence", ui.in, at,
                         { PingResponse(0x12345678),
                           { W_KVR_FENCE_PASSED, { { "fence", 8, 0x0203040506070809ull } } } });

      std::vector<WireRow> rows = NotificationRows();
      // Only the low byte is put into the Ping, so the numbers must stay below 256. The 38 rows
      // use 100 to 137.
      uint32 seq = 100;
      for (const WireRow &row : rows) {
         size_t expected = 0;
         for (const WireMessage &m : row.want) {
            expected += m.Length();
         }
         row.act();
         // The row's messages are awaited before the Ping goes out, since the manager may send
         // them on a later turn of the loop than the call that caused them. The Ping's answer then
         // closes the row, and anything sent in between puts the comparison out of step.
         ui.Pump([&] { return ui.in.size() >= at + expected; });
         ui.Command(W_PING, { (uint8)seq, 0, 0, 0 });
         ui.Pump([&] { return ui.in.size() >= at + expected + 10; });
         std::vector<WireMessage> want = row.want;
         want.push_back(PingResponse(seq++));
         r += DecodeAgainst(row.what, ui.in, at, want);
      }
      r += "rows " + std::to_string(rows.size()) + "\n";

      /* Screenshots: none, one, and several screens with the combined image. */
      uint8 png[5][7] = { { 'a' }, { 'b', 'c' }, { 'd', 'e', 'f' }, { 'g', 'h', 'i', 'j' },
                          { 'k', 'l', 'm', 'n', 'o', 'p', 'q' } };
      const std::vector<std::vector<KVRScreenShotImage>> shots = {
         {},
         { { { 0, 0, 1024, 768, 0, 0 }, { 1024, 768, 24 }, png[0], 1 } },
         { { { 2, 4, 640, 480, -640, -1 }, { 640, 480, 24 }, png[1], 2 },
           { { 15, 0xFB, 16384, 16384, 0x7FFFFFFF, -0x7FFFFFFF }, { 16384, 16384, 24 }, png[2], 3 },
           { { 0xFFFFFFFF, 4, 524288, 1, 0, 0 }, { 524288, 1, 32 }, png[3], 4 },
           { { 7, 0, 1, 1, 3, 4 }, { 1, 1, 24 }, png[4], 7 } },
      };
      for (const auto &images : shots) {
         // Emptying the list makes index 0 the request of this round, so its callback data belongs
         // to the answer being checked.
         screenshotRequests.clear();
         ui.Command(W_ASYNC_SCREENSHOT_REQUEST, { 0 });
         ui.Pump([] { return screenshotRequests.size() == 1; });
         KVRScreenShotResult result = {};
         result.numImages = (uint32)images.size();
         for (size_t i = 0; i < images.size(); i++) {
            result.images[i] = images[i];
         }
         WireMessage m = ScreenshotAnswer(images);
         screenshotRequests[0].callback(&result, screenshotRequests[0].callbackData);
         ui.Pump([&] { return ui.in.size() >= at + m.Length(); });
         r += DecodeAgainst("screenshot of " + std::to_string(images.size()) + " images",
                            ui.in, at, { m });
      }
      /* Nothing more was sent. */
      ui.Command(W_PING, { 1, 0, 0, 0 });
      ui.Pump([&] { return ui.in.size() >= at + 10; });
      r += DecodeAgainst("end", ui.in, at, { PingResponse(1) });
      // The last Ping has been answered and compared, so any byte left over belongs to a message
      // that no row asked for.
      if (at != ui.in.size()) {
         r += "MISMATCH trailing bytes\n";
      }
      return r;
   });
   // The count catches rows lost from the table: 8 guest and 8 host LED rows, one with extra bits,
   // 6 screens, 6 grab states and 9 single ones make 38. It has to be raised when a row is added.
   EXPECT_NE(out.find("rows 38\n"), std::string::npos) << out;
   EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
}


/*
 * The receive buffer holds the largest message and no more, however many
 * messages come: before, every read grew it, and a long session ran the
 * process out of address space.
 */
TEST_F(ControlMgrTest, ReceiveBufferStaysAtTheLargestMessage)
{
   constexpr uint32 kMessages = 100000;
   constexpr uint32 kLargest = 6 + 70000;   /* header, text and its NUL */
   std::string out = InSandbox([](std::string &) {}, [] {
      UiEnd ui;
      ui.Served();
      auto text = [](size_t length, char c) {
         std::vector<uint8> body(length, (uint8)c);
         body.push_back(0);
         return body;
      };
      /* Messages of three sizes, the largest one in the middle, then small ones again. */
      std::vector<uint8> stream;
      // Builds the same header as UiEnd::Command but appends to one long stream, so the pieces the
      // socket takes need not end where a message ends.
      auto add = [&](uint16 id, const std::vector<uint8> &body) {
         uint32 len = 6 + (uint32)body.size();
         uint8 head[6] = { (uint8)id, (uint8)(id >> 8), (uint8)len, (uint8)(len >> 8),
                           (uint8)(len >> 16), (uint8)(len >> 24) };
         stream.insert(stream.end(), head, head + 6);
         stream.insert(stream.end(), body.begin(), body.end());
      };
      uint64 fence = 0;
      auto fencePassed = [&] {
         // The fence numbers rise by one with each message, written low byte first.
         std::vector<uint8> body(8);
         fence++;
         for (int b = 0; b < 8; b++) {
            body[b] = (uint8)(fence >> (8 * b));
         }
         return body;
      };
      for (uint32 i = 0; i < kMessages - 1; i++) {
         if (i == kMessages / 2) {
            // The text has kLargest - 7 characters because the header takes 6 bytes and the NUL
            // one: 69999 + 1 + 6 = 70006. It comes at the halfway point, so the buffer is used
            // both before and after reaching its largest size.
            add(KVRCONTROL_CMD_SEND_TEXT_AS_KEY_SEQUENCE, text(kLargest - 7, 'x'));
         } else if (i % 3 == 0) {
            add(KVRCONTROL_CMD_SEND_TEXT_AS_KEY_SEQUENCE, text(100, 'y'));
         } else {
            add(KVRCONTROL_CMD_UI_FENCE_PASSED, fencePassed());
         }
      }
      add(KVRCONTROL_CMD_SEND_TEXT_AS_KEY_SEQUENCE, { 'e', 'n', 'd', 0 });

      /* Sent as the socket takes it, the manager reading on the same loop. */
      size_t sent = 0;
      bool done = false;
      bool ok = ui.Pump([&] {
         while (sent < stream.size()) {
            // MSG_DONTWAIT is needed because the manager reads on this same thread: a blocking
            // send into a full socket would wait for a reader that cannot run. When the socket
            // takes no more, the predicate returns and the loop gets its turn. A send that goes on
            // failing is ended by Pump's time limit.
            ssize_t n = send(ui.fd, stream.data() + sent, stream.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
               break;
            }
            sent += (size_t)n;
         }
         // The other texts consist of x or y alone, so this can become true only with the closing
         // message, when everything before it has been handled.
         done = lastText == "end";
         return done;
      });
      return std::string(ok ? "all read" : "not all read") + " buffer " +
             std::to_string(KVRControlMgr_GetReadBufferSize()) + "\n";
   });
   // The buffer must be exactly 70006 bytes: less could not have held the largest message, and
   // more would mean that it grew with the stream. The output is cut to 2000 characters to keep a
   // failure readable.
   EXPECT_NE(out.find("all read buffer " + std::to_string(kLargest) + "\n"), std::string::npos)
      << out.substr(0, 2000);
}
