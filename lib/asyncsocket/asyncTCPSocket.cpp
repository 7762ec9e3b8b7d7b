/*
 * asyncTCPSocket.cpp --
 *
 *    The descriptor transport: creating sockets, connecting, listening and
 *    accepting, options, addresses and closing. Every byte goes through
 *    the socket's SSLSocket, so a connection runs in the clear until a TLS
 *    handshake is started on it and inside TLS afterwards.
 *
 *    Descriptors are made close-on-exec, so that a program this process
 *    starts does not inherit its connections.
 */

#include <errno.h>
#include <fcntl.h>
#include <linux/vm_sockets.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <unistd.h>

#include "asyncTCPSocketInt.h"
#include "err.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

/* The room of a Unix-domain path, terminator included. */
#define ASOCK_UNIX_PATH_MAX ((int)sizeof(((struct sockaddr_un *)0)->sun_path))
#define ASOCK_LISTEN_BACKLOG 5
#define ASOCK_VSOCK_GET_FAMILY 1976   /* ioctl of the vsock device */

// Declared ahead because AsyncTCPSocketCreate needs the table, while the table itself stands at
// the end, after the functions it names.
static const AsyncSocketVTable *AsyncTCPSocketVT(void);


/*
 * Poll registrations. Each uses the socket as client data and the class,
 * lock and flags of its poll parameters, or goes to the poll object of
 * the poll parameters instead.
 *
 * A poll-object registration fires once and holds a reference on the
 * socket and on its lock until it is removed or has run; the callback
 * gives them up at its end (AsyncTCPSocketPollObjectScope), and a removal
 * gives them up only when it took the registration away before it ran.
 */

static void
AsyncTCPSocketPollObjectRelease(AsyncTCPSocket *s)
{
   // Read the lock before the drop: the drop may free the socket, and s->base must not be touched
   // after that.
   MXUserRecLock *lock = s->base.pollParams.lock;

   AsyncSocketDrop(BaseSocket(s));
   if (lock != NULL) {
      MXUser_DecRefRecLock(lock);
   }
}


// Registers cb once with the poll object, as a timer with delay 0 or for reading or writing on the
// descriptor. kind means nothing for a timer. A failure is logged and answered with
// ASOCK_ERR_GENERIC.
static int
AsyncTCPSocketPollObjectAdd(AsyncTCPSocket *s, PollerFunction cb, Bool timer, int kind)
{
   AsyncSocketPollObject *obj = s->base.pollParams.pollObject;
   MXUserRecLock *lock = s->base.pollParams.lock;
   int rc;

   // Both references are taken before the registration, so they are in place by the time the poll
   // object can run the callback. Taken afterwards, a callback that had already finished could
   // have given up references that were not there yet.
   AsyncSocketHold(BaseSocket(s));
   if (lock != NULL) {
      MXUser_IncRefRecLock(lock);
   }
   rc = timer ? obj->addTimer(obj, 0, cb, s, lock)
              : obj->addFdCallback(obj, kind, s->fd, cb, s, lock);
   if (rc != 0) {
      Log_Info("SOCKET failed to register callback (%s %d): error %d\n",
               timer ? "delay" : "socket", timer ? 0 : s->fd, rc);
      // Nothing was registered, so no callback will give the two references back; it has to happen
      // here.
      AsyncTCPSocketPollObjectRelease(s);
      return ASOCK_ERR_GENERIC;
   }
   return 0;
}


// Answers whether the poll object still had the registration. FALSE means that it had been used up
// or was not there, and then no reference is touched.
static Bool
AsyncTCPSocketPollObjectRemove(AsyncTCPSocket *s, PollerFunction cb, Bool timer, int kind)
{
   AsyncSocketPollObject *obj = s->base.pollParams.pollObject;
   Bool removed = timer ? obj->removeTimer(obj, cb, s)
                        : obj->removeFdCallback(obj, kind, s->fd, cb, s);

   // While cb itself is running, the destructor of its scope gives up the references. Releasing
   // them here as well would drop them twice.
   if (removed && s->pollObjectRunning != cb) {
      AsyncTCPSocketPollObjectRelease(s);
   }
   return removed;
}


// Translates Poll flags for the poll object, which knows just reading and writing. The periodic
// flag gets lost on the way: a listener's POLL_FLAG_PERIODIC | POLL_FLAG_READ becomes
// ASOCK_POLL_READ, which is why the accept callback registers itself again.
static inline int
AsyncTCPSocketPollObjectKind(uint32 flags)
{
   return (flags & POLL_FLAG_READ) != 0 ? ASOCK_POLL_READ : ASOCK_POLL_WRITE;
}


// Stands at the top of each callback here that can run from a poll object. For a socket that uses
// a poll class, s becomes NULL and both constructor and destructor do nothing.
AsyncTCPSocketPollObjectScope::AsyncTCPSocketPollObjectScope(AsyncTCPSocket *sock,
                                                             PollerFunction self)
   : s(sock->base.pollParams.pollObject != NULL ? sock : NULL)
{
   if (s != NULL) {
      // Kept in the scope itself, because the destructor still needs the lock after the drop may
      // have freed the socket.
      lock = s->base.pollParams.lock;
      if (lock != NULL) {
         MXUser_AcquireRecLock(lock);
      }
      // Remembered and put back at the end, so that a callback running inside another one leaves
      // the outer one marked as running.
      previous = s->pollObjectRunning;
      s->pollObjectRunning = self;
   }
}


AsyncTCPSocketPollObjectScope::~AsyncTCPSocketPollObjectScope()
{
   if (s != NULL) {
      // Must come before the drop, since it writes to the record.
      s->pollObjectRunning = previous;
      /* The registration that ran is used up; it may hold the last reference. */
      AsyncSocketDrop(BaseSocket(s));
      // From here on just the scope's own lock pointer is used. Release comes before the reference
      // is given up, because that reference may be what keeps the lock in existence.
      if (lock != NULL) {
         MXUser_ReleaseRecLock(lock);
         MXUser_DecRefRecLock(lock);
      }
   }
}


// Watches the descriptor for the readiness in flags. Answers 0, or an error that differs by path:
// ASOCK_ERR_POLL from a poll class, ASOCK_ERR_GENERIC from a poll object. Callers in this file
// therefore test for non-zero.
int
AsyncTCPSocketAddDevice(AsyncTCPSocket *s, PollerFunction cb, uint32 flags)
{
   const AsyncSocketPollParams *pp = &s->base.pollParams;

   if (pp->pollObject != NULL) {
      return AsyncTCPSocketPollObjectAdd(s, cb, FALSE, AsyncTCPSocketPollObjectKind(flags));
   }
   return Poll_AddCallback(pp->pollClass, flags | ASOCK_POLL_FLAG_SOCKET | pp->flags, cb,
                           s, POLL_DEVICE, s->fd, pp->lock) == POLL_OK ? 0 : ASOCK_ERR_POLL;
}


// cb and flags must be the ones given to AsyncTCPSocketAddDevice, since they identify the
// registration together with the socket. Call it while s->fd is still valid, because a poll object
// looks the registration up by descriptor.
Bool
AsyncTCPSocketRemoveDevice(AsyncTCPSocket *s, PollerFunction cb, uint32 flags)
{
   const AsyncSocketPollParams *pp = &s->base.pollParams;

   if (pp->pollObject != NULL) {
      return AsyncTCPSocketPollObjectRemove(s, cb, FALSE, AsyncTCPSocketPollObjectKind(flags));
   }
   return Poll_RemoveCallback(pp->pollClass, flags | ASOCK_POLL_FLAG_SOCKET | pp->flags,
                              cb, s, POLL_DEVICE);
}


int
AsyncTCPSocketAddTimer(AsyncTCPSocket *s, PollerFunction cb)
{
   const AsyncSocketPollParams *pp = &s->base.pollParams;

   if (pp->pollObject != NULL) {
      return AsyncTCPSocketPollObjectAdd(s, cb, TRUE, 0);
   }
   // A delay of 0 runs cb from the poll loop soon afterwards rather than inside the caller.
   return Poll_AddCallback(pp->pollClass, pp->flags, cb, s, POLL_REALTIME, 0,
                           pp->lock) == POLL_OK ? 0 : ASOCK_ERR_POLL;
}


Bool
AsyncTCPSocketRemoveTimer(AsyncTCPSocket *s, PollerFunction cb)
{
   const AsyncSocketPollParams *pp = &s->base.pollParams;

   if (pp->pollObject != NULL) {
      return AsyncTCPSocketPollObjectRemove(s, cb, TRUE, 0);
   }
   return Poll_RemoveCallback(pp->pollClass, pp->flags, cb, s, POLL_REALTIME);
}


/*
 * Addresses.
 */

