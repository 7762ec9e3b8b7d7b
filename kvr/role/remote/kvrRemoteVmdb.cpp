/*
 * kvrRemoteVmdb.cpp --
 *
 *    The remote role's database glue. The -@ text is split into its
 *    ";"-separated items and each key is matched at the start of an item,
 *    so that no value can smuggle in another key; the virtual machine's
 *    name becomes one path component and is checked to be a plain name.
 *
 *    The database is published over the inherited pipe from two poll
 *    bindings: the role's own contexts run their notifications on class
 *    set 3, the connection and the published context on class set 15. A
 *    wait for the user interface's answer runs only the loop of class 2,
 *    which the connection belongs to, so that the answer can arrive while
 *    the core's other callbacks stay where they are.
 *
 *    The token from the control pipe is a secret: it is handed on and
 *    wiped, never logged.
 */

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvrRemoteVmdb.h"
#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrRoleMain.h"
#include "kvrVmdb.h"
#include "log.h"
#include "pollLoop.h"
#include "str.h"
#include "util.h"
#include "vmSchema.h"
#include "vmdbCnx.h"
#include "vmdbDb.h"
#include "vmdbPipe.h"
#include "vmdbPoll.h"
#include "vmdbSchema.h"
#include "vmdbUtil.h"
#include "vm_assert.h"

/* Values longer than this count as missing. */
#define KRVMDB_MAX_VALUE 255
/* Events kept before answered ones are cleaned away. */
#define KRVMDB_MAX_OUTSTANDING 19
/* The poll class whose loop a wait for the user interface runs. */
#define KRVMDB_WAIT_POLL_CLASS 2

namespace {

// Connects the role to a database shared with the user interface, through which state, commands
// and questions travel. KrVmdb_SetArgs stores the argument text; KrVmdb_Init parses it, builds and
// publishes the database and registers the callbacks; KrVmdb_Exit takes it all down. Incoming
// changes reach the KrVmdbCb functions through KrVmdbTrampoline. Outgoing state goes through
// KrVmdbSetRoleBools, and messages go through KrVmdbRunEvent, which blocks until there is an
// answer or none can come. They share krVmdb; while its db is NULL, state changes are dropped and
// questions return their defaults.
struct KrVmdbState {
   char *vmdbArgs = NULL;
   Bool gui = FALSE;
   int32 memMapHandle = -1;
   int32 memMapSize = 0;
   int32 pipeHandle = -1;
   int32 kvrctrlPipeHandle = -1;
   char rootPath[VMDB_MAX_PATH] = "";
   char argsPath[VMDB_MAX_PATH] = "";
   char connectionPath[VMDB_MAX_PATH] = "";
   VmdbDb *db = NULL;
   VmdbPoll *pollA = NULL;
   VmdbPoll *pollB = NULL;
   char *userName = NULL;
   VmdbCtx *waitCtx = NULL;
   VmdbCtx *publishCtx = NULL;
   Bool coreGlueUp = FALSE;
   uint64 nextEvent = 0;
   uint64 oldestEvent = 0;
   uint32 minTypematic[2] = { 0, 0 };     /* delay, period in microseconds */
};

KrVmdbState krVmdb;

void KrVmdbCbDbConnection(void *data, VmdbUpdate *changes);
void KrVmdbCbAttemptReconnectChanged(void *data, VmdbUpdate *changes);
void KrVmdbCbCmd(void *data, VmdbUpdate *changes);
void KrVmdbCbTypematic(void *data, VmdbUpdate *changes);

const KrVmdbCallback dbConnectionCb = { KrVmdbCbDbConnection, NULL };
const KrVmdbCallback attemptReconnectCb = { KrVmdbCbAttemptReconnectChanged, NULL };
const KrVmdbCallback cmdCb = { KrVmdbCbCmd, NULL };
const KrVmdbCallback typematicCb = { KrVmdbCbTypematic, NULL };


uint64
KrVmdbCallbackValue(const KrVmdbCallback *cb)
{
   return (uint64)(uintptr_t)cb;
}


/* The change callback of the role's contexts: the user value names what to run. */
void
KrVmdbTrampoline(void *data, uint64 userValue, VmdbUpdate *changes, VmdbCallbackRecord *record)
{
   (void)data;
   (void)record;
   const KrVmdbCallback *cb = (const KrVmdbCallback *)(uintptr_t)userValue;
   // One change callback serves a whole context, and the user value tells its registrations apart.
   // A value of 0 or a record without a function is ignored.
   if (cb != NULL && cb->fn != NULL) {
      cb->fn(cb->data, changes);
   }
}


/* Lets the pipe to the user interface run while a value is awaited. */
void
KrVmdbWait(void *data)
{
   (void)data;
   // KrVmdb_AllocCtx installs this as the wait callback. Class 2 is in the set of pollB but not in
   // that of pollA, so the connection can make progress during the wait while notifications of the
   // role's own contexts do not run from here.
   Poll_RunLoopTimed(FALSE, NULL, KRVMDB_WAIT_POLL_CLASS, 100000);
}


/* The -@ text. */

/* The value of key when an item of the text begins with it; FALSE without one. */
Bool
KrVmdbFindArg(const char *args, const char *key, std::string *value)
{
   size_t keyLen = strlen(key);
   const char *item = args;

   while (item != NULL) {
      const char *end = strchr(item, ';');
      size_t len = end != NULL ? (size_t)(end - item) : strlen(item);
      // For the key vm= and the text gui=true;vm=box;vm=old the scan rejects gui=true, steps past
      // the semicolon and returns box; the later duplicate is not looked at. An item with nothing
      // after the key counts as found, with an empty value.
      if (len >= keyLen && strncmp(item, key, keyLen) == 0) {
         // A value of 255 characters is still taken; one of 256 ends the search as if the key were
         // absent, and KrVmdbParseHandle then keeps its default.
         if (len - keyLen > KRVMDB_MAX_VALUE) {
            return FALSE;
         }
         value->assign(item + keyLen, len - keyLen);
         return TRUE;
      }
      item = end != NULL ? end + 1 : NULL;
   }
   return FALSE;
}


/* A virtual machine's name stands alone in one path component. */
Bool
KrVmdbIsPlainName(const std::string &name)
{
   if (name.empty()) {
      return FALSE;
   }
   for (char c : name) {
      // isalnum is undefined for negative values other than EOF, hence the cast. Since '/' and '#'
      // are not in the accepted set, the name cannot add a component to the path built from it.
      if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') {
         return FALSE;
      }
   }
   return TRUE;
}


