/*
 * asyncTCPSocketSsl.cpp --
 *
 *    TLS on a descriptor socket: client and server handshakes on its
 *    SSLSocket, blocking or driven by the poll loop one step at a time.
 *    Once a handshake completed, the data path reads and writes through
 *    the session without knowing it.
 */

#include "asyncTCPSocketInt.h"
#include "log.h"
#include "ssl.h"
#include "sslVerify.h"

static void AsyncTCPSocketSslConnectCallback(void *clientData);
static void AsyncTCPSocketSslAcceptCallback(void *clientData);


Bool
AsyncTCPSocketConnectSslBlocking(AsyncSocket *base, SSLVerifyParam *verifyParam,
                                 const char *hostname, void *sslContext)
{
   return SSL_ConnectAndVerifyWithContext(TCPSocket(base)->sslSock, verifyParam, hostname,
                                          (struct ssl_ctx_st *)sslContext);
}


Bool
AsyncTCPSocketAcceptSslBlocking(AsyncSocket *base, void *sslContext)
{
   return SSL_AcceptWithContext(TCPSocket(base)->sslSock, (struct ssl_ctx_st *)sslContext);
}


/* Hands the outcome to the completion, which is then no longer pending. */
static void
AsyncTCPSocketSslDone(AsyncTCPSocket *s, Bool ok)
{
   AsyncSocketSslConnectFn connectFn = s->sslConnectFn;
   AsyncSocketSslAcceptFn acceptFn = s->sslAcceptFn;

   s->sslConnectFn = NULL;
   s->sslAcceptFn = NULL;
   if (connectFn != NULL) {
      connectFn(ok, BaseSocket(s), s->clientData);
   } else if (acceptFn != NULL) {
      acceptFn(ok, BaseSocket(s), s->clientData);
   }
}


/*
 * One handshake attempt; one that would block waits for the descriptor
 * in the direction the session asks for.
 */
static void
AsyncTCPSocketSslStep(AsyncTCPSocket *s)
{
   Bool connect = s->sslConnectFn != NULL;
   int step = connect ? SSLConnectStep(s->sslSock) : SSLAcceptStep(s->sslSock);

   if (step == 0) {
      uint32 flags = SSL_WantWrite(s->sslSock) ? POLL_FLAG_WRITE : POLL_FLAG_READ;
      PollerFunction cb = connect ? AsyncTCPSocketSslConnectCallback
                                  : AsyncTCPSocketSslAcceptCallback;

      if (AsyncTCPSocketAddDevice(s, cb, flags) == 0) {
         s->sslPollFlags = flags;
         return;
      }
      Log_Warning(TCP_LOG_PREFIX "failed to reinstall ssl %s callback!\n", TCP_LOG_ARGS(s),
                  connect ? "connect" : "accept");
   }
   AsyncTCPSocketSslDone(s, step == 1);
}


static void
AsyncTCPSocketSslCallback(AsyncTCPSocket *s)
{
   AsyncSocketHold(BaseSocket(s));
   s->sslPollFlags = 0;
   if (s->base.state != ASOCK_STATE_CLOSED) {
      AsyncTCPSocketSslStep(s);
   }
   AsyncSocketDrop(BaseSocket(s));
}


static void
AsyncTCPSocketSslConnectCallback(void *clientData)
{
   AsyncTCPSocketSslCallback((AsyncTCPSocket *)clientData);
}


static void
AsyncTCPSocketSslAcceptCallback(void *clientData)
{
   AsyncTCPSocketSslCallback((AsyncTCPSocket *)clientData);
}


void
AsyncTCPSocketCancelSslStep(AsyncTCPSocket *s)
{
   if (s->sslPollFlags != 0) {
      AsyncTCPSocketRemoveDevice(s, s->sslConnectFn != NULL
                                       ? AsyncTCPSocketSslConnectCallback
                                       : AsyncTCPSocketSslAcceptCallback,
                                 s->sslPollFlags);
      s->sslPollFlags = 0;
   }
   s->sslConnectFn = NULL;
   s->sslAcceptFn = NULL;
}


static Bool
AsyncTCPSocketSslPending(AsyncTCPSocket *s)
{
   if (s->sslConnectFn != NULL || s->sslAcceptFn != NULL) {
      Log_Warning(TCP_LOG_PREFIX "An SSL operation was already initiated.\n",
                  TCP_LOG_ARGS(s));
      return TRUE;
   }
   return FALSE;
}


int
AsyncTCPSocketStartSslConnect(AsyncSocket *base, SSLVerifyParam *verifyParam,
                              const char *hostname, void *sslContext,
                              AsyncSocketSslConnectFn sslConnectFn, void *clientData)
{
   AsyncTCPSocket *s = TCPSocket(base);

   if (sslConnectFn == NULL || AsyncTCPSocketSslPending(s)) {
      return 1;
   }
   if (!SSLSetupConnect(s->sslSock, verifyParam, hostname,
                        (struct ssl_ctx_st *)sslContext)) {
      sslConnectFn(FALSE, base, clientData);
      return 1;
   }
   s->sslConnectFn = sslConnectFn;
   s->clientData = clientData;
   AsyncTCPSocketSslStep(s);
   return 0;
}


int
AsyncTCPSocketStartSslAccept(AsyncSocket *base, void *sslContext,
                             AsyncSocketSslAcceptFn sslAcceptFn, void *clientData)
{
   AsyncTCPSocket *s = TCPSocket(base);

   if (sslAcceptFn == NULL || AsyncTCPSocketSslPending(s)) {
      return 1;
   }
   if (!SSLSetupAccept(s->sslSock, (struct ssl_ctx_st *)sslContext)) {
      sslAcceptFn(FALSE, base, clientData);
      return 1;
   }
   s->sslAcceptFn = sslAcceptFn;
   s->clientData = clientData;
   AsyncTCPSocketSslStep(s);
   return 0;
}