/* "%s:%u" for IPv4, "[%s]:%u" for IPv6, "(Unknown)" otherwise. */
static void
AsyncTCPSocketPrintable(const struct sockaddr *addr, socklen_t len, char *out,
                        size_t size)
{
   char host[NI_MAXHOST];
   char serv[NI_MAXSERV];

   if ((addr->sa_family != AF_INET && addr->sa_family != AF_INET6) ||
       getnameinfo(addr, len, host, sizeof host, serv, sizeof serv,
                   NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      Str_Snprintf(out, size, "(Unknown)");
   } else if (addr->sa_family == AF_INET) {
      Str_Snprintf(out, size, "%s:%s", host, serv);
   } else {
      Str_Snprintf(out, size, "[%s]:%s", host, serv);
   }
}


/*
 * Resolves host (NULL: the any-address for a listener) and port for one
 * family, 0 for either. Answers 0 or ASOCK_ERR_ADDRUNRESV.
 */
static int
AsyncTCPSocketResolve(const char *host, unsigned int port, int family, Bool passive,
                      struct sockaddr_storage *addr, socklen_t *addrLen,
                      char *printable, size_t printableSize)
{
   struct addrinfo hints = {};
   struct addrinfo *list = NULL;
   char portText[16];
   int rc;

   // Refused before the port is turned into text for getaddrinfo: 65535 passes, 65536 does not.
   if (port > 65535) {
      Log_Info("SOCKET port number requested (%u) is out of range.\n", port);
      return ASOCK_ERR_ADDRUNRESV;
   }
   Str_Snprintf(portText, sizeof portText, "%u", port);
   hints.ai_family = family;
   hints.ai_socktype = SOCK_STREAM;
   // AI_PASSIVE matters for a NULL host alone, where it yields the any-address to bind to.
   hints.ai_flags = passive ? AI_PASSIVE : 0;
   rc = getaddrinfo(host, portText, &hints, &list);
   if (rc != 0) {
      Log_Info("SOCKET getaddrinfo failed for host %s: %s\n", host ? host : "(null)",
               gai_strerror(rc));
      return ASOCK_ERR_ADDRUNRESV;
   }
   // The first address of a fitting family wins; further addresses of the same host are not tried.
   // With family 0 the resolver's order decides between IPv4 and IPv6.
   for (struct addrinfo *ai = list; ai != NULL; ai = ai->ai_next) {
      if ((family == 0 && (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)) ||
          ai->ai_family == family) {
         memcpy(addr, ai->ai_addr, ai->ai_addrlen);
         *addrLen = ai->ai_addrlen;
         // The address was copied into the caller's storage above, so the list can go before the
         // address is printed.
         freeaddrinfo(list);
         AsyncTCPSocketPrintable((struct sockaddr *)addr, *addrLen, printable,
                                 printableSize);
         return ASOCK_ERR_SUCCESS;
      }
   }
   freeaddrinfo(list);
   Log_Info("SOCKET getaddrinfo failed for host %s: %s\n", host ? host : "(null)",
            "no address of the requested family");
   return ASOCK_ERR_ADDRUNRESV;
}


// Serves log lines only. Whatever is not AF_INET6 reads as IPv4.
static const char *
AsyncTCPSocketFamilyName(int family)
{
   return family == AF_INET6 ? "IPv6" : "IPv4";
}


/*
 * The vsock address family: AF_VSOCK where the kernel knows it, else what
 * the vsock device answers, else -1. A kernel without a datagram
 * transport refuses the datagram probe with another error than
 * EAFNOSUPPORT and still serves vsock streams.
 */
static int
AsyncTCPSocketProbeVsockFamily(void)
{
   int probe = socket(AF_VSOCK, SOCK_DGRAM | SOCK_CLOEXEC, 0);
   int family = -1;

   if (probe >= 0) {
      // The probe is needed for its outcome alone; the family is known as soon as the kernel hands
      // out a socket.
      close(probe);
      return AF_VSOCK;
   }
   // errno still belongs to the socket call above, so nothing may be called in between.
   if (errno != EAFNOSUPPORT) {
      return AF_VSOCK;
   }
   int dev = open("/dev/vsock", O_RDONLY | O_CLOEXEC);
   if (dev >= 0) {
      // The device writes the family number into family. A failed call puts -1 back, so a
      // half-done answer cannot be taken for a family.
      if (ioctl(dev, ASOCK_VSOCK_GET_FAMILY, &family) < 0) {
         family = -1;
      }
      close(dev);
   }
   return family;
}


static int
AsyncTCPSocketVsockFamily(void)
{
   // The probe runs on the first call and its answer stays for the life of the process. C++
   // initialises a local static once even when several threads arrive together.
   static const int family = AsyncTCPSocketProbeVsockFamily();

   return family;
}


static socklen_t
AsyncTCPSocketVsockAddr(uint32 cid, uint32 port, struct sockaddr_storage *addr)
{
   struct sockaddr_vm *vm = (struct sockaddr_vm *)addr;

   // Clears the reserved fields and the rest of the storage before the three fields are set. Port
   // and cid are in host byte order, so there is no htons here, and AsyncTCPSocketAddrPort reads
   // the port back without ntohs.
   memset(addr, 0, sizeof *addr);
   vm->svm_family = (sa_family_t)AsyncTCPSocketVsockFamily();
   vm->svm_port = port;
   vm->svm_cid = cid;
   return sizeof *vm;
}


/* FALSE, without touching addr, when the path does not fit. */
static Bool
AsyncTCPSocketUnixAddr(const char *path, struct sockaddr_storage *addr, socklen_t *len)
{
   struct sockaddr_un *un = (struct sockaddr_un *)addr;

   // The comparison is >= because the terminator needs a byte too. On Linux sun_path has 108
   // bytes, so a path of 107 characters fits and one of 108 is refused.
   if (path == NULL || strlen(path) >= (size_t)ASOCK_UNIX_PATH_MAX) {
      Log_Warning("SOCKET Path '%s' is too long for a unix domain socket!\n",
                  path ? path : "(null)");
      return FALSE;
   }
   memset(addr, 0, sizeof *addr);
   un->sun_family = AF_UNIX;
   Str_Strcpy(un->sun_path, path, sizeof un->sun_path);
   *len = sizeof *un;
   return TRUE;
}


/*
 * Creating and attaching.
 */

static AsyncTCPSocket *
AsyncTCPSocketCreate(const AsyncSocketPollParams *pollParams)
{
   // The record starts zeroed, so only fields whose start value is not zero are set below. That
   // leaves lengths at 0, the listener pointers NULL and the flush timeout off.
   AsyncTCPSocket *s = (AsyncTCPSocket *)Util_CallocOrPanic(1, sizeof *s);

   AsyncSocketSetupBase(BaseSocket(s), AsyncTCPSocketVT(), pollParams);
   // -1 marks "no descriptor", as 0 is a valid one. The pair of listeners keeps this value for
   // life.
   s->fd = -1;
   s->receivedFd = -1;
   // The tail points at the head pointer while the queue is empty, so appending needs no special
   // case for the first entry.
   s->sendBufTail = &s->sendBufList;
   // The defaults; AsyncTCPSocketAcceptStep replaces them in an accepted socket with those of its
   // listener.
   s->recvCb = AsyncTCPSocketRecvCallback;
   s->sendCb = AsyncTCPSocketSendCallback;
   return s;
}


// outError is optional for the creators. The accept step, for one, passes NULL.
static void
AsyncTCPSocketStoreError(int *outError, int error)
{
   if (outError != NULL) {
      *outError = error;
   }
}


// Builds the record around an SSLSocket whose descriptor is already open. On failure nothing was
// taken over: sslSock and its descriptor are still the caller's to release.
static AsyncTCPSocket *
AsyncTCPSocketAttach(SSLSocket *sslSock, const AsyncSocketPollParams *pollParams,
                     int *outError)
{
   int fd = SSL_SocketFd(sslSock);
   int flags = fcntl(fd, F_GETFL);
   AsyncTCPSocket *s;

   // The poll-driven code needs a descriptor that does not block. The other flags are kept, and
   // the second fcntl is skipped when O_NONBLOCK is already set.
   if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
      int err = errno;
      Log_Warning("SOCKET failed to make fd %d non-blocking!: %d, %s\n", fd, err,
                  Err_ErrnoToString(err));
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_GENERIC);
      return NULL;
   }
   s = AsyncTCPSocketCreate(pollParams);
   // Right for adopted and accepted sockets. The connect and listen creators overwrite it once
   // their own setup has succeeded.
   s->base.state = ASOCK_STATE_CONNECTED;
   s->sslSock = sslSock;
   s->fd = fd;
   // From here closing the SSLSocket also closes the descriptor, which is why AsyncTCPSocketClose
   // has no close of its own for s->fd. It comes last, after the step that can fail.
   SSL_OwnFd(sslSock);
   return s;
}


/* Wraps a new descriptor; on failure the descriptor is closed. */
static AsyncTCPSocket *
AsyncTCPSocketAttachNewFd(int fd, const AsyncSocketPollParams *pollParams, int *outError)
{
   SSLSocket *sslSock = SSL_WrapFd(fd, FALSE);
   AsyncTCPSocket *s = AsyncTCPSocketAttach(sslSock, pollParams, outError);

   // The attach failed before SSL_OwnFd, so closing the SSLSocket leaves the descriptor open and
   // it needs a close of its own.
   if (s == NULL) {
      SSL_CloseSocket(sslSock);
      close(fd);
   }
   return s;
}


/*
 * Undoes a creator that failed after AsyncTCPSocketAttachNewFd and
 * AsyncSocketEnter: closes the descriptor and frees the record.
 */
static void
AsyncTCPSocketAbandon(AsyncTCPSocket *s)
{
   SSL_CloseSocket(s->sslSock);
   // NULL tells AsyncTCPSocketDestroy that the SSLSocket is already closed.
   s->sslSock = NULL;
   s->fd = -1;
   s->base.state = ASOCK_STATE_CLOSED;
   s->base.ownerHeld = FALSE;
   // Gives up the creator's reference by hand. The one taken by AsyncSocketEnter keeps the record
   // alive until AsyncSocketLeave, which drops it and destroys the record. The caller must not use
   // s afterwards.
   s->base.refCount--;
   AsyncSocketLeave(BaseSocket(s));
}


