/*
 * kvrPending.cpp --
 *
 *    Stand-ins that the display program links for calls of the core into
 *    modules that are not part of it yet. Each module, when it arrives,
 *    takes its entries out of this file. Only the program links this file;
 *    the core library and the tests never do.
 */

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "kvr.h"
#include "kvrCoreCalls.h"
#include "kvrConfig.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrVmdb.h"
#include "log.h"
#include "sslVerify.h"
#include "swb.h"
#include "swbVmdb.h"
#include "util.h"
#include "vm_assert.h"
#include "vmdbCtx.h"
#include "vmdbPoll.h"
#include "winBSOD.h"

/* Modules the core thread powers on, drains and ticks. */

#define KVR_CALL_VOID(name) void name(void) {}
#define KVR_CALL_BOOL(name) Bool name(void) { return TRUE; }
#include "kvrCoreCalls.def"
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL

