/*
 * kvrVmdb.cpp --
 *
 *    The core's database glue. The user interface writes its requests and
 *    preferences below the core's node ("/vm/#<vm>/kvr/") and queues
 *    commands under "kvr/cmd/##"; the glue watches those paths on the
 *    role's contexts, hands each request to the console manager, the grab
 *    engine or the role, and writes the core's state back.
 *
 *    Registrations are made on the role's contexts, whose change callback
 *    runs the KrVmdbCallback record that the user value points at; they
 *    are delivered on the core thread's poll loop. Every writer opens a
 *    context of its own and releases it before returning, so a database
 *    error never leaves a current path or a transaction behind.
 */

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrConsoleMgr.h"
#include "kvrCoreCalls.h"
#include "kvrGrab.h"
#include "kvrKeyBindingMgr.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrScreenShotMgr.h"
#include "kvrVmdb.h"
#include "kvrVmdbInt.h"
#include "log.h"
#include "pollLoop.h"
#include "str.h"
#include "swb.h"
#include "swbVmdb.h"
#include "userlock.h"
#include "util.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbDb.h"
#include "vmdbUtil.h"

namespace {

/* Most local consoles the table keeps. */
constexpr size_t kMaxLocalConsoles = 4096;
/* Bounds of a topology mode list. */
constexpr uint32 kMaxModes = 512;
// Highest command number that CmdSetDisplayTopologyModes accepts. The range is 0 to 2 with both
// ends allowed, and a negative command is refused as well.
constexpr int32 kMaxModesCommand = 2;
/* The longest hot-key text written to the database. */
constexpr size_t kHotKeyTextSize = 128;
/* The most remote displays a virtual machine may have. */
constexpr uint32 kMaxRemoteDisplays = 40;
/*
 * The sandbox switch, under which the user interface hands over X
 * authorisation entries; no setting turns it on in this program.
 */
constexpr bool kSandbox = false;

// One row of the console table, keyed by uiWindow. KVRVmdb_UpdateLocalConsole adds a row only when
// no row has that handle and otherwise changes kvrWindow in place. The element path is kept so
// that a later update writes to the same array element instead of creating a second one.
struct LocalConsole {
   uint64 uiWindow;
   uint64 kvrWindow;
   std::string path;          /* its "kvr/consoles/local/#<n>/" element */
};

// The contexts differ in ownership: ctx is borrowed and KVRVmdb_Exit merely forgets it, while
// dupCtx belongs to the glue and is released there. An empty basePath stands for "no database":
// Ctx then fails, the transaction writers do nothing, and power-on succeeds without registering
// anything.
struct KVRVmdbState {
   VmdbCtx *ctx = NULL;       /* the role's context: the request registrations */
   VmdbCtx *dupCtx = NULL;    /* a duplicate of the role's published context */
   std::string basePath;      /* "/vm/#<vm>/kvr/" */
   bool poweredOn = false;
   bool lastRelease = false;
   // NULL before KVRVmdb_Init and after KVRVmdb_Exit. The two local console functions test it
   // first and return without touching the database.
   std::vector<LocalConsole> *consoles = NULL;
};

KVRVmdbState kvrVmdb;


void
LogFailure(const char *what, VmdbResult ret)
{
   Log_Info("%s failed: ret = %s\n", what, Vmdb_ResultText(ret));
}


void KVRVmdbLog(uint32 verbosity, const char *fmt, ...) PRINTF_LIKE(2, 3);

// The verbosity is added to the debug level, so a call with 1 logs one step above LOG_LEVEL_DEBUG.
void
KVRVmdbLog(uint32 verbosity, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + verbosity), fmt, args);
   va_end(args);
}


/* kvrLock for the life of a scope. */
class CoreLock {
public:
   // The lock is a recursive one, so a scope may be entered by a thread that already holds it, as
   // when a callback is run directly during registration.
   CoreLock() { KVRLock_Acquire(); }
   ~CoreLock() { MXUser_ReleaseRecLock(kvrLocks.kvrLock); }
   CoreLock(const CoreLock &) = delete;
   CoreLock &operator=(const CoreLock &) = delete;
};


/* A context of its own, current path the virtual machine's root. */
class Ctx {
public:
   // The constructor cannot return an error, so the outcome is left in ret and each user has to
   // test it before using ctx. The destructor releases the context on every way out, which is what
   // lets callers return early. Copying is forbidden because two copies would release the same
   // context twice.
   Ctx() { ret = kvrVmdb.basePath.empty() ? VMDB_E_FAIL : KrVmdb_AllocCtx(NULL, NULL, &ctx); }
   ~Ctx()
   {
      if (ctx != NULL) {
         Vmdb_ReleaseCtx(ctx);
      }
   }
   Ctx(const Ctx &) = delete;
   Ctx &operator=(const Ctx &) = delete;

   VmdbCtx *ctx = NULL;
   VmdbResult ret;
};


/* Reads a decimal integer; a value that is not one counts as 0. */
VmdbResult
ReadLong(VmdbCtx *ctx, const char *path, long *out)
{
   // The result tells whether the value could be read, not whether it was a number. A text without
   // leading digits or out of range gives 0 with a successful result; "12abc" gives 12, because
   // only the start of the text has to be a number.
   char buf[64];
   *out = 0;
   VmdbResult ret = Vmdb_Get(ctx, path, buf, sizeof buf);
   if (ret >= 0) {
      char *end;
      // strtol reports an out-of-range number through errno alone and never clears it, so an old
      // error has to be wiped first.
      errno = 0;
      long v = strtol(buf, &end, 10);
      if (end != buf && errno == 0) {
         *out = v;
      }
   }
   return ret;
}


// Any number other than 0 is true. On failure the output is set to false, so a default that the
// caller put there does not survive; see ReadPreference.
VmdbResult
ReadBool(VmdbCtx *ctx, const char *path, bool *out)
{
   long v;
   VmdbResult ret = ReadLong(ctx, path, &v);
   *out = ret >= 0 && v != 0;
   return ret;
}


/* Runs the writes of fn in one transaction on a context of its own; logs a failure as what. */
template <typename Fn>
void
WriteInTransaction(const char *what, Fn fn)
{
   // fn aborts the transaction by returning a negative result, and none of its writes then take
   // effect. Callers get no result back: a failure ends in the log.
   Ctx c;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = Vmdb_StartTransaction(c.ctx);
      if (ret >= 0) {
         ret = fn(c.ctx);
         VmdbResult end = Vmdb_FinishTransaction(c.ctx, ret >= 0);
         // The first error wins: the result of closing the transaction is taken over only if the
         // writes themselves succeeded.
         if (ret >= 0) {
            ret = end;
         }
      }
   }
   // With no database the context fails by design, and logging that on each state change would
   // only fill the log.
   if (ret < 0 && !kvrVmdb.basePath.empty()) {
      LogFailure(what, ret);
   }
}


/* Registrations. */

void CbUIConnection(void *data, VmdbUpdate *changes);
void CbWindowState(void *data, VmdbUpdate *changes);
void CbGrabState(void *data, VmdbUpdate *changes);
void CbCmd(void *data, VmdbUpdate *changes);
void CbRelease(void *data, VmdbUpdate *changes);
void CbDnDUngrab(void *data, VmdbUpdate *changes);
void CbKeyboardUngrab(void *data, VmdbUpdate *changes);
void CbHotkey(void *data, VmdbUpdate *changes);
void CbPrefs(void *data, VmdbUpdate *changes);
void CbUseOmbrelGrab(void *data, VmdbUpdate *changes);
void CbOmbrelHostCursorScale(void *data, VmdbUpdate *changes);
void CbX11Auth(void *data, VmdbUpdate *changes);

// These records are handed to the database as bare addresses, so they must outlive the
// registrations; static storage guarantees that. The address also identifies a registration when
// it is removed.
const KrVmdbCallback uiConnectionCb = { CbUIConnection, NULL };
const KrVmdbCallback windowStateCb = { CbWindowState, NULL };
const KrVmdbCallback grabStateCb = { CbGrabState, NULL };
const KrVmdbCallback cmdCb = { CbCmd, NULL };
const KrVmdbCallback releaseCb = { CbRelease, NULL };
const KrVmdbCallback dndUngrabCb = { CbDnDUngrab, NULL };
const KrVmdbCallback keyboardUngrabCb = { CbKeyboardUngrab, NULL };
const KrVmdbCallback hotkeyCb = { CbHotkey, NULL };
const KrVmdbCallback prefsCb = { CbPrefs, NULL };
const KrVmdbCallback useOmbrelGrabCb = { CbUseOmbrelGrab, NULL };
const KrVmdbCallback ombrelScaleCb = { CbOmbrelHostCursorScale, NULL };
const KrVmdbCallback x11AuthCb = { CbX11Auth, NULL };

