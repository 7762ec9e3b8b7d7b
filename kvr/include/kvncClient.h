/*
 * kvncClient.h --
 *
 *    The VNC client's power and connect operations, which the remote
 *    role's main function calls on the main thread before the core's poll
 *    loop runs. Each connect takes the callback that runs, in the core
 *    thread's poll loop, once the server connection is up.
 */

#ifndef KVNC_CLIENT_H
#define KVNC_CLIENT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLVerifyParam SSLVerifyParam;

typedef void (*KVNCClientConnectedFn)(const char *cookie);

Bool KVNCClient_PowerOn(void);
int KVNCClient_PowerOff(void);
/* The hand-over descriptor, with TLS when asked; the ticket is written first. */
Bool KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams,
                          const char *ticket, KVNCClientConnectedFn onConnected);
Bool KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                                 const char *httpProxy, const char *password,
                                 KVNCClientConnectedFn onConnected,
                                 const char *cookie);
Bool KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                                    const char *httpProxy, const char *target,
                                    KVNCClientConnectedFn onConnected);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_CLIENT_H */