AsyncSocket *
AsyncSocket_AttachToSSLSocket(SSLSocket *sslSock, const AsyncSocketPollParams *pollParams,
                              int *outError)
{
   AsyncTCPSocket *s;

   // On any failure here the SSLSocket stays with the caller; on success it belongs to the new
   // socket, which closes it.
   if (sslSock == NULL) {
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   s = AsyncTCPSocketAttach(sslSock, pollParams, outError);
   return s ? BaseSocket(s) : NULL;
}


// Takes over an open descriptor and treats it as connected. When it answers NULL the descriptor is
// still open and the caller's, unlike with AsyncTCPSocketAttachNewFd, which closes it.
AsyncSocket *
AsyncSocket_AdoptFd(int fd, const AsyncSocketPollParams *pollParams, int *outError)
{
   SSLSocket *sslSock;
   AsyncSocket *s;

   if (fd < 0) {
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   sslSock = SSL_WrapFd(fd, FALSE);
   s = AsyncSocket_AttachToSSLSocket(sslSock, pollParams, outError);
   if (s == NULL) {
      // The wrapper was made here, so it is released here. It does not own the descriptor yet and
      // leaves it open.
      SSL_CloseSocket(sslSock);
   }
   return s;
}


// The transport has nothing to prepare, so this answers 0 at once.
int
AsyncTCPSocket_Startup(void)
{
   return 0;
}


/*
 * Connecting.
 */

static int
AsyncTCPSocketErrnoToConnectError(int err)
{
   // ENETUNREACH and EHOSTUNREACH share one code and the rest become ASOCK_ERR_CONNECT, so a
   // refused connection (ECONNREFUSED) ends up there.
   return err == ENETUNREACH || err == EHOSTUNREACH ? ASOCK_ERR_NETUNREACH
                                                    : ASOCK_ERR_CONNECT;
}


/* One attempt on one address, after the connect completion was registered. */
int
AsyncTCPSocketConnectStep(AsyncTCPSocket *s)
{
   int sockErr = 0;
   socklen_t len = sizeof sockErr;

   // A connect that finished in the background leaves its outcome in SO_ERROR, and reading it also
   // clears it. Being writable alone does not tell success from failure.
   if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &sockErr, &len) < 0) {
      s->lastErrno = errno;
      Log_Warning("SOCKET getsockopt for connect on fd %d failed with error %d : %s\n",
                  s->fd, s->lastErrno, Err_ErrnoToString(s->lastErrno));
      return ASOCK_ERR_GENERIC;
   }
   if (sockErr != 0) {
      s->lastErrno = sockErr;
      Log_Info(TCP_LOG_PREFIX "connect failed, error %d: %s\n", TCP_LOG_ARGS(s), sockErr,
               Err_ErrnoToString(sockErr));
      return AsyncTCPSocketErrnoToConnectError(sockErr);
   }
   len = sizeof s->localAddr;
   // The local address is known now that the connection stands. AsyncTCPSocketGetLocalVsockAddress
   // uses this copy and takes a length of 0 as a sign that the step never ran.
   if (getsockname(s->fd, (struct sockaddr *)&s->localAddr, &len) < 0) {
      s->lastErrno = errno;
      Log_Warning("SOCKET getsockname for connect on fd %d failed with error %d: %s\n",
                  s->fd, s->lastErrno, Err_ErrnoToString(s->lastErrno));
      return ASOCK_ERR_GENERIC;
   }
   s->localAddrLen = len;
   // Set before connectFn, so that the owner can already send and receive from inside it.
   s->base.state = ASOCK_STATE_CONNECTED;
   // connectFn may close the socket, so nothing of s is touched after it. The caller holds the
   // reference that keeps the record in place.
   s->connectFn(BaseSocket(s), s->clientData);
   return ASOCK_ERR_SUCCESS;
}


static void
AsyncTCPSocketConnectCallback(void *clientData)
{
   AsyncTCPSocket *s = (AsyncTCPSocket *)clientData;
   AsyncTCPSocketPollObjectScope scope(s, AsyncTCPSocketConnectCallback);
   int error;

   // connectFn or the error callback may close the socket and with it give up the owner's
   // reference; this one carries the record to the end.
   AsyncSocketHold(BaseSocket(s));
   // The registration fires once and is used up now. With the flags cleared first, a close from
   // inside the callback does not try to remove it again.
   s->connectDeviceRegistered = FALSE;
   s->connectTimerRegistered = FALSE;
   error = AsyncTCPSocketConnectStep(s);
   if (error != ASOCK_ERR_SUCCESS) {
      // A failure goes to the error callback and connectFn is not called.
      // AsyncTCPSocketConnectStep leaves the state at connecting in that case.
      AsyncSocketReportError(BaseSocket(s), error);
   }
   AsyncSocketDrop(BaseSocket(s));
}


// Takes away whichever completion is still pending; at most one of the two flags is set. Called
// again, it finds both flags cleared and does nothing.
void
AsyncTCPSocketRemoveConnectCb(AsyncTCPSocket *s)
{
   if (s->connectDeviceRegistered) {
      AsyncTCPSocketRemoveDevice(s, AsyncTCPSocketConnectCallback, POLL_FLAG_WRITE);
   }
   if (s->connectTimerRegistered) {
      AsyncTCPSocketRemoveTimer(s, AsyncTCPSocketConnectCallback);
   }
   s->connectDeviceRegistered = FALSE;
   s->connectTimerRegistered = FALSE;
}


// Starts a connect to one address and returns without waiting. Errors known at once come back
// through outError; later ones go through AsyncTCPSocketConnectCallback to the error callback.
static AsyncTCPSocket *
AsyncTCPSocketConnectAddr(const struct sockaddr_storage *addr, socklen_t addrLen,
                          AsyncSocketConnectFn connectFn, void *clientData,
                          const AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncTCPSocket *s;
   int fd;
   int error;

   fd = socket(addr->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      int err = errno;
      Log_Warning("SOCKET failed to create socket, error %d: %s\n", err,
                  Err_ErrnoToString(err));
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_CONNECT);
      return NULL;
   }
   // This also makes the descriptor non-blocking, so the connect below answers EINPROGRESS instead
   // of waiting. On failure it has closed fd and stored the error.
   s = AsyncTCPSocketAttachNewFd(fd, pollParams, outError);
   if (s == NULL) {
      return NULL;
   }
   // The completion is registered before state, connectFn and clientData are filled in, so
   // everything down to AsyncSocketLeave has to stay in one section.
   AsyncSocketEnter(BaseSocket(s));

   if (connect(fd, (const struct sockaddr *)addr, addrLen) == 0) {
      // The connection stands already, but connectFn still runs from the poll loop. The caller
      // thus gets the new socket returned before its callback is handed the same one.
      error = AsyncTCPSocketAddTimer(s, AsyncTCPSocketConnectCallback);
      s->connectTimerRegistered = error == 0;
   } else if (errno == EINPROGRESS) {
      // The descriptor becomes writable when the attempt ends, whether it succeeded or failed; the
      // callback finds out which.
      error = AsyncTCPSocketAddDevice(s, AsyncTCPSocketConnectCallback, POLL_FLAG_WRITE);
      s->connectDeviceRegistered = error == 0;
   } else {
      int err = errno;
      s->lastErrno = err;
      Log_Info("SOCKET connect failed, error %d: %s\n", err, Err_ErrnoToString(err));
      AsyncTCPSocketStoreError(outError, AsyncTCPSocketErrnoToConnectError(err));
      AsyncTCPSocketAbandon(s);
      return NULL;
   }
   // Either kind of registration failed. Both the poll class and the poll object cases are
   // reported to the caller as ASOCK_ERR_POLL.
   if (error != 0) {
      Log_Warning(TCP_LOG_PREFIX "failed to register callback in connect!\n",
                  TCP_LOG_ARGS(s));
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_POLL);
      AsyncTCPSocketAbandon(s);
      return NULL;
   }
   s->base.state = ASOCK_STATE_CONNECTING;
   s->connectFn = connectFn;
   s->clientData = clientData;
   // Kept for the peer queries, which judge the address by its length and family.
   memcpy(&s->remoteAddr, addr, addrLen);
   s->remoteAddrLen = addrLen;
   AsyncSocketLeave(BaseSocket(s));
   return s;
}