uint64
CallbackValue(const KrVmdbCallback *cb)
{
   return (uint64)(uintptr_t)cb;
}


/*
 * The registrations below the base path, in order; readNow ones are also
 * read once right away. onDup: on the duplicate context.
 */
struct Registration {
   const char *path;
   uint32 flags;
   const KrVmdbCallback *cb;
   bool onDup;
   bool readNow;
   bool sandboxOnly;
};

// Registration and removal both walk this table, so a row's path, context choice and record stay
// matched between the two. A row may be marked readNow only if its callback copes with a NULL
// change list: ChangesHoldSet finds nothing in such a list, so the two ungrab preferences would be
// skipped if they were marked.
const Registration registrations[] = {
   { "windowState/new", VMDB_CB_COLLECT | VMDB_CB_HOLD, &windowStateCb, false, false, false },
   { "grabState/new", VMDB_CB_COLLECT | VMDB_CB_HOLD, &grabStateCb, false, false, false },
   { "cmd/##/op", VMDB_CB_COLLECT | VMDB_CB_HOLD, &cmdCb, false, false, false },
   { "releaseEvent", VMDB_CB_COLLECT, &releaseCb, true, false, false },
   { "allowButtonDownMotionUngrab", VMDB_CB_COLLECT, &dndUngrabCb, false, false, false },
   { "allowKeyboardUngrab", VMDB_CB_COLLECT, &keyboardUngrabCb, false, false, false },
   { "hotkey", VMDB_CB_SUBTREE, &hotkeyCb, false, true, false },
   { "prefs", VMDB_CB_SUBTREE, &prefsCb, false, true, false },
   { "useOmbrelGrab", 0, &useOmbrelGrabCb, false, true, false },
   { "ombrelHostCursorScale", 0, &ombrelScaleCb, false, true, false },
   { "x11/auth/#", 0, &x11AuthCb, false, true, true },
};


bool
RegistrationActive(const Registration &r)
{
   return !r.sandboxOnly || kSandbox;
}


// Joins the two strings as they are. It relies on KVRVmdb_Init having ended the base path with a
// slash, and rel must not start with one.
std::string
BasePathOf(const char *rel)
{
   return kvrVmdb.basePath + rel;
}


VmdbResult
RegisterCallbacks(void)
{
   VmdbResult ret = VMDB_S_OK;
   // The walk stops at the first failure and leaves the earlier rows registered. KVRVmdb_PowerOn
   // undoes them through UnregisterCallbacks.
   for (const Registration &r : registrations) {
      if (ret < 0) {
         break;
      }
      if (!RegistrationActive(r)) {
         continue;
      }
      ret = Vmdb_RegisterCallback(r.onDup ? kvrVmdb.dupCtx : kvrVmdb.ctx,
                                  BasePathOf(r.path).c_str(), r.flags, CallbackValue(r.cb));
      if (ret >= 0 && r.readNow) {
         // The callback is called directly rather than through the poll loop, so the stored
         // setting is in force before power-on returns, even if nobody changes it afterwards.
         r.cb->fn(r.cb->data, NULL);
      }
   }
   return ret;
}


void
UnregisterCallbacks(void)
{
   // One failed removal does not stop the others. The first error is kept for the log, since the
   // caller gets no result.
   VmdbResult ret = VMDB_S_OK;
   for (const Registration &r : registrations) {
      if (!RegistrationActive(r)) {
         continue;
      }
      VmdbResult one = Vmdb_UnregisterCallback(r.onDup ? kvrVmdb.dupCtx : kvrVmdb.ctx,
                                               BasePathOf(r.path).c_str(), CallbackValue(r.cb));
      if (one < 0 && ret >= 0) {
         ret = one;
      }
   }
   // This registration is not in the table because its path lies outside the base path;
   // KVRVmdb_PowerOn makes it separately.
   VmdbResult one = Vmdb_UnregisterCallback(kvrVmdb.ctx, "/db/connection",
                                            CallbackValue(&uiConnectionCb));
   if (one < 0 && ret >= 0) {
      ret = one;
   }
   if (ret < 0) {
      Log_Warning("%s failed: ret = %s\n", "KVRVmdbUnregisterVmdbCbs", Vmdb_ResultText(ret));
      Log_Warning("%s Failed: ret = %s\n", "KVRVmdb_PowerOff", Vmdb_ResultText(ret));
   }
}


/* The user interface's presence. */

/* Whether some database connection's lastError is 0 or more; a failed walk is none. */
bool
UIConnectionPresent(VmdbCtx *ctx)
{
   char element[VMDB_MAX_PATH];
   char resolved[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_NextElement(ctx, "/db/connection/#/", element);

   // The loop runs while the result is exactly VMDB_S_OK. A positive result ends the list normally
   // and a negative one is a failure, which is why the test after the loop looks for negative
   // values only.
   while (ret == VMDB_S_OK) {
      // The array element may be a reference, so lastError is looked up below the path it resolves
      // to, while the walk itself goes on from the unresolved element.
      ret = Vmdb_ResolvePath(ctx, element, resolved);
      if (ret < 0) {
         break;
      }
      std::string lastError = std::string(resolved) + "lastError";
      long value;
      ret = ReadLong(ctx, lastError.c_str(), &value);
      // A connection whose lastError cannot be read is passed over, not treated as a failed walk:
      // the next step overwrites ret.
      if (ret >= 0 && value >= 0) {
         return true;
      }
      ret = Vmdb_NextElement(ctx, element, element);
   }
   if (ret < 0) {
      LogFailure("KVRVmdbCheckUIConnection", ret);
   }
   return false;
}


// Only the absence of a user interface is passed on. A context that cannot be opened counts as
// absence too, so a database that fails leads to the same notification as a user interface that
// has gone.
void
CbUIConnection(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   if (!kvrVmdb.poweredOn) {
      return;
   }
   CoreLock lock;
   Ctx c;
   if (c.ret < 0) {
      LogFailure("KVRVmdbCheckUIConnection", c.ret);
   }
   if (c.ret < 0 || !UIConnectionPresent(c.ctx)) {
      SWBVmdb_NotifyUINotPresent();
   }
}


void
CbWindowState(void *data, VmdbUpdate *changes)
{
   (void)data;
   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      if (u->action == VMDB_ACTION_SET) {
         KVR_FullscreenRemoved();
      }
   }
}


/* Grab requests. */

/* What a grab request asks for; FALSE for a value that names none. */
bool
RunGrabRequest(const char *request)
{
   // The requests are matched by how they start, so the order of the tests matters.
   // "ungrabbedSoft" has to be tried before "ungrabbed", which would match it as well and turn a
   // soft ungrab into a hard one. "ungrabbedHard" falls through to the second test.
   if (strncmp(request, "grabbed", 7) == 0) {
      if (KVR_IsOmbrelGrab() || KVR_UseOmbrelGrab()) {
         KVRConsoleMgr_OmbrelGrab();
      } else if (SWB_GetNumWindows() == 0) {
         // The request is only logged here but still returns true, so it is finished as "done" and
         // not as an invalid one.
         Log_Info("KVR-VMDB: UI requested grab when no local console is present.\n");
      } else if (strcmp(request, "grabbedMotion") == 0) {
         KVRConsoleMgr_MotionGrab(0);
      } else {
         KVRConsoleMgr_ConsoleGrab(0);
      }
      return true;
   }
   if (strncmp(request, "ungrabbedSoft", 13) == 0) {
      KVRConsoleMgr_SoftUngrab();
      return true;
   }
   if (strncmp(request, "ungrabbed", 9) == 0) {
      KVRConsoleMgr_HardUngrab();
      return true;
   }
   return false;
}


