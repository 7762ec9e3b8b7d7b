/*
 * xConnection.cpp --
 *
 *    The console and rendering connections to the X server, the stock of
 *    low descriptors they are opened on, the retry with the user
 *    interface's X authorisation entries and the root-window property
 *    test that decides whether two connections reach one server.
 */

#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base64.h"
#include "hostinfo.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrMemMgr.h"
#include "kvrVmdb.h"
#include "kvrX.h"
#include "kvrXInt.h"
#include "kvrXInput.h"
#include "kvrXServices.h"
#include "kvrXlib.h"
#include "log.h"
#include "pollLoop.h"
#include "poolList.h"
#include "posix.h"
#include "random.h"
#include "ssl.h"
#include "userlock.h"
#include "vm_assert.h"
#include "xConnection.h"

namespace {

constexpr uint32 XCONN_RESERVE_COUNT = 32;
constexpr uint32 XCONN_RESERVE_MIN = 10;
constexpr int XCONN_FD_LIMIT = 1024;
constexpr int XCONN_FD_MARK = 256;
constexpr uint32 XCONN_PROP_NAME_SIZE = 128;
constexpr uint32 XCONN_FALLBACK_DISPLAYS = 10;
constexpr uint32 XCONN_AUTH_HALF = KVR_CONTROL_X11_AUTH_SIZE / 2;

/* The console descriptor's registration with the poll loop. */
constexpr PollClassSet XCONN_POLL_CLASS = 1;
constexpr uint32 XCONN_POLL_FLAGS = POLL_FLAG_PERIODIC | POLL_FLAG_SHORTCUT |
                                    POLL_FLAG_READ | POLL_FLAG_OWNER;

struct XConnectionState {
   Bool initialised;
   PoolListPool *pool;
   PoolList reserved;
   MXUserExclLock *fdsLock;
   int pipeFd;
   XConnectionRef rendering;
   XConnectionRef console;
   Bool propNameBuilt;
   char propName[XCONN_PROP_NAME_SIZE];
   MXUserExclLock *propLock;
   Bool xinputEnabled;
   void *libXi;
   Bool consolePolled;      /* the descriptor callback is registered */
};

XConnectionState xconn = { FALSE, NULL, {}, NULL, -1, {}, {}, FALSE, {}, NULL, FALSE, NULL,
                           FALSE };


void
XConnectionLogV(uint32 level, const char *fmt, va_list args) PRINTF_LIKE(2, 0);

void
XConnectionLogV(uint32 level, const char *fmt, va_list args)
{
   Log_LevelV(KVRXLogLevelWord(level), fmt, args);
}


void
XConnectionCloseDisplay(XConnectionDisplay *connection)
{
   KVRXlib_XCloseDisplay(connection->display);
   XConnectionReserveFds(1);
   KVRMemMgr_Free(KVRMEMPOOL_XCONNECTION, connection);
}


/* One slot's use of its connection ends; the connection closes with its last slot. */
void
XConnectionDropSlot(XConnectionRef *slot)
{
   XConnectionDisplay *connection = slot->connection;

   slot->connection = NULL;
   slot->refs = 0;
   if (connection != NULL && --connection->shareCount == 0) {
      XConnectionCloseDisplay(connection);
   }
}


/* Secrets are cleared before their memory is given back. */
void
XConnectionWipe(void *data, size_t size)
{
   if (data != NULL && size > 0) {
      explicit_bzero(data, size);
   }
}


/*
 * Retries an open with each X authorisation entry that the user
 * interface supplies, the control channel's first. The process-wide
 * authorisation is reset afterwards whatever the outcome, so that later
 * opens of other displays never offer this cookie to another server.
 */
int
XConnectionOpenWithAuth(const char *name, Display **display)
{
   int result = XCONNECTION_FAILED;
   uint32 count = KVRControlMgr_GetX11AuthCount();

   if (count > 0) {
      XConnectionLog(2, "XConnection: no-auth XOpenDisplay failed. Trying auth info from "
                        "UI over KVRControl (%d).\n", (int)count);
      for (uint32 i = 0; i < count && result != XCONNECTION_OPENED; i++) {
         const uint8 *entry = KVRControlMgr_GetX11Auth(i);
         if (entry == NULL) {
            continue;
         }
         char authName[XCONN_AUTH_HALF + 1];
         char authData[XCONN_AUTH_HALF];
         size_t nameLen = strnlen((const char *)entry, XCONN_AUTH_HALF);
         size_t dataLen = strnlen((const char *)entry + XCONN_AUTH_HALF, XCONN_AUTH_HALF);
         memcpy(authName, entry, nameLen);
         authName[nameLen] = '\0';
         memcpy(authData, entry + XCONN_AUTH_HALF, dataLen);

         XConnectionLog(3, "XConnection: Auth try %d, '%s'/%d\n", (int)i, authName,
                        (int)dataLen);
         KVRXlib_XSetAuthorization(authName, (int)nameLen, authData, (int)dataLen);
         XConnectionWipe(authData, sizeof authData);
         result = XOpenDisplayWrapper(name, display);
      }
   } else {
      uint32 n = 0;
      KVRVmdbX11Auth *auth = KVRVmdb_X11GetAuth(&n);
      XConnectionLog(2, "XConnection: no-auth XOpenDisplay failed. Trying auth info from "
                        "UI over VMDB (%d).\n", (int)n);
      for (uint32 i = 0; auth != NULL && i < n && result != XCONNECTION_OPENED; i++) {
         const char *authName = auth[i].type != NULL ? auth[i].type : "";
         XConnectionLog(3, "XConnection: Auth try %d, '%s'/%d\n", (int)i, authName,
                        (int)auth[i].length);
         KVRXlib_XSetAuthorization((char *)authName, (int)strlen(authName),
                                   (char *)auth[i].data, (int)auth[i].length);
         result = XOpenDisplayWrapper(name, display);
      }
      if (auth != NULL) {
         KVRVmdb_X11FreeAuth(auth, n);
      }
   }
   KVRXlib_XSetAuthorization(NULL, 0, NULL, 0);
   return result;
}


/* A failed read-back: a warning for the new connection, a debug line for the other. */
void
XConnectionReadBackFailed(Bool comparing, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
XConnectionReadBackFailed(Bool comparing, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   if (comparing) {
      XConnectionLogV(3, fmt, args);
   } else {
      Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_WARNING), fmt, args);
   }
   va_end(args);
}


