/*
 * coreDoubles.cpp --
 *
 *    The stand-ins of coreDoubles.h.
 */

#include "coreDoubles.h"

#include <pthread.h>

#include <cstdarg>
#include <mutex>

#include "kvr.h"
#include "kvrBackdoorPtr.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrFrame.h"
#include "kvrCoreCalls.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrHostKey.h"
#include "kvrInput.h"
#include "kvrKeyBindingMgr.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"
#include "kvrRemapper.h"
#include "kvrRemoteMgr.h"
#include "kvrRemoteVmdb.h"
#include "kvncClient.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrScreenShotMgr.h"
#include "kvrVmdb.h"
#include "kvrX.h"
#include "renderMain.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"
#include "winBSOD.h"
#include "str.h"
#include "vthread.h"

CoreDoubles coreDoubles;

// Guards the call list, which the test thread and the core thread both append to. CoreAnswer and
// CoreDoubles_Reset also hold it while they touch the answers.
static std::mutex callsLock;
static std::vector<std::string> calls;

void
CoreDoubles_Reset(void)
{
   std::lock_guard<std::mutex> guard(callsLock);
   // Assigning a new value brings back the member defaults, so answers is empty again and
   // windowFound is TRUE.
   coreDoubles = CoreDoubles();
   calls.clear();
}


void
CoreDoubles_Record(const char *fmt, ...)
{
   char buf[256];
   va_list args;

   va_start(args, fmt);
   Str_Vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   std::string call = buf;
   // The calling thread decides the tag, so the same function gives "KVR_Ungrab(1)@core" from the
   // core thread and "KVR_Ungrab(1)" from another.
   if (KVRThread_IsCoreThread()) {
      call += "@core";
   }
   std::lock_guard<std::mutex> guard(callsLock);
   calls.push_back(call);
}


// Log lines come through here, so a test can name one without knowing which thread wrote it.
void
CoreDoubles_RecordPlain(const std::string &call)
{
   std::lock_guard<std::mutex> guard(callsLock);
   calls.push_back(call);
}


std::vector<std::string>
CoreDoubles_Calls(void)
{
   // The copy is made under the lock, so a caller can walk it while the core thread goes on
   // recording.
   std::lock_guard<std::mutex> guard(callsLock);
   return calls;
}


size_t
CoreDoubles_Count(const std::string &call)
{
   size_t n = 0;
   for (const std::string &c : CoreDoubles_Calls()) {
      // The whole text must match, tag and arguments included: counting "loop" does not count
      // "loop@core".
      n += c == call;
   }
   return n;
}


int
CoreDoubles_Find(const std::string &prefix)
{
   std::vector<std::string> all = CoreDoubles_Calls();
   for (size_t i = 0; i < all.size(); i++) {
      // Searching backwards from position 0 can match just at the start, so this is a prefix test.
      // "loop" finds "loop@core" too.
      if (all[i].rfind(prefix, 0) == 0) {
         return (int)i;
      }
   }
   return -1;
}


static Bool
CoreAnswer(const char *name)
{
   std::lock_guard<std::mutex> guard(callsLock);
   // find, unlike operator[], adds no entry for a name that has no answer.
   auto it = coreDoubles.answers.find(name);
   return it == coreDoubles.answers.end() ? TRUE : it->second;
}


/* The mouse device is powered on on the core thread: note how it runs. */
static void
CoreNoteThread(void)
{
   pthread_attr_t attr;

   coreDoubles.coreThreadName = VThread_CurName();
   // The attributes filled in here must be destroyed after use. If the query fails, coreStackSize
   // keeps its old value, 0 after a reset.
   if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &coreDoubles.coreStackSize);
      pthread_attr_destroy(&attr);
   }
}


#define KVR_CALL_VOID(name) void name(void) { CoreDoubles_Record(#name); }
// The call is recorded before the answer is looked up, so a step told to fail still shows in the
// list. The answer's key is the bare name, without "@core".
#define KVR_CALL_BOOL(name) Bool name(void) { CoreDoubles_Record(#name); return CoreAnswer(#name); }
#include "kvrCoreCalls.def"
// Gives the generated mouse function another name, so that the one below can wrap it. An argument
// under # is not macro-expanded, so the recorded text and the answer key stay "KVRMouse_PowerOn".
#define KVRMouse_PowerOn KVRMouse_PowerOnRecorded
#include "moduleCalls.def"
#undef KVRMouse_PowerOn
/* The grab engine's power and tick calls, which have a header of their own. */
KVR_CALL_VOID(KVRGrab_PowerOn)
KVR_CALL_VOID(KVRGrab_PowerOff)
KVR_CALL_BOOL(KVR_IsConsoleGrabbed)
KVR_CALL_VOID(KVR_UngrabIfHung)
/* The role's life, which has a header of its own. */
KVR_CALL_BOOL(KVRRole_InitDatabase)
KVR_CALL_VOID(KVRRole_Exit)
KVR_CALL_VOID(KrVmdb_Exit)
KVR_CALL_BOOL(KVRRole_PowerOn)
KVR_CALL_VOID(KVRRole_PowerOff)
/* The control and remote managers, which have headers of their own. */
KVR_CALL_BOOL(KVRControlMgr_Init)
KVR_CALL_VOID(KVRControlMgr_Exit)
KVR_CALL_BOOL(KVRRemoteMgr_Init)
KVR_CALL_VOID(KVRRemoteMgr_Exit)
KVR_CALL_VOID(KVRControlMgr_PowerOn)
KVR_CALL_VOID(KVRControlMgr_PowerOff)
KVR_CALL_VOID(KVRRemoteMgr_PowerOff)
KVR_CALL_VOID(KVRRemoteMgr_Tick)
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL


void
KVNCClient_KeepAliveTick(void)
{
   CoreDoubles_Record("KVNCClient_KeepAliveTick");
}


Bool
KVRMouse_PowerOn(void)
{
   CoreNoteThread();
   return KVRMouse_PowerOnRecorded();
}


void WinBSOD_PowerOn(void) { CoreDoubles_Record("WinBSOD_PowerOn"); }
void WinBSOD_PowerOff(void) { CoreDoubles_Record("WinBSOD_PowerOff"); }

void KVRControlMgr_NotifyLEDChange(uint32 leds) { CoreDoubles_Record("KVRControlMgr_NotifyLEDChange(%u)", leds); }
void KVRVmdb_SetLEDs(uint32 leds) { CoreDoubles_Record("KVRVmdb_SetLEDs(%u)", leds); }
void KVRConsoleMgr_SetLEDs(uint32 leds) { CoreDoubles_Record("KVRConsoleMgr_SetLEDs(%u)", leds); }

void
KVRConsoleMgr_SetTypematicRates(uint32 delayUs, uint32 periodUs)
{
   CoreDoubles_Record("KVRConsoleMgr_SetTypematicRates(%u, %u)", delayUs, periodUs);
}


// Both minimums are 0 after a reset, so the role raises no rate until a test sets one.
void
KVRRole_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = coreDoubles.roleMinDelay;
   *periodUs = coreDoubles.roleMinPeriod;
}


void KVR_Ungrab(Bool hard) { CoreDoubles_Record("KVR_Ungrab(%d)", hard); }
void KVRGrab_Release(Bool start) { CoreDoubles_Record("KVRGrab_Release(%d)", start); }

uint32
SWB_GetNumWindows(void)
{
   return coreDoubles.numWindows;
}


void KVRKeyboard_SetLEDs(uint32 leds) { CoreDoubles_Record("KVRKeyboard_SetLEDs(%u)", leds); }
void KVRX_OwnSelection(void) { CoreDoubles_Record("KVRX_OwnSelection"); }


/* The grab point: the pointer, the window under it and its destination rectangle. */

void
KVRX_QueryPointer(Point *point)
{
   *point = coreDoubles.pointer;
}


Bool
KVRX_IsPointerOverWindow(void *unused, uint32 windowId)
{
   (void)unused;
   CoreDoubles_Record("KVRX_IsPointerOverWindow(%u)", windowId);
   // The answer is keyed without the window id, so one setting holds for all windows.
   return CoreAnswer("KVRX_IsPointerOverWindow");
}


uint64
KVRX_WarpPointer(uint32 windowId, const Point *point)
{
   // Just the request is noted; coreDoubles.pointer stays where the test put it.
   CoreDoubles_Record("KVRX_WarpPointer(%u, %d, %d)", windowId, point->x, point->y);
   return 1;
}


Bool
SWB_FindWindowAtPoint(const Point *hostPoint, uint32 *windowId, Point *outPoint,
                      uint32 *hitFlags)
{
   // On a miss the three outputs are left untouched.
   if (!coreDoubles.windowFound) {
      return FALSE;
   }
   *windowId = 7;
   *outPoint = *hostPoint;
   *hitFlags = coreDoubles.hitFlags;
   return TRUE;
}


Bool
SWBWindow_GetInfo(uint32 id, SWBWindowInfo *out)
{
   // 7 is the id SWB_FindWindowAtPoint hands out. Clearing windowDefined while windowFound stays
   // TRUE gives a window that is found but has no record.
   if (id != 7 || !coreDoubles.windowDefined) {
      return FALSE;
   }
   *out = SWBWindowInfo();
   out->id = id;
   out->destRect = coreDoubles.window;
   return TRUE;
}


Bool
SWBWindow_UngrabRegionContainsPoint(uint32 id, const Point *point)
{
   (void)id;
   (void)point;
   return coreDoubles.inUngrabRegion;
}


/* The role frame and the role. */

Bool
KVRRoleMain_InstallMsgCallbacks(void)
{
   CoreDoubles_Record("KVRRoleMain_InstallMsgCallbacks");
   // Fixed at TRUE and not looked up in answers, so a test cannot make this step fail through
   // them.
   return TRUE;
}


void
KVRRole_CheckHostEvents(Bool flush)
{
   CoreDoubles_Record("KVRRole_CheckHostEvents(%d)", flush);
}


Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return FALSE;
}