/* Writes the request's status and drops the request; ctx is at the request's element. */
VmdbResult
FinishGrabRequest(VmdbCtx *ctx, VmdbResult result)
{
   // The status and the removal of "new" go into one transaction, so whoever waits for the answer
   // cannot see the request gone without its status. The current path must be the request's
   // element, because all paths used here are relative to it.
   VmdbResult ret = Vmdb_StartTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   if (result == VMDB_E_CANCELED) {
      ret = Vmdb_Set(ctx, "status", "canceled");
   } else if (result < 0) {
      ret = Vmdb_Set(ctx, "status", "error");
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, "status/error/id", result);
      }
   } else {
      ret = Vmdb_Set(ctx, "status", "done");
   }
   if (ret >= 0) {
      ret = Vmdb_Unset(ctx, "../../new");
   }
   VmdbResult end = Vmdb_FinishTransaction(ctx, ret >= 0);
   return ret >= 0 ? end : ret;
}


void
GrabStateChanged(VmdbCtx *ctx, const char *changed)
{
   char request[64];
   char current[64];
   char path[VMDB_MAX_PATH];
   char element[VMDB_MAX_PATH];

   /*
    * "new" refers to the request's element: its "val" resolved through
    * the reference names the element, which becomes the current path.
    */
   std::string valPath = changed[0] == '/' ? changed : BasePathOf(changed);
   // A changed path may be absolute or relative to the base path, and may or may not end in a
   // slash. With the base path "/vm/#1/kvr/", "grabState/new" becomes
   // "/vm/#1/kvr/grabState/new/val".
   valPath += valPath.back() == '/' ? "val" : "/val";
   VmdbResult ret = Vmdb_ResolvePath(ctx, valPath.c_str(), path);
   if (ret >= 0) {
      ret = VmdbUtil_ParentPath(path, element) != NULL ? VMDB_S_OK : VMDB_E_INVALID_PATH;
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, element);
   }
   // Without the element there is nowhere to write a status, so up to this point a failure is only
   // logged. From here on, failures are reported to the requester through FinishGrabRequest.
   if (ret < 0) {
      LogFailure("KVRVmdbCbGrabState", ret);
      return;
   }
   ret = Vmdb_Get(ctx, "val", request, sizeof request);
   if (ret >= 0) {
      ret = Vmdb_Get(ctx, "../../val", current, sizeof current);
   }
   // A request for the state that is already recorded is not run but still finishes as "done". If
   // "ungrabbedSoft" is asked for while grabState holds "ungrabbedSoft", the console manager is
   // not called.
   if (ret >= 0 && strcmp(request, current) != 0 && !RunGrabRequest(request)) {
      ret = VMDB_E_INVALID_ARG;
      Log_Warning("%s Failed: %s\n", "KVRVmdbCbGrabState", Vmdb_ResultText(ret));
   }
   ret = FinishGrabRequest(ctx, ret);
   if (ret < 0) {
      LogFailure("KVRVmdbCbGrabState", ret);
   }
}


void
CbGrabState(void *data, VmdbUpdate *changes)
{
   (void)data;
   if (!kvrVmdb.poweredOn) {
      return;
   }
   CoreLock lock;
   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      if (u->action != VMDB_ACTION_SET || u->pathAddr == NULL) {
         continue;
      }
      // A new context for each change, because GrabStateChanged moves the current path to the
      // request's element and the next change must start from the virtual machine's root again.
      Ctx c;
      if (c.ret < 0) {
         LogFailure("KVRVmdbCbGrabState", c.ret);
         return;
      }
      GrabStateChanged(c.ctx, u->pathAddr);
   }
}


/* Release. */

void
CbRelease(void *data, VmdbUpdate *changes)
{
   (void)data;
   if (!kvrVmdb.poweredOn) {
      return;
   }
   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      // Removing the value, or setting it without a text, counts as "not released". Only
      // transitions are passed on: starting from false, the values 1, 1, 0 lead to two calls, one
      // with true and one with false.
      bool released = false;
      if (u->action == VMDB_ACTION_SET && u->valueAddr != NULL) {
         released = strtol(u->valueAddr, NULL, 10) != 0;
      }
      if (released != kvrVmdb.lastRelease) {
         KVRConsoleMgr_Release(released);
         kvrVmdb.lastRelease = released;
      }
   }
}


/* Preferences. */

/*
 * Reads a Boolean preference below the base path: the fallback, with the
 * failure logged as what, when it cannot be read.
 */
bool
ReadPreference(const char *key, bool fallback, const char *what)
{
   Ctx c;
   bool value = fallback;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = ReadBool(c.ctx, BasePathOf(key).c_str(), &value);
   }
   if (ret < 0) {
      Log_Info("%s failed: %s\n", what, Vmdb_ResultText(ret));
      // The fallback is returned explicitly because ReadBool has already set value to false when
      // the read failed. Returning value would turn a fallback of true, as used for the keyboard
      // ungrab, into false.
      return fallback;
   }
   return value;
}


bool
ChangesHoldSet(VmdbUpdate *changes)
{
   // A collected change list may also hold removals. The ungrab preferences react to a new value
   // only, so removing the key leaves the last setting in force.
   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      if (u->action == VMDB_ACTION_SET) {
         return true;
      }
   }
   return false;
}


void
CbDnDUngrab(void *data, VmdbUpdate *changes)
{
   (void)data;
   if (!ChangesHoldSet(changes)) {
      return;
   }
   bool allowed = ReadPreference("allowButtonDownMotionUngrab", false, "KVRVmdbCbDnDUngrab");
   KVRConsoleMgr_SetAllowButtonDownMotionUngrab(allowed);
}


void
CbKeyboardUngrab(void *data, VmdbUpdate *changes)
{
   (void)data;
   if (!ChangesHoldSet(changes)) {
      return;
   }
   CoreLock lock;
   bool allowed = ReadPreference("allowKeyboardUngrab", true, "KVRVmdbCbKeyboardUngrab");
   uint8 prefix[4];
   KVRConsoleMgr_SetAllowKeyboardUngrab(allowed);
   // The current prefix is fetched and handed to the console manager again after the flag has
   // changed, so that the manager sets up its hot key under the new permission.
   KVR_GetHotkeyPrefix(prefix);
   KVRConsoleMgr_SetHotkey(prefix);
}


void
CbPrefs(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   CoreLock lock;
   Ctx c;
   bool enabled = false;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = ReadBool(c.ctx, BasePathOf("prefs/hostShortcutsAreEnabled").c_str(), &enabled);
   }
   // Unlike the preferences that have a fallback, a failed read leaves the host shortcut setting
   // and the delayable modifiers as they were.
   if (ret < 0) {
      LogFailure("KVRVmdbCbPrefsLocked", ret);
      return;
   }
   KVRConsoleMgr_SetHostShortcutsEnabled(enabled);
   KVRKeyBindingMgr_UpdateDelayableMods();
}


void
CbUseOmbrelGrab(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   CoreLock lock;
   KVR_SetUseOmbrelGrab(ReadPreference("useOmbrelGrab", false, "KVRVmdbCbUseOmbrelGrabLocked"));
}


void
CbOmbrelHostCursorScale(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   CoreLock lock;
   Ctx c;
   char text[64] = "";
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = Vmdb_Get(c.ctx, BasePathOf("ombrelHostCursorScale").c_str(), text, sizeof text);
   }
   // A scale that is missing, unreadable or malformed ends up as 1.0, and that value is also set,
   // so an earlier scale does not linger.
   double scale = 1.0;
   if (ret < 0) {
      Log_Info("%s failed: %s\n", "KVRVmdbCbOmbrelHostCursorScaleLocked", Vmdb_ResultText(ret));
   } else {
      scale = KVRVmdb_ParseCursorScale(text);
   }
   // The input lock is taken inside kvrLock and only after the database has been read, so input is
   // not held up by the read. Other code that needs both locks has to keep this order.
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   KVRConsoleMgr_SetOmbrelHostCursorScale(scale);
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
CbX11Auth(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   uint32 count = 0;
   KVRVmdbX11Auth *auth = KVRVmdb_X11GetAuth(&count);
   /* The console manager of this process has no use for the entries. */
   KVRVmdb_X11FreeAuth(auth, count);
}


/* The hot key. */

const char *const hotkeyModifiers[4][3] = {
   { "hotkey/control", "hotkey/leftControl", "hotkey/rightControl" },
   { "hotkey/shift", "hotkey/leftShift", "hotkey/rightShift" },
   { "hotkey/alt", "hotkey/leftAlt", "hotkey/rightAlt" },
   { "hotkey/gui", "hotkey/leftGUI", "hotkey/rightGUI" },
};