/* Reads the comparison property of the root window; TRUE when it holds value. */
Bool
XConnectionReadBack(Display *display, Atom prop, uint32 value, Bool comparing)
{
   const char *fn = "XConnectionCompareDisplays";
   const char *ending = comparing ? "comparison failed!" : "readback failed!";
   Atom type = None;
   int format = 0;
   unsigned long items = 0;
   unsigned long left = 0;
   unsigned char *data = NULL;
   Bool ok = FALSE;

   int status = KVRXlib_XGetWindowProperty(display, KVRXlib_DefaultRootWindow(display), prop, 0,
                                           1, False, AnyPropertyType, &type, &format, &items,
                                           &left, &data);
   if (status != Success) {
      if (comparing) {
         XConnectionLog(3, "XConnection: %s Verification: get root window property failed, "
                           "status %d, comparison failed!\n", fn, status);
      } else {
         KVRX_Warning("XConnection: %s Verification: get root window property failed: "
                         "status=%d\n", fn, status);
      }
   } else if (type != XA_INTEGER) {
      XConnectionReadBackFailed(comparing, "XConnection: %s Verification: property type Atom "
                                "Id 0x%lx unknown, expecting XA_INTEGER=0x%lx, %s\n", fn,
                                (unsigned long)type, (unsigned long)XA_INTEGER, ending);
   } else if (format != 32) {
      XConnectionReadBackFailed(comparing, "XConnection: %s Verification: receives format %d "
                                "but expects 32, %s\n", fn, format, ending);
   } else if (items != 1) {
      XConnectionReadBackFailed(comparing, "XConnection: %s Verification: receives %ld items "
                                "but expects only one, %s\n", fn, (long)items, ending);
   } else if (left != 0) {
      XConnectionReadBackFailed(comparing, "XConnection: %s Verification: there are %ld items "
                                "remaining to be read, but expects no item left to read, "
                                "%s\n", fn, (long)left, ending);
   } else {
      /* Format-32 data comes as longs. */
      uint32 got = (uint32)*(const unsigned long *)data;
      if (got != value) {
         XConnectionReadBackFailed(comparing, "XConnection: %s Verification: read back "
                                   "property got 0x%x, but expected 0x%x, %s\n", fn, got,
                                   value, ending);
      } else {
         ok = TRUE;
      }
   }
   if (data != NULL) {
      KVRXlib_XFree(data);
   }
   return ok;
}