/* An optional integer: absent leaves *out; a value that is not one whole number fails. */
Bool
KrVmdbParseHandle(const char *args, const char *key, int32 *out)
{
   std::string value;

   if (!KrVmdbFindArg(args, key, &value)) {
      return TRUE;
   }
   char *end = NULL;
   errno = 0;
   long n = strtol(value.c_str(), &end, 0);
   // Base 0 accepts 31 and 0x1f alike. The int range is checked before the cast, as a long of
   // 4294967296 would be cut to 0. Empty text is refused explicitly, because strtol gives 0 for
   // it.
   if (value.empty() || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) {
      Log_Warning("%s: Invalid value for %s%s\n", "KrVmdbParseVmdbArgs", key, value.c_str());
      return FALSE;
   }
   *out = (int32)n;
   return TRUE;
}


Bool
KrVmdbParseVmdbArgs(void)
{
   KrVmdbState *st = &krVmdb;
   std::string vm;
   std::string gui;

   // An absent handle leaves its field untouched, so the defaults are set again at each parse: -1
   // for no descriptor, 0 for no size.
   st->gui = FALSE;
   st->memMapHandle = -1;
   st->memMapSize = 0;
   st->pipeHandle = -1;
   st->kvrctrlPipeHandle = -1;

   if (!KrVmdbFindArg(st->vmdbArgs, "vm=", &vm) || !KrVmdbIsPlainName(vm)) {
      Log_Warning("%s: Could not parse the vmIndex name\n", "KrVmdbParseVmdbArgs");
      return FALSE;
   }
   // For vm=box the root path is /vm/#box/ and argsPath is that path joined with kvr. The final
   // slash matters, because KrVmdbEventPath appends to its base without adding one.
   if (Str_Snprintf(st->rootPath, sizeof st->rootPath, "/vm/#%s/", vm.c_str()) < 0 ||
       VmdbUtil_JoinPath(st->rootPath, "kvr", st->argsPath) == NULL) {
      Log_Warning("%s: Could not locate kvr arguments\n", "KrVmdbParseVmdbArgs");
      return FALSE;
   }
   if (!KrVmdbFindArg(st->vmdbArgs, "gui=", &gui)) {
      Log_Warning("%s: Could not parse the gui value\n", "KrVmdbParseVmdbArgs");
      return FALSE;
   }
   st->gui = strcasecmp(gui.c_str(), "true") == 0;
   return KrVmdbParseHandle(st->vmdbArgs, "vmdbMemMapHandle=", &st->memMapHandle) &&
          KrVmdbParseHandle(st->vmdbArgs, "vmdbMemMapSize=", &st->memMapSize) &&
          KrVmdbParseHandle(st->vmdbArgs, "vmdbPipeHandle=", &st->pipeHandle) &&
          KrVmdbParseHandle(st->vmdbArgs, "kvrctrlPipeHandle=", &st->kvrctrlPipeHandle);
}


/* Publishing. */

Bool
KrVmdbIsOpenFd(int32 fd)
{
   return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}


/* Reads exactly size bytes; end of file or an error fails. */
Bool
KrVmdbReadStreamPipe(int fd, uint8 *buf, size_t size)
{
   size_t done = 0;

   while (done < size) {
      // A pipe may deliver fewer bytes than asked for. If 64 are wanted and 40 arrive, the next
      // pass asks for 24 and stores them from offset 40 on.
      ssize_t n = read(fd, buf + done, size - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         Log_Warning("%s: Couldn't read from fd %d with error: %s\n", "KrVmdbReadStreamPipe",
                     fd, n == 0 ? "end of file" : strerror(errno));
         return FALSE;
      }
      done += (size_t)n;
   }
   return TRUE;
}