const struct {
   const char *key;
   uint32 bit;
} hotkeyExceptions[] = {
   { "hotkey/disableHotkeyDelete", KVR_HOTKEY_DISABLE_DELETE },
   { "hotkey/disableHotkeyInsert", KVR_HOTKEY_DISABLE_INSERT },
   { "hotkey/disableHotkeyEscape", KVR_HOTKEY_DISABLE_ESCAPE },
};


void
SetHotkeyPrefix(void)
{
   Ctx c;
   VmdbResult ret = c.ret;
   // The rows are the modifiers in the order control, shift, alt, GUI, and the columns are the
   // generic, left and right keys. KVRVmdb_HotkeyPrefix relies on this layout, and the row number
   // becomes the index into the prefix.
   int32 values[4][3];

   for (size_t m = 0; ret >= 0 && m < 4; m++) {
      for (size_t i = 0; ret >= 0 && i < 3; i++) {
         long v;
         ret = ReadLong(c.ctx, BasePathOf(hotkeyModifiers[m][i]).c_str(), &v);
         values[m][i] = (int32)v;
      }
   }
   // Nothing has been changed yet at this point: the twelve values are read first, so a failure
   // among them leaves the old hot key whole rather than mixing old and new modifiers.
   if (ret < 0) {
      LogFailure("KVRVmdbSetHotkeyPrefix", ret);
      return;
   }
   uint8 prefix[4];
   KVRVmdb_HotkeyPrefix(values, prefix);
   KVR_SetHotkeyPrefix(prefix);

   uint32 disabled = 0;
   for (const auto &e : hotkeyExceptions) {
      bool on;
      ret = ReadBool(c.ctx, BasePathOf(e.key).c_str(), &on);
      if (ret < 0) {
         LogFailure("KVRVmdbSetHotkeyPrefix", ret);
         return;
      }
      disabled |= on ? e.bit : 0;
   }
   KVR_SetDisabledHotkeys(disabled);
   KVRConsoleMgr_SetHotkey(prefix);

   char text[kHotKeyTextSize];
   KVR_GetHotKeyText(text, sizeof text);
   // The readable form of the hot key is written back for the user interface. The key
   // "hotKeyPrefix" lies beside the watched "hotkey" subtree and not in it, so this write does not
   // call CbHotkey again.
   ret = Vmdb_Set(c.ctx, BasePathOf("hotKeyPrefix").c_str(), text);
   if (ret < 0) {
      LogFailure("KVRVmdbSetHotkeyPrefix", ret);
   }
}


void
CbHotkey(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   CoreLock lock;
   SetHotkeyPrefix();
}


/* Commands. */

/* 1: the command's status is written later. */
constexpr VmdbResult kStatusLater = 1;

/* Where an answer that comes later is written: the command's node. */
char *
CommandPath(VmdbCtx *ctx)
{
   // The context of a running command is released when RunCommand returns, so a later answer needs
   // the path as text. The copy belongs to whoever completes the command: RoleDone and
   // KVRVmdbScreenShotCallback free it.
   char node[VMDB_MAX_PATH];
   if (Vmdb_GetCurrentPath(ctx, node) < 0) {
      return NULL;
   }
   return Util_StrdupOrPanic(node);
}


/* A later answer of the role: status 0, or -1 with its message. */
void
RoleDone(void *data, Bool ok, const char *message)
{
   char *path = (char *)data;
   Ctx c;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(c.ctx, path);
   }
   if (ret >= 0) {
      // The message is used only for an error. If it is NULL, the status falls back on the text of
      // the result code.
      KVRVmdbSetCommandStatus(c.ctx, ok ? VMDB_S_OK : VMDB_E_FAIL, FALSE, 0, message);
   }
   free(path);
}


/* kvrLock after bigUserLevelLock, as the topology commands need them. */
class TopologyLocks {
public:
   TopologyLocks()
   {
      // The order is fixed: bigUserLevelLock first, then kvrLock. Taking them the other way round
      // on another thread could deadlock. The destructor releases them in reverse.
      MXUser_AcquireRecLock(kvrLocks.bigUserLevelLock);
      KVRLock_Acquire();
   }
   ~TopologyLocks()
   {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      MXUser_ReleaseRecLock(kvrLocks.bigUserLevelLock);
   }
   TopologyLocks(const TopologyLocks &) = delete;
   TopologyLocks &operator=(const TopologyLocks &) = delete;
};


/* The element paths below an array path such as "in/extents/#/", in order. */
VmdbResult
ListElements(VmdbCtx *ctx, const char *arrayPath, std::vector<std::string> *out)
{
   char element[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_NextElement(ctx, arrayPath, element);
   // The paths are copied into a list before anyone uses them, so the caller may remove elements
   // without upsetting the walk. After a failure the elements found so far remain in the list.
   while (ret == VMDB_S_OK) {
      out->push_back(element);
      ret = Vmdb_NextElement(ctx, element, element);
   }
   return ret < 0 ? ret : VMDB_S_OK;
}


VmdbResult
ReadInt(VmdbCtx *ctx, const std::string &path, int32 *out)
{
   // ReadLong may give a wider number than fits, and the value is clamped rather than cut:
   // 3000000000 becomes 2147483647, where a plain cast would make it negative.
   long v;
   VmdbResult ret = ReadLong(ctx, path.c_str(), &v);
   *out = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32)v;
   return ret;
}


VmdbResult
CmdSetScale(VmdbCtx *ctx)
{
   return SWBVmdbLegacy_CmdSetScale(ctx);
}


/*
 * A screenshot's images, each in a new "out" element of the command with
 * its screen's id, primary flag and position, then the command's status:
 * -1 without an image, the result of a failed write otherwise.
 */
void
KVRVmdbScreenShotCallback(const KVRScreenShotResult *result, void *data)
{
   char *path = (char *)data;
   Ctx c;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(c.ctx, path);
   }
   if (ret >= 0 && result->numImages == 0) {
      KVRVmdbSetCommandStatus(c.ctx, VMDB_E_FAIL, FALSE, 0, NULL);
   } else if (ret >= 0) {
      // These writes do not share a transaction. The loop stops at the first failure, images
      // already written stay in place, and the requester has to go by the command's status, which
      // is written last.
      for (uint32 i = 0; ret >= 0 && i < result->numImages; i++) {
         const KVRScreenShotImage &im = result->images[i];
         char element[VMDB_MAX_PATH] = "";
         ret = Vmdb_NewArrayIndex(c.ctx, "op/getScreenshot/out/#", element);
         std::string e = element;   /* ends in '/' */
         if (ret >= 0) {
            ret = Vmdb_SetBinary(c.ctx, (e + "screenshotData/").c_str(), im.data, im.size);
         }
         if (ret >= 0) {
            ret = Vmdb_SetInt(c.ctx, (e + "displayID/").c_str(), (int32)im.screen.id);
         }
         if (ret >= 0) {
            ret = Vmdb_SetBool(c.ctx, (e + "isPrimary/").c_str(),
                               (im.screen.flags & SWB_SCREEN_PRIMARY) != 0);
         }
         if (ret >= 0) {
            ret = Vmdb_SetInt(c.ctx, (e + "positionX/").c_str(), im.screen.x);
         }
         if (ret >= 0) {
            ret = Vmdb_SetInt(c.ctx, (e + "positionY/").c_str(), im.screen.y);
         }
      }
      if (ret < 0) {
         Log_Info("%s failed: %s\n", "KVRVmdbScreenShotCallback", Vmdb_ResultText(ret));
      }
      KVRVmdbSetCommandStatus(c.ctx, ret, FALSE, 0, NULL);
   }
   free(path);
}


VmdbResult
CmdGetScreenshot(VmdbCtx *ctx)
{
   bool multiMonitor = false;
   VmdbResult ret = ReadBool(ctx, "op/getScreenshot/in/multiMonitor/", &multiMonitor);
   if (ret < 0) {
      return ret;
   }
   Log_Info("KVR-VMDB: VMDB requested a screenshot\n");
   char *path = CommandPath(ctx);
   KVRScreenShotRequest req = {};
   // Without multiMonitor the screens are combined into one image; with it they are kept apart and
   // the callback writes one "out" element per image.
   req.combine = !multiMonitor;
   req.callback = KVRVmdbScreenShotCallback;
   req.callbackData = path;
   req.format = KVR_SCREENSHOT_FORMAT_PNG;
   // Once the request has been accepted, the path belongs to the callback. It is freed here only
   // when the request was refused, since no callback will do it then.
   if (path == NULL || !KVRScreenShotMgr_Request(&req)) {
      free(path);
      Log_Info("%s failed: %s\n", "KVRVmdbCmdGetScreenshot", Vmdb_ResultText(VMDB_E_FAIL));
      return VMDB_E_FAIL;
   }
   return kStatusLater;
}


