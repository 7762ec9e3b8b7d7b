/*
 * kvr.cpp --
 *
 *    The display core's lock set and its user-message queue.
 */

#include <stdlib.h>
#include <string.h>

#include "GLHost.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrRole.h"
#include "msg.h"
#include "msgList.h"
#include "panic.h"
#include "pollLoop.h"
#include "poolList.h"

KVRLockSet kvrLocks;

namespace {

/* The lock library ignores both; they are kept as the locks were always made. */
constexpr double KVR_LOCK_CONTENTION_RATIO = 0.5;

} // namespace


void
KVRLock_Init(void)
{
   kvrLocks.kvrShadowLock = MXUser_CreateExclLock("kvrShadowLock", 1309);
   kvrLocks.kvrShadowRankLock = MXUser_CreateRankLock("kvrShadowRankLock", 1309);
   kvrLocks.kvrLock = MXUser_CreateRecLock("kvrLock", 1310);
   MXUser_SetContentionRatioRecLock(kvrLocks.kvrLock, KVR_LOCK_CONTENTION_RATIO);
   kvrLocks.glLock = MXUser_CreateExclLock("glLock", 1260);
   MXUser_EnableStatsExclLock(kvrLocks.glLock, TRUE, TRUE);
   kvrLocks.glShadowLock = MXUser_CreateExclLock("glShadowLock", 1259);
   MXUser_EnableStatsExclLock(kvrLocks.glShadowLock, TRUE, TRUE);
   kvrLocks.kvrSocketLock = MXUser_CreateRecLock("kvrSocketLock", 2000);
   kvrLocks.kvrInputLock = MXUser_CreateExclLock("kvrInputLock", 1400);
   kvrLocks.kvrScreenBufferLock = MXUser_CreateExclLock("kvrScreenBufferLock", 1330);
   kvrLocks.kvrHostEventsLock = MXUser_CreateExclLock("kvrHostEventsLock", 1270);
   kvrLocks.kvrXlibLock = MXUser_CreateRecLock("kvrXlibLock", 1999);
   kvrLocks.KeyboardLock = MXUser_CreateExclLock("KeyboardLock", 1995);
   kvrLocks.bigUserLevelLock = MXUser_CreateRecLock("bigUserLevelLock", 1000);
}


void
KVRLock_Exit(void)
{
   MXUser_DestroyRecLock(kvrLocks.kvrLock);
   kvrLocks.kvrLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.kvrShadowLock);
   kvrLocks.kvrShadowLock = NULL;
   MXUser_DestroyRankLock(kvrLocks.kvrShadowRankLock);
   kvrLocks.kvrShadowRankLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.glLock);
   kvrLocks.glLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.glShadowLock);
   kvrLocks.glShadowLock = NULL;
   MXUser_DestroyRecLock(kvrLocks.kvrSocketLock);
   kvrLocks.kvrSocketLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.kvrInputLock);
   kvrLocks.kvrInputLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.kvrScreenBufferLock);
   kvrLocks.kvrScreenBufferLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.kvrHostEventsLock);
   kvrLocks.kvrHostEventsLock = NULL;
   MXUser_DestroyRecLock(kvrLocks.kvrXlibLock);
   kvrLocks.kvrXlibLock = NULL;
   MXUser_DestroyExclLock(kvrLocks.KeyboardLock);
   kvrLocks.KeyboardLock = NULL;
   MXUser_DestroyRecLock(kvrLocks.bigUserLevelLock);
   kvrLocks.bigUserLevelLock = NULL;
}


void
KVRLock_Acquire(void)
{
   if (MXUser_TryAcquireRecLock(kvrLocks.kvrLock)) {
      return;
   }
   MXUser_AcquireExclLock(kvrLocks.kvrShadowLock);
   MXUser_AcquireRecLock(kvrLocks.kvrLock);
   MXUser_ReleaseExclLock(kvrLocks.kvrShadowLock);
}


Bool
KVRLock_IsHeld(void)
{
   return kvrLocks.kvrLock != NULL && MXUser_IsRecLockHeld(kvrLocks.kvrLock);
}


/*
 * The GL host binding is linked only into programs that render with GL.
 * Without it no GL context can exist, so the GL lock has nothing to make
 * current: its entry points are weak references, NULL when not linked.
 */
Bool GLHost_IsInitialized(void) __attribute__((weak));
void GLHost_ReleaseContext(void) __attribute__((weak));
void GLHostEGL_AcquireContext(void) __attribute__((weak));
void GLHostX11_AcquireContext(void) __attribute__((weak));


/*
 * Holding the GL lock means that the GL renderer's context is current on
 * this thread: once the host binding is initialised, taking the lock makes
 * it current (through EGL when kvr.gl.enableEGL is set, else GLX), and the
 * release leaves no context current before the lock goes.
 */
void
KVRLock_AcquireGL(void)
{
   MXUser_AcquireExclLock(kvrLocks.glShadowLock);
   MXUser_AcquireExclLock(kvrLocks.glLock);
   MXUser_ReleaseExclLock(kvrLocks.glShadowLock);
   if (GLHost_IsInitialized != NULL && GLHost_IsInitialized()) {
      if (kvrConfig.kvr_gl_enableEGL) {
         GLHostEGL_AcquireContext();
      } else {
         GLHostX11_AcquireContext();
      }
   }
}