/* The control socket's name and the token go to the control manager. */
VmdbResult
KrVmdbReadControlPipe(int fd)
{
   // One byte more than is read, and zeroed, so a name that fills the whole field is still
   // terminated when it goes to KVRControlMgr_SetSocketName as a string.
   uint8 name[KRVMDB_CONTROL_NAME_SIZE + 1] = {};
   uint8 token[KRVMDB_CONTROL_TOKEN_SIZE];
   VmdbResult ret = VMDB_S_OK;

   if (!KrVmdbReadStreamPipe(fd, name, KRVMDB_CONTROL_NAME_SIZE)) {
      Log_Warning("%s failed. Couldn't read kvrctrl pipeName.\n", "KrVmdbPublishOnPipe");
      ret = VMDB_E_FAIL;
   } else {
      KVRControlMgr_SetSocketName((const char *)name);
      if (!KrVmdbReadStreamPipe(fd, token, sizeof token)) {
         Log_Warning("%s failed. Couldn't read kvrctrlToken.\n", "KrVmdbPublishOnPipe");
         ret = VMDB_E_FAIL;
      } else {
         KVRControlMgr_SetToken(token);
      }
   }
   explicit_bzero(token, sizeof token);
   return ret;
}


// Puts the database on the inherited pipe, then reads the control socket's name and token from a
// second pipe, which is optional. Both handle fields are negative afterwards, whatever the
// outcome: an open descriptor has by then been closed or handed to the pipe object. A failure in
// the control part also takes the published connection back.
VmdbResult
KrVmdbPublishOnPipe(void)
{
   KrVmdbState *st = &krVmdb;
   VmdbResult ret = VMDB_S_OK;
   VmdbPipe *pipe = NULL;
   Bool pipeOwnsFd = FALSE;

   if (!KrVmdbIsOpenFd(st->pipeHandle)) {
      Log_Warning("%s failed. The handle or FD %d is not valid\n", "KrVmdbPublishOnPipe",
                  st->pipeHandle);
      ret = VMDB_E_FAIL;
   } else {
      pipe = VmdbPipeStreams_Create((uintptr_t)st->pipeHandle, FALSE);
      if (pipe == NULL) {
         ret = VMDB_E_NO_MEMORY;
      } else {
         pipeOwnsFd = TRUE;
         // Create and AddRef make two references, of which the Release at the end gives back one.
         // From here the descriptor belongs to the pipe object, and pipeOwnsFd keeps the failure
         // branch from closing it a second time.
         pipe->ops->AddRef(pipe);
         ret = Vmdb_AddConnection(st->db, VMDB_CNX_TYPE_PUB, pipe, st->pollB,
                                  st->connectionPath);
      }
   }

   if (st->kvrctrlPipeHandle >= 0) {
      if (!KrVmdbIsOpenFd(st->kvrctrlPipeHandle)) {
         Log_Warning("%s failed. The handle or FD %d is not valid\n", "KrVmdbPublishOnPipe",
                     st->kvrctrlPipeHandle);
         if (ret >= 0) {
            ret = VMDB_E_FAIL;
         }
      } else {
         if (ret >= 0) {
            ret = KrVmdbReadControlPipe(st->kvrctrlPipeHandle);
         }
         close(st->kvrctrlPipeHandle);
      }
      st->kvrctrlPipeHandle = -1;
   }

   if (ret < 0) {
      Log_Warning("%s failed: ret = %s\n", "KrVmdbPublishOnPipe", Vmdb_ResultText(ret));
      if (st->connectionPath[0] != '\0') {
         VmdbDbRemoveCnx(st->db, st->connectionPath);
         st->connectionPath[0] = '\0';
      }
      if (!pipeOwnsFd && st->pipeHandle >= 0 && KrVmdbIsOpenFd(st->pipeHandle)) {
         close(st->pipeHandle);
      }
   }
   if (pipe != NULL) {
      /* The last reference closes the descriptor. */
      pipe->ops->Release(pipe);
   }
   st->pipeHandle = -1;
   return ret;
}


/* A context of the role's database with its current path at path. */
VmdbResult
KrVmdbAllocCtxAt(const char *path, VmdbCtx **ctx)
{
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, ctx);

   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(*ctx, path);
      if (ret < 0) {
         Vmdb_ReleaseCtx(*ctx);
         *ctx = NULL;
      }
   }
   return ret;
}


// Needs the connection path, so it runs after KrVmdbPublishOnPipe. The remote/ keys are relative
// to argsPath, which has to be the current path before they are registered. The first failure
// skips the rest and is returned.
VmdbResult
KrVmdbRegisterCallbacks(void)
{
   KrVmdbState *st = &krVmdb;
   VmdbCtx *ctx = st->publishCtx;
   VmdbResult ret = Vmdb_SetCurrentPath(ctx, st->connectionPath);

   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, "/db/connection", VMDB_CB_SUBTREE,
                                  KrVmdbCallbackValue(&dbConnectionCb));
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, st->argsPath);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, "remote/attemptReconnect", 0,
                                  KrVmdbCallbackValue(&attemptReconnectCb));
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, "remote/cmd/##/op/", 0, KrVmdbCallbackValue(&cmdCb));
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, "remote/minTypematicDelayUS", 0,
                                  KrVmdbCallbackValue(&typematicCb));
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, "remote/minTypematicPeriodUS", 0,
                                  KrVmdbCallbackValue(&typematicCb));
   }
   return ret;
}


/* The callbacks. */

Bool
KrVmdbIsConnectionGone(VmdbCtx *ctx)
{
   KrVmdbState *st = &krVmdb;
   char type[16];

   if (st->connectionPath[0] == '\0') {
      return TRUE;
   }
   std::string typePath = std::string(st->connectionPath) + "type";
   VmdbResult ret = Vmdb_Get(ctx, typePath.c_str(), type, sizeof type);
   if (ret < 0 && ret != VMDB_E_NOT_FOUND) {
      Panic("KrVmdbCbDbConnection failed: %s\n", Vmdb_ResultText(ret));
   }
   // Just VMDB_S_OK counts as a live connection. A missing node and a positive result without a
   // value both count as gone; other errors, such as a type text that does not fit the 16 bytes,
   // panic above.
   return ret != VMDB_S_OK;
}


