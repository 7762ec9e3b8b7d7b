/*
 * sslHandshake.cpp --
 *
 *    Client and server TLS handshakes on an SSLSocket, in one blocking
 *    call or step by step for the asynchronous sockets, and the checks of
 *    a finished handshake's peer.
 *
 *    The blocking forms wait for the descriptor with poll(2), at most
 *    100 ms at a time, and measure their limit on the monotonic clock, so
 *    that a changed wall clock neither ends nor stretches a handshake. They
 *    make the descriptor non-blocking while they run (and give it back its
 *    flags afterwards): on a blocking descriptor a peer that never answers
 *    would hold the library's own read for ever, past any limit.
 */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "hostinfo.h"
#include "log.h"
#include "sslInt.h"
#include "sslLibInt.h"
#include "vm_assert.h"

// Drives OpenSSL handshakes for both sides and checks the peer afterwards. A set-up function
// creates the session on the socket, and step functions then advance it, leaving their outcome in
// lastError and failed. The blocking calls repeat a step and a short wait until the handshake ends
// or its time runs out. A client does this in one call, while a server starts with SSL_Accept and
// ends with SSL_CompleteAccept, which carries on from the recorded lastError. The peer checks need
// a socket whose handshake is complete.
#define SSL_STEP_WAIT_MS 100

// Two minutes less a second, in milliseconds. Each blocking call reads it once at its start, so a
// change does not touch a handshake already under way.
static std::atomic<int> sslHandshakeTimeoutMs{119 * 1000};


void
SSLSetHandshakeTimeoutMs(int ms)
{
   sslHandshakeTimeoutMs.store(ms > 0 ? ms : 1);
}


// Call it straight after the failed library call on the same thread, since SSL_get_error depends
// on that thread's error queue and on errno. A wish to wait becomes EAGAIN, so callers can treat
// it like a plain non-blocking descriptor.
int
SSLGetError(SSL *ssl, int result)
{
   int error = SSL_get_error(ssl, result);

   switch (error) {
   case SSL_ERROR_SSL:
      Log_Warning("SSL: Unknown SSL Error\n");
      SSLLogErrors(3);
      break;
   case SSL_ERROR_WANT_READ:
   case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      break;
   case SSL_ERROR_SYSCALL: {
      // Logging may change errno, so the value is kept for the message and put back for the
      // caller.
      int savedErrno = errno;

      SSLLogErrors(0);
      if (result != 0) {
         Log_Info("SSL: syscall error %d: %s\n", savedErrno, strerror(savedErrno));
      } else {
         Log_Info("SSL: EOF in violation of protocol\n");
      }
      errno = savedErrno;
      break;
   }
   default:
      break;
   }
   return error;
}


/* O_NONBLOCK on a descriptor while the object lives. */
class SSLNonBlocking {
public:
   explicit SSLNonBlocking(int fd) : mFd(fd), mFlags(fcntl(fd, F_GETFL))
   {
      // mFlags keeps the flags as found. If the bit was already set, neither end changes anything;
      // if F_GETFL failed, mFlags is -1 and both ends do nothing.
      if (mFlags >= 0 && (mFlags & O_NONBLOCK) == 0) {
         fcntl(mFd, F_SETFL, mFlags | O_NONBLOCK);
      }
   }
   ~SSLNonBlocking()
   {
      if (mFlags >= 0 && (mFlags & O_NONBLOCK) == 0) {
         // The destructor runs while a handshake function returns, so the errno of its failure
         // must survive the fcntl.
         int savedErrno = errno;

         fcntl(mFd, F_SETFL, mFlags);
         errno = savedErrno;
      }
   }
   // A copy would restore the flags when it died, while the other object still relied on them.
   SSLNonBlocking(const SSLNonBlocking &) = delete;
   SSLNonBlocking &operator=(const SSLNonBlocking &) = delete;

private:
   int mFd;
   int mFlags;
};


/* Waits until the descriptor is ready for what the session wants. */
static void
SSLWaitForStep(SSLSocket *sock, int maxMs)
{
   // The direction follows the last step, not the side: either peer may need to read or write at
   // any point of a handshake.
   struct pollfd p = {sock->fd, (short)(sock->lastError == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                              : POLLIN), 0};

   if (maxMs > 0) {
      // The result is not needed: after readiness, a timeout or a signal the caller checks its
      // time and takes another step.
      poll(&p, 1, maxMs < SSL_STEP_WAIT_MS ? maxMs : SSL_STEP_WAIT_MS);
   }
}


/*
 * A peer that closes its descriptor without a close notification ends the
 * stream as a plain descriptor would; 3.x would otherwise report it as a
 * protocol error.
 */
static void
SSLIgnoreUnexpectedEof(SSL *ssl)
{
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
   SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
#else
   UNUSED_PARAM(ssl);
#endif
}


/*
 * A socket carries one session: a second set-up would drop the first one
 * while it is in use. The socket itself stays as it was.
 */
static Bool
SSLHasSession(const SSLSocket *sock)
{
   if (sock->ssl != NULL) {
      Log_Warning("SSL: a TLS session is already set up on descriptor %d\n", sock->fd);
      return TRUE;
   }
   return FALSE;
}


/* Client. */

Bool
SSLSetupConnect(SSLSocket *sock, SSLVerifyParam *param, const char *sniHost,
                SSL_CTX *ctx)
{
   VERIFY(SSL_IsInitialized());
   if (SSLHasSession(sock)) {
      return FALSE;
   }
   if (ctx == NULL) {
      ctx = SSL_DefaultContext();
   }
   // Old entries in the error queue would otherwise show up in the errors logged for this set-up.
   ERR_clear_error();
   sock->ssl = SSL_new(ctx);
   if (sock->ssl == NULL) {
      SSLLogErrors(3);
      Log_Warning("Error creating sslCnx from ctx\n");
      sock->failed = TRUE;
      return FALSE;
   }
   SSL_set_connect_state(sock->ssl);
   SSLIgnoreUnexpectedEof(sock->ssl);
   // The name travels in the first handshake message, so it must be set before the first step.
   if (sniHost != NULL && SSL_set_tlsext_host_name(sock->ssl, sniHost) != 1) {
      SSLLogErrors(3);
      Log_Warning("Cannot set SNI hostame \"%s\"\n", sniHost);
      sock->failed = TRUE;
      return FALSE;
   }
   if (param != NULL && !SSLPrepareVerify(sock->ssl, param)) {
      Log_Warning("Error preparing certificate verification\n");
      sock->failed = TRUE;
      return FALSE;
   }
   if (SSL_set_fd(sock->ssl, sock->fd) != 1) {
      SSLLogErrors(3);
      Log_Warning("Error setting fd for SSL connection\n");
      // Verification was prepared above, and no step will follow to detach it.
      SSLDetachVerify(sock->ssl);
      sock->failed = TRUE;
      return FALSE;
   }
   return TRUE;
}


// Returns 1 when the handshake is done, 0 when it must be called again once the descriptor is
// ready as lastError says, and -1 on failure. Verification stays attached across the 0 results and
// is detached with either final one.
int
SSLConnectStep(SSLSocket *sock)
{
   int result;

   ERR_clear_error();
   {
      // The inner block limits the guard to the library call, which may write to a connection the
      // peer has closed.
      SSLNoSigpipe noSigpipe;

      result = SSL_connect(sock->ssl);
   }
   if (result == 1) {
      sock->lastError = SSL_ERROR_NONE;
      sock->encrypted = TRUE;
      SSLDetachVerify(sock->ssl);
      return 1;
   }
   sock->lastError = SSLGetError(sock->ssl, result);
   if (sock->lastError == SSL_ERROR_WANT_READ || sock->lastError == SSL_ERROR_WANT_WRITE) {
      return 0;
   }
   sock->failed = TRUE;
   SSLDetachVerify(sock->ssl);
   SSLLogErrors(0);
   return -1;
}


Bool
SSL_ConnectAndVerifyWithContext(SSLSocket *sock, SSLVerifyParam *param,
                                const char *sniHost, SSL_CTX *ctx)
{
   int64 deadlineNs;
   int step;

   if (!SSLSetupConnect(sock, param, sniHost, ctx)) {
      return FALSE;
   }
   SSLNonBlocking nonBlocking(sock->fd);
   deadlineNs = Hostinfo_MonotonicTimeNS() + (int64)sslHandshakeTimeoutMs.load() * 1000000;
   // The step comes before the wait because it sets the lastError that SSLWaitForStep reads.
   while ((step = SSLConnectStep(sock)) == 0) {
      int64 leftMs = (deadlineNs - Hostinfo_MonotonicTimeNS()) / 1000000;

      // The division drops fractions, so less than 1 ms left counts as expired. Leaving here keeps
      // step at 0, which the test after the loop treats as a failure.
      if (leftMs <= 0) {
         break;
      }
      SSLWaitForStep(sock, (int)(leftMs < SSL_STEP_WAIT_MS ? leftMs : SSL_STEP_WAIT_MS));
   }
   // Needed for the timeout, where the last step returned 0 and left verification attached.
   SSLDetachVerify(sock->ssl);
   if (step != 1) {
      SSLLogErrors(3);
      Log_Warning("SSL: connect failed (%d)\n", sock->lastError);
      sock->failed = TRUE;
      return FALSE;
   }
   return TRUE;
}


Bool
SSL_ConnectAndVerify(SSLSocket *sock, SSLVerifyParam *param)
{
   return SSL_ConnectAndVerifyWithContext(sock, param, NULL, NULL);
}


Bool
SSL_Connect(SSLSocket *sock)
{
   Log_Warning("SSL_Connect: SECURITY WARNING: Should use SSL_ConnectAndVerify instead\n");
   return SSL_ConnectAndVerify(sock, NULL);
}


/* Server. */

Bool
SSLSetupAccept(SSLSocket *sock, SSL_CTX *ctx)
{
   VERIFY(SSL_IsInitialized());
   if (SSLHasSession(sock)) {
      return FALSE;
   }
   if (ctx == NULL) {
      ctx = SSL_DefaultContext();
      // Only the default context gets the default certificate; a caller passing its own context
      // must have put one in it.
      if (!SSL_LoadDefaultServerCert()) {
         sock->failed = TRUE;
         return FALSE;
      }
   }
   ERR_clear_error();
   sock->ssl = SSL_new(ctx);
   if (sock->ssl == NULL) {
      SSLLogErrors(3);
      Log_Warning("Error Creating SSL connection structure\n");
      sock->failed = TRUE;
      return FALSE;
   }
   SSL_set_accept_state(sock->ssl);
   SSLIgnoreUnexpectedEof(sock->ssl);
   if (SSL_set_fd(sock->ssl, sock->fd) != 1) {
      SSLLogErrors(3);
      Log_Warning("Error setting fd for SSL connection\n");
      sock->failed = TRUE;
      return FALSE;
   }
   // Set before any handshake byte has passed, unlike on the client, where it waits for
   // SSLConnectStep to succeed.
   sock->encrypted = TRUE;
   return TRUE;
}


int
SSLAcceptStep(SSLSocket *sock)
{
   int result;

   ERR_clear_error();
   {
      SSLNoSigpipe noSigpipe;

      result = SSL_accept(sock->ssl);
   }
   // Uses SSL_get_error directly, without the logging and errno mapping of SSLGetError, so EAGAIN
   // is set below.
   sock->lastError = result == 1 ? SSL_ERROR_NONE : SSL_get_error(sock->ssl, result);
   if (result == 1) {
      return 1;
   }
   if (sock->lastError == SSL_ERROR_WANT_READ || sock->lastError == SSL_ERROR_WANT_WRITE) {
      errno = EAGAIN;
      return 0;
   }
   sock->failed = TRUE;
   SSLLogErrors(0);
   return -1;
}


Bool
SSL_AcceptWithContext(SSLSocket *sock, SSL_CTX *ctx)
{
   if (!SSLSetupAccept(sock, ctx)) {
      return FALSE;
   }
   // The result is not passed on: TRUE means only that the session is set up. A first step that
   // fails shows in sock->failed, which SSL_CompleteAccept checks.
   SSLAcceptStep(sock);
   return TRUE;
}


Bool
SSL_Accept(SSLSocket *sock)
{
   return SSL_AcceptWithContext(sock, NULL);
}