VmdbResult
CmdSetDisplayTopology(VmdbCtx *ctx)
{
   std::vector<std::string> elements;
   VmdbResult ret = ListElements(ctx, "op/setDisplayTopology/in/extents/#/", &elements);
   std::vector<Rect> rects;
   std::vector<uint8> primary;

   for (size_t i = 0; ret >= 0 && i < elements.size(); i++) {
      int32 x = 0, y = 0, w = 0, h = 0, isPrimary = 0;
      const std::string &e = elements[i];
      ret = ReadInt(ctx, e + "x/", &x);
      if (ret >= 0) {
         ret = ReadInt(ctx, e + "y/", &y);
      }
      if (ret >= 0) {
         ret = ReadInt(ctx, e + "width/", &w);
      }
      if (ret >= 0) {
         ret = ReadInt(ctx, e + "height/", &h);
      }
      if (ret >= 0) {
         ret = ReadInt(ctx, e + "isPrimary/", &isPrimary);
      }
      if (ret >= 0) {
         // The database gives a position and a size, while Rect holds two corners. An extent at
         // 1920,0 of 1280 by 1024 becomes 1920, 0, 3200, 1024. The sums are formed in 64 bits
         // because adding two large int32 values would be undefined.
         Rect r = { x, y, (int32)((int64)x + w), (int32)((int64)y + h) };
         rects.push_back(r);
         primary.push_back(isPrimary != 0);
      }
   }
   if (ret < 0) {
      return ret;
   }
   // The role receives only the rectangles, not the primary flags, so the primary screen has to be
   // recognisable by its place at the front.
   KVRVmdb_OrderTopology(rects.data(), primary.data(), (uint32)rects.size());
   // The locks are taken only now, after the database reads. The arrays are local, so
   // KVRRole_SetTopology must be done with them when it returns; only the path copy lives on until
   // RoleDone.
   TopologyLocks locks;
   KVRRole_SetTopology(rects.data(), (uint32)rects.size(), RoleDone, CommandPath(ctx));
   return kStatusLater;
}


VmdbResult
CmdSetDisplayTopologyModes(VmdbCtx *ctx)
{
   int32 command = 0, screen = 0;
   std::vector<std::string> elements;
   VmdbResult ret = ReadInt(ctx, "op/setDisplayTopologyModes/in/command/", &command);
   if (ret >= 0) {
      ret = ReadInt(ctx, "op/setDisplayTopologyModes/in/screen/", &screen);
   }
   if (ret >= 0) {
      ret = ListElements(ctx, "op/setDisplayTopologyModes/in/extents/#/", &elements);
   }
   if (ret < 0) {
      return ret;
   }
   // The limits are checked before anything is allocated. An empty list is refused, and so is one
   // of 513 modes, while 512 pass.
   if (command < 0 || command > kMaxModesCommand || elements.empty() ||
       elements.size() > kMaxModes) {
      Log_Info("%s: refused a list of %u modes with command %d.\n",
               "KVRVmdbSetDisplayTopologyModesCmd", (unsigned)elements.size(), command);
      return VMDB_E_INVALID_ARG;
   }
   KVRRoleMode *modes = (KVRRoleMode *)calloc(elements.size(), sizeof *modes);
   if (modes == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   for (size_t i = 0; ret >= 0 && i < elements.size(); i++) {
      int32 w = 0, h = 0;
      ret = ReadInt(ctx, elements[i] + "width/", &w);
      if (ret >= 0) {
         ret = ReadInt(ctx, elements[i] + "height/", &h);
      }
      // A negative size is turned into 0, because the unsigned field would otherwise hold a huge
      // width or height.
      modes[i].width = w < 0 ? 0 : (uint32)w;
      modes[i].height = h < 0 ? 0 : (uint32)h;
   }
   if (ret >= 0) {
      // This scope ends before the array is freed, so the locks cover the dispatch and its log
      // line only. As the array is freed straight afterwards, the role may not keep a pointer to
      // it.
      TopologyLocks locks;
      KVRRole_SetTopologyModes((uint32)command, (uint32)screen, modes, (uint32)elements.size(),
                               RoleDone, CommandPath(ctx));
      Log_Info("%s: dispatched new list of %d modes for screen %d to guest.\n",
               "KVRVmdbSetDisplayTopologyModesCmd", (int)elements.size(), screen);
      ret = kStatusLater;
   }
   free(modes);
   return ret;
}


VmdbResult
CmdGrabRequest(VmdbCtx *ctx)
{
   int32 windowId = -1;
   bool motion = false;
   VmdbResult ret = ReadInt(ctx, "op/grabRequest/in/windowId", &windowId);
   if (ret >= 0) {
      ret = ReadBool(ctx, "op/grabRequest/in/motionGrab", &motion);
   }
   if (ret < 0) {
      Log_Info("%s failed: %s\n", "KVRVmdbCmdGrabRequest", Vmdb_ResultText(ret));
      return ret;
   }
   CoreLock lock;
   if (motion) {
      KVRConsoleMgr_MotionGrab((uint32)windowId);
   } else {
      KVRConsoleMgr_ConsoleGrab((uint32)windowId);
   }
   return VMDB_S_OK;
}


VmdbResult
CmdSetCursorGrabAllowed(VmdbCtx *ctx)
{
   bool allowed = true;
   VmdbResult ret = ReadBool(ctx, "op/setCursorGrabAllowed/in/allowed", &allowed);
   if (ret < 0) {
      Log_Info("%s failed: %s\n", "KVRVmdbCmdSetCursorGrabAllowed", Vmdb_ResultText(ret));
      return ret;
   }
   CoreLock lock;
   // Refusing the request also sets the permission back to true, so an earlier "not allowed" does
   // not stay in force once the seamless grab is no longer used.
   if (!allowed && !KVR_UseOmbrelGrab()) {
      /* Only a seamless grab may keep the cursor from being grabbed. */
      KVRConsoleMgr_SetCursorGrabAllowed(TRUE);
      Log_Info("%s failed: %s\n", "KVRVmdbCmdSetCursorGrabAllowed",
               Vmdb_ResultText(VMDB_E_FAIL));
      return VMDB_E_FAIL;
   }
   KVRConsoleMgr_SetCursorGrabAllowed(allowed);
   return VMDB_S_OK;
}


VmdbResult
CmdUpdateMouseInKVRWindow(VmdbCtx *ctx)
{
   bool inWindow = true;
   VmdbResult ret = ReadBool(ctx, "op/updateMouseInKVRWindow/in/inWindow", &inWindow);
   if (ret >= 0) {
      CoreLock lock;
      KVRConsoleMgr_UpdateMouseInWindow(inWindow);
   }
   return ret;
}


VmdbResult
CmdDropDelayedModKeys(VmdbCtx *ctx)
{
   (void)ctx;
   CoreLock lock;
   KVRConsoleMgr_DropDelayedModKeys();
   return VMDB_S_OK;
}


VmdbResult
CmdReleaseAllKeys(VmdbCtx *ctx)
{
   (void)ctx;
   CoreLock lock;
   KVRConsoleMgr_ReleaseAllKeys();
   return VMDB_S_OK;
}


// A handler runs with the command's node as its current path, which is why the paths it reads
// begin with "op/". It returns a negative result for an error, kStatusLater if it has passed the
// answer on, and otherwise success, for which RunCommand writes "done".
const struct {
   const char *op;
   VmdbResult (*run)(VmdbCtx *ctx);
} commands[] = {
   { "setScale", CmdSetScale },
   { "getScreenshot", CmdGetScreenshot },
   { "setDisplayTopology", CmdSetDisplayTopology },
   { "setDisplayTopologyModes", CmdSetDisplayTopologyModes },
   { "grabRequest", CmdGrabRequest },
   { "setCursorGrabAllowed", CmdSetCursorGrabAllowed },
   { "updateMouseInKVRWindow", CmdUpdateMouseInKVRWindow },
   { "dropDelayedModKeys", CmdDropDelayedModKeys },
   { "releaseAllKeys", CmdReleaseAllKeys },
};


/* Runs the command at node and writes its status unless that comes later. */
void
RunCommand(const char *node)
{
   Ctx c;
   char op[64] = "";
   VmdbResult ret = c.ret;

   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(c.ctx, node);
   }
   if (ret < 0) {
      LogFailure("KVRVmdbCbCmd", ret);
      return;
   }
   ret = Vmdb_Get(c.ctx, "op", op, sizeof op);
   // No known command name is that long, so the text is treated as an unknown command. The
   // requester then gets an error status instead of a command that stays queued without an answer.
   if (ret == VMDB_E_BUFFER_TOO_SMALL) {
      op[0] = '\0';
      ret = VMDB_S_OK;
   }
   if (ret >= 0) {
      // This is the result for a name that matches no entry in the table.
      ret = VMDB_E_FAIL;
      for (const auto &cmd : commands) {
         if (strcmp(op, cmd.op) == 0) {
            ret = cmd.run(c.ctx);
            break;
         }
      }
   }
   if (ret != kStatusLater) {
      KVRVmdbSetCommandStatus(c.ctx, ret, FALSE, 0, NULL);
   }
}