void
KrVmdbRequestExit(void)
{
   KVRLock_Acquire();
   KVRRoleMain_RequestExit();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


// Runs on a change below /db/connection and once directly from KrVmdb_Init, which catches a
// connection that was lost before the callback was registered. It looks up the state itself and
// ignores its arguments, so the direct call can pass NULL.
void
KrVmdbCbDbConnection(void *data, VmdbUpdate *changes)
{
   VmdbCtx *ctx;

   (void)data;
   (void)changes;
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);
   if (ret < 0) {
      Panic("KrVmdbCbDbConnection failed: %s\n", Vmdb_ResultText(ret));
   }
   Bool gone = KrVmdbIsConnectionGone(ctx);
   Vmdb_ReleaseCtx(ctx);
   if (gone) {
      Log_Info("KVR: Requesting exit due to VMDB disconnect.\n");
      krVmdb.connectionPath[0] = '\0';
      KrVmdbRequestExit();
   }
}


void
KrVmdbCbAttemptReconnectChanged(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   Bool connected = KrVmdb_GetBool("remote/connected");
   Bool attempt = KrVmdb_GetBool("remote/attemptReconnect");

   Log_Info("Reconnect notification (connected:%d attempt:%d).\n", connected, attempt);
   // A lost connection alone does not end the process: with connected 0 and attempt 1 it stays up
   // for the reconnect command. 0 and 0 under protocol 2 means that no reconnect is to be tried.
   if (!connected && !attempt && KVRRoleMain_Options()->protocol == 2) {
      Log_Info("%s: not connected and attemptReconnect is disabled, shutting down\n",
               "KrVmdbCbAttemptReconnectChanged");
      KrVmdbRequestExit();
   }
}


/* Reads the three inputs of a reconnect command and runs it when all are there. */
void
KrVmdbCmdReconnect(VmdbCtx *ctx)
{
   Bool sslRequired = FALSE;
   char host[512];
   char thumbprint[192];

   KVRLock_Acquire();
   /* The two strings have no default: a command without them is not run. */
   VmdbResult ret = Vmdb_GetBool(ctx, "op/reconnect/in/sslRequired", &sslRequired);
   if (ret == VMDB_S_OK || ret == VMDB_S_FALSE) {
      ret = Vmdb_Get(ctx, "op/reconnect/in/sslHostname", host, sizeof host);
   }
   // The host name and the thumbprint are read just to make sure that the command is complete.
   // Neither is passed on: KVRRoleMain_Reconnect gets the TLS flag, and the values used for the
   // connection come with the new hand-over.
   if (ret == VMDB_S_OK) {
      ret = Vmdb_Get(ctx, "op/reconnect/in/sslThumbprint", thumbprint, sizeof thumbprint);
   }
   if (ret == VMDB_S_OK) {
      KVRRoleMain_Reconnect(sslRequired);
   } else {
      Log_Info("%s failed: %s\n", "KrVmdbCmdReconnect",
               Vmdb_ResultText(ret > 0 ? VMDB_E_NOT_FOUND : ret));
   }
   explicit_bzero(thumbprint, sizeof thumbprint);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
KrVmdbCbCmd(void *data, VmdbUpdate *changes)
{
   KrVmdbState *st = &krVmdb;
   VmdbCtx *ctx;
   char element[VMDB_MAX_PATH];
   char op[128];

   (void)data;
   (void)changes;
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);
   // Takes a waiting command, handles it, marks it done and removes it, then starts again from the
   // top. The loop ends because each full pass shortens the array; without the removal the same
   // command would be found again.
   while (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, st->argsPath);
      if (ret >= 0) {
         ret = Vmdb_NextElement(ctx, "remote/cmd/##/", element);
      }
      if (ret != VMDB_S_OK) {
         break;
      }
      ret = Vmdb_SetCurrentPath(ctx, element);
      if (ret >= 0) {
         ret = Vmdb_Get(ctx, "op/", op, sizeof op);
         // An operation name that does not fit the buffer is no known one. It becomes an empty
         // name, so the element is finished and removed like other unknown commands and does not
         // block those behind it.
         if (ret == VMDB_E_BUFFER_TOO_SMALL) {
            op[0] = '\0';
            ret = VMDB_S_OK;
         }
      }
      if (ret >= 0 && ret != VMDB_S_FALSE && strcmp(op, "reconnect") == 0) {
         KrVmdbCmdReconnect(ctx);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "status/", "done");
      }
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(ctx, st->argsPath);
      }
      if (ret >= 0) {
         ret = Vmdb_LocalArrayUnset(ctx, element, FALSE);
      }
   }
   if (ret < 0) {
      Log_Info("%s failed: %s\n", "KrVmdbCbCmd", Vmdb_ResultText(ret));
   }
   if (ctx != NULL) {
      Vmdb_ReleaseCtx(ctx);
   }
}


/* A typematic minimum; a value the database cannot give panics. */
int32
KrVmdbGetInt(const char *key)
{
   VmdbCtx *ctx;
   int32 value = 0;
   VmdbResult ret = KrVmdbAllocCtxAt(krVmdb.argsPath, &ctx);

   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, key, &value);
      Vmdb_ReleaseCtx(ctx);
   }
   if (ret < 0) {
      Panic("KrVmdbGetInt failed: %s\n", Vmdb_ResultText(ret));
   }
   return value;
}