/*
 * Whether a new connection reaches the same server as other's: the same
 * root window id, the same atom for the property name and a random value
 * written through the new connection seen through the other.
 */
Bool
XConnectionSameServer(Display *mine, Display *theirs)
{
   const char *fn = "XConnectionCompareDisplays";

   if (KVRXlib_DefaultRootWindow(mine) != KVRXlib_DefaultRootWindow(theirs)) {
      XConnectionLog(3, "XConnection: %s Root Window Ids are different, comparison "
                        "failed!\n", fn);
      return FALSE;
   }

   uint32 value = 0;
   SSL_RandomBytes(&value, sizeof value);
   KVRXlib_XSync(mine, False);
   KVRXlib_XSync(theirs, False);
   Atom myAtom = KVRXlib_XInternAtom(mine, xconn.propName, False);
   Atom theirAtom = KVRXlib_XInternAtom(theirs, xconn.propName, False);
   if (myAtom != theirAtom) {
      XConnectionLog(3, "XConnection: %s Property Atom Ids are different, comparison "
                        "failed!\n", fn);
      return FALSE;
   }

   Window root = KVRXlib_DefaultRootWindow(mine);
   long item = (long)value;
   Bool same = FALSE;

   MXUser_AcquireExclLock(xconn.propLock);
   KVRXlib_XChangeProperty(mine, root, myAtom, XA_INTEGER, 32, PropModeReplace,
                           (unsigned char *)&item, 1);
   KVRXlib_XSync(mine, False);
   if (XConnectionReadBack(mine, myAtom, value, FALSE)) {
      KVRXlib_XSync(theirs, False);
      same = XConnectionReadBack(theirs, theirAtom, value, TRUE);
   }
   KVRXlib_XDeleteProperty(mine, root, myAtom);
   KVRXlib_XFlush(mine);
   MXUser_ReleaseExclLock(xconn.propLock);
   return same;
}


void
XConnectionShare(XConnectionRef *slot, XConnectionRef *other)
{
   slot->connection = other->connection;
   slot->connection->shareCount++;
}


/* The descriptor callback runs the locked event pump. */
void
XConnectionPollPump(void *clientData)
{
   (void)clientData;
   KVRX_HandleConnectionEvents();
}

} // namespace


void
XConnectionLog(uint32 level, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   XConnectionLogV(level, fmt, args);
   va_end(args);
}


void
XConnection_Init(void)
{
   xconn = XConnectionState{};
   xconn.pipeFd = -1;
   xconn.pool = PoolList_CreatePool(sizeof(int32), 32);
   VERIFY(xconn.pool != NULL);
   PoolList_Init(&xconn.reserved, xconn.pool);
   xconn.fdsLock = MXUser_CreateExclLock("KVRXConnFdsLock", (MX_Rank)1998);
   xconn.propLock = MXUser_CreateExclLock("KVRXConnPropLock", (MX_Rank)1998);
   VERIFY(xconn.fdsLock != NULL && xconn.propLock != NULL);

   int fds[2];
   if (pipe(fds) != 0) {
      KVRX_Warning("XConnection: %s: fail to open pipe.\n", "XConnection_Init");
      XConnection_Exit();
      return;
   }
   close(fds[1]);
   xconn.pipeFd = fds[0];
   xconn.initialised = TRUE;

   uint32 got = XConnectionReserveFds(XCONN_RESERVE_COUNT);
   if (got < XCONN_RESERVE_MIN) {
      KVRX_Warning("XConnection: %s: fail to reserve requested %d fds, reserved %d.\n",
                      "XConnection_Init", (int)XCONN_RESERVE_MIN, (int)got);
      XConnection_Exit();
   }
}