void
CbCmd(void *data, VmdbUpdate *changes)
{
   (void)data;
   // Unlike CbGrabState, no kvrLock is taken here. The topology commands need bigUserLevelLock
   // before kvrLock, so the handlers that need a lock take it themselves.
   if (!kvrVmdb.poweredOn) {
      return;
   }
   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      char node[VMDB_MAX_PATH];
      // The registration watches the "op" value, so the reported path ends in "op" and its parent
      // is the command's node.
      if (u->action != VMDB_ACTION_SET || u->pathAddr == NULL ||
          VmdbUtil_ParentPath(u->pathAddr, node) == NULL) {
         continue;
      }
      RunCommand(node);
   }
}


/* The commands that were queued before power-on, run once from the poll loop. */
void
RunQueuedCommands(void *clientData)
{
   (void)clientData;
   if (!kvrVmdb.poweredOn) {
      return;
   }
   // The nodes are listed before any of them is run, because a finished command removes its own
   // element and a walk still under way would lose its place. If the listing fails part way, the
   // nodes found until then are still run.
   std::vector<std::string> nodes;
   Ctx c;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = ListElements(c.ctx, BasePathOf("cmd/##/").c_str(), &nodes);
   }
   if (ret < 0) {
      LogFailure("KVRVmdbCbCmd", ret);
   }
   for (const std::string &node : nodes) {
      RunCommand(node.c_str());
   }
}


/* Local consoles. */

VmdbResult
WriteConsole(VmdbCtx *ctx, const LocalConsole &console)
{
   // The handles are stored as decimal text. The largest 64-bit value has 20 digits, so 32 bytes
   // are enough.
   char value[32];
   std::string base = console.path;
   Str_Sprintf(value, sizeof value, "%llu", (unsigned long long)console.uiWindow);
   VmdbResult ret = Vmdb_Set(ctx, (base + "uiWindow").c_str(), value);
   if (ret >= 0) {
      Str_Sprintf(value, sizeof value, "%llu", (unsigned long long)console.kvrWindow);
      ret = Vmdb_Set(ctx, (base + "kvrWindow").c_str(), value);
   }
   return ret;
}


/* Reads an element's two window handles. */
bool
ReadConsole(VmdbCtx *ctx, const std::string &element, uint64 *uiWindow, uint64 *kvrWindow)
{
   // On false the outputs may be unset or only half set, so the caller has to test the result
   // before looking at them.
   char buf[32];
   if (Vmdb_Get(ctx, (element + "uiWindow").c_str(), buf, sizeof buf) < 0) {
      return false;
   }
   *uiWindow = strtoull(buf, NULL, 10);
   if (Vmdb_Get(ctx, (element + "kvrWindow").c_str(), buf, sizeof buf) < 0) {
      return false;
   }
   *kvrWindow = strtoull(buf, NULL, 10);
   return true;
}

} // namespace


/* Parsing shared with the tests. */

double
KVRVmdb_ParseCursorScale(const char *text)
{
   unsigned long num, den;
   char *end;

   /* Two unsigned decimal numbers and nothing else; anything else is 1.0. */
   if (text == NULL || text[0] < '0' || text[0] > '9') {
      return 1.0;
   }
   errno = 0;
   num = strtoul(text, &end, 10);
   // The slash is tested before the character after it, so nothing is read past the end of a text
   // such as "3". The digit test is needed because strtoul would accept a sign or blanks, as in
   // "3/-2".
   if (*end != '/' || end[1] < '0' || end[1] > '9' || errno != 0 || num > UINT32_MAX) {
      return 1.0;
   }
   den = strtoul(end + 1, &end, 10);
   // A zero on either side is refused: the denominator would divide by zero and the numerator
   // would give a scale of 0. So "3/2" gives 1.5, while "3/0", "0/2" and "3/2x" give 1.0.
   if (*end != '\0' || errno != 0 || den > UINT32_MAX || den == 0 || num == 0) {
      return 1.0;
   }
   return (double)num / (double)den;
}


void
KVRVmdb_HotkeyPrefix(const int32 values[4][3], uint8 prefix[4])
{
   for (size_t m = 0; m < 4; m++) {
      int32 generic = values[m][0], left = values[m][1], right = values[m][2];
      // A generic value of 1 decides alone, and left and right are ignored. A generic value of 0
      // gives 0, again whatever the sides say.
      if (generic == 1) {
         prefix[m] = 25;
         continue;
      }
      uint8 b = 0;
      if (generic != 0) {
         // Each side has one bit for the value 1 and another for -1. With generic -1, left 1 and
         // right -1, the byte is 1 | 8 = 9; with both sides 0 it is 0.
         b |= left == 1 ? 1 : left == -1 ? 2 : 0;
         b |= right == 1 ? 4 : right == -1 ? 8 : 0;
      }
      prefix[m] = b;
   }
}


void
KVRVmdb_OrderTopology(Rect *rects, const uint8 *primary, uint32 count)
{
   for (uint32 i = 1; i < count; i++) {
      // The first flagged entry after the front one changes places with it, and the rest stay put:
      // A, B, C with C flagged becomes C, B, A. The flag array is not reordered, so it no longer
      // matches the rectangles afterwards.
      if (primary[i]) {
         Rect first = rects[0];
         rects[0] = rects[i];
         rects[i] = first;
         return;
      }
   }
}


/* Lifecycle. */

void
KVRVmdb_Init(VmdbCtx *ctx, const char *basePath, VmdbCtx *roleCtx)
{
   // Clearing the old state first makes a second call release the earlier duplicate context and
   // console table instead of leaking them.
   KVRVmdb_Exit();
   kvrVmdb.consoles = new std::vector<LocalConsole>();
   VmdbResult ret = Vmdb_DuplicateCtx(roleCtx, VMDB_DUP_USER | VMDB_DUP_CALLBACKS |
                                                  VMDB_DUP_PATH | VMDB_DUP_POLL,
                                      &kvrVmdb.dupCtx);
   // The failure is not returned. It shows up later, because KVRVmdb_PowerOn fails when the
   // duplicate context is missing.
   if (ret < 0) {
      LogFailure("KVRVmdb_Init", ret);
      kvrVmdb.dupCtx = NULL;
   }
   kvrVmdb.ctx = ctx;
   kvrVmdb.basePath = basePath;
   if (!kvrVmdb.basePath.empty() && kvrVmdb.basePath.back() != '/') {
      kvrVmdb.basePath += '/';
   }
}


void
KVRVmdb_Exit(void)
{
   // Both contexts and the base path are gone after this, and KVRVmdb_PowerOff needs them to
   // remove its registrations, so powering off has to come first.
   if (kvrVmdb.dupCtx != NULL) {
      Vmdb_ReleaseCtx(kvrVmdb.dupCtx);
      kvrVmdb.dupCtx = NULL;
   }
   kvrVmdb.ctx = NULL;
   kvrVmdb.basePath.clear();
   delete kvrVmdb.consoles;
   kvrVmdb.consoles = NULL;
}


