/*
 * kvrRemoteMain.h --
 *
 *    The remote role's main function: the command line, the server
 *    connection handed over by the user interface on an inherited
 *    descriptor, and the start and stop of the core and the VNC client.
 */

#ifndef KVR_REMOTE_MAIN_H
#define KVR_REMOTE_MAIN_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hand-over parameter block and the URL message. */
#define KVR_REMOTE_HOST_SIZE        512
#define KVR_REMOTE_THUMBPRINT_SIZE  192
#define KVR_REMOTE_TICKET_SIZE      32
#define KVR_REMOTE_BLOCK_SIZE       736
#define KVR_REMOTE_URL_SIZE         2048
#define KVR_REMOTE_MESSAGE_SIZE     6880

typedef struct KVRRemoteHandOver {
   char host[KVR_REMOTE_HOST_SIZE];
   char thumbprint[KVR_REMOTE_THUMBPRINT_SIZE];
   char ticket[KVR_REMOTE_TICKET_SIZE];
} KVRRemoteHandOver;

NORETURN void KVRRemoteMain(int argc, char **argv);
NORETURN void KVRRemote_Usage(void);
/*
 * Sets the defaults and applies the options in order; a fault of the
 * command line takes the usage exit.
 */
void KVRRemote_ParseOptions(int argc, char **argv);
Bool KVRRemote_ReceiveServerFd(void);
Bool KVRRemote_ReceiveServerUrl(void);
Bool KVRRemote_ConnectFd(void);
Bool KVRRemote_ConnectUrl(void);
void KVRRemote_OnConnected(const char *cookie);
/* A plain connect to a VNC server, reported like every other connect. */
Bool KVRRemote_ConnectVNC(const char *host, uint32 port, const char *password);
void KVRRemote_Reconnect(Bool useTls);

#ifdef __cplusplus
}
#endif

#endif /* KVR_REMOTE_MAIN_H */