AsyncSocket *
AsyncSocket_Connect(const char *hostname, unsigned int port,
                    AsyncSocketConnectFn connectFn, void *clientData, uint32 flags,
                    const AsyncSocketPollParams *pollParams, int *outError)
{
   // IPv4 is tried first. IPv6 follows only when IPv4 fails on the spot: once a connect is under
   // way its socket is returned, and a later failure does not start another attempt.
   static const int families[] = {AF_INET, AF_INET6};
   int error = ASOCK_ERR_ADDRUNRESV;
   Bool resolvedAny = FALSE;

   UNUSED_PARAM(flags);
   if (hostname == NULL || connectFn == NULL) {
      Log_Warning("SOCKET invalid arguments to connect!\n");
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   for (int family : families) {
      struct sockaddr_storage addr;
      socklen_t addrLen;
      char printable[NI_MAXHOST + NI_MAXSERV + 4];
      int tryError = AsyncTCPSocketResolve(hostname, port, family, FALSE, &addr, &addrLen,
                                           printable, sizeof printable);

      if (tryError != ASOCK_ERR_SUCCESS) {
         Log_Info("SOCKET Failed to resolve %s address '%s' and port %u\n",
                  AsyncTCPSocketFamilyName(family), hostname, port);
      } else {
         AsyncTCPSocket *s;

         Log_Info("SOCKET creating new %s socket, connecting to %s (%s)\n",
                  AsyncTCPSocketFamilyName(family), printable, hostname);
         // tryError is ASOCK_ERR_SUCCESS here, and the failed call overwrites it with its own
         // reason for the lines below.
         s = AsyncTCPSocketConnectAddr(&addr, addrLen, connectFn, clientData, pollParams,
                                       &tryError);
         if (s != NULL) {
            return BaseSocket(s);
         }
      }
      Log_Warning("SOCKET %s connection attempt failed: %s\n",
                  AsyncTCPSocketFamilyName(family), AsyncSocket_MsgError(tryError));
      /*
       * A family the host has no address in says nothing once a real
       * attempt failed: keep the error of that attempt.
       */
      if (tryError != ASOCK_ERR_ADDRUNRESV || !resolvedAny) {
         // Example: IPv4 resolves and fails with ASOCK_ERR_NETUNREACH, then IPv6 has no address.
         // tryError is ASOCK_ERR_ADDRUNRESV and resolvedAny is TRUE, so the caller still gets
         // ASOCK_ERR_NETUNREACH. If neither family resolves, it gets ASOCK_ERR_ADDRUNRESV.
         error = tryError;
      }
      resolvedAny = resolvedAny || tryError != ASOCK_ERR_ADDRUNRESV;
   }
   AsyncTCPSocketStoreError(outError, error);
   return NULL;
}


// Declared ahead because it calls both the connecting and the listening half, and the latter comes
// further down.
static AsyncSocket *AsyncTCPSocketCreateOn(Bool listen, const struct sockaddr_storage *addr,
                                           socklen_t addrLen,
                                           AsyncSocketConnectFn connectFn,
                                           void *clientData,
                                           const AsyncSocketPollParams *pollParams,
                                           int *outError);


AsyncSocket *
AsyncSocket_ConnectUnix(const char *path, AsyncSocketConnectFn connectFn,
                        void *clientData, const AsyncSocketPollParams *pollParams,
                        int *outError)
{
   struct sockaddr_storage addr;
   socklen_t addrLen;

   if (!AsyncTCPSocketUnixAddr(path, &addr, &addrLen)) {
      return NULL;
   }
   Log_Info("SOCKET creating new socket, connecting to %s\n", path);
   return AsyncTCPSocketCreateOn(FALSE, &addr, addrLen, connectFn, clientData, pollParams,
                                 outError);
}


AsyncSocket *
AsyncSocket_ConnectVsock(uint32 cid, uint32 port, AsyncSocketConnectFn connectFn,
                         void *clientData, const AsyncSocketPollParams *pollParams,
                         int *outError)
{
   struct sockaddr_storage addr;
   // cid and port are used as they are, without a resolver, so there is one address and one
   // attempt.
   socklen_t addrLen = AsyncTCPSocketVsockAddr(cid, port, &addr);

   Log_Info("SOCKET creating new socket, connecting to %u:%u\n", cid, port);
   return AsyncTCPSocketCreateOn(FALSE, &addr, addrLen, connectFn, clientData, pollParams,
                                 outError);
}


/*
 * Listening and accepting.
 */

static void AsyncTCPSocketAcceptCallback(void *clientData);


// With a poll class the periodic flag keeps the registration in force. A poll object fires once,
// and AsyncTCPSocketAcceptCallback calls this again after each run.
int
AsyncTCPSocketRegisterListen(AsyncTCPSocket *s)
{
   return AsyncTCPSocketAddDevice(s, AsyncTCPSocketAcceptCallback,
                                  POLL_FLAG_PERIODIC | POLL_FLAG_READ);
}


void
AsyncTCPSocketUnregisterListen(AsyncTCPSocket *s)
{
   // The flags have to equal those in AsyncTCPSocketRegisterListen, or the registration is not
   // found.
   AsyncTCPSocketRemoveDevice(s, AsyncTCPSocketAcceptCallback,
                              POLL_FLAG_PERIODIC | POLL_FLAG_READ);
}


static Bool
AsyncTCPSocketIsMappedV4(const struct sockaddr_storage *addr)
{
   static const uint8 mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
   const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)addr;

   // The family comes first, because the view through sockaddr_in6 means something for AF_INET6
   // alone. The last four bytes of the address, which hold the IPv4 part, are not compared.
   return addr->ss_family == AF_INET6 &&
          memcmp(&in6->sin6_addr, mappedPrefix, sizeof mappedPrefix) == 0;
}


/*
 * Accepts one connection on fd (the listener's, or one child's of a
 * pair). 0 when the owner got a new socket; ASOCK_ERR_ACCEPT for a failure
 * to report; ASOCK_ERR_GENERIC when there was nothing to accept after all.
 */
int
AsyncTCPSocketAcceptStep(AsyncTCPSocket *s, int fd)
{
   struct sockaddr_storage addr;
   socklen_t addrLen = sizeof addr;
   AsyncTCPSocket *accepted;
   int newFd;

   // accept4 sets close-on-exec in the same call, leaving no gap in which a child process could
   // inherit the descriptor. On Linux the new descriptor does not inherit O_NONBLOCK; the attach
   // below sets it.
   newFd = accept4(fd, (struct sockaddr *)&addr, &addrLen, SOCK_CLOEXEC);
   if (newFd < 0) {
      s->lastErrno = errno;
      // The waiting connection can be gone by the time the callback runs. That is no fault of the
      // listener, so this and the aborted case answer a code that the callback does not report.
      if (errno == EAGAIN) {
         Log_Warning(TCP_LOG_PREFIX "spurious accept notification\n", TCP_LOG_ARGS(s));
         return ASOCK_ERR_GENERIC;
      }
      if (errno == ECONNABORTED) {
         Log_Info(TCP_LOG_PREFIX "accept: new connection was aborted\n", TCP_LOG_ARGS(s));
         return ASOCK_ERR_GENERIC;
      }
      Log_Warning(TCP_LOG_PREFIX "accept failed on fd %d, error %d: %s\n", TCP_LOG_ARGS(s),
                  fd, s->lastErrno, Err_ErrnoToString(s->lastErrno));
      return ASOCK_ERR_ACCEPT;
   }
   if (AsyncTCPSocketIsMappedV4(&addr)) {
      Log_Warning(TCP_LOG_PREFIX "accept rejected on fd %d due to a IPv4-mapped IPv6 "
                  "remote connection address.\n", TCP_LOG_ARGS(s), fd);
      // No SSLSocket has been made yet, so the plain descriptor is closed directly.
      close(newFd);
      return ASOCK_ERR_ACCEPT;
   }
   // The new socket works with the listener's poll parameters and therefore its lock. It comes
   // back in the connected state, and on failure newFd is already closed.
   accepted = AsyncTCPSocketAttachNewFd(newFd, &s->base.pollParams, NULL);
   if (accepted == NULL) {
      return ASOCK_ERR_ACCEPT;
   }
   memcpy(&accepted->remoteAddr, &addr, addrLen);
   accepted->remoteAddrLen = addrLen;
   accepted->recvCb = s->recvCb;
   accepted->sendCb = s->sendCb;
   // Hands the new socket to the owner, with the listener's client data. The owner may close the
   // listener in here, so s is used afterwards only because the caller holds a reference.
   s->connectFn(BaseSocket(accepted), s->clientData);
   return ASOCK_ERR_SUCCESS;
}


static void
AsyncTCPSocketAcceptCallback(void *clientData)
{
   AsyncTCPSocket *s = (AsyncTCPSocket *)clientData;
   AsyncTCPSocketPollObjectScope scope(s, AsyncTCPSocketAcceptCallback);

   // The owner may close the listener from connectFn or the error callback, and its state is still
   // read below.
   AsyncSocketHold(BaseSocket(s));
   // ASOCK_ERR_GENERIC is passed over in silence: there was nothing to accept and the listener
   // goes on.
   if (AsyncTCPSocketAcceptStep(s, s->fd) == ASOCK_ERR_ACCEPT) {
      AsyncSocketReportError(BaseSocket(s), ASOCK_ERR_ACCEPT);
   }
   /* A poll object's registration fired once: listen on. */
   if (s->base.pollParams.pollObject != NULL && s->base.state == ASOCK_STATE_LISTENING &&
       AsyncTCPSocketRegisterListen(s) != 0) {
      // The state test before this keeps a listener that was closed during the callback from being
      // registered again.
      Log_Warning(TCP_LOG_PREFIX "could not register accept callback!\n", TCP_LOG_ARGS(s));
   }
   AsyncSocketDrop(BaseSocket(s));
}


static int
AsyncTCPSocketAddrPort(const struct sockaddr_storage *addr)
{
   // Inet ports are kept in network byte order and are converted. The vsock family is known only
   // at run time, so it cannot be a case label and is compared under default. A Unix-domain
   // address has no port and gives -1.
   switch (addr->ss_family) {
   case AF_INET:
      return ntohs(((const struct sockaddr_in *)addr)->sin_port);
   case AF_INET6:
      return ntohs(((const struct sockaddr_in6 *)addr)->sin6_port);
   default:
      if (addr->ss_family == AsyncTCPSocketVsockFamily()) {
         return (int)((const struct sockaddr_vm *)addr)->svm_port;
      }
      return -1;
   }
}