void
KVRLock_ReleaseGL(void)
{
   if (GLHost_ReleaseContext != NULL) {
      GLHost_ReleaseContext();
   }
   KVRRole_CheckHostEvents(TRUE);
   MXUser_ReleaseExclLock(kvrLocks.glLock);
}


/*
 * The user-message queue: a list of nodes in arrival order, each holding
 * a message list built when it was queued. kvrMsgLock guards the list
 * only; the messages are posted outside it, so that a post that waits for
 * the user does not keep other threads from queueing.
 */
namespace {

enum KVRMsgKind : uint32 {
   KVR_MSG_POST = 0,
   KVR_MSG_HINT = 1,
};

struct KVRMsgEntry {
   uint32 kind;
   uint32 severityOrArgument1;
   uint32 argument2;
   MsgList *messages;
};
static_assert(sizeof(KVRMsgEntry) == 24, "24-byte nodes");

struct KVRMsgQueue {
   MXUserExclLock *lock;
   PoolListPool *pool;
   PoolList list;
};

KVRMsgQueue msgQueue;


bool
MsgTakeHead(KVRMsgEntry *entry)
{
   MXUser_AcquireExclLock(msgQueue.lock);
   PoolListNode *node = PoolList_PopHead(&msgQueue.list);
   if (node != NULL) {
      memcpy(entry, PoolList_NodeData(node), sizeof *entry);
      PoolList_FreeNode(node, msgQueue.pool);
   }
   MXUser_ReleaseExclLock(msgQueue.lock);
   return node != NULL;
}


void
MsgDrain(void)
{
   KVRMsgEntry entry;

   while (MsgTakeHead(&entry)) {
      if (entry.kind == KVR_MSG_HINT) {
         Msg_HintMsgList(entry.severityOrArgument1 != 0, entry.argument2 != 0,
                         entry.messages);
      } else {
         Msg_PostMsgList(entry.severityOrArgument1, entry.messages);
      }
      MsgList_Free(entry.messages);
   }
}


/* Posts under bigUserLevelLock, so that posts never interleave. */
void
MsgDrainAsUser(void)
{
   MXUser_AcquireRecLock(kvrLocks.bigUserLevelLock);
   MsgDrain();
   MXUser_ReleaseRecLock(kvrLocks.bigUserLevelLock);
}


void
MsgDrainCallback(void *clientData)
{
   (void)clientData;
   MsgDrainAsUser();
}


void
MsgQueue(uint32 kind, uint32 severityOrArgument1, uint32 argument2, const char *idFmt,
         va_list args) PRINTF_LIKE(4, 0);

void
MsgQueue(uint32 kind, uint32 severityOrArgument1, uint32 argument2, const char *idFmt,
         va_list args)
{
   MXUser_AcquireExclLock(msgQueue.lock);
   KVRMsgEntry entry = { kind, severityOrArgument1, argument2, MsgList_VCreate(idFmt, args) };
   if (!PoolList_Append(&msgQueue.list, &entry)) {
      Panic("Unrecoverable memory allocation failure\n");
   }
   MXUser_ReleaseExclLock(msgQueue.lock);

   /* One registration per message; a drain finds the queue empty when another ran first. */
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_OWNER, MsgDrainCallback, NULL, POLL_REALTIME, 0,
                    NULL);
}

} // namespace


void
KVRMsg_Init(void)
{
   memset(&msgQueue, 0, sizeof msgQueue);
   msgQueue.lock = MXUser_CreateExclLock("kvrMsgLock", 2000);
   MXUser_AcquireExclLock(msgQueue.lock);
   msgQueue.pool = PoolList_CreatePool(sizeof(KVRMsgEntry), 1);
   if (msgQueue.pool == NULL) {
      Panic("Unrecoverable memory allocation failure\n");
   }
   PoolList_Init(&msgQueue.list, msgQueue.pool);
   MXUser_ReleaseExclLock(msgQueue.lock);
}


void
KVRMsg_Exit(void)
{
   KVRMsg_Flush();
   MXUser_AcquireExclLock(msgQueue.lock);
   PoolList_DestroyPool(msgQueue.pool);
   msgQueue.pool = NULL;
   MXUser_ReleaseExclLock(msgQueue.lock);
   MXUser_DestroyExclLock(msgQueue.lock);
   msgQueue.lock = NULL;
}


void
KVRMsg_PostV(uint32 severity, const char *idFmt, va_list args)
{
   MsgQueue(KVR_MSG_POST, severity, 0, idFmt, args);
}


void
KVRMsg_Post(uint32 severity, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgQueue(KVR_MSG_POST, severity, 0, idFmt, args);
   va_end(args);
}


void
KVRMsg_Hint(uint8 argument1, uint32 argument2, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgQueue(KVR_MSG_HINT, argument1, argument2, idFmt, args);
   va_end(args);
}


void
KVRMsg_Flush(void)
{
   MsgDrainAsUser();
}