// Expects a first SSLAcceptStep to have run, as in SSL_AcceptWithContext, because the recorded
// lastError steers the loop. If that step already finished the handshake, the loop is skipped and
// the result is TRUE.
Bool
SSL_CompleteAccept(SSLSocket *sock)
{
   int64 deadlineNs = Hostinfo_MonotonicTimeNS() +
                      (int64)sslHandshakeTimeoutMs.load() * 1000000;

   if (sock->failed) {
      errno = EPERM;
      return FALSE;
   }
   SSLNonBlocking nonBlocking(sock->fd);
   while (sock->lastError == SSL_ERROR_WANT_READ || sock->lastError == SSL_ERROR_WANT_WRITE) {
      int64 leftMs = (deadlineNs - Hostinfo_MonotonicTimeNS()) / 1000000;

      if (leftMs <= 0) {
         break;
      }
      // Waits before stepping, since the previous step has already said what it needs.
      SSLWaitForStep(sock, (int)(leftMs < SSL_STEP_WAIT_MS ? leftMs : SSL_STEP_WAIT_MS));
      SSLAcceptStep(sock);
   }
   // A timeout leaves one of the two waiting codes here, so it fails like any other error.
   if (sock->lastError != SSL_ERROR_NONE) {
      sock->failed = TRUE;
      return FALSE;
   }
   return TRUE;
}


/* The finished handshake's peer. */

Bool
SSL_VerifyPeerCommonName(SSLSocket *sock, const char *hostName, Bool allowSelfSigned)
{
   // OpenSSL also reports X509_V_OK when the peer sent no certificate, so the test for a NULL peer
   // below is needed as well.
   long result = SSL_get_verify_result(sock->ssl);
   X509 *peer;
   X509_NAME *subject;
   int index;
   Bool ok = FALSE;

   if (result != X509_V_OK) {
      // allowSelfSigned excuses these two results alone; an expired certificate, for instance, is
      // still refused. The name is compared in either case.
      if (allowSelfSigned && (result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                              result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)) {
         Log_Warning("SSL: Self signed certificate in chain\n");
      } else {
         Log_Warning("SSL: Peer certificate does not verify (%ld)\n", result);
         return FALSE;
      }
   }
   peer = SSL_get1_peer_certificate(sock->ssl);
   if (peer == NULL) {
      Log_Warning("SSL: Could not get the peer certificate\n");
      return FALSE;
   }
   subject = X509_get_subject_name(peer);
   // Starting from -1 finds the first common name; further ones and alternative names are not
   // consulted.
   index = subject == NULL ? -1 : X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
   if (index < 0) {
      Log_Warning("SSL: common name not found in peer certificate\n");
   } else {
      ASN1_STRING *cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
      const char *text = (const char *)ASN1_STRING_get0_data(cn);
      size_t len = (size_t)ASN1_STRING_length(cn);

      // ASN.1 strings carry their length and may contain a NUL, at which strcasecmp would stop. A
      // name of "a.example", a NUL and "b" has strlen 9 but length 11 and is refused, though it
      // would compare equal to "a.example".
      if (strlen(text) != len) {
         Log_Warning("SSL: Peer certificate with embedded NUL in the CN rejected: CN is "
                     "\"%s\", but length is %u\n", text, (unsigned)len);
      } else if (hostName == NULL || strcasecmp(text, hostName) != 0) {
         Log_Warning("SSL: Peer common name does not match host (%s != %s)!\n", text,
                     hostName != NULL ? hostName : "<NULL>");
      } else {
         ok = TRUE;
      }
   }
   // The peer is a counted reference that must be released; text points into it, so this comes
   // after the last use of the name.
   X509_free(peer);
   return ok;
}


Bool
SSL_GetPeerThumbprint(SSLSocket *sock, char *buf, size_t size, uint32 type)
{
   char digest[16];
   X509 *peer;
   Bool ok;

   // The order matters: the socket is tested before its session is read, and digest is filled here
   // for the call below.
   if (sock == NULL || sock->ssl == NULL || !SSL_ThumbprintDigestName(type, digest,
                                                                       sizeof digest)) {
      return FALSE;
   }
   peer = SSL_get1_peer_certificate(sock->ssl);
   if (peer == NULL) {
      return FALSE;
   }
   ok = SSL_GetCertThumbprintWithDigest(peer, digest, buf, size);
   X509_free(peer);
   return ok;
}