// Binds and listens on one ready address. On success the accept callback is registered and the
// state is listening; on any failure the descriptor is closed, the error is stored and NULL comes
// back.
static AsyncTCPSocket *
AsyncTCPSocketListenAddr(const struct sockaddr_storage *addr, socklen_t addrLen,
                         AsyncSocketConnectFn connectFn, void *clientData,
                         const AsyncSocketPollParams *pollParams, int *outError)
{
   int family = addr->ss_family;
   AsyncTCPSocket *s;
   int fd;
   int error;

   fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      int err = errno;
      Log_Warning("SOCKET could not create new socket, error %d: %s\n", err,
                  Err_ErrnoToString(err));
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_GENERIC);
      return NULL;
   }
   s = AsyncTCPSocketAttachNewFd(fd, pollParams, outError);
   if (s == NULL) {
      return NULL;
   }
   AsyncSocketEnter(BaseSocket(s));
   Log_Info(TCP_LOG_PREFIX "creating new listening socket on port %d\n", TCP_LOG_ARGS(s),
            AsyncTCPSocketAddrPort(addr));

   if (family == AF_INET || family == AF_INET6) {
      // Address reuse is asked for with a fixed port only: port 8080 sets the option to 1, port 0
      // to 0, where the kernel picks a free port anyway. A failure is logged and the listener goes
      // on.
      int reuse = AsyncTCPSocketAddrPort(addr) != 0 ? 1 : 0;

      if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
         int err = errno;
         Log_Warning("SOCKET could not set SO_REUSEADDR, error %d: %s\n", err,
                     Err_ErrnoToString(err));
      }
   }
   if (family == AF_INET6) {
      int one = 1;

      // Keeps the IPv6 socket off IPv4 traffic. Without it an any-address listener would claim the
      // port for both families, and the IPv4 half of a pair could not bind to it. It has to be set
      // before bind.
      if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) < 0) {
         Log_Warning("SOCKET Cannot set IPV6_V6ONLY socket option.\n");
      }
   }
   if (bind(fd, (const struct sockaddr *)addr, addrLen) < 0) {
      int err = errno;
      s->lastErrno = err;
      Log_Warning("SOCKET Could not bind socket, error %d: %s\n", err,
                  Err_ErrnoToString(err));
      // A port in use has its own code, because AsyncTCPSocketListenLocalhostAnyPort reacts to it
      // by swapping the two families.
      error = err == EADDRINUSE ? ASOCK_ERR_BINDADDRINUSE : ASOCK_ERR_BIND;
      goto out_abandon;
   }
   // Comes after bind, so an address that cannot be bound is reported ahead of a NULL connectFn.
   if (connectFn == NULL) {
      Log_Warning("SOCKET invalid arguments to listen!\n");
      error = ASOCK_ERR_INVAL;
      goto out_abandon;
   }
   if (listen(fd, ASOCK_LISTEN_BACKLOG) < 0) {
      int err = errno;
      s->lastErrno = err;
      Log_Warning("SOCKET could not listen on socket, error %d: %s\n", err,
                  Err_ErrnoToString(err));
      error = ASOCK_ERR_LISTEN;
      goto out_abandon;
   }
   // The last step that can fail. For that reason the common exit below has no accept registration
   // to remove.
   if (AsyncTCPSocketRegisterListen(s) != 0) {
      Log_Warning(TCP_LOG_PREFIX "could not register accept callback!\n", TCP_LOG_ARGS(s));
      error = ASOCK_ERR_POLL;
      goto out_abandon;
   }
   s->base.state = ASOCK_STATE_LISTENING;
   s->connectFn = connectFn;
   s->clientData = clientData;
   AsyncSocketLeave(BaseSocket(s));
   return s;

// Common exit for failures after the record was made. fd, s and error are declared at the top,
// since C++ does not let a goto jump over an initialised variable.
out_abandon:
   AsyncTCPSocketStoreError(outError, error);
   AsyncTCPSocketAbandon(s);
   return NULL;
}


/* One listener on host and port of one family (0: either). */
static AsyncTCPSocket *
AsyncTCPSocketListenOne(const char *host, unsigned int port, int family,
                        AsyncSocketConnectFn connectFn, void *clientData,
                        const AsyncSocketPollParams *pollParams, int *outError)
{
   struct sockaddr_storage addr;
   socklen_t addrLen;
   char printable[NI_MAXHOST + NI_MAXSERV + 4];
   AsyncTCPSocket *s;
   int error = ASOCK_ERR_SUCCESS;

   // TRUE asks for an address to bind to, so a NULL host gives the any-address of the family.
   if (AsyncTCPSocketResolve(host, port, family, TRUE, &addr, &addrLen, printable,
                             sizeof printable) != ASOCK_ERR_SUCCESS) {
      Log_Info("SOCKET Could not resolve listener socket address.\n");
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_ADDRUNRESV);
      return NULL;
   }
   // The error goes to a local variable first, so that it can be logged even when the caller
   // passed no outError.
   s = AsyncTCPSocketListenAddr(&addr, addrLen, connectFn, clientData, pollParams, &error);
   if (s != NULL) {
      // printable holds the requested address: a listener on port 0 is logged with port 0, not
      // with the port that the kernel chose.
      Log_Info(TCP_LOG_PREFIX "Created new %s %s listener for (%s)\n", TCP_LOG_ARGS(s),
               AsyncTCPSocketFamilyName(addr.ss_family), "socket", printable);
   } else {
      Log_Info("SOCKET Could not create %s listener socket, error %d: %s\n",
               AsyncTCPSocketFamilyName(addr.ss_family), error,
               AsyncSocket_ErrorText(error));
      AsyncTCPSocketStoreError(outError, error);
   }
   return s;
}


/* A child of a pair passes its errors on to the pair. */
static void
AsyncTCPSocketPairError(int error, AsyncSocket *child, void *clientData)
{
   // The owner knows the pair and not its children, so the error is reported on the pair, which
   // arrives as client data.
   UNUSED_PARAM(child);
   AsyncSocketReportError((AsyncSocket *)clientData, error);
}


static AsyncTCPSocket *
AsyncTCPSocketMakePair(AsyncTCPSocket *v6, AsyncTCPSocket *v4,
                       const AsyncSocketPollParams *pollParams, Bool forwardErrors)
{
   // The pair is a record without descriptor or SSLSocket. Its children keep their own accept
   // registrations, connectFn and client data, so connections reach the owner without passing
   // through the pair. The pair owns the children, and closing it closes them.
   AsyncTCPSocket *pair = AsyncTCPSocketCreate(pollParams);

   pair->base.state = ASOCK_STATE_LISTENING;
   pair->listenV6 = v6;
   pair->listenV4 = v4;
   if (forwardErrors) {
      AsyncSocket_SetErrorCallback(BaseSocket(v6), AsyncTCPSocketPairError, pair);
      AsyncSocket_SetErrorCallback(BaseSocket(v4), AsyncTCPSocketPairError, pair);
   }
   return pair;
}


/* Two listeners become a pair, one is returned alone. */
static AsyncSocket *
AsyncTCPSocketPairOrOne(AsyncTCPSocket *v6, AsyncTCPSocket *v4, int v6Error,
                        const AsyncSocketPollParams *pollParams, Bool forwardErrors,
                        int *outError)
{
   // One family is enough for success: a host without IPv6 gets its IPv4 listener alone, and
   // outError is not written.
   if (v6 != NULL && v4 != NULL) {
      return BaseSocket(AsyncTCPSocketMakePair(v6, v4, pollParams, forwardErrors));
   }
   if (v6 != NULL || v4 != NULL) {
      return BaseSocket(v6 != NULL ? v6 : v4);
   }
   // When both families fail the caller learns the IPv6 error; the IPv4 one appears in the log
   // only.
   AsyncTCPSocketStoreError(outError, v6Error);
   return NULL;
}


/*
 * "localhost" on port 0: one free port for both families. The second
 * family takes the port the first one got; when that port is taken in the
 * second family, the two swap roles once.
 */
static AsyncSocket *
AsyncTCPSocketListenLocalhostAnyPort(AsyncSocketConnectFn connectFn, void *clientData,
                                     const AsyncSocketPollParams *pollParams,
                                     int *outError)
{
   static const struct {
      int first;
      int second;
      const char *portLost;
      const char *reuseFailed;
   } orders[] = {
      {AF_INET6, AF_INET, "SOCKET Could not resolve IPv6 listener socket port number.\n",
       "SOCKET Failed to reuse IPv6 localhost port number for IPv4 listener socket.\n"},
      {AF_INET, AF_INET6, "SOCKET Could not resolve IPv4 listener socket port number.\n",
       "SOCKET Failed to reuse IPv4 localhost port number for IPv6 listener socket.\n"},
   };
   int v6Error = ASOCK_ERR_SUCCESS;

   // Example: IPv6 gets port 40000, but IPv4 finds 40000 taken. The IPv6 listener is closed and
   // the second round starts with IPv4 on a fresh port, which IPv6 then tries to match.
   for (const auto &o : orders) {
      int firstError = ASOCK_ERR_SUCCESS;
      int secondError = ASOCK_ERR_SUCCESS;
      AsyncTCPSocket *first = AsyncTCPSocketListenOne("localhost", 0, o.first, connectFn,
                                                      clientData, pollParams, &firstError);
      int port = first ? AsyncSocket_GetLocalPort(BaseSocket(first)) : -1;
      AsyncTCPSocket *second;

      // Also covers a first listener that failed, where port is -1. The second family then asks
      // for any free port by itself.
      if (port <= 0) {
         Log_Info("%s", o.portLost);
         port = 0;
      }
      second = AsyncTCPSocketListenOne("localhost", port, o.second, connectFn, clientData,
                                       pollParams, &secondError);
      // Whichever round it is, the error kept for the caller is that of the IPv6 half.
      if (o.first == AF_INET6) {
         v6Error = firstError;
      } else {
         v6Error = secondError;
      }
      // Swapping helps only when the first listener exists and the second lost the port to someone
      // else. Other outcomes leave the loop with whatever was obtained.
      if (second == NULL && secondError == ASOCK_ERR_BINDADDRINUSE && first != NULL) {
         Log_Info("%s", o.reuseFailed);
         // The first listener must go before the next round, or it would stay open with nobody
         // owning it.
         AsyncSocket_Close(BaseSocket(first));
         v6Error = ASOCK_ERR_BINDADDRINUSE;
         continue;
      }
      // AsyncTCPSocketPairOrOne expects IPv6 first, so the arguments are turned round in the
      // second order.
      return o.first == AF_INET6
                ? AsyncTCPSocketPairOrOne(first, second, v6Error, pollParams, TRUE, outError)
                : AsyncTCPSocketPairOrOne(second, first, v6Error, pollParams, TRUE, outError);
   }
   // Reached when the port was taken in both rounds; both first listeners are closed by then.
   AsyncTCPSocketStoreError(outError, ASOCK_ERR_BINDADDRINUSE);
   return NULL;
}


AsyncSocket *
AsyncSocket_ListenOnAddress(const char *addrStr, unsigned int port,
                            AsyncSocketConnectFn connectFn, void *clientData,
                            const AsyncSocketPollParams *pollParams, int *outError)
{
   // NULL and the empty string both mean all addresses of the machine.
   Bool any = addrStr == NULL || addrStr[0] == '\0';
   int v6Error = ASOCK_ERR_SUCCESS;
   int v4Error = ASOCK_ERR_SUCCESS;
   AsyncTCPSocket *v6;
   AsyncTCPSocket *v4;

   // A specific address belongs to one family, which the resolver decides, so there is a single
   // listener and no pair. A NULL from it has already filled outError.
   if (!any && strcmp(addrStr, "localhost") != 0) {
      v4 = AsyncTCPSocketListenOne(addrStr, port, 0, connectFn, clientData, pollParams,
                                   outError);
      return v4 ? BaseSocket(v4) : NULL;
   }
   // The two halves cannot each ask for port 0 here, as they would get different ports; the helper
   // makes them agree on one.
   if (!any && port == 0) {
      return AsyncTCPSocketListenLocalhostAnyPort(connectFn, clientData, pollParams,
                                                  outError);
   }
   v6 = AsyncTCPSocketListenOne(any ? NULL : addrStr, port, AF_INET6, connectFn,
                                clientData, pollParams, &v6Error);
   v4 = AsyncTCPSocketListenOne(any ? NULL : addrStr, port, AF_INET, connectFn,
                                clientData, pollParams, &v4Error);
   return AsyncTCPSocketPairOrOne(v6, v4, v6Error, pollParams, TRUE, outError);
}


AsyncSocket *
AsyncSocket_ListenLocalhost(unsigned int port, AsyncSocketConnectFn connectFn,
                            void *clientData, const AsyncSocketPollParams *pollParams,
                            int *outError)
{
   int v6Error = ASOCK_ERR_SUCCESS;
   int v4Error = ASOCK_ERR_SUCCESS;
   AsyncTCPSocket *v6;
   AsyncTCPSocket *v4;

   // Uses the numeric loopback addresses, so the result does not depend on how the name
   // "localhost" resolves.
   v6 = AsyncTCPSocketListenOne("::1", port, AF_INET6, connectFn, clientData, pollParams,
                                &v6Error);
   v4 = AsyncTCPSocketListenOne("127.0.0.1", port, AF_INET, connectFn, clientData,
                                pollParams, &v4Error);
   // FALSE: the children do not get the callback that forwards their errors to the pair.
   return AsyncTCPSocketPairOrOne(v6, v4, v6Error, pollParams, FALSE, outError);
}


/*
 * The common end of the creators that take a ready address: connect to
 * it or listen on it.
 */