Bool
KVRVmdb_PowerOn(void)
{
   KVRVmdbLog(1, "KVR-VMDB: Powering on KVRVmdb\n");
   // poweredOn stays false in this case, so a later KVRVmdb_PowerOff returns at once with success.
   if (kvrVmdb.basePath.empty()) {
      /* No database: nothing to listen to. */
      return TRUE;
   }
   VmdbResult ret = kvrVmdb.dupCtx != NULL ? VMDB_S_OK : VMDB_E_FAIL;
   bool windowGlue = false;
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(kvrVmdb.ctx, "/db/connection", VMDB_CB_SUBTREE,
                                  CallbackValue(&uiConnectionCb));
   }
   if (ret >= 0) {
      ret = SWBVmdb_PowerOn(kvrVmdb.ctx, kvrVmdb.basePath.c_str());
   }
   if (ret >= 0) {
      ret = SWBVmdbLegacy_PowerOn(kvrVmdb.ctx, kvrVmdb.basePath.c_str());
      windowGlue = true;
   }
   if (ret >= 0) {
      // Set before the registrations are made because the connection, grab, release and command
      // callbacks return at once while it is false, and a change reported in that state would be
      // lost.
      kvrVmdb.poweredOn = true;
      ret = RegisterCallbacks();
   }
   if (ret < 0) {
      kvrVmdb.poweredOn = false;
      UnregisterCallbacks();
      if (windowGlue) {
         SWBVmdbLegacy_PowerOff(kvrVmdb.ctx, kvrVmdb.basePath.c_str());
      }
      SWBVmdb_PowerOff();
   }
   if (ret >= 0) {
      // Commands written before the registration existed cause no change report, so they are
      // picked up by one pass from the poll loop. Doing it there lets power-on finish first.
      Poll_AddRealTimeCallback(RunQueuedCommands, NULL, 0, FALSE, NULL);
      Ctx c;
      ret = c.ret >= 0 ? Vmdb_SetBool(c.ctx, BasePathOf("present").c_str(), TRUE) : c.ret;
   }
   if (ret < 0) {
      Log_Warning("%s failed: ret = %s\n", "KVRVmdbRegisterVmdbCbs", Vmdb_ResultText(ret));
      Log_Warning("%s Failed: ret = %s\n", "KVRVmdb_PowerOn", Vmdb_ResultText(ret));
      return FALSE;
   }
   kvrVmdb.lastRelease = false;
   return TRUE;
}


Bool
KVRVmdb_PowerOff(void)
{
   if (!kvrVmdb.poweredOn) {
      return TRUE;
   }
   // The window glue is shut down in the reverse order of power-on and before the contexts' own
   // callbacks are removed.
   SWBVmdbLegacy_PowerOff(kvrVmdb.ctx, kvrVmdb.basePath.c_str());
   SWBVmdb_PowerOff();
   UnregisterCallbacks();
   // The pending pass over the queued commands is taken back, in case the virtual machine powers
   // off before the poll loop has run it. The arguments repeat those of the registration, which
   // identify the entry.
   Poll_RemoveRealTimeCallback(RunQueuedCommands, NULL, FALSE);
   Ctx c;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      ret = Vmdb_SetBool(c.ctx, BasePathOf("present").c_str(), FALSE);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(c.ctx, BasePathOf("view/val/").c_str(), 0);
   }
   // This depends on the context alone, so the connection is removed even if one of the writes
   // above failed.
   if (c.ret >= 0) {
      VmdbDbRemoveCnx(Vmdb_CtxDb(c.ctx), NULL);
   }
   kvrVmdb.poweredOn = false;
   if (ret < 0) {
      Log_Warning("%s failed: ret = %s\n", "KVRVmdbUnregisterVmdbCbs", Vmdb_ResultText(ret));
      Log_Warning("%s Failed: ret = %s\n", "KVRVmdb_PowerOff", Vmdb_ResultText(ret));
      return FALSE;
   }
   return TRUE;
}


/* Writers. */

void
KVRVmdb_UpdateGrabState(uint32 state)
{
   static const char *const names[] = { "grabbed", "ungrabbedSoft", "ungrabbedHard",
                                        "grabbed" };
   // The state is an index into the names, and 0 and 3 both show as "grabbed". A value of 4 or
   // more is dropped without a log line. GrabStateChanged compares requests with the text written
   // here, so the spelling has to match that of the requests.
   if (state >= ARRAYSIZE(names)) {
      return;
   }
   WriteInTransaction("KVRVmdb_UpdateGrabState", [&](VmdbCtx *ctx) -> VmdbResult {
      return Vmdb_Set(ctx, BasePathOf("grabState/val").c_str(), names[state]);
   });
}


VmdbResult
KVRVmdbSetCommandStatus(VmdbCtx *ctx, VmdbResult result, Bool inProgress, int32 percentDone,
                        const char *message)
{
   char node[VMDB_MAX_PATH];
   // The current path must be the command's node: the status is written relative to it and the
   // node itself is removed at the end. It is fetched first, so that a failure here leaves no
   // transaction open.
   VmdbResult ret = Vmdb_GetCurrentPath(ctx, node);

   if (ret >= 0) {
      ret = Vmdb_StartTransaction(ctx);
   }
   if (ret >= 0) {
      if (result < 0) {
         ret = Vmdb_Set(ctx, "status/", "error");
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, "status/error/errCode/", result);
         }
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, "status/error/errMsg/",
                           message != NULL ? message : Vmdb_ResultText(result));
         }
      } else if (inProgress) {
         ret = Vmdb_Set(ctx, "status/", "inProgress");
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, "status/inProgress/percentDone/", percentDone);
         }
      } else {
         ret = Vmdb_Set(ctx, "status/", "done");
      }
      VmdbResult end = Vmdb_FinishTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   // A command that is still in progress keeps its element, since more reports will follow. A
   // final status removes it from the local array, and only after the status has been committed.
   if (ret >= 0 && !inProgress) {
      ret = Vmdb_LocalArrayUnset(ctx, node, FALSE);
   }
   if (ret < 0) {
      Log_Info("%s: vmdb error.\n", "KVRVmdbSetCommandStatus");
   }
   return ret;
}


void
KVRVmdb_UpdateLocalConsole(uint64 uiWindow, uint64 kvrWindow)
{
   if (kvrVmdb.consoles == NULL) {
      return;
   }
   std::vector<LocalConsole> &table = *kvrVmdb.consoles;
   LocalConsole *entry = NULL;
   // At most one row can match, as a row is added only when this search finds none.
   for (LocalConsole &e : table) {
      if (e.uiWindow == uiWindow) {
         entry = &e;
      }
   }
   WriteInTransaction("KVRVmdb_UpdateLocalConsole", [&](VmdbCtx *ctx) -> VmdbResult {
      VmdbResult ret = VMDB_S_OK;
      if (entry == NULL) {
         // A full table aborts the transaction, and the failure is logged under this function's
         // name. Consoles already in the table can still be updated.
         if (table.size() >= kMaxLocalConsoles) {
            return VMDB_E_NO_MEMORY;
         }
         char element[VMDB_MAX_PATH];
         ret = Vmdb_NewArrayIndex(ctx, BasePathOf("consoles/local/#").c_str(), element);
         if (ret < 0) {
            return ret;
         }
         std::string path = element;
         if (path.back() != '/') {
            path += '/';
         }
         table.push_back({ uiWindow, kvrWindow, path });
         // The pointer is taken after push_back, which may move the rows. The old value was NULL
         // on this path, so no stale pointer is left.
         entry = &table.back();
      }
      entry->kvrWindow = kvrWindow;
      return WriteConsole(ctx, *entry);
   });
}


void
KVRVmdb_RemoveLocalConsole(const SWBWindowInfo *window)
{
   if (kvrVmdb.consoles == NULL) {
      return;
   }
   std::vector<LocalConsole> &table = *kvrVmdb.consoles;
   // A NULL window means every console: the table is emptied and each element below
   // "consoles/local" is removed, including any that the table does not know.
   bool all = window == NULL;
   uint64 uiWindow = all ? 0 : window->hostWindow;
   uint64 kvrWindow = 0;
   bool known = false;

   for (size_t i = 0; i < table.size(); i++) {
      if (all || table[i].uiWindow == uiWindow) {
         kvrWindow = table[i].kvrWindow;
         known = !all;
         // The last row fills the gap, so the order of the table is not kept. kvrWindow has to be
         // read before this, because the row is overwritten and the handle is needed to find the
         // database element.
         table[i] = table.back();
         table.pop_back();
         break;
      }
   }
   if (all) {
      table.clear();
   } else if (!known) {
      return;
   }
   WriteInTransaction("KVRVmdb_RemoveLocalConsole", [&](VmdbCtx *ctx) -> VmdbResult {
      std::vector<std::string> elements;
      VmdbResult ret = ListElements(ctx, BasePathOf("consoles/local/#/").c_str(), &elements);
      for (size_t i = 0; ret >= 0 && i < elements.size(); i++) {
         uint64 ui, kvr;
         // An element is removed only if both handles match, so one that carries the same uiWindow
         // with a different kvrWindow is left alone. An element whose handles cannot be read is
         // skipped without failing the removal.
         if (all || (ReadConsole(ctx, elements[i], &ui, &kvr) && ui == uiWindow &&
                     kvr == kvrWindow)) {
            ret = Vmdb_Unset(ctx, elements[i].c_str());
         }
      }
      return ret;
   });
}