void
KrVmdbCbTypematic(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
   // One callback serves both keys, so both are read again whichever changed. Negative numbers
   // become 0: a delay of -5 and a period of 30000 are stored as 0 and 30000.
   int32 delay = KrVmdbGetInt("remote/minTypematicDelayUS");
   int32 period = KrVmdbGetInt("remote/minTypematicPeriodUS");
   uint32 delayUs = delay < 0 ? 0 : (uint32)delay;
   uint32 periodUs = period < 0 ? 0 : (uint32)period;

   Log_Info("RemoteVmdb: Typematic changed to minDelay = %u us, minPeriod = %u us\n",
            delayUs, periodUs);
   KVRLock_Acquire();
   krVmdb.minTypematic[0] = delayUs;
   krVmdb.minTypematic[1] = periodUs;
   KVR_ReapplyTypematicRates();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* Writes one Boolean below the role's node; a failure panics with what. */
void
KrVmdbSetRoleBools(const char *what, const char *const *keys, const Bool *values, size_t n)
{
   VmdbCtx *ctx;

   // Without a database, before KrVmdb_Init or after KrVmdb_Exit, there is nobody to tell and the
   // call is dropped.
   if (krVmdb.db == NULL) {
      return;
   }
   VmdbResult ret = KrVmdbAllocCtxAt(krVmdb.argsPath, &ctx);
   if (ret >= 0) {
      for (size_t i = 0; i < n && ret >= 0; i++) {
         ret = Vmdb_SetBool(ctx, keys[i], values[i]);
      }
      Vmdb_ReleaseCtx(ctx);
   }
   if (ret < 0) {
      Panic("%s failed: %s\n", what, Vmdb_ResultText(ret));
   }
}


/* Events. */

void
KrVmdbEventPath(const char *base, uint64 n, char *out)
{
   // The number is written in hexadecimal: base /vm/#box/ and n 26 give
   // /vm/#box/kvr/msg/event/#_kvr1a/. out must have room for VMDB_MAX_PATH bytes.
   Str_Sprintf(out, VMDB_MAX_PATH, "%skvr/msg/event/#_kvr%llx/", base, (unsigned long long)n);
}


/*
 * Starts a new event record in the open transaction and makes it the
 * current path, after removing answered events beyond the kept number.
 */
VmdbResult
KrVmdbNewEvent(VmdbCtx *ctx, const char *msgID, const char *text)
{
   KrVmdbState *st = &krVmdb;
   char base[VMDB_MAX_PATH];
   char path[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_GetCurrentPath(ctx, base);

   // Events are numbered from 1, so number 0 has no record. With nextEvent 20 and oldestEvent 0
   // the difference 20 exceeds 19: number 0 has no id and is passed over, and the loop stops at
   // 19. The next call finds 21 - 1 = 20 and removes event 1 if it has been answered.
   while (ret >= 0 && st->nextEvent - st->oldestEvent > KRVMDB_MAX_OUTSTANDING) {
      KrVmdbEventPath(base, st->oldestEvent, path);
      std::string id = std::string(path) + "id";
      if (Vmdb_IsSet(ctx, id.c_str()) == VMDB_S_OK) {
         std::string choice = std::string(path) + "input/choice";
         // An unanswered event stops the clean-up, since its answer may still be awaited. Answered
         // ones behind it stay until it has been answered too.
         if (Vmdb_IsSet(ctx, choice.c_str()) != VMDB_S_OK) {
            break;
         }
         ret = Vmdb_Unset(ctx, path);
      }
      st->oldestEvent++;
   }
   if (ret >= 0) {
      st->nextEvent++;
      KrVmdbEventPath(base, st->nextEvent, path);
      ret = Vmdb_SetCurrentPath(ctx, path);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "id", msgID != NULL ? msgID : "");
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "text", text != NULL ? text : "");
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "seq", 0);
   }
   if (ret < 0) {
      Vmdb_SetCurrentPath(ctx, base);
      Log_Info("%s failed: ret = %s\n", "KrVmdbNewEvent", Vmdb_ResultText(ret));
   }
   return ret;
}


// Choices are indexes into the button list. A NULL type leaves the type unset, and INT_MIN as
// cancelChoice leaves that key out, as INT_MIN cannot be an index.
VmdbResult
KrVmdbSetChoice(VmdbCtx *ctx, const char *type, const char *choiceType, int32 defaultChoice,
                int32 cancelChoice)
{
   VmdbResult ret = type != NULL ? Vmdb_Set(ctx, "type", type) : VMDB_S_OK;

   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "choiceType", choiceType);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "defaultChoice", defaultChoice);
   }
   if (ret >= 0 && cancelChoice != INT_MIN) {
      ret = Vmdb_SetInt(ctx, "cancelChoice", cancelChoice);
   }
   return ret;
}


/* The fixed button sets and how they are shown; anything else is a custom question. */
struct KrVmdbChoiceSet {
   // Terminated by NULL, with room for two labels. cancelChoice is an index into this list: the 1
   // of yesNo stands for "no".
   const char *labels[3];
   const char *choiceType;
   int32 cancelChoice;            /* INT_MIN: none */
};