void
XConnection_Exit(void)
{
   XConnectionDropSlot(&xconn.console);
   XConnectionDropSlot(&xconn.rendering);
   if (xconn.pool != NULL) {
      if (xconn.fdsLock != NULL) {
         MXUser_AcquireExclLock(xconn.fdsLock);
      }
      PoolListNode *node;
      while ((node = PoolList_PopHead(&xconn.reserved)) != NULL) {
         close(*(int32 *)PoolList_NodeData(node));
         PoolList_FreeNode(node, xconn.pool);
      }
      if (xconn.fdsLock != NULL) {
         MXUser_ReleaseExclLock(xconn.fdsLock);
      }
      PoolList_DestroyPool(xconn.pool);
      xconn.pool = NULL;
   }
   if (xconn.pipeFd >= 0) {
      close(xconn.pipeFd);
      xconn.pipeFd = -1;
   }
   if (xconn.fdsLock != NULL) {
      MXUser_DestroyExclLock(xconn.fdsLock);
      xconn.fdsLock = NULL;
   }
   if (xconn.propLock != NULL) {
      MXUser_DestroyExclLock(xconn.propLock);
      xconn.propLock = NULL;
   }
   if (xconn.libXi != NULL) {
      dlclose(xconn.libXi);
      xconn.libXi = NULL;
   }
   xconn.initialised = FALSE;
}


uint32
XConnectionReserveFds(uint32 n)
{
   uint32 added = 0;

   if (!xconn.initialised || xconn.fdsLock == NULL) {
      return 0;
   }
   MXUser_AcquireExclLock(xconn.fdsLock);
   while (added < n) {
      int fd = dup(xconn.pipeFd);
      if (fd < 0) {
         KVRX_Warning("XConnection: failed to reserve fd.\n");
         break;
      }
      if (fd >= XCONN_FD_LIMIT) {
         close(fd);
         XConnectionLog(5, "XConnection: Try to reserve fd %d for X connection.\n", fd);
         break;
      }
      int32 value = fd;
      if (!PoolList_Append(&xconn.reserved, &value)) {
         close(fd);
         KVRX_Warning("XConnection: failed to reserve fd.\n");
         break;
      }
      if (fd >= XCONN_FD_MARK) {
         XConnectionLog(1, "XConnection: Reserved fd %d for X connection (above %d mark).\n",
                        fd, XCONN_FD_MARK);
      } else {
         XConnectionLog(4, "XConnection: Reserved fd %d for X connection.\n", fd);
      }
      added++;
   }
   MXUser_ReleaseExclLock(xconn.fdsLock);
   return added;
}


uint32
XConnectionCountReservedFds(void)
{
   if (xconn.fdsLock == NULL) {
      return 0;
   }
   MXUser_AcquireExclLock(xconn.fdsLock);
   uint32 count = 0;
   for (PoolListNode *n = xconn.reserved.head; n != NULL; n = n->next) {
      count++;
   }
   MXUser_ReleaseExclLock(xconn.fdsLock);
   return count;
}


