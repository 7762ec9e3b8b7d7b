/*
 * kvrRoleMain.h --
 *
 *    The process-level frame of the display process: early and role
 *    initialisation (logging, TLS, signals, the core), power-on and
 *    power-off of the core with the role's signal handlers, the orderly
 *    exit request with its optional wait for the user interface to flush
 *    the control channel, the report of a lost server connection, the
 *    ordered exit, and Panic, which replaces the base library's front end.
 */

#ifndef KVR_ROLE_MAIN_H
#define KVR_ROLE_MAIN_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log files kept by default, and the longest wait for a control flush. */
#define KVR_ROLE_MAIN_DEFAULT_MAX_LOGS   50
#define KVR_ROLE_MAIN_FLUSH_WAIT_MS      59999

/*
 * The process-level options, written by the role's main function while it
 * parses the command line, before KVRRoleMain_Init.
 */
typedef struct KVRRoleMainOptions {
   char *logFile;        /* --log, or NULL */
   uint32 parentPid;     /* --parent-pid, 0 for none */
   uint32 maxLogs;       /* --max-logs; 0 means the default */
   char *locale;         /* catalogue locale; freed by KVRRoleMain_Init */
   int32 protocol;       /* --protocol: the role id */
   uint32 genericVnc;    /* 1 for a --wait-for-vnc session */
   Bool waitForControl;  /* --wait-for-kvrControl */
} KVRRoleMainOptions;

KVRRoleMainOptions *KVRRoleMain_Options(void);

/* Before the options are parsed; always TRUE. */
Bool KVRRoleMain_EarlyInit(void);
Bool KVRRoleMain_Init(void);
Bool KVRRoleMain_PowerOn(void);
void KVRRoleMain_PowerOff(void);
Bool KVRRoleMain_IsPoweredOn(void);
/* Tears down what initialisation started; skips the rest. */
void KVRRoleMain_Exit(void);

/* Any thread holding kvrLock: ends the core thread's loop, at once or
 * after the user interface has flushed the control channel. */
void KVRRoleMain_RequestExit(void);
/* Whether an exit has been requested. Any thread. */
Bool KVRRoleMain_IsExitRequested(void);
/* The server connection is gone, with an error code (0 for none). */
void KVRRoleMain_Disconnected(int32 error);
/* Takes a new server connection from the user interface. */
void KVRRoleMain_Reconnect(Bool useTls);
/*
 * Connects the VNC client to host:port with the secret as its password,
 * as the user interface asks over the control channel. FALSE when the
 * connection could not be started.
 */
Bool KVRRoleMain_ConnectVNC(const char *host, uint32 port, const char *secret);
/* Routes catalogue messages to the database unless gui.shellMsg; TRUE. */
Bool KVRRoleMain_InstallMsgCallbacks(void);
/* Switches the default TLS context's protocols and ciphers. */
void KVRRoleMain_ApplyTlsOptions(uint32 protocolMask, const char *cipherList);

/* The stale-log matcher: "tessil-<n>-kvr-<n>.log". */
Bool KVRRoleMain_MatchStaleLog(void *data, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KVR_ROLE_MAIN_H */