const KrVmdbChoiceSet choiceSets[] = {
   { { "yes", "no", NULL }, "yesNo", 1 },
   { { "ok", NULL, NULL }, "ok", 0 },
   { { "ok", "cancel", NULL }, "okCancel", 1 },
   { { "retry", "cancel", NULL }, "retryCancel", 1 },
   { { "retry", "abort", NULL }, "retryAbort", INT_MIN },
};


Bool
KrVmdbLabelsMatch(const char *const *labels, const char *const *set)
{
   size_t i = 0;

   for (; set[i] != NULL && i < 3; i++) {
      if (labels[i] == NULL || strcasecmp(labels[i], set[i]) != 0) {
         return FALSE;
      }
   }
   // For the labels ok and cancel, the set with ok alone matches at index 0 and ends there, but
   // labels[1] is still present, so the result is FALSE and the search goes on to okCancel. Letter
   // case is ignored.
   return labels[i] == NULL;
}


VmdbResult
KrVmdbQueueQuestion(VmdbCtx *ctx, const char *const *labels)
{
   static const char *const none[] = { NULL };

   if (labels == NULL) {
      labels = none;
   }
   for (const KrVmdbChoiceSet &set : choiceSets) {
      if (KrVmdbLabelsMatch(labels, set.labels)) {
         return KrVmdbSetChoice(ctx, "question", set.choiceType, 0, set.cancelChoice);
      }
   }
   VmdbResult ret = KrVmdbSetChoice(ctx, "question", "custom", 0, INT_MIN);
   for (int32 i = 0; ret >= 0 && labels[i] != NULL; i++) {
      // Cancel is recorded by its index and gets no choice node. For save, Cancel, discard the
      // nodes are #0 and #2, with ids 0 and 2, and cancelChoice is 1, so the numbers stay those of
      // the caller's list.
      if (strcasecmp(labels[i], "cancel") == 0) {
         ret = Vmdb_SetInt(ctx, "cancelChoice", i);
         continue;
      }
      char choice[VMDB_MAX_PATH];
      Str_Sprintf(choice, sizeof choice, "choiceType/custom/choice/#%x/", (unsigned)i);
      std::string text = std::string(choice) + "text";
      std::string id = std::string(choice) + "id";
      ret = Vmdb_Set(ctx, text.c_str(), labels[i]);
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, id.c_str(), i);
      }
   }
   return ret;
}


/* What an event asks: the type and choices written into the open transaction. */
typedef VmdbResult (*KrVmdbEventFill)(VmdbCtx *ctx, const void *arg);

struct KrVmdbEventKind {
   const char *fillName;          /* the fill step's name in failure lines */
   const char *name;              /* the operation's name in failure lines */
};


/*
 * Writes an event, commits it and waits for its answer. TRUE with the
 * answer in *choice; FALSE when no answer came.
 */
Bool
KrVmdbRunEvent(const KrVmdbEventKind &kind, const char *msgID, const char *message,
               KrVmdbEventFill fill, const void *arg, int32 *choice)
{
   VmdbCtx *ctx;
   Bool answered = FALSE;

   if (krVmdb.db == NULL) {
      Log_Info("%s: %s: %s", kind.name, msgID != NULL ? msgID : "", message);
      return FALSE;
   }
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);
   if (ret < 0) {
      Log_Info("%s failed: ret = %s\n", kind.name, Vmdb_ResultText(ret));
      return FALSE;
   }
   // The record, its choices and the prompt flag are committed together, so the user interface
   // does not get to see half a question. When one of the writes fails, the transaction is
   // finished with FALSE and the wait below is skipped.
   ret = Vmdb_StartTransaction(ctx);
   if (ret >= 0) {
      ret = KrVmdbNewEvent(ctx, msgID, message);
      if (ret >= 0) {
         ret = fill(ctx, arg);
         if (ret < 0) {
            Log_Info("%s failed: ret = %s\n", kind.fillName, Vmdb_ResultText(ret));
         }
      }
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, "prompt", TRUE);
      }
      VmdbResult fin = Vmdb_FinishTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = fin;
      }
   }
   /*
    * The user may take as long as they like; a process that is asked to
    * exit, or whose user interface is gone, stops waiting.
    */
   while (ret >= 0) {
      // input/choice is relative to the event, which KrVmdbNewEvent made the current path. Results
      // that are neither VMDB_S_OK nor an error lead back here after the exit and connection
      // checks.
      ret = Vmdb_WaitUntilEqual(ctx, "input/choice", "-1", FALSE, FALSE);
      if (ret == VMDB_S_OK) {
         ret = Vmdb_GetInt(ctx, "input/choice", choice);
         answered = ret >= 0;
         break;
      }
      if (ret >= 0 && (KVRRoleMain_IsExitRequested() || KrVmdbIsConnectionGone(ctx))) {
         Log_Info("%s: no answer: the user interface is gone or the process is exiting\n",
                  kind.name);
         break;
      }
   }
   if (ret < 0) {
      Log_Info("%s failed: ret = %s\n", kind.name, Vmdb_ResultText(ret));
   }
   Vmdb_ReleaseCtx(ctx);
   return answered;
}


VmdbResult
KrVmdbQueuePost(VmdbCtx *ctx, const void *arg)
{
   MsgSeverity severity = *(const MsgSeverity *)arg;
   const char *type = NULL;

   switch (severity) {
   case 0:
   case 1:
      type = "info";
      break;
   case 2:
   case 4:
      type = "warning";
      break;
   case 3:
   case 5:
   case 6:
      type = "error";
      break;
   default:
      break;
   }
   return KrVmdbSetChoice(ctx, type, "ok", 0, 0);
}