static AsyncSocket *
AsyncTCPSocketCreateOn(Bool listen, const struct sockaddr_storage *addr, socklen_t addrLen,
                       AsyncSocketConnectFn connectFn, void *clientData,
                       const AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncTCPSocket *s;

   // Tested here for connecting alone. For a listener AsyncTCPSocketListenAddr makes its own test
   // after the bind.
   if (!listen && connectFn == NULL) {
      Log_Warning("SOCKET invalid arguments to connect!\n");
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   s = listen ? AsyncTCPSocketListenAddr(addr, addrLen, connectFn, clientData, pollParams,
                                         outError)
              : AsyncTCPSocketConnectAddr(addr, addrLen, connectFn, clientData, pollParams,
                                          outError);
   return s ? BaseSocket(s) : NULL;
}


AsyncSocket *
AsyncSocket_ListenUnix(const char *path, AsyncSocketConnectFn connectFn,
                       void *clientData, const AsyncSocketPollParams *pollParams,
                       int *outError)
{
   struct sockaddr_storage addr;
   socklen_t addrLen;

   // addr is filled only on TRUE, so the creation below must not run without it. A path whose file
   // exists already fails later, in bind, as ASOCK_ERR_BINDADDRINUSE.
   if (!AsyncTCPSocketUnixAddr(path, &addr, &addrLen)) {
      AsyncTCPSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   Log_Info("SOCKET creating new socket listening on %s\n", path);
   return AsyncTCPSocketCreateOn(TRUE, &addr, addrLen, connectFn, clientData, pollParams,
                                 outError);
}


AsyncSocket *
AsyncSocket_ListenVsock(uint32 cid, uint32 port, AsyncSocketConnectFn connectFn,
                        void *clientData, const AsyncSocketPollParams *pollParams,
                        int *outError)
{
   struct sockaddr_storage addr;
   socklen_t addrLen = AsyncTCPSocketVsockAddr(cid, port, &addr);

   return AsyncTCPSocketCreateOn(TRUE, &addr, addrLen, connectFn, clientData, pollParams,
                                 outError);
}


/*
 * Table slots: state, addresses and options.
 */

static Bool
AsyncTCPSocketIsPair(const AsyncTCPSocket *s)
{
   // The children make the pair; there is no separate flag. Once close has cleared both pointers,
   // the record no longer counts as one.
   return s->listenV4 != NULL || s->listenV6 != NULL;
}


static int
AsyncTCPSocketGetLastErrno(AsyncSocket *base)
{
   return TCPSocket(base)->lastErrno;
}


static int
AsyncTCPSocketGetFd(AsyncSocket *base)
{
   AsyncTCPSocket *s = TCPSocket(base);

   // A pair answers with its IPv4 child and falls back to the IPv6 one. Log lines of a pair
   // therefore show a child's descriptor.
   if (AsyncTCPSocketIsPair(s)) {
      if (s->listenV4 != NULL && s->listenV4->fd >= 0) {
         return s->listenV4->fd;
      }
      return s->listenV6 != NULL ? s->listenV6->fd : -1;
   }
   return s->fd;
}


static Bool
AsyncTCPSocketHasInetPeer(const AsyncTCPSocket *s)
{
   // remoteAddrLen is 0 where no peer address was recorded, as in a listener or an adopted
   // descriptor, so the peer queries fail there even if the kernel knows the peer.
   return s->base.state == ASOCK_STATE_CONNECTED &&
          (s->remoteAddrLen == sizeof(struct sockaddr_in) ||
           s->remoteAddrLen == sizeof(struct sockaddr_in6)) &&
          (s->remoteAddr.ss_family == AF_INET || s->remoteAddr.ss_family == AF_INET6);
}


static int
AsyncTCPSocketGetPeerAddressText(AsyncSocket *base, char **ipRetStr)
{
   AsyncTCPSocket *s = TCPSocket(base);
   char host[NI_MAXHOST];

   // The numeric flag gives the address itself without a name lookup. The result is a heap copy
   // that the caller has to free.
   if (ipRetStr == NULL || !AsyncTCPSocketHasInetPeer(s) ||
       getnameinfo((struct sockaddr *)&s->remoteAddr, s->remoteAddrLen, host, sizeof host,
                   NULL, 0, NI_NUMERICHOST) != 0) {
      return ASOCK_ERR_GENERIC;
   }
   *ipRetStr = Util_StrdupOrPanic(host);
   return ASOCK_ERR_SUCCESS;
}


static int
AsyncTCPSocketGetPeerPort(AsyncSocket *base, uint32 *port)
{
   AsyncTCPSocket *s = TCPSocket(base);

   if (port == NULL || !AsyncTCPSocketHasInetPeer(s)) {
      return ASOCK_ERR_GENERIC;
   }
   *port = (uint32)AsyncTCPSocketAddrPort(&s->remoteAddr);
   return ASOCK_ERR_SUCCESS;
}


static int
AsyncTCPSocketGetINETIPStr(AsyncSocket *base, int family, char **ipRetStr)
{
   AsyncTCPSocket *s = TCPSocket(base);
   struct sockaddr_storage addr;
   socklen_t len = sizeof addr;
   char host[NI_MAXHOST];
   int fd = s->fd;

   if (AsyncTCPSocketIsPair(s)) {
      // With family 0 a pair answers for its IPv6 child first. A family whose child is absent is
      // refused as ASOCK_ERR_INVAL.
      if ((family == 0 || family == AF_INET6) && s->listenV6 != NULL) {
         fd = s->listenV6->fd;
      } else if ((family == 0 || family == AF_INET) && s->listenV4 != NULL) {
         fd = s->listenV4->fd;
      } else {
         return ASOCK_ERR_INVAL;
      }
   }
   if (getsockname(fd, (struct sockaddr *)&addr, &len) < 0) {
      Log_Warning(ASOCK_LOG_PREFIX "%s: could not locate socket.\n", ASOCK_LOG_ARGS(base),
                  "AsyncTCPSocketGetAddr");
      return ASOCK_ERR_GENERIC;
   }
   // For a single socket this is where the family is checked: asking an IPv4 socket for AF_INET6
   // ends here.
   if (family != 0 && addr.ss_family != family) {
      return ASOCK_ERR_INVAL;
   }
   if (ipRetStr == NULL) {
      Log_Warning(ASOCK_LOG_PREFIX "%s: Output string is not usable.\n",
                  ASOCK_LOG_ARGS(base), "AsyncTCPSocketGetINETIPStr");
      return ASOCK_ERR_INVAL;
   }
   if (getnameinfo((struct sockaddr *)&addr, len, host, sizeof host, NULL, 0,
                   NI_NUMERICHOST) != 0) {
      Log_Info(ASOCK_LOG_PREFIX "%s: could not find IP address.\n", ASOCK_LOG_ARGS(base),
               "AsyncTCPSocketGetINETIPStr");
      return ASOCK_ERR_GENERIC;
   }
   *ipRetStr = Util_StrdupOrPanic(host);
   return ASOCK_ERR_SUCCESS;
}


static int
AsyncTCPSocketFdLocalPort(int fd)
{
   struct sockaddr_storage addr;
   socklen_t len = sizeof addr;

   // Asks the kernel rather than the requested address, so a listener created on port 0 reports
   // the port it was really given. -1 means no descriptor, a failed call or a family without
   // ports.
   if (fd < 0 || getsockname(fd, (struct sockaddr *)&addr, &len) < 0) {
      return -1;
   }
   return AsyncTCPSocketAddrPort(&addr);
}


static int
AsyncTCPSocketGetLocalPort(AsyncSocket *base)
{
   AsyncTCPSocket *s = TCPSocket(base);

   if (AsyncTCPSocketIsPair(s)) {
      // A pair is asked IPv6 first, the reverse of AsyncTCPSocketGetFd. IPv4 is consulted when
      // there is no IPv6 child or it has no port.
      int port = s->listenV6 ? AsyncTCPSocketFdLocalPort(s->listenV6->fd) : -1;
      return port >= 0 ? port
                       : (s->listenV4 ? AsyncTCPSocketFdLocalPort(s->listenV4->fd) : -1);
   }
   return AsyncTCPSocketFdLocalPort(s->fd);
}


static int
AsyncTCPSocketVsockAddress(const struct sockaddr_storage *addr, uint32 len, uint32 *cid,
                           uint32 *port)
{
   const struct sockaddr_vm *vm = (const struct sockaddr_vm *)addr;

   // An address that was never recorded has length 0 and fails here. cid and port are each
   // optional.
   if (len != sizeof *vm) {
      return ASOCK_ERR_GENERIC;
   }
   if (cid != NULL) {
      *cid = vm->svm_cid;
   }
   if (port != NULL) {
      *port = vm->svm_port;
   }
   return ASOCK_ERR_SUCCESS;
}


static int
AsyncTCPSocketGetLocalVsockAddress(AsyncSocket *base, uint32 *cid, uint32 *port)
{
   AsyncTCPSocket *s = TCPSocket(base);
   struct sockaddr_storage addr;
   socklen_t len = sizeof addr;

   /* A listener or an accepted socket never ran the connect completion. */
   if (s->localAddrLen == 0 && s->fd >= 0 &&
       getsockname(s->fd, (struct sockaddr *)&addr, &len) == 0) {
      // Read from the kernel on each call; nothing is stored in s->localAddr.
      return AsyncTCPSocketVsockAddress(&addr, len, cid, port);
   }
   return AsyncTCPSocketVsockAddress(&s->localAddr, s->localAddrLen, cid, port);
}


static int
AsyncTCPSocketGetRemoteVsockAddress(AsyncSocket *base, uint32 *cid, uint32 *port)
{
   AsyncTCPSocket *s = TCPSocket(base);

   return AsyncTCPSocketVsockAddress(&s->remoteAddr, s->remoteAddrLen, cid, port);
}


static int
AsyncTCPSocketSetCloseFlushTimeout(AsyncSocket *base, int timeoutMsec,
                                   AsyncSocketCloseFn closeCb)
{
   // This transport has no use for a close callback, and passing one trips the assertion instead
   // of being ignored.
   VERIFY(closeCb == NULL);
   // Read by AsyncTCPSocketClose, where 0 means closing without a flush.
   TCPSocket(base)->closeFlushTimeout = timeoutMsec;
   return ASOCK_ERR_SUCCESS;
}


static Bool
AsyncTCPSocketIsSendBufferFull(AsyncSocket *base)
{
   return TCPSocket(base)->sendBufFull;
}


/* The OS option behind an accepted level and option, or FALSE. */
static Bool
AsyncTCPSocketOsOption(uint32 level, uint32 option, int *osLevel, int *osOption)
{
   static const struct {
      uint32 level;
      uint32 option;
      int osLevel;
      int osOption;
   } options[] = {
      {ASOCK_LEVEL_TCP, 1, IPPROTO_TCP, TCP_NODELAY},
      {ASOCK_LEVEL_TCP, 4, IPPROTO_TCP, TCP_KEEPIDLE},
      {ASOCK_LEVEL_TCP, 5, IPPROTO_TCP, TCP_KEEPINTVL},
      {ASOCK_LEVEL_TCP, 6, IPPROTO_TCP, TCP_KEEPCNT},
      {ASOCK_LEVEL_SOCKET, 7, SOL_SOCKET, SO_SNDBUF},
      {ASOCK_LEVEL_SOCKET, 8, SOL_SOCKET, SO_RCVBUF},
   };

   // Level and option must both match: option 7 exists at the socket level only. On FALSE the two
   // outputs are left unset, so the caller must not read them.
   for (const auto &o : options) {
      if (o.level == level && o.option == option) {
         *osLevel = o.osLevel;
         *osOption = o.osOption;
         return TRUE;
      }
   }
   return FALSE;
}


/*
 * Both option slots: the private low-latency switch, the accepted OS
 * options, and the refusals. get FALSE sets, TRUE reads.
 */
static int
AsyncTCPSocketOption(AsyncSocket *base, Bool get, uint32 level, uint32 option,
                     void *value, uint32 *len)
{
   static const char *const fnName[] = {"AsyncTCPSocketSetOption",
                                        "AsyncTCPSocketGetOption"};
   const char *fn = fnName[get ? 1 : 0];
   AsyncTCPSocket *s = TCPSocket(base);
   int osLevel;
   int osOption;

   // The low-latency switch lives in the record and never reaches the OS, so it is handled before
   // the table of OS options. It needs room for at least one byte.
   if (level == ASOCK_LEVEL_PRIVATE && option == ASOCK_OPT_SEND_LOW_LATENCY) {
      if (value == NULL || len == NULL || *len < 1) {
         return ASOCK_ERR_INVAL;
      }
      if (get) {
         *(Bool *)value = s->sendLowLatency;
         *len = 1;
         Log_Info(ASOCK_LOG_PREFIX "%s: sendLowLatencyMode is [%d].\n", ASOCK_LOG_ARGS(base),
                  fn, s->sendLowLatency);
      } else {
         s->sendLowLatency = *(const Bool *)value != 0;
         Log_Info(ASOCK_LOG_PREFIX "%s: sendLowLatencyMode set to [%d].\n",
                  ASOCK_LOG_ARGS(base), fn, s->sendLowLatency);
      }
      return ASOCK_ERR_SUCCESS;
   }
   // Other options of the private level are looked up as TCP ones. The log lines below then show
   // the TCP level, not the one passed in.
   if (level == ASOCK_LEVEL_PRIVATE) {
      level = ASOCK_LEVEL_TCP;
   }
   if (level != ASOCK_LEVEL_TCP && level != ASOCK_LEVEL_SOCKET) {
      Log_Info(ASOCK_LOG_PREFIX "%s: Option layer [%d] (option [%d]) is not supported for "
               "TCP socket.\n", ASOCK_LOG_ARGS(base), fn, (int)level, (int)option);
      return ASOCK_ERR_INVAL;
   }
   if (!AsyncTCPSocketOsOption(level, option, &osLevel, &osOption)) {
      Log_Info(ASOCK_LOG_PREFIX "%s: Option layer/level [%d], option/name [%d]: could not "
               "%s OS option for TCP socket; option not supported.\n", ASOCK_LOG_ARGS(base),
               fn, (int)level, (int)option, get ? "get" : "set");
      return ASOCK_ERR_INVAL;
   }
   // Comes after the lookup, so an unsupported option is logged as such even when value is NULL.
   if (value == NULL || len == NULL) {
      return ASOCK_ERR_INVAL;
   }
   // getsockopt wants a socklen_t to write to, so the length goes through a local and returns to
   // *len only after a successful read.
   socklen_t osLen = *len;
   int rc = get ? getsockopt(s->fd, osLevel, osOption, value, &osLen)
                : setsockopt(s->fd, osLevel, osOption, value, osLen);
   if (rc < 0) {
      s->lastErrno = errno;
      Log_Info(ASOCK_LOG_PREFIX "%s: Option layer/level [%d], option/name [%d]: could not "
               "%s OS option for TCP socket; error [%d: %s].\n", ASOCK_LOG_ARGS(base), fn,
               (int)level, (int)option, get ? "get" : "set", s->lastErrno,
               Err_ErrnoToString(s->lastErrno));
      return ASOCK_ERR_GENERIC;
   }
   if (get) {
      *len = osLen;
   }
   Log_Info(ASOCK_LOG_PREFIX "%s: Option layer/level [%d], option/name [%d]: successfully "
            "%s OS option for TCP socket.\n", ASOCK_LOG_ARGS(base), fn, (int)level,
            (int)option, get ? "got" : "set");
   return ASOCK_ERR_SUCCESS;
}


static int
AsyncTCPSocketSetOption(AsyncSocket *base, uint32 level, uint32 option,
                        const void *value, uint32 len)
{
   // The cast drops const, but with FALSE value is only read. &len is the address of this
   // function's own parameter, so the caller's length is not affected.
   return AsyncTCPSocketOption(base, FALSE, level, option, (void *)value, &len);
}


static int
AsyncTCPSocketGetOption(AsyncSocket *base, uint32 level, uint32 option, void *value,
                        uint32 *len)
{
   return AsyncTCPSocketOption(base, TRUE, level, option, value, len);
}


Bool
AsyncSocket_SetKeepAlive(AsyncSocket *asock, int seconds)
{
   int fd = AsyncSocket_GetDescriptor(asock);
   int one = 1;

   if (fd < 0) {
      Log_Info("SOCKET (%p) is not valid.\n", (void *)asock);
      return FALSE;
   }
   // With 0 seconds the system's timings stay in force and keep-alive is still switched on below.
   if (seconds != 0) {
      // The probe interval is a hundredth of the idle time, at least one second: 7200 seconds give
      // 72, and 50 give 0, which MAX raises to 1.
      int interval = MAX(1, seconds / 100);

      if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) < 0 ||
          setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) < 0) {
         int err = errno;
         Log_Info(ASOCK_LOG_PREFIX "Could not set TCP_KEEPIDLE, error %d: %s\n",
                  ASOCK_LOG_ARGS(asock), err, Err_ErrnoToString(err));
         return FALSE;
      }
   }
   // Switched on last, once the timings above were accepted; if one of them fails, keep-alive is
   // not turned on here.
   if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) < 0) {
      int err = errno;
      Log_Info(ASOCK_LOG_PREFIX "Could not set TCP_KEEPIDLE, error %d: %s\n",
               ASOCK_LOG_ARGS(asock), err, Err_ErrnoToString(err));
      return FALSE;
   }
   return TRUE;
}