void
KVRVmdb_SetAttemptDnDUngrab(int32 x, int32 y)
{
   // Both coordinates are written in one transaction, so a reader does not pair a new x with an
   // old y.
   WriteInTransaction("KVRVmdb_SetAttemptDnDUngrab", [&](VmdbCtx *ctx) -> VmdbResult {
      VmdbResult ret = Vmdb_SetInt(ctx, BasePathOf("attemptDnDUngrab/x").c_str(), x);
      return ret < 0 ? ret : Vmdb_SetInt(ctx, BasePathOf("attemptDnDUngrab/y").c_str(), y);
   });
}


void
KVRVmdb_OnGHDnDUngrab(void)
{
   WriteInTransaction("KVRVmdb_OnGHDnDUngrab", [&](VmdbCtx *ctx) -> VmdbResult {
      return Vmdb_SetBool(ctx, BasePathOf("onGHDnDUngrab").c_str(), TRUE);
   });
}


void
KVRVmdb_SetLEDs(uint32 leds)
{
   const struct {
      const char *key;
      uint32 bit;
   } keys[] = {
      { "keyboardLEDState/numLockEnabled", 0x2 },
      { "keyboardLEDState/capsLockEnabled", 0x4 },
      { "keyboardLEDState/scrollLockEnabled", 0x1 },
   };
   WriteInTransaction("KVRVmdb_SetLEDs", [&](VmdbCtx *ctx) -> VmdbResult {
      VmdbResult ret = VMDB_S_OK;
      Bool changed;
      // Each light is written as 0 or 1. With leds 0x6, num lock and caps lock become 1 and scroll
      // lock 0. The "initialized" mark follows in the same transaction, so it does not appear
      // without the three states.
      for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(keys); i++) {
         ret = Vmdb_SetIntIfModified(ctx, BasePathOf(keys[i].key).c_str(),
                                     (leds & keys[i].bit) != 0, &changed);
      }
      if (ret >= 0) {
         ret = Vmdb_SetIntIfModified(ctx, BasePathOf("keyboardLEDStateInitialized").c_str(), 1,
                                     &changed);
      }
      return ret;
   });
}


void
KVRVmdb_UpdateCursorLocked(Bool locked)
{
   WriteInTransaction("KVRVmdb_UpdateCursorLocked", [&](VmdbCtx *ctx) -> VmdbResult {
      return Vmdb_SetBool(ctx, BasePathOf("cursorLocked").c_str(), locked);
   });
}


void
KVRVmdb_SetIOSurfaceSwapCounter(int32 id, uint32 counter)
{
   char path[VMDB_MAX_PATH];
   // The id becomes part of the path: 3 gives "consoles/ioSurfaces/#3/swapCounter" below the base
   // path.
   Str_Sprintf(path, sizeof path, "consoles/ioSurfaces/#%d/swapCounter", (int)id);
   WriteInTransaction("KVRVmdb_SetIOSurfaceSwapCounter", [&](VmdbCtx *ctx) -> VmdbResult {
      return Vmdb_SetUInt(ctx, BasePathOf(path).c_str(), counter);
   });
}


/* Readers. */

char *
KVRVmdb_GetCfgPath(void)
{
   Ctx c;
   char *path = NULL;
   // "cfgPath" is relative to the virtual machine's root, the current path of a new Ctx, and not
   // to the base path. A failed read and an empty value both come back as NULL; any other result
   // belongs to the caller, who frees it.
   if (c.ret < 0 || Vmdb_GetCopy(c.ctx, NULL, "cfgPath", &path) < 0) {
      free(path);
      return NULL;
   }
   if (path != NULL && path[0] == '\0') {
      free(path);
      path = NULL;
   }
   return path;
}


uint32
KVRVmdb_GetMaxRemoteDisplays(void)
{
   Ctx c;
   long value = 0;
   VmdbResult ret = c.ret;
   if (ret >= 0) {
      // The path is relative to the virtual machine's root. A failed read gives the maximum of 40,
      // whereas a stored text that is not a number reads as 0 and is returned as 0. A stored 12
      // gives 12, and 100 or -1 give 40.
      ret = ReadLong(c.ctx, "hoq/cfgState/val/maxRemoteDisplayConnections", &value);
   }
   if (ret < 0) {
      Log_Info("%s: failed: ret = %s\n", __func__, Vmdb_ResultText(ret));
      return kMaxRemoteDisplays;
   }
   /* Compared unsigned: a negative count is no limit below the most. */
   return (unsigned long)value > kMaxRemoteDisplays ? kMaxRemoteDisplays : (uint32)value;
}


KVRVmdbX11Auth *
KVRVmdb_X11GetAuth(uint32 *count)
{
   Ctx c;
   std::vector<std::string> elements;
   *count = 0;

   // The lock spans the listing and the reads of all entries, so the list and its contents belong
   // together. NULL with a count of 0 is returned for a failure as well as for an empty list.
   if (c.ret < 0 || Vmdb_LockCtx(c.ctx) < 0) {
      return NULL;
   }
   VmdbResult ret = ListElements(c.ctx, BasePathOf("x11/auth/#/").c_str(), &elements);
   KVRVmdbX11Auth *auth = NULL;
   uint32 n = 0;
   if (ret >= 0 && !elements.empty()) {
      // The zeroed array matters for the error path: fields that were not reached are NULL, and
      // KVRVmdb_X11FreeAuth can deal with them.
      auth = (KVRVmdbX11Auth *)calloc(elements.size(), sizeof *auth);
      ret = auth != NULL ? VMDB_S_OK : VMDB_E_NO_MEMORY;
   }
   for (; ret >= 0 && n < elements.size(); n++) {
      KVRVmdbX11Auth *a = &auth[n];
      ret = Vmdb_GetCopy(c.ctx, NULL, (elements[n] + "type").c_str(), &a->type);
      uint8 probe;
      size_t size = 0;
      std::string data = elements[n] + "data";
      if (ret >= 0) {
         // The first read, with a size of 0, only asks how long the data is. The second fetches it
         // into a buffer of that size. An entry without data keeps a NULL pointer and a length of
         // 0.
         ret = Vmdb_GetBinary(c.ctx, data.c_str(), &probe, &size);
         if (ret == VMDB_E_BUFFER_TOO_SMALL || (ret >= 0 && size > 0)) {
            a->data = (uint8 *)malloc(size);
            ret = a->data != NULL ? Vmdb_GetBinary(c.ctx, data.c_str(), a->data, &size)
                                  : VMDB_E_NO_MEMORY;
         }
      }
      if (ret >= 0 && (a->type == NULL || size > UINT32_MAX)) {
         ret = VMDB_E_FAIL;
      }
      a->length = (uint32)size;
   }
   Vmdb_UnlockCtx(c.ctx);
   if (ret < 0) {
      // The loop's increment still runs after an entry has failed, so n counts the half-filled
      // entry too and what it already holds is freed.
      KVRVmdb_X11FreeAuth(auth, n);
      return NULL;
   }
   *count = n;
   return auth;
}


void
KVRVmdb_X11FreeAuth(KVRVmdbX11Auth *auth, uint32 count)
{
   if (auth == NULL) {
      return;
   }
   for (uint32 i = 0; i < count; i++) {
      free(auth[i].type);
      if (auth[i].data != NULL) {
         // The authorisation data is wiped before its memory is given back. explicit_bzero is used
         // because a plain memset just before free may be optimised away.
         explicit_bzero(auth[i].data, auth[i].length);
         free(auth[i].data);
      }
   }
   free(auth);
}