int
XOpenDisplayWrapper(const char *name, Display **display)
{
   *display = NULL;
   if (xconn.fdsLock == NULL) {
      KVRX_Warning("XConnection: %s We are running out of reserved FDs for Display "
                      "connection!\n", "XOpenDisplayWrapper");
      return XCONNECTION_NO_FD;
   }

   MXUser_AcquireExclLock(xconn.fdsLock);
   PoolListNode *node = PoolList_PopHead(&xconn.reserved);
   if (node == NULL) {
      MXUser_ReleaseExclLock(xconn.fdsLock);
      KVRX_Warning("XConnection: %s We are running out of reserved FDs for Display "
                      "connection!\n", "XOpenDisplayWrapper");
      return XCONNECTION_NO_FD;
   }
   int fd = *(int32 *)PoolList_NodeData(node);
   XConnectionLog(5, "XConnection: Close reserved fd %d\n", fd);
   close(fd);
   PoolList_FreeNode(node, xconn.pool);
   MXUser_ReleaseExclLock(xconn.fdsLock);

   *display = KVRXlib_XOpenDisplay(name);
   if (*display != NULL) {
      return XCONNECTION_OPENED;
   }
   if (XConnectionReserveFds(1) != 1) {
      XConnectionLog(0, "XConnection: Failed to reserve a low number FD we just released, "
                        "we still have %d low number FD to use\n",
                     (int)XConnectionCountReservedFds());
   }
   return XCONNECTION_FAILED;
}


void
XConnectionCompareDisplays(XConnectionRef *slot, const char *name, XConnectionRef *other)
{
   if (other->connection != NULL && name != NULL &&
       strcmp(name, KVRXlib_DisplayString(other->connection->display)) == 0) {
      XConnectionShare(slot, other);
      slot->refs = 1;
      return;
   }

   Display *display = NULL;
   int result = XOpenDisplayWrapper(name, &display);
   if (result == XCONNECTION_FAILED) {
      result = XConnectionOpenWithAuth(name, &display);
   }
   if (result != XCONNECTION_OPENED) {
      slot->connection = NULL;
      slot->refs = 1;
      return;
   }

   XConnectionDisplay *connection =
      (XConnectionDisplay *)KVRMemMgr_SafeCalloc(KVRMEMPOOL_XCONNECTION, 1, sizeof *connection);
   connection->display = display;
   connection->shareCount = 1;
   slot->connection = connection;
   slot->refs = 0;

   if (other->connection != NULL &&
       XConnectionSameServer(display, other->connection->display)) {
      XConnectionDropSlot(slot);
      XConnectionShare(slot, other);
   }
   slot->refs = 1;
}


Bool
XConnection_ReferenceConsoleDisplay(void)
{
   if (xconn.console.connection != NULL) {
      xconn.console.refs++;
      return TRUE;
   }

   char *name = NULL;
   if (kvrConfig.kvr_x_displayStringOverride != NULL &&
       kvrConfig.kvr_x_displayStringOverride[0] != '\0') {
      name = strdup(kvrConfig.kvr_x_displayStringOverride);
   } else if (KVRControlMgr_GetX11Display() != NULL) {
      name = strdup(KVRControlMgr_GetX11Display());
   } else {
      name = KVRVmdb_X11GetDisplay();
   }
   XConnectionCompareDisplays(&xconn.console, name, &xconn.rendering);
   free(name);
   if (xconn.console.connection == NULL) {
      return FALSE;
   }

   Display *display = xconn.console.connection->display;
   int opcode = 0;
   int event = 0;
   int error = 0;
   Bool xinput = KVRXlib_XQueryExtension(display, "XInputExtension", &opcode, &event,
                                         &error) != False;
   XConnectionLog(1, "XConnection: XInput %s, version %d\n",
                  xinput ? "available" : "unavailable", opcode);
   if (xinput) {
      char *path = NULL;
      KVRConfig_GetString(&path, "kvr.libXi", "libXi.so.6");
      xconn.libXi = path != NULL ? Posix_Dlopen(path, RTLD_LAZY | RTLD_GLOBAL) : NULL;
      free(path);
      if (xconn.libXi != NULL) {
         xconn.xinputEnabled = KVRXInput_Init(display, KVRXlib_DefaultRootWindow(display),
                                              xconn.libXi);
      }
   }

   if (KVR_IsPoweredOn()) {
      xconn.consolePolled =
         Poll_AddCallback(XCONN_POLL_CLASS, XCONN_POLL_FLAGS, XConnectionPollPump, NULL,
                          POLL_DEVICE, KVRXlib_ConnectionNumber(display), NULL) == POLL_OK;
   }
   return TRUE;
}