VmdbResult
KrVmdbQueueQuestionFill(VmdbCtx *ctx, const void *arg)
{
   return KrVmdbQueueQuestion(ctx, (const char *const *)arg);
}


VmdbResult
KrVmdbQueueHint(VmdbCtx *ctx, const void *arg)
{
   return *(const Bool *)arg ? KrVmdbSetChoice(ctx, "hintQuestion", "okCancel", 0, 1)
                             : KrVmdbSetChoice(ctx, "hint", "ok", 0, 0);
}


// The context goes before the database it was made from, and pollB goes last, after the context
// and the connection that were attached to it.
void
KrVmdbReleaseAll(void)
{
   KrVmdbState *st = &krVmdb;

   if (st->publishCtx != NULL) {
      Vmdb_ReleaseCtx(st->publishCtx);
      st->publishCtx = NULL;
   }
   if (st->db != NULL) {
      VmdbDbRemoveCnx(st->db, NULL);
      VmdbDb_Release(st->db);
      st->db = NULL;
   }
   if (st->pollB != NULL) {
      st->pollB->ops->Release(st->pollB);
      st->pollB = NULL;
   }
   st->connectionPath[0] = '\0';
}

} // namespace


void
KrVmdb_SetArgs(const char *args)
{
   free(krVmdb.vmdbArgs);
   krVmdb.vmdbArgs = args != NULL ? Util_StrdupOrPanic(args) : NULL;
}


// Gives the caller a context of its own, bound to pollA, with the wait callback set and the
// current path at rootPath; the caller releases it. *ctx is set once all steps have succeeded and
// is NULL otherwise, so a half-configured context does not get out.
VmdbResult
KrVmdb_AllocCtx(VmdbChangeCallback changeCallback, void *data, VmdbCtx **ctx)
{
   KrVmdbState *st = &krVmdb;
   VmdbCtx *c;

   *ctx = NULL;
   if (st->db == NULL) {
      return VMDB_E_FAIL;
   }
   VmdbResult ret = Vmdb_AllocCtxForUser(st->db, st->userName, &c);
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_AttachPoll(c, st->pollA);
   if (ret >= 0) {
      ret = Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_WAIT_CALLBACK, (uintptr_t)KrVmdbWait);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(c, st->rootPath);
   }
   if (ret >= 0 && changeCallback != NULL) {
      ret = Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_CHANGE_CALLBACK, (uintptr_t)changeCallback);
      if (ret >= 0) {
         ret = Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)data);
      }
   }
   if (ret < 0) {
      Vmdb_ReleaseCtx(c);
      return ret;
   }
   *ctx = c;
   return VMDB_S_OK;
}


Bool
KrVmdb_Init(void)
{
   KrVmdbState *st = &krVmdb;
   VmdbResult ret;

   // No arguments means running without a database, which counts as success: db stays NULL and the
   // other entry points cope with that.
   if (st->vmdbArgs == NULL) {
      return TRUE;
   }
   if (!KrVmdbParseVmdbArgs()) {
      return FALSE;
   }

   // With one bit per class the sets are 1 + 2 = 3 and 1 + 2 + 4 + 8 = 15. Just the second
   // contains class 2, the one that KrVmdbWait runs.
   st->pollA = VmdbPoll_Create(POLL_CLASS_SET(0) | POLL_CLASS_SET(1));
   st->pollB = VmdbPoll_Create(POLL_CLASS_SET(0) | POLL_CLASS_SET(1) | POLL_CLASS_SET(2) |
                               POLL_CLASS_SET(3));
   if (st->pollA == NULL || st->pollB == NULL) {
      Log_Info("%s Failed: ret = %s\n", "KrVmdb_Init", Vmdb_ResultText(VMDB_E_NO_MEMORY));
      // KrVmdb_Exit copes with a half-built state, so the failures further down leave through it
      // as well.
      KrVmdb_Exit();
      return FALSE;
   }

   ret = VmdbDb_Create(&st->db);
   if (ret >= 0) {
      VmdbSchemaDeclCtx decl;
      /* A declaration fault is reported with this line and does not stop the start. */
      VmdbSchema_RunDeclaration(&decl, st->db, VmSchema_DeclareAll, __FILE__, __LINE__);

      st->userName = Str_AsprintfOrPanic(NULL, "U:%s", "kvr");
      ret = KrVmdb_AllocCtx(NULL, NULL, &st->waitCtx);
   }
   if (ret >= 0) {
      ret = Vmdb_ConfigureCtx(st->waitCtx, VMDB_CTX_PARAM_CHANGE_CALLBACK,
                              (uintptr_t)KrVmdbTrampoline);
   }
   if (ret >= 0) {
      // This context is not made by KrVmdb_AllocCtx, because it needs pollB instead of pollA; it
      // is also allocated without the user name.
      ret = Vmdb_AllocCtx(st->db, &st->publishCtx);
   }
   if (ret >= 0) {
      ret = Vmdb_ConfigureCtx(st->publishCtx, VMDB_CTX_PARAM_CHANGE_CALLBACK,
                              (uintptr_t)KrVmdbTrampoline);
   }
   if (ret >= 0) {
      ret = Vmdb_AttachPoll(st->publishCtx, st->pollB);
   }
   if (ret >= 0) {
      KVRVmdb_Init(st->waitCtx, st->argsPath, st->publishCtx);
      // Set before publishing can fail, so that KrVmdb_Exit knows that KVRVmdb_Exit is due.
      st->coreGlueUp = TRUE;
      ret = KrVmdbPublishOnPipe();
   }
   if (ret >= 0) {
      ret = KrVmdbRegisterCallbacks();
   }
   if (ret >= 0) {
      KrVmdbCbDbConnection(NULL, NULL);
      ret = Vmdb_SetCurrentPath(st->publishCtx, st->rootPath);
   }
   if (ret < 0) {
      Log_Info("%s Failed: ret = %s\n", "KrVmdb_Init", Vmdb_ResultText(ret));
      KrVmdb_Exit();
      return FALSE;
   }
   return TRUE;
}