/*
 * Closing.
 */

static int
AsyncTCPSocketClose(AsyncSocket *base)
{
   AsyncTCPSocket *s = TCPSocket(base);
   // The switch below works with the state from before the close, since base->state is overwritten
   // first.
   AsyncSocketState oldState = base->state;

   if (oldState == ASOCK_STATE_CLOSED) {
      Log_Warning("%s() called on already closed asock!\n", "AsyncTCPSocketClose");
      return ASOCK_ERR_CLOSED;
   }
   // A pair has neither descriptor nor registrations of its own, so closing it means closing its
   // children and giving up the owner's reference. The state is set first, so a second close from
   // inside is turned away.
   if (AsyncTCPSocketIsPair(s)) {
      base->state = ASOCK_STATE_CLOSED;
      AsyncSocket_Close(s->listenV4 ? BaseSocket(s->listenV4) : NULL);
      AsyncSocket_Close(s->listenV6 ? BaseSocket(s->listenV6) : NULL);
      s->listenV4 = NULL;
      s->listenV6 = NULL;
      AsyncSocketReleaseOwnerRef(base);
      return ASOCK_ERR_SUCCESS;
   }
   // Only a connected socket can have queued data worth waiting for. After a reported error a
   // flush would just delay the close.
   if (s->closeFlushTimeout != 0 && oldState == ASOCK_STATE_CONNECTED &&
       !base->errorReported) {
      // The flush may run callbacks of the owner before it returns. Its failure is logged and does
      // not stop the close.
      int error = AsyncTCPSocketFlush(base, s->closeFlushTimeout);

      if (error != ASOCK_ERR_SUCCESS) {
         Log_Warning(ASOCK_LOG_PREFIX "AsyncTCPSocket_Flush failed: %s. Closing now.\n",
                     ASOCK_LOG_ARGS(base), AsyncSocket_ErrorText(error));
      }
      /* A send callback may have closed the socket meanwhile. */
      if (base->state == ASOCK_STATE_CLOSED) {
         // The inner close has already released the owner's reference; carrying on would release
         // it a second time.
         return ASOCK_ERR_SUCCESS;
      }
      // Read again, because the flush may have changed it.
      oldState = base->state;
   }

   // Set before anything is taken down, so code run by the steps below already finds the socket
   // closed.
   base->state = ASOCK_STATE_CLOSED;
   // Each state has its own poll registrations, and they must go while s->fd is still open. After
   // the close the system may give the same number to another file.
   switch (oldState) {
   case ASOCK_STATE_CONNECTING:
      AsyncTCPSocketRemoveConnectCb(s);
      break;
   case ASOCK_STATE_LISTENING:
      AsyncTCPSocketUnregisterListen(s);
      break;
   case ASOCK_STATE_CONNECTED:
      AsyncTCPSocketCancelCbs(s);
      break;
   default:
      break;
   }
   AsyncTCPSocketCancelSslStep(s);

   // Closes the descriptor as well, since the SSLSocket owns it from the attach on. The cleared
   // fields keep AsyncTCPSocketDestroy from closing it again.
   SSL_CloseSocket(s->sslSock);
   s->sslSock = NULL;
   s->fd = -1;
   // A descriptor passed over the connection and still held here would otherwise stay open for
   // good.
   if (s->receivedFd >= 0) {
      close(s->receivedFd);
      s->receivedFd = -1;
   }
   // The last step, because it may destroy the record. If a callback still holds a reference, the
   // closed record lives until that one is dropped.
   AsyncSocketReleaseOwnerRef(base);
   return ASOCK_ERR_SUCCESS;
}


static void
AsyncTCPSocketDestroy(AsyncSocket *base)
{
   AsyncTCPSocket *s = TCPSocket(base);

   while (s->sendBufList != NULL) {
      // The list head moves on before the entry is freed, as next is inside it. The entries' send
      // callbacks are not called here.
      SendBufList *e = s->sendBufList;
      s->sendBufList = e->next;
      free(e);
   }
   // Still set only if the record goes away without AsyncTCPSocketClose or AsyncTCPSocketAbandon
   // having run. A pair has none either.
   if (s->sslSock != NULL) {
      SSL_CloseSocket(s->sslSock);
   }
   if (s->receivedFd >= 0) {
      close(s->receivedFd);
   }
   free(s);
}


// Filled by position, so the order must follow AsyncSocketVTable exactly. The NULL slots are the
// reserved one and the WebSocket operations, for which the public functions answer their empty
// value.
static const AsyncSocketVTable asyncTCPSocketVTable = {
   /* 0 */ AsyncSocketReadState,
   /* 1 */ AsyncTCPSocketSetOption,
   /* 2 */ AsyncTCPSocketGetOption,
   /* 3 */ AsyncTCPSocketGetLastErrno,
   /* 4 */ AsyncTCPSocketGetFd,
   /* 5 */ AsyncTCPSocketGetPeerAddressText,
   /* 6 */ AsyncTCPSocketGetPeerPort,
   /* 7 */ AsyncTCPSocketGetINETIPStr,
   /* 8 */ AsyncTCPSocketGetLocalPort,
   /* 9 */ AsyncTCPSocketSetCloseFlushTimeout,
   /* 10 */ AsyncTCPSocketConnectSslBlocking,
   /* 11 */ AsyncTCPSocketStartSslConnect,
   /* 12 */ AsyncTCPSocketAcceptSslBlocking,
   /* 13 */ AsyncTCPSocketStartSslAccept,
   /* 14 */ AsyncTCPSocketFlush,
   /* 15 */ AsyncTCPSocketRecv,
   /* 16 */ AsyncTCPSocketRecvPassedFd,
   /* 17 */ AsyncTCPSocketGetReceivedFd,
   /* 18 */ AsyncTCPSocketSend,
   /* 19 */ AsyncTCPSocketIsSendBufferFull,
   /* 20 */ NULL,
   /* 21 */ AsyncTCPSocketClose,
   /* 22 */ AsyncTCPSocketCancelRecv,
   /* 23 */ AsyncTCPSocketCancelCbForClose,
   /* 24 */ AsyncTCPSocketGetLocalVsockAddress,
   /* 25 */ AsyncTCPSocketGetRemoteVsockAddress,
   /* 26 */ NULL,
   /* 27 */ NULL,
   /* 28 */ NULL,
   /* 29 */ NULL,
   /* 30 */ NULL,
   /* 31 */ NULL,
   /* 32 */ NULL,
   /* 33 */ AsyncTCPSocketRecvBlocking,
   /* 34 */ AsyncTCPSocketRecvPartialBlocking,
   /* 35 */ AsyncTCPSocketSendBlocking,
   /* 36 */ AsyncTCPSocketDoOneMsg,
   /* 37 */ AsyncTCPSocketWaitForConnection,
   /* 38 */ AsyncTCPSocketWaitForAnyReadable,
   /* 39 */ AsyncTCPSocketDestroy,
};


static const AsyncSocketVTable *
AsyncTCPSocketVT(void)
{
   // One constant table for all descriptor sockets, pairs included; functions that treat a pair
   // differently test for it themselves.
   return &asyncTCPSocketVTable;
}