void
XConnection_UnreferenceConsoleDisplay(void)
{
   if (xconn.console.connection == NULL || xconn.console.refs == 0) {
      return;
   }
   if (--xconn.console.refs > 0) {
      return;
   }

   Display *display = xconn.console.connection->display;
   KVRXlib_XSync(display, False);
   if (xconn.consolePolled) {
      Poll_RemoveCallback(XCONN_POLL_CLASS, XCONN_POLL_FLAGS, XConnectionPollPump, NULL,
                          POLL_DEVICE);
      xconn.consolePolled = FALSE;
   }
   if (xconn.xinputEnabled) {
      KVRXInput_Exit(display);
      xconn.xinputEnabled = FALSE;
   }
   XConnectionDropSlot(&xconn.console);
   if (xconn.libXi != NULL) {
      dlclose(xconn.libXi);
      xconn.libXi = NULL;
   }
}


Bool
XConnection_ReferenceRenderingDisplay(const char *name)
{
   const char *fn = "XConnection_ReferenceRenderingDisplay";

   XConnectionLog(2, "XConnection: Attempting to reference Rendering Display: %s\n",
                  name != NULL ? name : "(null)");
   if (xconn.rendering.connection != NULL) {
      xconn.rendering.refs++;
      return TRUE;
   }
   if (name == NULL) {
      XConnectionLog(2, "XConnection: %s a NULL connection string is used to establish the "
                        "X connection!\n", fn);
   } else {
      XConnectionLog(4, "XConnection: %s: %s\n", fn, name);
   }
   XConnectionCompareDisplays(&xconn.rendering, name, &xconn.console);
   if (xconn.rendering.connection == NULL) {
      xconn.rendering.refs = 0;
      return FALSE;
   }
   return TRUE;
}


void
XConnection_UnreferenceRenderingDisplay(void)
{
   if (xconn.rendering.connection == NULL || xconn.rendering.refs == 0) {
      return;
   }
   if (--xconn.rendering.refs > 0) {
      XConnectionLog(3, "XConnection: Rendering display has %d references left.\n",
                     (int)xconn.rendering.refs);
      return;
   }
   XConnectionLog(3, "XConnection: Closing rendering display\n");
   KVRXlib_XSync(xconn.rendering.connection->display, False);
   XConnectionDropSlot(&xconn.rendering);
}


Display *
XConnection_GetConsoleDisplay(void)
{
   return xconn.console.connection != NULL ? xconn.console.connection->display : NULL;
}


Display *
XConnection_GetRenderingDisplay(void)
{
   return xconn.rendering.connection != NULL ? xconn.rendering.connection->display : NULL;
}


XConnectionErrorRecord *
XConnection_GetErrorRecord(Display *display)
{
   if (display == NULL) {
      return NULL;
   }
   if (xconn.console.connection != NULL && xconn.console.connection->display == display) {
      return &xconn.console.connection->lastError;
   }
   if (xconn.rendering.connection != NULL && xconn.rendering.connection->display == display) {
      return &xconn.rendering.connection->lastError;
   }
   return NULL;
}


const XConnectionRef *
XConnection_GetConsoleRef(void)
{
   return &xconn.console;
}


const XConnectionRef *
XConnection_GetRenderingRef(void)
{
   return &xconn.rendering;
}


void
XConnBuildXServerPropString(void)
{
   uint32 value = Random_MinStdNext((uint32)Hostinfo_MonotonicTimeNS());
   uint8 bytes[2] = { (uint8)value, (uint8)(value >> 8) };
   char encoded[8];

   VERIFY(Base64_Encode(bytes, sizeof bytes, encoded, sizeof encoded, NULL));
   snprintf(xconn.propName, sizeof xconn.propName, "_%s_%s", "TESSIL", encoded);
   XConnectionLog(2, "XConnection: %s Constructed X Prop string: \"%s\"\n",
                  "XConnBuildXServerPropString", xconn.propName);
   xconn.propNameBuilt = TRUE;
}


