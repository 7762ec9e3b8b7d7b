/*
 * kvncClientInt.h --
 *
 *    The VNC client's socket-error handler, which the socket calls as its
 *    error callback; declared here so that the tests can report errors
 *    the way the socket does.
 */

#ifndef KVNC_CLIENT_INT_H
#define KVNC_CLIENT_INT_H

#include "asyncsocket.h"

/*
 * A socket error: the first one since the last connect is reported to
 * the control manager and ends the connection through a poll callback;
 * later ones are dropped until then.
 */
void KVNCClientSocketError(int error, AsyncSocket *asock, void *clientData);

#endif /* KVNC_CLIENT_INT_H */