// Works on a partly built state, because each member is tested and then cleared. The core glue
// goes first, as it was given the two contexts; pollA is released after waitCtx, which was
// attached to it. vmdbArgs is kept, so a later KrVmdb_Init parses the same text.
void
KrVmdb_Exit(void)
{
   KrVmdbState *st = &krVmdb;

   if (st->coreGlueUp) {
      KVRVmdb_Exit();
      st->coreGlueUp = FALSE;
   }
   if (st->waitCtx != NULL) {
      Vmdb_ReleaseCtx(st->waitCtx);
      st->waitCtx = NULL;
   }
   KrVmdbReleaseAll();
   if (st->pollA != NULL) {
      st->pollA->ops->Release(st->pollA);
      st->pollA = NULL;
   }
   free(st->userName);
   st->userName = NULL;
   st->nextEvent = 0;
   st->oldestEvent = 0;
   st->minTypematic[0] = 0;
   st->minTypematic[1] = 0;
}


void
KrVmdb_Connected(Bool connected, int32 error)
{
   static const char *const keys[] = { "remote/connected" };

   (void)error;
   KrVmdbSetRoleBools("KrVmdb_Connected", keys, &connected, 1);
}


void
KrVmdb_SetCanReconnect(Bool canReconnect)
{
   static const char *const keys[] = { "remote/canReconnect" };

   KrVmdbSetRoleBools("KrVmdb_SetCanReconnect", keys, &canReconnect, 1);
}


// key is relative to argsPath. The result is FALSE without a database; an error from the database
// panics, so a caller cannot mistake it for FALSE.
Bool
KrVmdb_GetBool(const char *key)
{
   VmdbCtx *ctx;
   Bool value = FALSE;

   if (krVmdb.db == NULL) {
      return FALSE;
   }
   VmdbResult ret = KrVmdbAllocCtxAt(krVmdb.argsPath, &ctx);
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, key, &value);
      Vmdb_ReleaseCtx(ctx);
   }
   if (ret < 0) {
      Panic("KrVmdb_GetBool failed: %s\n", Vmdb_ResultText(ret));
   }
   return value;
}


// Both values are 0 until the first typematic notification and again after KrVmdb_Exit.
void
KrVmdb_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = krVmdb.minTypematic[0];
   *periodUs = krVmdb.minTypematic[1];
}


Bool
KrVmdb_IsReconnectPending(void)
{
   return KrVmdb_GetBool("remote/attemptReconnect");
}


void
KrVmdb_SetSupportedMouseMode(Bool absolute, Bool relative)
{
   static const char *const keys[] = { "remote/supportsAbsoluteMouseMode",
                                       "remote/supportsRelativeMouseMode" };
   const Bool values[] = { absolute, relative };

   KrVmdbSetRoleBools("KrVmdb_SetSupportedMouseMode", keys, values, 2);
}


void
KrVmdb_SetTabletAvailable(Bool available)
{
   static const char *const keys[] = { "remote/tabletAvailable" };

   KrVmdbSetRoleBools("KrVmdb_SetSupportedMouseMode", keys, &available, 1);
}


void
KrVmdb_Post(MsgSeverity severity, const char *msgID, const char *message)
{
   static const KrVmdbEventKind kind = { "KrVmdbQueuePost", "KrVmdb_Post" };
   int32 choice;

   KrVmdbRunEvent(kind, msgID, message, KrVmdbQueuePost, &severity, &choice);
}


// Returns the index of the chosen label in labels, or defaultAnswer when there is no database, the
// event failed or no answer came.
int
KrVmdb_Question(const char *const *labels, int defaultAnswer, const char *msgID,
                const char *message)
{
   static const KrVmdbEventKind kind = { "KrVmdbQueueQuestion", "KrVmdb_Question" };
   int32 choice = defaultAnswer;

   if (!KrVmdbRunEvent(kind, msgID, message, KrVmdbQueueQuestionFill, labels, &choice)) {
      return defaultAnswer;
   }
   return choice;
}


// With okCancel, 0 means ok and 1 means cancel; MSG_HINT_NOT_SHOWN covers the cases without an
// answer.
int
KrVmdb_Hint(Bool okCancel, const char *msgID, const char *message)
{
   static const KrVmdbEventKind kind = { "KrVmdbQueueHint", "KrVmdb_Hint" };
   int32 choice = MSG_HINT_NOT_SHOWN;

   if (!KrVmdbRunEvent(kind, msgID, message, KrVmdbQueueHint, &okCancel, &choice)) {
      return MSG_HINT_NOT_SHOWN;
   }
   return choice;
}