const char *
XConnectionPropName(void)
{
   return xconn.propName;
}


void
XConnection_BuildFallbackDisplayList(char **list, uint32 *count)
{
   uint32 n = std::min(*count, XCONN_FALLBACK_DISPLAYS);

   for (uint32 i = 0; i < n; i++) {
      char name[16];
      snprintf(name, sizeof name, "unix:%u", i);
      list[i] = KVRMemMgr_SafeStrdup(KVRMEMPOOL_XCONNECTION, name);
   }
   *count = n;
}


void
XConnection_FreeDisplayList(char **list, uint32 count)
{
   for (uint32 i = 0; i < count; i++) {
      if (list[i] != NULL) {
         KVRMemMgr_Free(KVRMEMPOOL_XCONNECTION, list[i]);
         list[i] = NULL;
      }
   }
}


Bool
XConnection_FindDirectRenderingDisplay(XConnectionDisplayTest test, void *argument)
{
   const char *env = Posix_Getenv("DISPLAY");
   bool tryEnv = env != NULL;

   if (XConnection_ReferenceConsoleDisplay()) {
      Display *console = XConnection_GetConsoleDisplay();
      std::string consoleName = KVRXlib_DisplayString(console);
      if (test(console, argument)) {
         XConnection_ReferenceRenderingDisplay(consoleName.c_str());
         XConnection_UnreferenceConsoleDisplay();
         return TRUE;
      }
      XConnectionLog(0, "XConnection: Console display (%s) does not support direct "
                        "rendering.\n", consoleName.c_str());
      XConnection_UnreferenceConsoleDisplay();
      if (env != NULL && consoleName == env) {
         XConnectionLog(0, "XConnection: env DISPLAY (%s) matches console display.\n", env);
         tryEnv = false;
      }
   }

   if (tryEnv) {
      if (XConnection_ReferenceRenderingDisplay(env)) {
         if (test(XConnection_GetRenderingDisplay(), argument)) {
            return TRUE;
         }
         XConnectionLog(0, "XConnection: env DISPLAY (%s) does not support direct "
                           "rendering.\n", env);
         XConnection_UnreferenceRenderingDisplay();
      } else {
         XConnectionLog(0, "XConnection: Failed to open env DISPLAY(%s)\n", env);
      }
   }

   XConnectionLog(1, "XConnection: Attempting to find an X server with direct "
                     "rendering...\n");
   char *list[XCONN_FALLBACK_DISPLAYS] = {};
   uint32 count = XCONN_FALLBACK_DISPLAYS;
   XConnection_BuildFallbackDisplayList(list, &count);
   for (uint32 i = 0; i < count; i++) {
      if (XConnection_ReferenceRenderingDisplay(list[i])) {
         if (test(XConnection_GetRenderingDisplay(), argument)) {
            XConnection_FreeDisplayList(list, count);
            return TRUE;
         }
         XConnectionLog(1, "XConnection: Display \"%s\" does not support direct "
                           "rendering.\n", list[i]);
         XConnection_UnreferenceRenderingDisplay();
      } else {
         XConnectionLog(4, "XConnection: Failed to open display \"%s\"\n", list[i]);
      }
   }
   XConnection_FreeDisplayList(list, count);

   const char *fallback = kvrConfig.kvr_x_displayStringFallback;
   if (fallback == NULL || fallback[0] == '\0') {
      return FALSE;
   }
   if (!XConnection_ReferenceRenderingDisplay(fallback)) {
      XConnectionLog(0, "XConnection: Failed to open kvr.x.displayStringFallback=\"%s\"\n",
                     fallback);
      return FALSE;
   }
   if (test(XConnection_GetRenderingDisplay(), argument)) {
      return TRUE;
   }
   XConnectionLog(0, "XConnection: Display at kvr.x.displayStringFallback=\"%s\" does not "
                     "support direct rendering.\n", fallback);
   XConnection_UnreferenceRenderingDisplay();
   return FALSE;
}
